// The data set of a run, whichever reader filled it, and what is derived
// from it: the columns (samples, then groups) and their sizes.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "nullrich/community.h"
#include "table_rules.h"

namespace nullrich {

// The interactive program's capacities.
constexpr int32_t MAX_SAMPLES = 200;
constexpr int32_t MAX_GROUPS = 24;
constexpr int32_t MAX_SPECIES = 999;

// The membership of groups that are runs of consecutive samples, the first
// starting at sample 0; samples after the last run belong to no group.
std::vector<int32_t> groups_from_runs(const std::vector<int32_t>& group_sizes, int32_t n_samples);

// The number of samples in each group.
std::vector<int32_t> samples_per_group(const CommunityData& data);

// The one finishing step of every reader: sets both totals from the sizes
// and abundances (the readers refuse sums beyond TOTAL_LIMIT, a data file's
// beyond INT32_LIMIT), and names the
// samples and groups that have no name SAMPLE_i and GROUP_g. A data file
// gives group_names one empty name per group.
void finish_community_data(CommunityData& data);

// For each size, the fewest species that can hold that many individuals
// (the most abundant first), at most the number of species.
std::vector<int32_t> fewest_species_holding(const CommunityData& data, const std::vector<int64_t>& sizes);

// What a group's richness may be beside its samples' in one placement: it
// holds every species of each of its samples and none besides, so it lies
// from its richest sample's (`richest`, a sample index, -1 for a group of no
// sample) to the sum of its samples'. `richness` holds a value per column,
// samples first; the ranges are per group.
struct GroupRange {
    int64_t richest = -1;
    int64_t sum = 0;
};
std::vector<GroupRange> group_ranges(const CommunityData& data, const int32_t* richness);

// The two summary lines: species records read and total abundance.
std::string totals_summary(const CommunityData& data);

// The six-line block shown when the sample and species totals differ.
std::string totals_mismatch_block(const CommunityData& data);

}  // namespace nullrich
