/*
 * Builds the data set of a run from a community table and derives group membership, column sizes
 * and names from it. Columns run samples first, then groups, and a sample in no group carries the
 * index n_groups(). Code that adds up by group therefore keeps one extra slot for that index and
 * leaves it out of the result. finish_community_data comes last in filling a data set, because
 * totals, default names and missing memberships depend on the vectors' sizes.
 */
#include "community_data.h"

#include "community_table.h"

namespace {

int32_t sum_of(const std::vector<int32_t>& values) {
    // Unsigned addition: a record built by other means cannot overflow here.
    uint32_t total = 0;
    for (int32_t value : values) total += static_cast<uint32_t>(value);
    return static_cast<int32_t>(total);
}

void name_blanks_by_number(std::vector<std::string>& names, size_t count, const std::string& prefix) {
    names.resize(count);
    for (size_t i = 0; i < count; ++i)
        if (names[i].empty()) names[i] = prefix + std::to_string(i + 1);
}

}  // namespace

// Sizes {2, 1} with 4 samples give {0, 0, 1, 2}, where 2 means no group. A run reaching past the
// last sample is cut there, and the 64-bit start keeps the sum of the sizes from overflowing.
std::vector<int32_t> groups_from_runs(const std::vector<int32_t>& group_sizes, int32_t n_samples) {
    const auto n_groups = static_cast<int32_t>(group_sizes.size());
    std::vector<int32_t> group_of(static_cast<size_t>(n_samples), n_groups);
    int64_t start = 0;
    for (int32_t g = 0; g < n_groups; ++g) {
        for (int64_t j = start; j < start + group_sizes[g] && j < n_samples; ++j) group_of[j] = g;
        start += group_sizes[g];
    }
    return group_of;
}

std::vector<int32_t> samples_per_group(const CommunityData& data) {
    // Memberships {0, 0, 1, 2} with two groups count to {2, 1, 1}, and dropping the last leaves
    // {2, 1}. An index above n_groups() would write out of bounds.
    std::vector<int32_t> counts(static_cast<size_t>(data.n_groups()) + 1, 0);
    for (int32_t g : data.group_of_sample) ++counts[g];
    counts.pop_back();  // the samples in no group
    return counts;
}

void finish_community_data(CommunityData& data) {
    data.sample_total = sum_of(data.sample_sizes);
    data.species_total = sum_of(data.species_abundances);
    name_blanks_by_number(data.sample_names, data.sample_sizes.size(), "SAMPLE_");
    name_blanks_by_number(data.group_names, data.group_names.size(), "GROUP_");
    // Adds entries only where memberships are missing: those already set stay, and the new ones
    // mean no group.
    data.group_of_sample.resize(data.sample_sizes.size(), data.n_groups());
}

std::vector<int64_t> column_sizes(const CommunityData& data) {
    std::vector<int64_t> sizes(data.sample_sizes.begin(), data.sample_sizes.end());
    sizes.resize(static_cast<size_t>(data.n_columns()) + 1, 0);  // the last entry gathers ungrouped samples
    // Sizes {5, 7, 4} with memberships {0, 0, 1} and one group become {5, 7, 4, 12}; the 4 lands
    // in the slot dropped below.
    for (int32_t j = 0; j < data.n_samples(); ++j)
        sizes[static_cast<size_t>(data.n_samples()) + data.group_of_sample[j]] += data.sample_sizes[j];
    sizes.pop_back();
    return sizes;
}

std::vector<std::string> column_names(const CommunityData& data) {
    std::vector<std::string> names = data.sample_names;
    names.insert(names.end(), data.group_names.begin(), data.group_names.end());
    return names;
}

// Needs one group_of_site entry per site, each from 0 to the number of groups, since it picks a
// row of `present` unchecked.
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
    data.observed_richness.assign(sites + n_groups, 0);
    for (size_t site = 0; site < sites; ++site) {
        // Counts lie site by site: with 3 species, site 2 starts at index 6.
        const int32_t* counts = table.counts.data() + site * species;
        char* group_present = present.data() + static_cast<size_t>(groups.group_of_site[site]) * species;
        for (size_t s = 0; s < species; ++s) {
            // The reader bounds the grand total, so no sum here can overflow.
            data.sample_sizes[site] += counts[s];
            data.species_abundances[s] += counts[s];
            data.observed_richness[site] += counts[s] > 0;
            group_present[s] |= static_cast<char>(counts[s] > 0);
        }
    }
    // A group's richness counts a species once however many of its sites hold it, so it can't be
    // summed from the sites: {3, 0, 1} and {2, 5, 0} have richness 2 each, their group 3.
    for (size_t g = 0; g < n_groups; ++g)
        for (size_t s = 0; s < species; ++s) data.observed_richness[sites + g] += present[g * species + s];
    // Both totals come from the same cells, so they agree for a table.
    finish_community_data(data);
}

std::string totals_summary(const CommunityData& data) {
    return std::to_string(data.n_species()) + "  species read from file.\n" +
           "total abundance for all species combined is " + std::to_string(data.species_total) + "\n";
}

std::string totals_mismatch_block(const CommunityData& data) {
    return "Error - your sample abundances do not match the overall abundance\n"
           "Sum of sample abundances = " +
           std::to_string(data.sample_total) + "\n" +
           "Sum of species abundances = " + std::to_string(data.species_total) + "\n" +
           "\nPlease correct file data and re-run program\n"
           "Hit enter to quit program.\n";
}
