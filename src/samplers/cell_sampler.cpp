// clang-format off
#include "unfused_arithmetic.h"  // first: before any code, that of the headers too
#include "cell_sampler.h"
// clang-format on

#include <algorithm>
#include <bit>

#include "hypergeometric.h"
#include "pass_runs.h"
#include "pcg32.h"

namespace nullrich {

namespace {

// A node and the individuals of the current species that reached it.
template <typename Count>
struct Arrival {
    uint32_t node;
    Count count;
};

// The tree's free places, in the width the table needs.
template <typename Count>
Count* free_places(CellArrays& arrays);
template <>
uint32_t* free_places<uint32_t>(CellArrays& arrays) {
    return arrays.free.data();
}
template <>
uint64_t* free_places<uint64_t>(CellArrays& arrays) {
    return arrays.wide_free.data();
}

uint64_t free_at(const CellArrays& arrays, size_t node) {
    return arrays.wide ? arrays.wide_free[node] : arrays.free[node];
}

// Deeper than any tree over at most 2^31 samples, with one pending sibling
// per level.
constexpr int MOST_PENDING = 64;

// Places `abundance` individuals of species s and counts where it is
// present; visit(j, count) sees each sample that received some.
template <typename Count, typename Visit>
void place_species(const CommunityData& data, CellArrays& arrays, nullrich::Pcg32& generator, int32_t s,
                   Count abundance, Visit visit) {
    Count* free = free_places<Count>(arrays);
    const auto first_leaf = static_cast<uint32_t>(arrays.leaves);
    int32_t* sample_richness = arrays.counts.data();
    int32_t* group_richness = sample_richness + data.n_samples();
    Arrival<Count> pending[MOST_PENDING];
    int depth = 0;
    pending[depth++] = {1, abundance};
    while (depth > 0) {
        const Arrival<Count> at = pending[--depth];
        free[at.node] -= at.count;
        if (at.node >= first_leaf) {
            const int32_t j = arrays.sample_of_leaf[at.node - first_leaf];
            visit(j, at.count);
            ++sample_richness[j];
            const int32_t g = data.group_of_sample[j];
            group_richness[g] += arrays.last_species_in_group[g] != s;
            arrays.last_species_in_group[g] = s;
            continue;
        }
        // Within the table's total, so the sum fits in Count.
        const Count left = free[2 * at.node], right = free[2 * at.node + 1];
        const auto to_left = static_cast<Count>(hypergeometric(
            generator, static_cast<int64_t>(at.count), static_cast<int64_t>(left), static_cast<int64_t>(left + right)));
        if (to_left < at.count) pending[depth++] = {2 * at.node + 1, at.count - to_left};
        if (to_left > 0) pending[depth++] = {2 * at.node, to_left};
    }
}

int32_t tree_leaves(int32_t n_samples) {
    return static_cast<int32_t>(std::bit_ceil(static_cast<uint32_t>(std::max(n_samples, 1))));
}

template <typename Count, typename Visit>
void cell_pass_in(const CommunityData& data, int32_t seed, uint64_t pass, CellArrays& arrays, int32_t* row,
                  Visit visit) {
    nullrich::Pcg32 generator(static_cast<uint64_t>(static_cast<uint32_t>(seed)), pass);
    if (arrays.wide)
        std::copy(arrays.wide_full.begin(), arrays.wide_full.end(), arrays.wide_free.begin());
    else
        std::copy(arrays.full.begin(), arrays.full.end(), arrays.free.begin());
    std::fill(arrays.last_species_in_group.begin(), arrays.last_species_in_group.end(), -1);
    std::fill(arrays.counts.begin(), arrays.counts.end(), 0);
    for (const int32_t s : arrays.species_order)
        place_species<Count>(data, arrays, generator, s, static_cast<Count>(data.species_abundances[s]),
                             [&](int32_t j, Count count) { visit(s, j, static_cast<uint64_t>(count)); });
    // Every place still free holds a species of one individual, each its own.
    const auto first_leaf = static_cast<size_t>(arrays.leaves);
    for (int32_t l = 0; l < data.n_samples(); ++l) {
        const int32_t j = arrays.sample_of_leaf[l];
        // At most the species, so within 32 bits: one place for each singleton.
        const auto singletons = static_cast<int32_t>(free_places<Count>(arrays)[first_leaf + l]);
        arrays.counts[j] += singletons;
        arrays.counts[data.n_samples() + data.group_of_sample[j]] += singletons;
    }
    std::copy_n(arrays.counts.begin(), data.n_columns(), row);
}

// 32-bit places for totals that fit, as the tree is smaller and faster
// there; 64-bit ones beyond. The draws are the same either way.
template <typename Visit>
void cell_pass_with(const CommunityData& data, int32_t seed, uint64_t pass, CellArrays& arrays, int32_t* row,
                    Visit visit) {
    if (arrays.wide)
        cell_pass_in<uint64_t>(data, seed, pass, arrays, row, visit);
    else
        cell_pass_in<uint32_t>(data, seed, pass, arrays, row, visit);
}

}  // namespace

void prepare_cell_arrays(const CommunityData& data, CellArrays& arrays) {
    arrays.leaves = tree_leaves(data.n_samples());
    const auto leaves = static_cast<size_t>(arrays.leaves);
    // Samples of a group side by side, as the shuffle cuts them.
    std::vector<int32_t> order(static_cast<size_t>(data.n_samples()));
    for (int32_t j = 0; j < data.n_samples(); ++j) order[j] = j;
    std::stable_sort(order.begin(), order.end(),
                     [&data](int32_t a, int32_t b) { return data.group_of_sample[a] < data.group_of_sample[b]; });
    arrays.sample_of_leaf.assign(leaves, data.n_samples());
    std::copy(order.begin(), order.end(), arrays.sample_of_leaf.begin());
    std::vector<uint64_t> full(2 * leaves, 0);
    for (size_t l = 0; l < order.size(); ++l) full[leaves + l] = static_cast<uint64_t>(data.sample_sizes[order[l]]);
    for (size_t node = leaves - 1; node >= 1; --node) full[node] = full[2 * node] + full[2 * node + 1];
    arrays.wide = full[1] > UINT32_MAX;
    if (arrays.wide) {
        arrays.wide_full = std::move(full);
        arrays.wide_free = arrays.wide_full;
        arrays.full.clear(), arrays.free.clear();
    } else {
        arrays.full.assign(full.begin(), full.end());
        arrays.free = arrays.full;
        arrays.wide_full.clear(), arrays.wide_free.clear();
    }
    arrays.species_order.clear();
    for (int32_t s = 0; s < data.n_species(); ++s)
        if (data.species_abundances[s] >= 2) arrays.species_order.push_back(s);
    std::stable_sort(arrays.species_order.begin(), arrays.species_order.end(),
                     [&data](int32_t a, int32_t b) { return data.species_abundances[a] > data.species_abundances[b]; });
    arrays.last_species_in_group.assign(static_cast<size_t>(data.n_groups()) + 1, -1);
    arrays.counts.assign(static_cast<size_t>(data.n_columns()) + 1, 0);
}

void cell_pass(const CommunityData& data, int32_t seed, uint64_t pass, CellArrays& arrays, int32_t* row) {
    cell_pass_with(data, seed, pass, arrays, row, [](int32_t, int32_t, uint64_t) {});
}

void cell_pass_table(const CommunityData& data, int32_t seed, uint64_t pass, CellArrays& arrays, int32_t* row,
                     std::vector<int64_t>& table) {
    const auto samples = static_cast<size_t>(data.n_samples());
    table.assign(static_cast<size_t>(data.n_species()) * samples, 0);
    cell_pass_with(data, seed, pass, arrays, row, [&](int32_t s, int32_t j, uint64_t count) {
        table[static_cast<size_t>(s) * samples + static_cast<size_t>(j)] = static_cast<int64_t>(count);
    });
    // The species of one individual fill the free places in leaf order.
    std::vector<int64_t> free_in_sample(samples, 0);
    for (int32_t l = 0; l < data.n_samples(); ++l)
        free_in_sample[static_cast<size_t>(arrays.sample_of_leaf[l])] =
            static_cast<int64_t>(free_at(arrays, static_cast<size_t>(arrays.leaves + l)));
    size_t j = 0;
    for (int32_t s = 0; s < data.n_species(); ++s) {
        if (data.species_abundances[s] != 1) continue;
        while (j < samples && free_in_sample[j] == 0) ++j;
        if (j == samples) return;  // more singletons than places: the margins disagree
        --free_in_sample[j];
        table[static_cast<size_t>(s) * samples + j] = 1;
    }
}

bool cell_passes(const CommunityData& data, int32_t seed, uint64_t first_pass, int64_t passes,
                 std::vector<CellArrays>& arrays, WorkerPool& pool, int32_t* rows, const std::atomic<bool>* cancel) {
    const auto columns = static_cast<int64_t>(data.n_columns());
    return draw_in_runs(
        passes, pool,
        [&](int32_t worker, int64_t p) {
            cell_pass(data, seed, first_pass + static_cast<uint64_t>(p), arrays[static_cast<size_t>(worker)],
                      rows + p * columns);
        },
        cancel);
}

CellPassWork cell_pass_work(const CommunityData& data) {
    const int32_t leaves = tree_leaves(data.n_samples());
    const double depth = std::bit_width(static_cast<uint32_t>(leaves));  // levels, leaves included
    CellPassWork work;
    for (const int64_t a : data.species_abundances) {
        if (a < 2) continue;
        work.nodes += std::min(static_cast<double>(a) * depth, 2.0 * leaves);
        // A node splits more than the one-at-a-time limit only near the
        // root, where a / 2^level exceeds it.
        work.large_splits += std::min(static_cast<double>(a) / HYPERGEOMETRIC_ITEMWISE_DRAWS, 1.0 * leaves);
    }
    work.nodes += 2.0 * leaves;
    return work;
}

}  // namespace nullrich
