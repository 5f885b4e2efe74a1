// nullrich-batch: a seeded, scriptable run of many passes over one data set,
// with the results written atomically and an optional summary.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "null_passes.h"

using BatchMethod = NullMethod;

struct BatchOptions {
    std::string data_file;
    std::string output = "-";
    int64_t passes = 10000;
    std::optional<int32_t> seed;
    BatchMethod method = BatchMethod::shuffle;
    int32_t threads = 0;  // 0: all cores
    std::string summary_file;
    bool quiet = false;
};

// Runs the job and returns the exit status: 0, or 1 after a message on
// standard error.
int run_batch(const BatchOptions& options);
