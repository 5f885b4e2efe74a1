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
struct Arrival {
    uint32_t node;
    uint64_t count;
};

// Deeper than any tree over at most 2^31 samples, with one pending sibling
// per level.
constexpr int MOST_PENDING = 64;

// Places `abundance` individuals of species s and counts where it is
// present; visit(j, count) sees each sample that received some.
template <typename Visit>
void place_species(const CommunityData& data, CellArrays& arrays, nullrich::Pcg32& generator, int32_t s,
                   uint64_t abundance, Visit visit) {
    uint64_t* free = arrays.free.data();
    const auto first_leaf = static_cast<uint32_t>(arrays.leaves);
    int32_t* sample_richness = arrays.counts.data();
    int32_t* group_richness = sample_richness + data.n_samples();
    Arrival pending[MOST_PENDING];
    int depth = 0;
    pending[depth++] = {1, abundance};
    while (depth > 0) {
        const Arrival at = pending[--depth];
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
        const uint64_t left = free[2 * at.node], right = free[2 * at.node + 1];
        const auto to_left = static_cast<uint64_t>(hypergeometric(
            generator, static_cast<int64_t>(at.count), static_cast<int64_t>(left), static_cast<int64_t>(left + right)));
        if (to_left < at.count) pending[depth++] = {2 * at.node + 1, at.count - to_left};
        if (to_left > 0) pending[depth++] = {2 * at.node, to_left};
    }
}

int32_t tree_leaves(int32_t n_samples) {
    return static_cast<int32_t>(std::bit_ceil(static_cast<uint32_t>(std::max(n_samples, 1))));
}

template <typename Visit>
void cell_pass_with(const CommunityData& data, int32_t seed, uint64_t pass, CellArrays& arrays, int32_t* row,
                    Visit visit) {
    nullrich::Pcg32 generator(static_cast<uint64_t>(static_cast<uint32_t>(seed)), pass);
    std::copy(arrays.full.begin(), arrays.full.end(), arrays.free.begin());
    std::fill(arrays.last_species_in_group.begin(), arrays.last_species_in_group.end(), -1);
    std::fill(arrays.counts.begin(), arrays.counts.end(), 0);
    for (const int32_t s : arrays.species_order)
        place_species(data, arrays, generator, s, static_cast<uint64_t>(data.species_abundances[s]),
                      [&](int32_t j, uint64_t count) { visit(s, j, count); });
    // Every place still free holds a species of one individual, each its own.
    const auto first_leaf = static_cast<size_t>(arrays.leaves);
    for (int32_t l = 0; l < data.n_samples(); ++l) {
        const int32_t j = arrays.sample_of_leaf[l];
        // At most the species, so within 32 bits: one place for each singleton.
        const auto singletons = static_cast<int32_t>(arrays.free[first_leaf + l]);
        arrays.counts[j] += singletons;
        arrays.counts[data.n_samples() + data.group_of_sample[j]] += singletons;
    }
    std::copy_n(arrays.counts.begin(), data.n_columns(), row);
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
    arrays.full.assign(2 * leaves, 0);
    for (size_t l = 0; l < order.size(); ++l)
        arrays.full[leaves + l] = static_cast<uint64_t>(data.sample_sizes[order[l]]);
    for (size_t node = leaves - 1; node >= 1; --node)
        arrays.full[node] = arrays.full[2 * node] + arrays.full[2 * node + 1];
    arrays.free = arrays.full;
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
            static_cast<int64_t>(arrays.free[static_cast<size_t>(arrays.leaves + l)]);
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
