// clang-format off
#include "unfused_arithmetic.h"  // first: before any code, that of the headers too
#include "sparse_table.h"
// clang-format on

#include <algorithm>

#include "community_data.h"
#include "shown_text.h"

namespace nullrich {

namespace {

// Sizes and abundances in 64 bits. Each cell is at most INT32_LIMIT, so the
// sums cannot overflow before a total beyond TOTAL_LIMIT is seen and refused.
struct WideMargins {
    std::vector<int64_t> site_sizes;
    std::vector<int64_t> species_abundances;
};

// Sums the cells, counts the richness of every site and group, and refuses
// a cell given twice. A stamp per site and per group (the last species seen
// there) tells first presences apart without a dense table.
std::string tally_cells(const SparseTable& table, const SiteGroups& groups, const SparseWords& words,
                        WideMargins& margins, std::vector<int32_t>& richness) {
    const size_t n_sites = table.site_names.size(), n_species = table.species_names.size();
    const size_t n_groups = groups.group_names.size();
    margins.site_sizes.assign(n_sites, 0);
    margins.species_abundances.assign(n_species, 0);
    richness.assign(n_sites + n_groups, 0);
    std::vector<int64_t> last_species_of_site(n_sites, -1), last_species_of_group(n_groups + 1, -1);
    for (size_t s = 0; s < n_species; ++s) {
        for (int64_t e = table.entry_start[s]; e < table.entry_start[s + 1]; ++e) {
            const int32_t site = table.entry_site[static_cast<size_t>(e)];
            const int32_t count = table.entry_count[static_cast<size_t>(e)];
            if (site < 0 || static_cast<size_t>(site) >= n_sites)
                return words.species + " " + shown_token(table.species_names[s]) + ": " + words.site + " index " +
                       std::to_string(site) + " is out of range (" + std::to_string(n_sites) + " " + words.site + "s)";
            if (last_species_of_site[site] == static_cast<int64_t>(s))
                return words.species + " " + shown_token(table.species_names[s]) + ", " + words.site + " " +
                       shown_token(table.site_names[site]) + ": the cell is given twice";
            last_species_of_site[site] = static_cast<int64_t>(s);
            margins.site_sizes[site] += count;
            margins.species_abundances[s] += count;
            if (count == 0) continue;
            richness[site] += 1;
            const int32_t group = groups.group_of_site[site];
            if (static_cast<size_t>(group) < n_groups && last_species_of_group[group] != static_cast<int64_t>(s)) {
                last_species_of_group[group] = static_cast<int64_t>(s);
                richness[n_sites + group] += 1;
            }
        }
    }
    return "";
}

// The site where the running total of the sizes passes TOTAL_LIMIT, or -1.
// Each cell is at most INT32_LIMIT and the table has fewer than 2^31 sites
// and cells, so no 64-bit sum here can overflow.
int64_t site_past_limit(const std::vector<int64_t>& site_sizes) {
    int64_t total = 0;
    for (size_t site = 0; site < site_sizes.size(); ++site) {
        total += site_sizes[site];
        if (total > TOTAL_LIMIT) return static_cast<int64_t>(site);
    }
    return -1;
}

}  // namespace

std::string community_data_from_sparse(const SparseTable& table, const SiteGroups& groups,
                                       const std::string& display_name, const SparseWords& words, CommunityData& data) {
    WideMargins margins;
    std::vector<int32_t> richness;
    if (std::string problem = tally_cells(table, groups, words, margins, richness); !problem.empty())
        return display_name + ": " + problem;
    if (const int64_t site = site_past_limit(margins.site_sizes); site >= 0)
        return display_name + ": " + words.site + " " + shown_token(table.site_names[static_cast<size_t>(site)]) +
               ": the counts add up to more than " + std::to_string(TOTAL_LIMIT) +
               ", the most individuals a data set may hold";
    if (std::all_of(margins.site_sizes.begin(), margins.site_sizes.end(), [](int64_t size) { return size == 0; }))
        return display_name + ": " + NO_INDIVIDUALS;
    data = CommunityData{};
    data.sample_names = table.site_names;
    data.species_names = table.species_names;
    data.group_names = groups.group_names;
    data.group_of_sample = groups.group_of_site;
    data.sample_sizes.assign(margins.site_sizes.begin(), margins.site_sizes.end());
    data.species_abundances.assign(margins.species_abundances.begin(), margins.species_abundances.end());
    data.observed_richness = std::move(richness);
    finish_community_data(data);
    return "";
}

}  // namespace nullrich
