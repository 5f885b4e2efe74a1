// Invariants that every accepted record satisfies, for the fuzz targets.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "community_data.h"

// Aborts instead of returning, so the fuzzer records the input as a crash. Unlike assert, it still
// checks when NDEBUG is defined.
inline void fuzz_require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

// Does not compare the sample total with the species total; the batch and BIOM targets require
// that themselves after this call.
inline void check_accepted_record(const nullrich::CommunityData& data) {
    const auto samples = static_cast<size_t>(data.n_samples());
    fuzz_require(data.sample_names.size() == samples, "one name per sample");
    fuzz_require(data.group_of_sample.size() == samples, "one group entry per sample");
    fuzz_require(data.species_names.size() == data.species_abundances.size(), "one name per species");
    int64_t sample_sum = 0, species_sum = 0;
    for (int64_t size : data.sample_sizes) {
        fuzz_require(size >= 0, "no negative sample size");
        sample_sum += size;
    }
    // An entry equal to n_groups() is valid and means a sample in no group.
    for (int32_t g : data.group_of_sample) fuzz_require(g >= 0 && g <= data.n_groups(), "group entries in range");
    for (int64_t abundance : data.species_abundances) {
        fuzz_require(abundance >= 0, "no negative abundance");
        species_sum += abundance;
    }
    fuzz_require(sample_sum == data.sample_total, "sample total is the sum of the sizes");
    fuzz_require(species_sum == data.species_total, "species total is the sum of the abundances");
    fuzz_require(sample_sum <= nullrich::TOTAL_LIMIT, "no total beyond the limit");
    fuzz_require(data.n_groups() <= data.n_samples(), "no more groups than samples");
    for (const std::string& name : column_names(data)) fuzz_require(!name.empty(), "every column is named");
}

// Searching backwards from position 0 can match only at the start, so the rest of a long text is
// not scanned.
inline bool starts_with(const std::string& text, const std::string& prefix) {
    return text.rfind(prefix, 0) == 0;
}
inline bool ends_with(const std::string& text, const std::string& suffix) {
    // The size test must come first: for a shorter text the unsigned subtraction would wrap and
    // compare() would throw.
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}
