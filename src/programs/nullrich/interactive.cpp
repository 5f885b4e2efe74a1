/*
 * Runs the steps of an interactive session: read the data, check it, start the results file, then
 * make the passes. Refusals go through pause_and_exit, which never returns, so a check that does
 * return means the data passed it. The passes share one set of arrays and one generator, whose
 * state and table are handed on by reference, so each pass continues the random sequence where the
 * last one stopped.
 */
#include "interactive.h"

#include <cstdlib>

#include "console.h"
#include "data_file_reader.h"
#include "randomization.h"
#include "results_file.h"

namespace nullrich {

void read_community_data(const std::string& data_file_name, CommunityData& data) {
    const ReadOutcome outcome = read_community_data_from(data_file_name, data);
    if (!outcome.accepted) pause_and_exit(ConsoleStream::standard_error, outcome.message);
}

void check_totals(const CommunityData& data) {
    console_out(totals_summary(data));
    if (data.sample_total == data.species_total) return;
    pause_and_exit(ConsoleStream::standard_output, totals_mismatch_block(data));
}

void check_sampler_limit(const CommunityData& data) {
    const std::string problem = sampler_limit_problem(data);
    if (!problem.empty())
        pause_and_exit(ConsoleStream::standard_error, "ERROR: " + problem + ". Program terminated.  Hit enter.\n");
}

void start_results_file(const std::string& results_file_name, const CommunityData& data) {
    const std::string problem = write_results_header(results_file_name, data);
    // The run goes on from here; if the file cannot be appended to either, the first pass ends it.
    if (!problem.empty()) console_err(problem);
}

void run_pass(const CommunityData& data, PassArrays& arrays, int32_t& rng_state, Ran2Table& table,
              const std::string& results_file_name) {
    // The tallies count what this allocation placed, and the row is written from the tallies, so
    // the order is fixed.
    allocate_individuals(data, arrays, rng_state, table);
    tally_richness(data, arrays);
    const std::string problem = append_results_row(results_file_name, arrays.sample_richness, arrays.group_richness);
    if (problem.empty()) return;
    console_err(problem);
    std::exit(1);
}

void run_pass_loop(const CommunityData& data, int32_t& rng_state, Ran2Table& table,
                   const std::string& results_file_name) {
    PassArrays arrays;
    // Done once, outside the loop, so the passes reuse the same arrays.
    prepare_pass_arrays(data, arrays);
    for (int32_t pass = 0; pass < PASS_COUNT; ++pass) {
        console_out(std::to_string(pass) + " ");
        run_pass(data, arrays, rng_state, table, results_file_name);
    }
}

}  // namespace nullrich
