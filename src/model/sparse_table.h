// A table of counts held sparse, species by species: what a reader of a
// compressed-sparse file (BIOM) keeps, never a dense sites x species copy.
// The data set needs only the margins and the richness of every column, and
// both follow from the nonzero cells alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "nullrich/community.h"
#include "table_rules.h"

namespace nullrich {

struct SparseTable {
    std::vector<std::string> site_names;
    std::vector<std::string> species_names;
    // The cells of species s are entries entry_start[s] .. entry_start[s + 1] - 1,
    // each a site index and its count (a count of 0 may be stored; it is no presence).
    std::vector<int64_t> entry_start{0};
    std::vector<int32_t> entry_site;
    std::vector<int32_t> entry_count;

    size_t n_entries() const { return entry_site.size(); }
};

// The words a file format uses for sites and species in its messages
// (BIOM: "sample" and "observation").
struct SparseWords {
    std::string site = "site";
    std::string species = "species";
};

// The data set of a sparse table with its groups: the sites' sizes, the
// species' totals and the richness of every column, from the stored cells
// only. Returns "" or the refusal, prefixed with `display_name`: a cell
// given twice, a site index out of range, or a grand total beyond
// TOTAL_LIMIT (naming the site where the running total passes it). The
// names must already meet the table rules.
std::string community_data_from_sparse(const SparseTable& table, const SiteGroups& groups,
                                       const std::string& display_name, const SparseWords& words, CommunityData& data);

}  // namespace nullrich
