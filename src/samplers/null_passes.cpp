// clang-format off
#include "unfused_arithmetic.h"  // first: before any code, that of the headers too
#include "null_passes.h"
// clang-format on

#include <pthread.h>

#include <algorithm>
#include <bit>

namespace nullrich {

namespace {

// The cost of a pass on one core, in nanoseconds, measured on the margins
// of a deep sequencing table at 10^4 to 10^8 reads (bench/cells_bench.cpp).
// The shuffle's cost per individual grows when its pool leaves the caches.
double shuffle_pass_ns(const CommunityData& data) {
    // The width follows from the number of species: 256 fit in one byte, 257 need two. With 300
    // species and 1000000 individuals the pool takes 2000000 bytes, between the two limits below,
    // so a pass is put at 9 ns x 1000000 = 9 ms.
    const int64_t id_bytes = data.n_species() <= 256 ? 1 : data.n_species() <= 65536 ? 2 : 4;
    const int64_t pool_bytes = static_cast<int64_t>(data.species_total) * id_bytes;
    const double ns_per_individual = pool_bytes <= (1 << 20) ? 5 : pool_bytes <= (4 << 20) ? 9 : 45;
    return ns_per_individual * static_cast<double>(data.species_total);
}

// A weighted sum: a large split costs its 95 ns on top of the 12 ns it is charged as a node.
double cell_pass_ns(const CommunityData& data) {
    const CellPassWork work = cell_pass_work(data);
    return 12 * work.nodes + 95 * work.large_splits;
}

// The same model less the species that the presence method leaves out of
// the tree in nearly every pass.
double presence_pass_ns(const CommunityData& data) {
    const CellPassWork work = presence_pass_work(data);
    return 12 * work.nodes + 95 * work.large_splits;
}

// And less the species the scatter method places singly.
double scatter_pass_ns(const CommunityData& data) {
    const CellPassWork work = scatter_pass_work(data);
    return 12 * work.nodes + 95 * work.large_splits + SCATTER_NS_PER_INDIVIDUAL * work.singly;
}

}  // namespace

const char* null_method_name(NullMethod method) {
    switch (method) {
        case NullMethod::rejection:
            return "rejection";
        case NullMethod::cells:
            return "cells";
        case NullMethod::presence:
            return "presence";
        case NullMethod::scatter:
            return "scatter";
        case NullMethod::shuffle:
            break;
    }
    return "shuffle";
}

NullMethod fastest_null_method(const CommunityData& data) {
    if (!shuffle_limit_problem(data).empty()) return NullMethod::cells;
    return cell_pass_ns(data) < shuffle_pass_ns(data) ? NullMethod::cells : NullMethod::shuffle;
}

std::optional<double> null_pass_seconds(const CommunityData& data, NullMethod method) {
    if (method == NullMethod::rejection) return std::nullopt;
    if (method == NullMethod::presence) return 1e-9 * presence_pass_ns(data);
    if (method == NullMethod::scatter) return 1e-9 * scatter_pass_ns(data);
    return 1e-9 * (method == NullMethod::cells ? cell_pass_ns(data) : shuffle_pass_ns(data));
}

void prepare_null_sampler(NullSampler& sampler, const CommunityData& data, NullMethod method, int32_t seed,
                          int32_t threads) {
    sampler.data = &data;
    sampler.method = method;
    sampler.seed = seed;
    sampler.passes_done = 0;
    sampler.rng_state = seed;
    sampler.rng_table = Ran2Table{};
    sampler.pool.reset();
    const auto workers = static_cast<size_t>(method == NullMethod::rejection ? 1 : std::max(threads, 1));
    if (method == NullMethod::rejection) {
        prepare_pass_arrays(data, sampler.rejection_arrays);
    } else if (method == NullMethod::cells) {
        sampler.cell_arrays = std::vector<CellArrays>(workers);
        for (CellArrays& arrays : sampler.cell_arrays) prepare_cell_arrays(data, arrays);
    } else if (method == NullMethod::presence || method == NullMethod::scatter) {
        // The block and the scattered species are the same for every thread: chosen once, copied.
        sampler.cell_arrays = std::vector<CellArrays>(workers);
        if (method == NullMethod::presence)
            prepare_presence_arrays(data, sampler.cell_arrays[0]);
        else
            prepare_scatter_arrays(data, sampler.cell_arrays[0]);
        for (size_t w = 1; w < workers; ++w) sampler.cell_arrays[w] = sampler.cell_arrays[0];
    } else {
        sampler.shuffle_arrays = std::vector<ShuffleArrays>(workers);
        for (ShuffleArrays& arrays : sampler.shuffle_arrays) prepare_shuffle_arrays(data, arrays);
    }
    sampler.pool = std::make_unique<WorkerPool>(static_cast<int32_t>(workers));
}

namespace {

bool draw_rejection_passes(NullSampler& sampler, int64_t passes, int32_t* rows, const std::atomic<bool>* cancel) {
    const CommunityData& data = *sampler.data;
    PassArrays& arrays = sampler.rejection_arrays;
    const auto columns = static_cast<size_t>(data.n_columns());
    for (int64_t p = 0; p < passes; ++p) {
        // Checked only between passes, so a row is either complete or untouched. Relaxed order is
        // enough, since the flag guards no other data.
        if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) return false;
        allocate_individuals(data, arrays, sampler.rng_state, sampler.rng_table);
        tally_richness(data, arrays);
        int32_t* row = rows + static_cast<size_t>(p) * columns;
        std::copy(arrays.sample_richness.begin(), arrays.sample_richness.end(), row);
        std::copy(arrays.group_richness.begin(), arrays.group_richness.end(), row + data.n_samples());
    }
    return true;
}

// A thread's stack is reserved in full when it starts, so it counts against
// an address-space limit whether or not it is used.
int64_t thread_stack_bytes() {
    pthread_attr_t attributes;
    // 8 MiB, kept when the attributes cannot be initialised.
    size_t size = 8 << 20;
    if (pthread_attr_init(&attributes) == 0) {
        pthread_attr_getstacksize(&attributes, &size);
        pthread_attr_destroy(&attributes);
    }
    return static_cast<int64_t>(size);
}

}  // namespace

bool draw_null_passes(NullSampler& sampler, int64_t passes, int32_t* rows, const std::atomic<bool>* cancel) {
    const auto first_pass = static_cast<uint64_t>(sampler.passes_done);
    bool finished = true;
    if (sampler.method == NullMethod::rejection)
        finished = draw_rejection_passes(sampler, passes, rows, cancel);
    else if (sampler.method == NullMethod::cells)
        finished = cell_passes(*sampler.data, sampler.seed, first_pass, passes, sampler.cell_arrays, *sampler.pool,
                               rows, cancel);
    else if (sampler.method == NullMethod::presence)
        finished = presence_passes(*sampler.data, sampler.seed, first_pass, passes, sampler.cell_arrays, *sampler.pool,
                                   rows, cancel);
    else if (sampler.method == NullMethod::scatter)
        finished = scatter_passes(*sampler.data, sampler.seed, first_pass, passes, sampler.cell_arrays, *sampler.pool,
                                  rows, cancel);
    else
        finished = shuffle_passes(*sampler.data, sampler.seed, first_pass, passes, sampler.shuffle_arrays,
                                  *sampler.pool, rows, cancel);
    sampler.passes_done += passes;
    return finished;
}

int64_t null_sampler_bytes(const CommunityData& data, NullMethod method, int32_t threads) {
    const auto individuals = static_cast<int64_t>(data.species_total);
    const auto species = static_cast<int64_t>(data.n_species());
    const auto samples = static_cast<int64_t>(data.n_samples());
    const auto columns = static_cast<int64_t>(data.n_columns());
    if (method == NullMethod::rejection) {
        const int64_t slot_bytes = data.n_samples() <= NARROW_SLOT_SAMPLES ? 1 : 4;
        return individuals * slot_bytes + 4 * (2 * samples + 3 * columns + 2 * species);
    }
    int64_t per_thread = 0;
    if (method == NullMethod::cells || method == NullMethod::presence || method == NullMethod::scatter) {
        const int64_t leaves =
            static_cast<int64_t>(std::bit_ceil(static_cast<uint64_t>(std::max<int64_t>(samples, 1))));
        const int64_t place_bytes = individuals > int64_t{UINT32_MAX} ? 8 : 4;
        per_thread = place_bytes * 4 * leaves + 4 * (leaves + species + 2 * columns) + 256;
        // The presence method's block: its share of a row, and a weight and two flags a leaf.
        if (method != NullMethod::cells) per_thread += 10 * leaves + 8 * (columns + 1);
        // The scatter method's layout: three entries a leaf, a guide of up to 2^16 entries, a species a leaf.
        if (method == NullMethod::scatter)
            per_thread += 16 * leaves +
                          4 * static_cast<int64_t>(single_guide_entries(static_cast<uint32_t>(leaves), individuals));
    } else {
        const int64_t id_bytes = species <= 256 ? 1 : species <= 65536 ? 2 : 4;
        per_thread = individuals * id_bytes + 4 * (samples + 2 * species) + 256;
    }
    return per_thread * std::max(threads, 1) + thread_stack_bytes() * (std::max(threads, 1) - 1);
}

int64_t memory_budget_bytes() {
    return memory_budget().bytes;
}

}  // namespace nullrich
