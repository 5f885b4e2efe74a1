// Small data sets built in code for the samplers' tests.
#pragma once

#include <cstdint>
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
