// A table of counts as a data set: the table reader's CommunityTable, and a
// binding's or program's CountTable checked by the reader's rules. Kept
// apart from community_data so that the data set knows no file format.
#pragma once

#include "community_data.h"
#include "table_rules.h"

namespace nullrich {

// A sites x species table (and its groups) as a data set: the sites'
// names and sizes, the species' totals, and the observed richness of every
// column. The table's counts must be within the reader's bounds.
void community_data_from_table(const CommunityTable& table, const SiteGroups& groups, CommunityData& data);

}  // namespace nullrich
