// Small data sets built in code for the samplers' tests.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <utility>
#include <vector>

#include "community_data.h"

// Samples of the given sizes, each in group group_of_sample[i] (n_groups for
// none), and unnamed species of the given abundances.
inline nullrich::CommunityData make_data(std::vector<int64_t> sample_sizes, std::vector<int32_t> group_of_sample,
                                         int32_t n_groups, std::vector<int64_t> abundances) {
    nullrich::CommunityData data;
    data.sample_sizes = std::move(sample_sizes);
    data.group_of_sample = std::move(group_of_sample);
    data.group_names.assign(static_cast<size_t>(n_groups), "");
    data.species_names.assign(abundances.size(), "s");
    data.species_abundances = std::move(abundances);
    finish_community_data(data);
    return data;
}

// Log-normal abundances (median e^mu), as deep sequencing tables have:
// thousands of distinct abundances and some 10^5 distinct pair sums. The
// same seed gives the same abundances on every machine (splitmix64).
inline std::vector<int64_t> lognormal_abundances(int32_t species, double mu, double sigma, uint64_t seed) {
    std::vector<int64_t> abundances;
    uint64_t state = seed;
    auto uniform = [&state] {
        state += 0x9e3779b97f4a7c15ULL;
        uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return (static_cast<double>((z ^ (z >> 31)) >> 11) + 0.5) / 9007199254740992.0;
    };
    for (int32_t s = 0; s < species; ++s) {
        const double normal = std::sqrt(-2 * std::log(uniform())) * std::cos(2 * std::numbers::pi * uniform());
        abundances.push_back(std::max<int64_t>(1, std::llround(std::exp(mu + sigma * normal))));
    }
    return abundances;
}
