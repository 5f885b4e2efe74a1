// Invariants that every accepted record satisfies, for the fuzz targets.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "community_data.h"

inline void fuzz_require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

inline void check_accepted_record(const CommunityData& data) {
    fuzz_require(data.n_samples >= 0 && data.n_groups >= 0 && data.n_species >= 0, "no negative counts");
    fuzz_require(data.sample_sizes.size() == static_cast<size_t>(data.n_samples), "one size per sample");
    fuzz_require(data.group_sizes.size() == static_cast<size_t>(data.n_groups), "one size per group");
    fuzz_require(data.species_abundances.size() == static_cast<size_t>(data.n_species), "one abundance per species");
    fuzz_require(data.species_names.size() == static_cast<size_t>(data.n_species), "one name per species");
    int64_t samples = 0, groups = 0, species = 0;
    for (int32_t size : data.sample_sizes) {
        fuzz_require(size >= 0, "no negative sample size");
        samples += size;
    }
    for (int32_t size : data.group_sizes) {
        fuzz_require(size >= 0, "no negative group size");
        groups += size;
    }
    for (int32_t abundance : data.species_abundances) {
        fuzz_require(abundance >= 0, "no negative abundance");
        species += abundance;
    }
    fuzz_require(samples == data.sample_total, "sample total is the sum of the sizes");
    fuzz_require(species <= INT32_MAX, "species total within 32 bits");
    fuzz_require(groups <= data.n_samples, "group runs within the samples");
    fuzz_require(data.n_groups <= data.n_samples, "no more groups than samples");
}

inline bool starts_with(const std::string& text, const std::string& prefix) {
    return text.rfind(prefix, 0) == 0;
}
inline bool ends_with(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}
