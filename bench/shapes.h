// The data sets that the benchmarks run on, read from bench/data.
#pragma once

#include <benchmark/benchmark.h>

#include <stdexcept>
#include <string>

#include "community_data.h"
#include "data_file_reader.h"

inline nullrich::CommunityData load_shape(const std::string& name) {
    nullrich::CommunityData data;
    const nullrich::ReadOutcome outcome =
        read_community_data_from(std::string(NULLRICH_BENCH_DATA) + "/" + name + ".txt", data);
    if (!outcome.accepted) throw std::runtime_error(name + ": " + outcome.message);
    return data;
}

// A counter that shows the time per unit, in nanoseconds (printed as s).
inline benchmark::Counter ns_per(double units) {
    return benchmark::Counter(units * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
