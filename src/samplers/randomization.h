// The randomization passes: every individual placed in a sample by
// rejection sampling over the ran2 stream, then the richness of every
// sample and group counted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "community_data.h"
#include "ran2.h"

namespace nullrich {

constexpr int32_t PASS_COUNT = 10000;

// n * deviate in extended precision, truncated toward zero.
inline int32_t scaled_index(long double deviate, int32_t count) {
    return static_cast<int32_t>(static_cast<long double>(count) * deviate);
}

// The same index from the deviate's table entry, in integer arithmetic.
// For an uncapped entry, count * entry / 2147483647 is never an integer and
// lies at least 1/2147483647 from one, far beyond what the rounding of the
// extended product or the scale's error can reach, so its floor is the
// extended-precision index for every count. The capped deviate gives a
// different index above 8,333,333, so it is taken from the extended
// product once per count.
struct IndexMap {
    uint64_t count;
    uint32_t capped_index;
};

inline IndexMap make_index_map(int32_t count) {
    return {static_cast<uint64_t>(count), static_cast<uint32_t>(scaled_index(RAN2_CAP, count))};
}

inline uint32_t map_entry(int32_t entry, IndexMap map) {
    const auto quotient = static_cast<uint32_t>(map.count * static_cast<uint32_t>(entry) / RAN2_MODULUS);
    return entry >= RAN2_FIRST_CAPPED_ENTRY ? map.capped_index : quotient;
}

// Above this count the last index is out of reach: only capped deviates
// come close enough to 1, and the cap then maps to count - 2. A pass over
// more individuals (or samples) would never place its last one.
constexpr int32_t MAX_PLACEABLE_COUNT = 8333333;

// Why the sampler cannot finish a pass over the data set, or "".
std::string sampler_limit_problem(const CommunityData& data);

// Working arrays of the passes, sized once per run. A slot holds the sample
// that received its individual, or the largest value of its type while
// unplaced; slots are laid out species by species, in species order.
// Narrow slots keep the pool small and in cache where samples are few.
struct PassArrays {
    IndexMap slot_map;
    IndexMap sample_map;
    std::vector<uint8_t> narrow_slots;
    std::vector<uint32_t> wide_slots;
    std::vector<int32_t> sample_room;
    std::vector<int32_t> sample_richness;
    std::vector<int32_t> group_richness;
    std::vector<int32_t> group_counts;     // group_richness and one more for ungrouped samples
    std::vector<int32_t> group_of_sample;  // n_groups for a sample in no group
    std::vector<int32_t> last_species_in_sample;
    std::vector<int32_t> last_species_in_group;
};

constexpr int32_t NARROW_SLOT_SAMPLES = 255;

void prepare_pass_arrays(const CommunityData& data, PassArrays& arrays);

// Places every individual; returns the number of attempts made. Each attempt
// draws the slot's deviate, then the sample's, from ran2.
uint64_t allocate_individuals(const CommunityData& data, PassArrays& arrays, int32_t& rng_state, Ran2Table& table);

// Counts the species present in every sample and every group.
void tally_richness(const CommunityData& data, PassArrays& arrays);

// Visits every individual as (species, sample), species by species.
template <typename Visit>
void for_each_placement(const CommunityData& data, const PassArrays& arrays, Visit visit) {
    const auto visit_slots = [&](const auto& slots) {
        size_t k = 0;
        for (int32_t s = 0; s < data.n_species(); ++s)
            for (int32_t i = 0; i < data.species_abundances[s]; ++i) visit(s, static_cast<int32_t>(slots[k++]));
    };
    if (data.n_samples() <= NARROW_SLOT_SAMPLES)
        visit_slots(arrays.narrow_slots);
    else
        visit_slots(arrays.wide_slots);
}

}  // namespace nullrich
