/*
 * Draws passes of a null model and writes each as one row of richness values. prepare_null_sampler
 * must run first: it sets up arrays for the chosen method only and keeps a pointer to the data,
 * which must outlive the draws. draw_null_passes may then be called repeatedly; rejection passes
 * carry one random state from pass to pass, while shuffle passes are given the seed and
 * `passes_done`.
 */
#include "null_passes.h"

#include <sched.h>

#include <algorithm>
#include <thread>

void prepare_null_sampler(NullSampler& sampler, const CommunityData& data, NullMethod method, int32_t seed,
                          int32_t threads) {
    sampler.data = &data;
    sampler.method = method;
    sampler.seed = seed;
    sampler.passes_done = 0;
    sampler.rng_state = seed;
    sampler.rng_table = Ran2Table{};
    if (method == NullMethod::rejection) {
        prepare_pass_arrays(data, sampler.rejection_arrays);
        return;
    }
    sampler.shuffle_arrays = std::vector<ShuffleArrays>(static_cast<size_t>(std::max(threads, 1)));
    for (ShuffleArrays& arrays : sampler.shuffle_arrays) prepare_shuffle_arrays(data, arrays);
}

namespace {

bool draw_rejection_passes(NullSampler& sampler, int64_t passes, int32_t* rows, const std::atomic<bool>* cancel) {
    const CommunityData& data = *sampler.data;
    PassArrays& arrays = sampler.rejection_arrays;
    const auto columns = static_cast<size_t>(data.n_columns());
    for (int64_t p = 0; p < passes; ++p) {
        // Looked at before each pass, so a cancelled draw leaves only whole rows written.
        if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) return false;
        allocate_individuals(data, arrays, sampler.rng_state, sampler.rng_table);
        tally_richness(data, arrays);
        int32_t* row = rows + static_cast<size_t>(p) * columns;
        std::copy(arrays.sample_richness.begin(), arrays.sample_richness.end(), row);
        // Groups follow the samples, the column order of column_sizes.
        std::copy(arrays.group_richness.begin(), arrays.group_richness.end(), row + data.n_samples());
    }
    return true;
}

}  // namespace

bool draw_null_passes(NullSampler& sampler, int64_t passes, int32_t* rows, const std::atomic<bool>* cancel) {
    const bool finished = sampler.method == NullMethod::rejection
                              ? draw_rejection_passes(sampler, passes, rows, cancel)
                              : shuffle_passes(*sampler.data, sampler.seed, static_cast<uint64_t>(sampler.passes_done),
                                               passes, sampler.shuffle_arrays, rows, cancel);
    sampler.passes_done += passes;
    return finished;
}

int32_t available_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // The affinity mask counts the cores this process may run on, which can be fewer than the
    // machine has. The fallback may report 0, hence the floor of 1.
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency()));
}
