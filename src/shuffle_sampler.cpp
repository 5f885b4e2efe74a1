#include "shuffle_sampler.h"

#include <algorithm>
#include <pcg_random.hpp>

namespace {

// Marks grow by one per block; before they wrap, every mark is cleared.
uint32_t take_mark(ShuffleArrays& arrays) {
    if (arrays.next_mark == UINT32_MAX) {
        std::fill(arrays.sample_mark.begin(), arrays.sample_mark.end(), 0u);
        std::fill(arrays.group_mark.begin(), arrays.group_mark.end(), 0u);
        arrays.next_mark = 0;
    }
    return ++arrays.next_mark;
}

}  // namespace

void prepare_shuffle_arrays(const CommunityData& data, ShuffleArrays& arrays) {
    arrays.species_pool.clear();
    arrays.species_pool.reserve(static_cast<size_t>(data.species_total));
    for (int32_t s = 0; s < data.n_species; ++s)
        arrays.species_pool.insert(arrays.species_pool.end(), data.species_abundances[s], s);
    arrays.pool = arrays.species_pool;
    arrays.sample_mark.assign(data.n_species, 0u);
    arrays.group_mark.assign(data.n_species, 0u);
    arrays.next_mark = 0;
    arrays.group_of_sample = group_of_each_sample(data);
}

void shuffle_pass(const CommunityData& data, int32_t seed, uint64_t pass, ShuffleArrays& arrays, int32_t* row) {
    pcg32 generator(static_cast<uint64_t>(static_cast<uint32_t>(seed)), pass);
    int32_t* pool = arrays.pool.data();
    std::copy(arrays.species_pool.begin(), arrays.species_pool.end(), pool);
    const auto total = static_cast<uint32_t>(data.species_total);
    int32_t* sample_richness = row;
    int32_t* group_richness = row + data.n_samples;
    std::fill_n(group_richness, data.n_groups, 0);

    // Position i is settled by step i of the shuffle and belongs to the
    // sample whose block holds it, so richness is counted as it is drawn.
    uint32_t i = 0;
    int32_t current_group = -1;
    uint32_t group_mark = 0;
    for (int32_t j = 0; j < data.n_samples; ++j) {
        const uint32_t sample_mark = take_mark(arrays);
        const int32_t g = arrays.group_of_sample[j];
        if (g != current_group) {
            current_group = g;
            group_mark = take_mark(arrays);
        }
        const uint32_t block_end = i + static_cast<uint32_t>(data.sample_sizes[j]);
        // Whether a species is new to the sample or group is a coin toss for
        // the branch predictor, so it is counted as a 0 or 1 instead.
        int32_t new_in_sample = 0, new_in_group = 0;
        uint32_t* sample_marks = arrays.sample_mark.data();
        uint32_t* group_marks = arrays.group_mark.data();
        for (; i < block_end; ++i) {
            const uint32_t pick = i + bounded_below(generator, total - i);
            const int32_t s = pool[pick];
            pool[pick] = pool[i];
            new_in_sample += sample_marks[s] != sample_mark;
            sample_marks[s] = sample_mark;
            new_in_group += group_marks[s] != group_mark;
            group_marks[s] = group_mark;
        }
        sample_richness[j] = new_in_sample;
        if (g < data.n_groups) group_richness[g] += new_in_group;
    }
}
