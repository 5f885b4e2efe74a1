// nullrich-batch: a seeded, scriptable run over one data set (a nullrich
// data file or a community table): the passes, the report of observed
// against null, the exact distribution and the figure, all written
// atomically and published together.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "community_input.h"
#include "null_passes.h"

struct BatchOptions {
    std::string data_file;  // "-": standard input
    std::string output;     // the rows; "" for the default (see plan_outputs)
    int64_t passes = 10000;
    std::optional<int32_t> seed;
    NullMethod method = NullMethod::shuffle;
    int32_t threads = 0;  // 0: every core this process may use
    std::string summary_file;
    std::string report_file;
    std::string distribution_file;
    std::string plot_file;
    std::string groups_file;
    InputFormat format = InputFormat::automatic;  // automatic: told by the content
    bool species_rows = false;
    bool exact = false;
    bool quiet = false;
};

// Runs the job and returns the exit status: 0; 1 after bad data or an
// output that cannot be written; 2 for options that cannot work together.
int run_batch(const BatchOptions& options);
