// clang-format off
#include "unfused_arithmetic.h"  // first: before any code, that of the headers too
#include "community_counts.h"
// clang-format on

#include <new>

#include "nullrich/error.h"

namespace nullrich {

namespace {

// Turns a caller's dense table of counts, held as doubles, into the data set a run works on.
// community_from_counts is the entry: checked_table validates shape, names and cells and narrows
// the counts to int32_t, site_groups_from_labels maps the optional labels to group numbers, and
// community_data_from_table sums the cells into sizes, abundances and richness. The order matters:
// the summing step checks nothing itself and indexes by the group numbers, so it needs counts
// within bounds and groups built for the same sites. Problems in the table or its labels are
// thrown as Error.
std::string named(const std::string& role, const std::string& name) {
    return role + " \"" + name + "\"";
}

CommunityTable checked_table(const CountTable& counts) {
    const size_t n_sites = counts.site_names.size(), n_species = counts.species_names.size();
    // Dividing instead of multiplying n_sites by n_species means huge sizes cannot wrap round to a
    // false match. With 3 species, 12 counts fit 4 sites, while 13 fail on the remainder. No
    // species is split off because it would divide by zero.
    const bool sizes_agree = n_species == 0
                                 ? counts.counts.empty()
                                 : counts.counts.size() % n_species == 0 && counts.counts.size() / n_species == n_sites;
    if (!sizes_agree)
        throw Error(ErrorCode::invalid_argument, "the table has " + std::to_string(counts.counts.size()) +
                                                     " counts for " + std::to_string(n_sites) + " sites and " +
                                                     std::to_string(n_species) + " species");
    if (!counts.group_of_site.empty() && counts.group_of_site.size() != n_sites)
        throw Error(ErrorCode::invalid_argument, "the table has " + std::to_string(n_sites) + " sites and " +
                                                     std::to_string(counts.group_of_site.size()) + " group labels");
    CommunityTable table;
    table.site_names = counts.site_names;
    table.species_names = counts.species_names;
    if (std::string problem = table_names_problem(table); !problem.empty())
        throw Error(ErrorCode::invalid_data, problem);
    table.counts.resize(counts.counts.size());
    int64_t total = 0;
    for (size_t site = 0; site < n_sites; ++site) {
        for (size_t s = 0; s < n_species; ++s) {
            const double value = counts.counts[site * n_species + s];
            // This must come before the casts below, since converting a NaN or an out-of-range
            // double to an integer is undefined. What passes is a whole number from 0 to
            // INT32_LIMIT.
            if (const std::string problem = count_problem(value); !problem.empty())
                throw Error(ErrorCode::invalid_data, named("site", table.site_names[site]) + ", " +
                                                         named("species", table.species_names[s]) + ": count " +
                                                         problem);
            total += static_cast<int64_t>(value);
            // Testing after each cell keeps the total from passing the limit by more than one
            // count, and lets the message name the site where it happened.
            if (total > TOTAL_LIMIT)
                throw Error(ErrorCode::invalid_data, named("site", table.site_names[site]) +
                                                         ": the counts add up to more than " +
                                                         std::to_string(TOTAL_LIMIT));
            table.counts[site * n_species + s] = static_cast<int32_t>(value);
        }
    }
    if (total == 0 && n_sites > 0) throw Error(ErrorCode::invalid_data, NO_INDIVIDUALS);
    return table;
}

}  // namespace

void community_data_from_table(const CommunityTable& table, const SiteGroups& groups, CommunityData& data) {
    data = CommunityData{};
    const size_t sites = table.site_names.size(), species = table.species_names.size();
    data.sample_names = table.site_names;
    data.species_names = table.species_names;
    data.group_names = groups.group_names;
    data.group_of_sample = groups.group_of_site;
    data.sample_sizes.assign(sites, 0);
    data.species_abundances.assign(species, 0);
    const size_t n_groups = groups.group_names.size();
    // present[g * species + s]: species s seen in a site of group g; the
    // last row gathers the sites in no group and is never reported.
    std::vector<char> present((n_groups + 1) * species, 0);
    // One entry per column, samples first: with 3 sites and 2 groups, entries 0 to 2 are sites and
    // 3 to 4 are groups.
    data.observed_richness.assign(sites + n_groups, 0);
    for (size_t site = 0; site < sites; ++site) {
        const int32_t* counts = table.counts.data() + site * species;
        // An ungrouped site carries the number n_groups, which selects the spare last row, so no
        // branch is needed in the inner loop.
        char* group_present = present.data() + static_cast<size_t>(groups.group_of_site[site]) * species;
        for (size_t s = 0; s < species; ++s) {
            // The reader bounds the grand total, so no 64-bit sum here can overflow.
            data.sample_sizes[site] += counts[s];
            data.species_abundances[s] += counts[s];
            data.observed_richness[site] += counts[s] > 0;
            // A flag, not a count: a species found in two sites of a group adds 1 to the group's
            // richness, which therefore cannot be had by adding up the sites' values.
            group_present[s] |= static_cast<char>(counts[s] > 0);
        }
    }
    for (size_t g = 0; g < n_groups; ++g)
        for (size_t s = 0; s < species; ++s) data.observed_richness[sites + g] += present[g * species + s];
    // Last, because it derives both totals from the sizes and abundances filled above.
    finish_community_data(data);
}

CommunityData community_from_counts(const CountTable& counts) {
    try {
        const CommunityTable table = checked_table(counts);
        SiteGroups groups;
        if (std::string problem = site_groups_from_labels(counts.group_of_site, table.site_names, groups);
            !problem.empty())
            throw Error(ErrorCode::invalid_data, problem);
        CommunityData data;
        community_data_from_table(table, groups, data);
        return data;
    } catch (const std::bad_alloc&) {
        throw Error(ErrorCode::out_of_memory, "not enough memory for this data set");
    }
}

}  // namespace nullrich
