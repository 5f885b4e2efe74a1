// clang-format off
#include "unfused_arithmetic.h"  // first: before any code, that of the headers too
#include "community_data.h"
// clang-format on

#include <algorithm>
#include <functional>
#include <string_view>
#include <unordered_set>

#include "nullrich/error.h"

namespace nullrich {

namespace {

// Finishes a filled CommunityData, derives its columns and checks that it is consistent.
// finish_community_data runs once sizes and abundances are in place, setting totals and missing
// names; community_problem later returns the first contradiction it finds as text, or "". Columns
// are ordered samples first, then groups, and a sample in no group carries the number n_groups(),
// which the functions here give a spare slot or skip. community_problem checks lengths and group
// numbers before observed_problem, whose helpers index by them.
int64_t sum_of(const std::vector<int64_t>& values) {
    // Unsigned addition: a record built by other means cannot overflow here.
    uint64_t total = 0;
    for (int64_t value : values) total += static_cast<uint64_t>(value);
    return static_cast<int64_t>(total);
}

// Names already given are kept, and numbers follow position, not the count of blanks: {"a", ""}
// with a count of 3 and prefix SAMPLE_ becomes a, SAMPLE_2, SAMPLE_3. Names beyond `count` are cut
// off.
void name_blanks_by_number(std::vector<std::string>& names, size_t count, const std::string& prefix) {
    names.resize(count);
    for (size_t i = 0; i < count; ++i)
        if (names[i].empty()) names[i] = prefix + std::to_string(i + 1);
}

}  // namespace

std::vector<int32_t> groups_from_runs(const std::vector<int32_t>& group_sizes, int32_t n_samples) {
    const auto n_groups = static_cast<int32_t>(group_sizes.size());
    // Every sample starts with the no-group number, and the runs then overwrite it. Sizes {2, 1}
    // over 4 samples give 0, 0, 1, 2.
    std::vector<int32_t> group_of(static_cast<size_t>(n_samples), n_groups);
    int64_t start = 0;
    for (int32_t g = 0; g < n_groups; ++g) {
        // The 64-bit start lets the sizes add up past the int32_t range, and the second test stops
        // a run that reaches beyond the last sample.
        for (int64_t j = start; j < start + group_sizes[g] && j < n_samples; ++j) group_of[j] = g;
        start += group_sizes[g];
    }
    return group_of;
}

std::vector<int32_t> samples_per_group(const CommunityData& data) {
    // The extra slot takes the samples numbered n_groups(), so the loop can index without a test.
    // It relies on group numbers from 0 to n_groups().
    std::vector<int32_t> counts(static_cast<size_t>(data.n_groups()) + 1, 0);
    for (int32_t g : data.group_of_sample) ++counts[g];
    counts.pop_back();  // the samples in no group
    return counts;
}

void finish_community_data(CommunityData& data) {
    // The totals are snapshots: changing a size or an abundance afterwards makes community_problem
    // report a mismatch.
    data.sample_total = sum_of(data.sample_sizes);
    data.species_total = sum_of(data.species_abundances);
    name_blanks_by_number(data.sample_names, data.sample_sizes.size(), "SAMPLE_");
    // The count is the list's own size, so blanks are filled but no group is added.
    name_blanks_by_number(data.group_names, data.group_names.size(), "GROUP_");
    // Only missing entries are filled in: a reader that left the list empty gets every sample in
    // no group, while numbers already set stay.
    data.group_of_sample.resize(data.sample_sizes.size(), data.n_groups());
}

std::vector<int64_t> column_sizes(const CommunityData& data) {
    // Guards the indexing below. The number n_groups() itself is valid, as it lands in the spare
    // last entry.
    if (data.group_of_sample.size() != data.sample_sizes.size() ||
        std::any_of(data.group_of_sample.begin(), data.group_of_sample.end(),
                    [&data](int32_t g) { return g < 0 || g > data.n_groups(); }))
        throw Error(ErrorCode::invalid_argument, "the samples' group numbers do not match the samples and groups");
    std::vector<int64_t> sizes(data.sample_sizes.begin(), data.sample_sizes.end());
    sizes.resize(static_cast<size_t>(data.n_columns()) + 1, 0);  // the last entry gathers ungrouped samples
    // Sample sizes {5, 3, 4} with group numbers {0, 0, 1} and one group give {5, 3, 4, 8, 4};
    // dropping the spare entry leaves {5, 3, 4, 8}.
    for (int32_t j = 0; j < data.n_samples(); ++j)
        sizes[static_cast<size_t>(data.n_samples()) + data.group_of_sample[j]] += data.sample_sizes[j];
    sizes.pop_back();
    return sizes;
}

// The order matches column_sizes, so one index means the same column in both.
std::vector<std::string> column_names(const CommunityData& data) {
    std::vector<std::string> names = data.sample_names;
    names.insert(names.end(), data.group_names.begin(), data.group_names.end());
    return names;
}

std::string turned_table_warning(const CommunityData& data, const std::string& how_to_turn) {
    constexpr int64_t kFewestSites = 1000, kSitesPerSpecies = 50;
    const int64_t sites = data.n_samples(), species = data.n_species();
    // Both thresholds must be met: 1000 sites with 20 species give the warning, but with 21
    // species they fall short of the 1050 needed. A data set without observed richness gets none.
    if (data.observed_richness.empty() || sites < kFewestSites || sites < kSitesPerSpecies * species) return "";
    return std::to_string(sites) + " sites but only " + std::to_string(species) +
           " species: are the taxa the rows, read as sites? If so, " + how_to_turn;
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

namespace {

// The sum of `values`, -1 when one is negative, or TOTAL_LIMIT + 1 once it
// passes TOTAL_LIMIT (before any sum could overflow).
int64_t checked_sum(const std::vector<int64_t>& values) {
    int64_t sum = 0;
    for (int64_t value : values) {
        if (value < 0) return -1;
        // Comparing with the room left avoids forming a sum that might overflow. Negative values
        // were turned away just before, so `sum` stays between 0 and TOTAL_LIMIT and the
        // subtraction is in range.
        if (value > TOTAL_LIMIT - sum) return TOTAL_LIMIT + 1;
        sum += value;
    }
    return sum;
}

// A group's observed richness against its samples'.
std::string group_observed_problem(const CommunityData& data) {
    const auto n_samples = static_cast<size_t>(data.n_samples());
    // Only the sample entries at the front of observed_richness are read here; the group entries
    // behind them are what is being tested.
    const std::vector<GroupRange> ranges = group_ranges(data, data.observed_richness.data());
    for (size_t g = 0; g < ranges.size(); ++g) {
        const int32_t observed = data.observed_richness[n_samples + g];
        // A group of no samples has no richest index, so both of its bounds are 0 and its richness
        // must be 0 too.
        const int64_t richest =
            ranges[g].richest < 0 ? 0 : data.observed_richness[static_cast<size_t>(ranges[g].richest)];
        // For samples with 3 and 5 species the group may have from 5, when the smaller set lies
        // within the larger, to 8, when they share none.
        if (observed < richest || observed > ranges[g].sum)
            return "observed richness " + std::to_string(observed) + " of group " + std::to_string(g + 1) +
                   " is not possible beside its samples' (from " + std::to_string(richest) +
                   ", its richest sample's, to " + std::to_string(ranges[g].sum) + ", their sum)";
    }
    return "";
}

std::string observed_problem(const CommunityData& data) {
    // Observed richness is optional, so its absence is no problem.
    if (data.observed_richness.empty()) return "";
    if (data.observed_richness.size() != static_cast<size_t>(data.n_columns()))
        return "observed richness has " + std::to_string(data.observed_richness.size()) + " values for " +
               std::to_string(data.n_columns()) + " columns";
    // What was observed came from a table, and a table of no individuals is refused.
    if (data.sample_total == 0) return "the samples hold no individuals";
    const std::vector<int64_t> sizes = column_sizes(data);
    const std::vector<int32_t> fewest = fewest_species_holding(data, sizes);
    for (size_t c = 0; c < sizes.size(); ++c) {
        const int32_t observed = data.observed_richness[c];
        // Every species seen needs at least one individual, so richness is capped by the column's
        // size as well as by the species count. With abundances 5, 3 and 2, a column of 6
        // individuals must show 2 or 3 species.
        if (observed < fewest[c] || observed > data.n_species() || observed > sizes[c])
            return "observed richness " + std::to_string(observed) + " of column " + std::to_string(c + 1) +
                   " is not possible with " + std::to_string(sizes[c]) + " individuals of " +
                   std::to_string(data.n_species()) + " species";
    }
    return group_observed_problem(data);
}

// Two samples or two species of one name would be one row of the results.
std::string repeated_name_problem(const std::vector<std::string>& names, const std::string& role) {
    // The views point into `names`, which outlives the set, so no string is copied.
    std::unordered_set<std::string_view> seen;
    for (const std::string& name : names)
        if (!seen.insert(name).second) return "two " + role + " are named \"" + name + "\"";
    return "";
}

}  // namespace

std::string community_problem(const CommunityData& data) {
    const auto n_samples = static_cast<size_t>(data.n_samples());
    // Lengths come first because the loops and helpers below index one list by the positions of
    // another.
    if (data.sample_names.size() != n_samples || data.group_of_sample.size() != n_samples)
        return "the samples have " + std::to_string(data.sample_sizes.size()) + " sizes, " +
               std::to_string(data.sample_names.size()) + " names and " + std::to_string(data.group_of_sample.size()) +
               " group numbers";
    if (data.species_names.size() != static_cast<size_t>(data.n_species()))
        return "the species have " + std::to_string(data.species_abundances.size()) + " abundances and " +
               std::to_string(data.species_names.size()) + " names";
    if (n_samples == 0) return "the data set has no samples";
    if (data.n_species() == 0) return "the data set has no species";
    // Checked here so that bad numbers are returned as text; column_sizes, reached through
    // observed_problem, would throw for them.
    for (size_t j = 0; j < n_samples; ++j)
        if (data.group_of_sample[j] < 0 || data.group_of_sample[j] > data.n_groups())
            return "sample " + std::to_string(j + 1) + " has group number " + std::to_string(data.group_of_sample[j]) +
                   ", not 0 to " + std::to_string(data.n_groups());
    const int64_t sample_sum = checked_sum(data.sample_sizes), species_sum = checked_sum(data.species_abundances);
    if (sample_sum < 0) return "a sample size is negative";
    if (species_sum < 0) return "a species abundance is negative";
    // This and the negative tests must precede the comparisons of sums, because checked_sum then
    // returns a marker and not a real sum.
    if (sample_sum > TOTAL_LIMIT || species_sum > TOTAL_LIMIT)
        return "the total is more than " + std::to_string(TOTAL_LIMIT);
    if (sample_sum != data.sample_total || species_sum != data.species_total)
        return "sample_total and species_total are not the sums of the sizes and abundances";
    if (sample_sum != species_sum)
        return "the samples hold " + std::to_string(sample_sum) + " individuals and the species " +
               std::to_string(species_sum) + "; random placement needs the same total";
    if (std::string problem = repeated_name_problem(data.sample_names, "samples"); !problem.empty()) return problem;
    if (std::string problem = repeated_name_problem(data.species_names, "species"); !problem.empty()) return problem;
    // Left to the end because it relies on what was established above: matching lengths, valid
    // group numbers and sums within the limit.
    return observed_problem(data);
}

std::vector<int32_t> fewest_species_holding(const CommunityData& data, const std::vector<int64_t>& sizes) {
    std::vector<int64_t> abundances = data.species_abundances;
    std::sort(abundances.begin(), abundances.end(), std::greater<>());
    // reach[k] is how many individuals the k most abundant species hold together, so abundances 5,
    // 3 and 2 give 0, 5, 8, 10.
    std::vector<int64_t> reach(abundances.size() + 1, 0);
    for (size_t k = 0; k < abundances.size(); ++k) reach[k + 1] = reach[k] + abundances[k];
    std::vector<int32_t> fewest;
    for (const int64_t size : sizes) {
        // Finds the first k whose reach covers the size: 6 gives 2, and 0 gives 0. The search
        // needs `reach` to be ascending, which holds while no abundance is negative.
        const auto k = std::lower_bound(reach.begin(), reach.end(), size) - reach.begin();
        // A size above the grand total finds no entry and would give one more than the number of
        // species, hence the cap.
        fewest.push_back(static_cast<int32_t>(std::min<int64_t>(k, std::ssize(abundances))));
    }
    return fewest;
}

std::vector<GroupRange> group_ranges(const CommunityData& data, const int32_t* richness) {
    std::vector<GroupRange> ranges(static_cast<size_t>(data.n_groups()));
    for (size_t j = 0; j < data.group_of_sample.size(); ++j) {
        const auto g = static_cast<size_t>(data.group_of_sample[j]);
        // Skips samples in no group, whose number equals ranges.size(). A negative number becomes
        // huge in the cast and is skipped as well.
        if (g >= ranges.size()) continue;
        GroupRange& range = ranges[g];
        // The test for -1 comes first so that richness is never read at index -1. On a tie the
        // earlier sample stays.
        if (range.richest < 0 || richness[j] > richness[range.richest]) range.richest = static_cast<int64_t>(j);
        range.sum += richness[j];
    }
    return ranges;
}

}  // namespace nullrich
