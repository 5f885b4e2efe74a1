// A small table built through the public API, for the tests of the API and
// of whole runs.
#pragma once

#include "nullrich/nullrich.h"

// Three sites in two groups (a and b in g, c in h), three species of
// abundances 4, 3 and 6; each site holds two of them.
inline nullrich::CountTable small_table() {
    nullrich::CountTable table;
    table.site_names = {"a", "b", "c"};
    table.species_names = {"x", "y", "z"};
    table.counts = {3, 1, 0,  //
                    0, 2, 2,  //
                    1, 0, 4};
    table.group_of_site = {"g", "g", "h"};
    return table;
}

inline nullrich::CommunityData small_data() {
    return nullrich::community_from_counts(small_table());
}
