// The data set of a run, whichever reader filled it, and what is derived
// from it: the columns (samples, then groups) and their sizes.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

// The interactive program's capacities.
constexpr int32_t MAX_SAMPLES = 200;
constexpr int32_t MAX_GROUPS = 24;
constexpr int32_t MAX_SPECIES = 999;

// Counts, sizes, abundances and totals are signed 32-bit, as in the data
// file; a total above this cannot be counted.
constexpr int64_t INT32_LIMIT = std::numeric_limits<int32_t>::max();

// One data set. A group is any set of samples; a data file's groups are
// runs of consecutive samples. The counts are the vectors' sizes.
struct CommunityData {
    std::vector<std::string> sample_names;
    std::vector<int32_t> sample_sizes;
    std::vector<std::string> group_names;
    std::vector<int32_t> group_of_sample;  // n_groups() for a sample in no group
    std::vector<std::string> species_names;
    std::vector<int32_t> species_abundances;
    // Richness seen in each column (samples, then groups). Only a community
    // table holds what was observed; a data file leaves this empty.
    std::vector<int32_t> observed_richness;
    int32_t sample_total = 0;
    int32_t species_total = 0;

    int32_t n_samples() const { return static_cast<int32_t>(sample_sizes.size()); }
    int32_t n_groups() const { return static_cast<int32_t>(group_names.size()); }
    int32_t n_species() const { return static_cast<int32_t>(species_abundances.size()); }
    int32_t n_columns() const { return n_samples() + n_groups(); }
};

// The membership of groups that are runs of consecutive samples, the first
// starting at sample 0; samples after the last run belong to no group.
std::vector<int32_t> groups_from_runs(const std::vector<int32_t>& group_sizes, int32_t n_samples);

// The number of samples in each group.
std::vector<int32_t> samples_per_group(const CommunityData& data);

// The one finishing step of every reader: sets both totals from the sizes
// and abundances (the readers refuse sums beyond INT32_LIMIT), and names the
// samples and groups that have no name SAMPLE_i and GROUP_g. A data file
// gives group_names one empty name per group.
void finish_community_data(CommunityData& data);

// A sites x species table (and its groups) as a data set: the sites'
// names and sizes, the species' totals, and the observed richness of every
// column. The table's counts must be within the reader's bounds.
struct CommunityTable;
struct SiteGroups;
void community_data_from_table(const CommunityTable& table, const SiteGroups& groups, CommunityData& data);

// Individuals per column: the sample sizes, then each group's sum of sizes.
std::vector<int64_t> column_sizes(const CommunityData& data);

// Column names as the results and reports write them: samples, then groups.
std::vector<std::string> column_names(const CommunityData& data);

// The two summary lines: species records read and total abundance.
std::string totals_summary(const CommunityData& data);

// The six-line block shown when the sample and species totals differ.
std::string totals_mismatch_block(const CommunityData& data);
