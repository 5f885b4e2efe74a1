// The data set of a run and the interactive reader of the data file.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

constexpr int32_t MAX_SAMPLES = 200;
constexpr int32_t MAX_GROUPS = 24;
constexpr int32_t MAX_SPECIES = 999;
// A name slot of the original tables held 29 characters and a terminating
// zero. Names are kept whole here; the constant documents the classic limit.
constexpr int32_t SPECIES_NAME_LEN = 30;

// One data set. The interactive reader keeps the tables within the
// capacities above; the batch reader has no limits. Counts, sizes,
// abundances and totals are signed 32-bit, as in the data file.
struct CommunityData {
    int32_t n_samples = 0;
    std::vector<int32_t> sample_sizes;
    int32_t n_groups = 0;
    std::vector<int32_t> group_sizes;
    int32_t n_species = 0;
    std::vector<std::string> species_names;
    std::vector<int32_t> species_abundances;
    int32_t sample_total = 0;
    int32_t species_total = 0;
};

// Outcome of reading a data file: accepted, or the refusal message that the
// console shows.
struct ReadOutcome {
    bool accepted = false;
    std::string message;
};

// Reads the data file into `data` (counts and totals at 0) with the token
// semantics of the interactive program. Returns the refusal instead of
// ending the process, so that the caller decides how the run ends.
ReadOutcome read_community_data_from(const std::string& data_file_name, CommunityData& data);

// The same, from a stream already open.
ReadOutcome read_community_stream(std::istream& in, CommunityData& data);

// Interactive form: a refusal ends the run through pause_and_exit.
void read_community_data(const std::string& data_file_name, CommunityData& data);

// For each sample, the group whose run of consecutive samples holds it, or
// n_groups for the samples after the last run.
std::vector<int32_t> group_of_each_sample(const CommunityData& data);

// Sum of the abundances of the species records read, in record order.
int32_t sum_species_abundances(const CommunityData& data);

// The two summary lines: species records read and total abundance.
std::string totals_summary(const CommunityData& data);

// The six-line block shown when the sample and species totals differ.
std::string totals_mismatch_block(const CommunityData& data);

// Sets species_total, prints the summary and ends the run through
// pause_and_exit when the totals differ.
void check_totals(CommunityData& data);
