// The interactive program's flow: each refusal ends the run through
// pause_and_exit, the passes are announced by number on the console, and a
// row that cannot be appended ends the process at once.
#pragma once

#include <cstdint>
#include <string>

#include "community_data.h"
#include "ran2.h"

namespace nullrich {

// Reads the data file, or refuses it on standard error and ends the run.
void read_community_data(const std::string& data_file_name, CommunityData& data);

// Prints the two summary lines and ends the run when the totals differ.
void check_totals(const CommunityData& data);

// Refuses, on standard error, data beyond what the sampler can place.
void check_sampler_limit(const CommunityData& data);

// Creates the results file with its header; a failure is only reported.
void start_results_file(const std::string& results_file_name, const CommunityData& data);

// One pass: allocation, tallies and the row appended to the results file.
struct PassArrays;
void run_pass(const CommunityData& data, PassArrays& arrays, int32_t& rng_state, Ran2Table& table,
              const std::string& results_file_name);

// All PASS_COUNT passes, each announced on standard output by its number.
void run_pass_loop(const CommunityData& data, int32_t& rng_state, Ran2Table& table,
                   const std::string& results_file_name);

}  // namespace nullrich
