// clang-format off
#include "unfused_arithmetic.h"  // first: before any code, that of the headers too
#include "shuffle_sampler.h"
// clang-format on

#include <algorithm>
#include <cstring>

#include "pass_runs.h"
#include "pcg32.h"

namespace nullrich {

namespace {

uint32_t id_bytes_for(int32_t n_species) {
    if (n_species <= 256) return 1;
    if (n_species <= 65536) return 2;
    return 4;
}

template <typename Id>
void fill_pool(const CommunityData& data, Id* pool) {
    for (int32_t s = 0; s < data.n_species(); ++s)
        pool = std::fill_n(pool, data.species_abundances[s], static_cast<Id>(s));
}

// Marks grow by one per block. A pass takes at most one per sample and one
// per group, so clearing them before a pass that could reach the top means
// that no mark in use within a pass is ever reset.
void make_room_for_marks(const CommunityData& data, ShuffleArrays& arrays) {
    const auto marks_per_pass = static_cast<uint64_t>(data.n_samples()) + data.n_groups() + 1;
    if (UINT32_MAX - arrays.next_mark >= marks_per_pass) return;
    std::fill(arrays.sample_mark.begin(), arrays.sample_mark.end(), 0u);
    std::fill(arrays.group_mark.begin(), arrays.group_mark.end(), 0u);
    arrays.next_mark = 0;
}

template <typename Id>
void shuffle_pass_with(const CommunityData& data, int32_t seed, uint64_t pass, ShuffleArrays& arrays, int32_t* row) {
    nullrich::Pcg32 generator(static_cast<uint64_t>(static_cast<uint32_t>(seed)), pass);
    Id* pool = reinterpret_cast<Id*>(arrays.pool.data());
    fill_pool(data, pool);
    make_room_for_marks(data, arrays);
    const auto total = static_cast<uint32_t>(data.species_total);
    int32_t* group_richness = row + data.n_samples();
    std::fill_n(group_richness, data.n_groups(), 0);
    uint32_t* sample_marks = arrays.sample_mark.data();
    uint32_t* group_marks = arrays.group_mark.data();

    // Position i is settled by step i of the shuffle and belongs to the
    // sample whose block holds it, so richness is counted as it is drawn.
    uint32_t i = 0;
    int32_t current_group = -1;
    uint32_t group_mark = 0;
    for (const int32_t j : arrays.visit_order) {
        const uint32_t sample_mark = ++arrays.next_mark;
        const int32_t g = data.group_of_sample[j];
        if (g != current_group) {
            current_group = g;
            group_mark = ++arrays.next_mark;
        }
        const uint32_t block_end = i + static_cast<uint32_t>(data.sample_sizes[j]);
        // Whether a species is new to the sample or group is a coin toss for
        // the branch predictor, so it is counted as a 0 or 1 instead.
        int32_t new_in_sample = 0, new_in_group = 0;
        for (; i < block_end; ++i) {
            const uint32_t pick = i + bounded_below(generator, total - i);
            const Id s = pool[pick];
            pool[pick] = pool[i];
            new_in_sample += sample_marks[s] != sample_mark;
            sample_marks[s] = sample_mark;
            new_in_group += group_marks[s] != group_mark;
            group_marks[s] = group_mark;
        }
        row[j] = new_in_sample;
        if (g < data.n_groups()) group_richness[g] += new_in_group;
    }
}

}  // namespace

std::string shuffle_limit_problem(const CommunityData& data) {
    if (data.species_total <= INT32_LIMIT) return "";
    return std::to_string(data.species_total) + " individuals are more than the shuffle can place (at most " +
           std::to_string(INT32_LIMIT) + ")";
}

void prepare_shuffle_arrays(const CommunityData& data, ShuffleArrays& arrays) {
    arrays.id_bytes = id_bytes_for(data.n_species());
    arrays.pool.assign(static_cast<size_t>(data.species_total) * arrays.id_bytes, 0);
    arrays.visit_order.resize(static_cast<size_t>(data.n_samples()));
    for (int32_t j = 0; j < data.n_samples(); ++j) arrays.visit_order[j] = j;
    std::stable_sort(arrays.visit_order.begin(), arrays.visit_order.end(),
                     [&data](int32_t a, int32_t b) { return data.group_of_sample[a] < data.group_of_sample[b]; });
    arrays.sample_mark.assign(data.n_species(), 0u);
    arrays.group_mark.assign(data.n_species(), 0u);
    arrays.next_mark = 0;
}

void shuffle_pass(const CommunityData& data, int32_t seed, uint64_t pass, ShuffleArrays& arrays, int32_t* row) {
    if (arrays.id_bytes == 1)
        shuffle_pass_with<uint8_t>(data, seed, pass, arrays, row);
    else if (arrays.id_bytes == 2)
        shuffle_pass_with<uint16_t>(data, seed, pass, arrays, row);
    else
        shuffle_pass_with<uint32_t>(data, seed, pass, arrays, row);
}

bool shuffle_passes(const CommunityData& data, int32_t seed, uint64_t first_pass, int64_t passes,
                    std::vector<ShuffleArrays>& arrays, WorkerPool& pool, int32_t* rows,
                    const std::atomic<bool>* cancel) {
    return draw_rows_in_runs(data, seed, first_pass, passes, arrays, pool, rows, cancel, shuffle_pass);
}

}  // namespace nullrich
