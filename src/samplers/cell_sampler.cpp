// clang-format off
#include "unfused_arithmetic.h"  // first: before any code, that of the headers too
#include "cell_sampler.h"
// clang-format on

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>

#include "hypergeometric.h"
#include "pass_runs.h"
#include "pcg32.h"
#include "single_places.h"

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

// Sends `count` individuals of one species down from the root, splitting
// them at each node by one hypergeometric draw given the free places on
// either side; on_leaf(l, count) sees each leaf l that received some.
template <typename Count, typename OnLeaf>
void descend(CellArrays& arrays, nullrich::Pcg32& generator, Count count, OnLeaf on_leaf) {
    Count* free = free_places<Count>(arrays);
    const auto first_leaf = static_cast<uint32_t>(arrays.leaves);
    Arrival<Count> pending[MOST_PENDING];
    int depth = 0;
    pending[depth++] = {1, count};
    while (depth > 0) {
        const Arrival<Count> at = pending[--depth];
        free[at.node] -= at.count;
        if (at.node >= first_leaf) {
            on_leaf(at.node - first_leaf, at.count);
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

// Counts species s in the row for sample j, and in its group unless the
// species is already counted there.
void count_presence(const CommunityData& data, CellArrays& arrays, int32_t s, int32_t j) {
    ++arrays.counts[j];
    const int32_t g = data.group_of_sample[j];
    arrays.counts[data.n_samples() + g] += arrays.last_species_in_group[g] != s;
    arrays.last_species_in_group[g] = s;
}

// Places `abundance` individuals of species s and counts where it is
// present; visit(j, count) sees each sample that received some.
template <typename Count, typename Visit>
void place_species(const CommunityData& data, CellArrays& arrays, nullrich::Pcg32& generator, int32_t s,
                   Count abundance, Visit visit) {
    descend<Count>(arrays, generator, abundance, [&](uint32_t leaf, Count count) {
        const int32_t j = arrays.sample_of_leaf[leaf];
        visit(j, count);
        count_presence(data, arrays, s, j);
    });
}

// The species of two or more individuals, most abundant first (in their
// order where abundances tie): the order the tree takes them in.
std::vector<int32_t> species_by_abundance(const CommunityData& data) {
    std::vector<int32_t> order;
    for (int32_t s = 0; s < data.n_species(); ++s)
        if (data.species_abundances[s] >= 2) order.push_back(s);
    std::stable_sort(order.begin(), order.end(),
                     [&data](int32_t a, int32_t b) { return data.species_abundances[a] > data.species_abundances[b]; });
    return order;
}

// 5 samples give 8 leaves, and 0 samples still give 1, so the tree has a root.
int32_t tree_leaves(int32_t n_samples) {
    return static_cast<int32_t>(std::bit_ceil(static_cast<uint32_t>(std::max(n_samples, 1))));
}

// Starts a pass on its own stream, with every place free and nothing counted.
nullrich::Pcg32 start_pass(int32_t seed, uint64_t pass, CellArrays& arrays) {
    nullrich::Pcg32 generator(static_cast<uint64_t>(static_cast<uint32_t>(seed)), pass);
    if (arrays.wide)
        std::copy(arrays.wide_full.begin(), arrays.wide_full.end(), arrays.wide_free.begin());
    else
        std::copy(arrays.full.begin(), arrays.full.end(), arrays.free.begin());
    std::fill(arrays.last_species_in_group.begin(), arrays.last_species_in_group.end(), -1);
    std::fill(arrays.counts.begin(), arrays.counts.end(), 0);
    return generator;
}

// Places the species of species_order, most abundant first; visit(s, j,
// count) sees each sample j that received some of species s.
template <typename Count, typename Visit>
void place_ordered_species(const CommunityData& data, CellArrays& arrays, nullrich::Pcg32& generator, Visit visit) {
    for (const int32_t s : arrays.species_order)
        place_species<Count>(data, arrays, generator, s, static_cast<Count>(data.species_abundances[s]),
                             [&](int32_t j, Count count) { visit(s, j, static_cast<uint64_t>(count)); });
}

// Every place still free holds a species of one individual, each its own.
template <typename Count>
void count_free_places_as_singletons(const CommunityData& data, CellArrays& arrays) {
    const auto first_leaf = static_cast<size_t>(arrays.leaves);
    for (int32_t l = 0; l < data.n_samples(); ++l) {
        const int32_t j = arrays.sample_of_leaf[l];
        // At most the species, so within 32 bits: one place for each singleton.
        const auto singletons = static_cast<int32_t>(free_places<Count>(arrays)[first_leaf + l]);
        arrays.counts[j] += singletons;
        arrays.counts[data.n_samples() + data.group_of_sample[j]] += singletons;
    }
}

template <typename Count, typename Visit>
void cell_pass_in(const CommunityData& data, int32_t seed, uint64_t pass, CellArrays& arrays, int32_t* row,
                  Visit visit) {
    nullrich::Pcg32 generator = start_pass(seed, pass, arrays);
    place_ordered_species<Count>(data, arrays, generator, visit);
    count_free_places_as_singletons<Count>(data, arrays);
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

// The cost of a species's pass down the tree, in the units of the cost
// model of null_passes.cpp: nodes visited, and splits large enough for the
// ratio of uniforms.
double species_cost(int64_t abundance, int32_t leaves) {
    const double depth = std::bit_width(static_cast<uint32_t>(leaves));
    const auto a = static_cast<double>(abundance);
    return 12 * std::min(a * depth, 2.0 * leaves) + 95 * std::min(a / HYPERGEOMETRIC_ITEMWISE_DRAWS, 1.0 * leaves);
}

// Rounding in the bound's exp and log1p is of order 1e-13 relative; the
// bound is raised well beyond it, so it stays a bound.
constexpr double BOUND_MARGIN = 1e-9;

// P(species of abundance `a` misses a leaf with `room` of the block's
// `places`), at most: C(places - room, a) / C(places, a) is a product of a
// factors each at most 1 - room / places.
double miss_bound(int64_t a, int64_t room, int64_t places) {
    if (room >= places) return 0;
    const double fraction = static_cast<double>(room) / static_cast<double>(places);
    return std::exp(static_cast<double>(a) * std::log1p(-fraction)) * (1 + BOUND_MARGIN);
}

// The exact C(places - room, a) / C(places, a).
double miss_probability(int64_t a, int64_t room, int64_t places) {
    if (places - room < a) return 0;
    return std::exp(log_factorial_ratio(places - room, places - room - a) - log_factorial_ratio(places, places - a));
}

// Places the block in full, counting where each species is present into
// block_counts (as count_presence counts a row), and returns how many
// (species, leaf with room) it misses. With `first` >= 0, block species
// `first` goes first and avoids leaf `avoided`.
template <typename Count>
int64_t place_block(CellArrays& arrays, const CommunityData& data, nullrich::Pcg32& generator, int32_t first,
                    int32_t avoided) {
    const auto leaves = static_cast<size_t>(arrays.leaves);
    const auto block = static_cast<int32_t>(arrays.block_species.size());
    std::fill(arrays.block_counts.begin(), arrays.block_counts.end(), 0);
    std::fill(arrays.block_last_in_group.begin(), arrays.block_last_in_group.end(), -1);
    int64_t rooms = 0, present = 0;
    for (size_t l = 0; l < leaves; ++l) rooms += arrays.leaf_had_room[l];
    Count* free = free_places<Count>(arrays);
    const auto place = [&](int32_t i) {
        const int32_t s = arrays.block_species[static_cast<size_t>(i)];
        descend<Count>(arrays, generator, static_cast<Count>(data.species_abundances[s]), [&](uint32_t leaf, Count) {
            const int32_t j = arrays.sample_of_leaf[leaf];
            ++present;
            ++arrays.block_counts[j];
            const int32_t g = data.group_of_sample[j];
            arrays.block_counts[data.n_samples() + g] += arrays.block_last_in_group[g] != i;
            arrays.block_last_in_group[g] = i;
        });
    };
    if (first >= 0) {
        // Conditioned on missing the leaf: its places are out of reach for this species alone.
        const Count room = free[leaves + static_cast<size_t>(avoided)];
        for (size_t node = leaves + static_cast<size_t>(avoided); node >= 1; node /= 2) free[node] -= room;
        place(first);
        for (size_t node = leaves + static_cast<size_t>(avoided); node >= 1; node /= 2) free[node] += room;
    }
    for (int32_t i = 0; i < block; ++i)
        if (i != first) place(i);
    return rooms * block - present;
}

// The block's presence in each sample, with its exact law. Let Z be the set
// of (species, leaf with room) where the species is missing, p_c = P(c in
// Z) and q_c >= p_c the bound of miss_bound for the block's least
// abundance, Q their sum. Draw U: if U >= Q, nothing is missing. Otherwise
// U picks c with probability q_c / Q; with probability p_c / q_c the block
// is placed in full conditioned on c in Z, and its pattern is taken with
// probability 1 / |Z|; in every other case nothing is missing. A pattern z
// with |z| >= 1 then comes out with probability sum over c in z of p_c
// P(z | c in Z) / |z| = P(z), and "nothing missing" with the rest, P(Z
// empty): the law of Z exactly. When Q >= 1 the block is placed in full.
template <typename Count>
void presence_of_block(const CommunityData& data, CellArrays& arrays, nullrich::Pcg32& generator) {
    const auto leaves = static_cast<size_t>(arrays.leaves);
    const auto block = static_cast<int32_t>(arrays.block_species.size());
    Count* free = free_places<Count>(arrays);
    const auto places = static_cast<int64_t>(free[1]);
    const int64_t least = data.species_abundances[arrays.block_species.back()];
    double total = 0;
    for (size_t l = 0; l < leaves; ++l) {
        const auto room = static_cast<int64_t>(free[leaves + l]);
        arrays.block_weight[l] = room > 0 ? block * miss_bound(least, room, places) : 0;
        total += arrays.block_weight[l];
    }
    bool in_full = total >= 1;
    int32_t first = -1, avoided = -1;
    if (!in_full) {
        double u = uniform_53(generator);
        if (u < total) {
            // The leaf whose share of [0, total) holds u; rounding may leave u
            // past the last share, which then takes it.
            size_t l = 0, last = 0;
            for (size_t k = 0; k < leaves; ++k)
                if (arrays.block_weight[k] > 0) last = k;
            while (l < last && u >= arrays.block_weight[l]) u -= arrays.block_weight[l++];
            avoided = static_cast<int32_t>(l);
            first = static_cast<int32_t>(bounded_below(generator, static_cast<uint32_t>(block)));
            const auto room = static_cast<int64_t>(free[leaves + l]);
            const int64_t a = data.species_abundances[arrays.block_species[static_cast<size_t>(first)]];
            const double bound = miss_bound(least, room, places);
            in_full = uniform_53(generator) * bound < miss_probability(a, room, places);
        }
    }
    std::vector<uint8_t>& had_room = arrays.leaf_had_room;
    for (size_t l = 0; l < leaves; ++l) had_room[l] = free[leaves + l] > 0;
    if (in_full) {
        const int64_t missing = place_block<Count>(arrays, data, generator, first, avoided);
        // Unconditioned, the pattern stands; conditioned, with probability 1 / |Z|.
        const bool take = first < 0 || bounded_below_wide(generator, static_cast<uint64_t>(missing)) == 0;
        if (take) {
            for (size_t c = 0; c < arrays.counts.size(); ++c) arrays.counts[c] += arrays.block_counts[c];
            return;
        }
    }
    // Every block species in every sample with room left.
    std::fill(arrays.group_reached.begin(), arrays.group_reached.end(), 0);
    for (size_t l = 0; l < static_cast<size_t>(data.n_samples()); ++l) {
        if (!had_room[l]) continue;
        const int32_t j = arrays.sample_of_leaf[l];
        arrays.counts[j] += block;
        arrays.group_reached[static_cast<size_t>(data.group_of_sample[j])] = 1;
    }
    for (size_t g = 0; g < arrays.group_reached.size(); ++g)
        if (arrays.group_reached[g]) arrays.counts[static_cast<size_t>(data.n_samples()) + g] += block;
}

// The lot of species of one individual (each a species of its own), then
// the block's presence.
template <typename Count>
void place_singletons_and_block(const CommunityData& data, CellArrays& arrays, nullrich::Pcg32& generator) {
    if (arrays.singletons > 0)
        descend<Count>(arrays, generator, static_cast<Count>(arrays.singletons), [&](uint32_t leaf, Count count) {
            const int32_t j = arrays.sample_of_leaf[leaf];
            arrays.counts[j] += static_cast<int32_t>(count);
            arrays.counts[data.n_samples() + data.group_of_sample[j]] += static_cast<int32_t>(count);
        });
    presence_of_block<Count>(data, arrays, generator);
}

template <typename Count>
void presence_pass_in(const CommunityData& data, int32_t seed, uint64_t pass, CellArrays& arrays, int32_t* row) {
    if (arrays.block_species.empty()) {
        cell_pass_in<Count>(data, seed, pass, arrays, row, [](int32_t, int32_t, uint64_t) {});
        return;
    }
    nullrich::Pcg32 generator = start_pass(seed, pass, arrays);
    place_ordered_species<Count>(data, arrays, generator, [](int32_t, int32_t, uint64_t) {});
    place_singletons_and_block<Count>(data, arrays, generator);
    std::copy_n(arrays.counts.begin(), data.n_columns(), row);
}

// The species of few individuals, after those split down the tree: each
// individual to a place drawn uniformly among the free ones, over a layout
// of the leaves' free places (single_places.h), and the species counted
// present where one lands first. The tree's free places are then set from
// the layout, for what follows.
void scatter_species(const CommunityData& data, CellArrays& arrays, nullrich::Pcg32& generator) {
    uint32_t* free = arrays.free.data();
    const auto leaves = static_cast<uint32_t>(arrays.leaves);
    SinglePlaces& layout = arrays.scatter_places;
    lay_out_places(free + leaves, leaves, layout);
    std::fill(arrays.last_species_in_leaf.begin(), arrays.last_species_in_leaf.end(), -1);
    for (const int32_t s : arrays.scattered_species)
        place_singly(generator, static_cast<uint32_t>(data.species_abundances[s]), leaves, layout, [&](uint32_t leaf) {
            if (arrays.last_species_in_leaf[leaf] == s) return;
            arrays.last_species_in_leaf[leaf] = s;
            count_presence(data, arrays, s, arrays.sample_of_leaf[leaf]);
        });
    for (uint32_t l = 0; l < leaves; ++l) free[leaves + l] = free_in_bin(layout, l);
    for (uint32_t node = leaves - 1; node >= 1; --node) free[node] = free[2 * node] + free[2 * node + 1];
}

// The scatter method's pass: the presence method's with its scattered
// species placed singly. Tables beyond 32 bits scatter none, and their
// rows are the presence method's.
void scatter_pass_in(const CommunityData& data, int32_t seed, uint64_t pass, CellArrays& arrays, int32_t* row) {
    if (arrays.scattered_species.empty()) {
        if (arrays.wide)
            presence_pass_in<uint64_t>(data, seed, pass, arrays, row);
        else
            presence_pass_in<uint32_t>(data, seed, pass, arrays, row);
        return;
    }
    nullrich::Pcg32 generator = start_pass(seed, pass, arrays);
    place_ordered_species<uint32_t>(data, arrays, generator, [](int32_t, int32_t, uint64_t) {});
    scatter_species(data, arrays, generator);
    if (arrays.block_species.empty())
        count_free_places_as_singletons<uint32_t>(data, arrays);
    else
        place_singletons_and_block<uint32_t>(data, arrays, generator);
    std::copy_n(arrays.counts.begin(), data.n_columns(), row);
}

}  // namespace

namespace {

// The block: the most abundant species, as many as the cost model finds
// cheapest. With the block last, its places are about in proportion to the
// samples' sizes, so a species of abundance a misses sample j with
// probability about (1 - n_j / total)^a; the block is split in full in about
// min(1, Q) of the passes. `order` holds the species of abundance 2 or
// more, most abundant first.
size_t presence_block_size(const CommunityData& data, const std::vector<int32_t>& order, int32_t leaves) {
    const auto total = static_cast<double>(data.species_total);
    // log(1 - n_j / total), the smallest samples first: their terms lead
    // the sum, and it stops where the rest cannot matter to a cost model.
    std::vector<double> log_stays;
    for (const int64_t n : data.sample_sizes)
        if (n > 0) log_stays.push_back(std::log1p(-static_cast<double>(n) / total));
    std::sort(log_stays.begin(), log_stays.end(), std::greater<>());
    const auto misses = [&log_stays](int64_t a) {
        double sum = 0;
        for (const double log_stay : log_stays) {
            const double term = std::exp(static_cast<double>(a) * log_stay);
            sum += term;
            if (term < 1e-6 * sum) break;
        }
        return sum;
    };
    double rest = 0;
    for (const int32_t s : order) rest += species_cost(data.species_abundances[s], leaves);
    double block_cost = 0, best = rest;
    size_t best_size = 0;
    for (size_t size = 1; size <= order.size(); ++size) {
        const int64_t least = data.species_abundances[order[size - 1]];
        const double cost = species_cost(least, leaves);
        rest -= cost;
        block_cost += cost;
        const double q = static_cast<double>(size) * misses(least);
        if (q > 1) break;  // smaller species only raise it
        if (rest + q * block_cost < best) best = rest + q * block_cost, best_size = size;
    }
    return best_size;
}

}  // namespace

CellPassWork presence_pass_work(const CommunityData& data) {
    CellArrays arrays;
    arrays.leaves = tree_leaves(data.n_samples());
    arrays.species_order = species_by_abundance(data);
    const size_t block = presence_block_size(data, arrays.species_order, arrays.leaves);
    CommunityData rest;
    for (size_t i = block; i < arrays.species_order.size(); ++i)
        rest.species_abundances.push_back(data.species_abundances[arrays.species_order[i]]);
    rest.sample_sizes = data.sample_sizes;
    CellPassWork work = cell_pass_work(rest);
    work.nodes += 2.0 * arrays.leaves;  // the singletons' lot
    return work;
}

void prepare_presence_arrays(const CommunityData& data, CellArrays& arrays, int32_t block) {
    prepare_cell_arrays(data, arrays);
    const std::vector<int32_t>& order = arrays.species_order;
    size_t best_size = presence_block_size(data, order, arrays.leaves);
    if (block >= 0) best_size = std::min(order.size(), static_cast<size_t>(block));
    arrays.block_species.assign(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(best_size));
    arrays.species_order.erase(arrays.species_order.begin(),
                               arrays.species_order.begin() + static_cast<std::ptrdiff_t>(best_size));
    arrays.singletons = 0;
    if (!arrays.block_species.empty())
        for (const int64_t a : data.species_abundances) arrays.singletons += a == 1;
    arrays.block_counts.assign(arrays.counts.size(), 0);
    arrays.block_last_in_group.assign(arrays.last_species_in_group.size(), -1);
    arrays.block_weight.assign(static_cast<size_t>(arrays.leaves), 0);
    arrays.leaf_had_room.assign(static_cast<size_t>(arrays.leaves), 0);
    arrays.group_reached.assign(static_cast<size_t>(data.n_groups()) + 1, 0);
}

namespace {

// How many of the least abundant species of `order` (most abundant first)
// to scatter: those cheaper placed singly than down the tree, when together
// they save more than their layouts cost; their individuals in `individuals`.
size_t scattered_count(const CommunityData& data, const std::vector<int32_t>& order, int32_t leaves,
                       int64_t& individuals) {
    size_t count = 0;
    double saved = 0;
    individuals = 0;
    for (size_t i = order.size(); i-- > 0;) {
        const int64_t a = data.species_abundances[order[i]];
        const double singly = SCATTER_NS_PER_INDIVIDUAL * static_cast<double>(a), tree = species_cost(a, leaves);
        if (singly >= tree) break;
        ++count;
        individuals += a;
        saved += tree - singly;
    }
    if (saved > single_layouts_ns(individuals, static_cast<uint32_t>(leaves))) return count;
    individuals = 0;
    return 0;
}

}  // namespace

void prepare_scatter_arrays(const CommunityData& data, CellArrays& arrays, int32_t block, int32_t scattered) {
    prepare_presence_arrays(data, arrays, block);
    arrays.scattered_species.clear();
    if (arrays.wide) return;
    std::vector<int32_t>& order = arrays.species_order;
    int64_t individuals = 0;
    size_t count = scattered_count(data, order, arrays.leaves, individuals);
    if (scattered >= 0) {
        count = std::min(order.size(), static_cast<size_t>(scattered));
        individuals = 0;
        for (size_t i = order.size() - count; i < order.size(); ++i) individuals += data.species_abundances[order[i]];
    }
    if (count == 0) return;
    const auto tail = order.end() - static_cast<std::ptrdiff_t>(count);
    arrays.scattered_species.assign(tail, order.end());
    order.erase(tail, order.end());
    size_single_places(static_cast<uint32_t>(arrays.leaves), individuals, arrays.scatter_places);
    arrays.last_species_in_leaf.assign(static_cast<size_t>(arrays.leaves), -1);
}

void scatter_pass(const CommunityData& data, int32_t seed, uint64_t pass, CellArrays& arrays, int32_t* row) {
    scatter_pass_in(data, seed, pass, arrays, row);
}

bool scatter_passes(const CommunityData& data, int32_t seed, uint64_t first_pass, int64_t passes,
                    std::vector<CellArrays>& arrays, WorkerPool& pool, int32_t* rows, const std::atomic<bool>* cancel) {
    return draw_rows_in_runs(data, seed, first_pass, passes, arrays, pool, rows, cancel, scatter_pass);
}

CellPassWork scatter_pass_work(const CommunityData& data) {
    CellArrays arrays;
    arrays.leaves = tree_leaves(data.n_samples());
    arrays.species_order = species_by_abundance(data);
    const size_t block = presence_block_size(data, arrays.species_order, arrays.leaves);
    std::vector<int32_t> rest_order(arrays.species_order.begin() + static_cast<std::ptrdiff_t>(block),
                                    arrays.species_order.end());
    int64_t individuals = 0;
    const bool wide = static_cast<double>(data.species_total) > static_cast<double>(UINT32_MAX);
    const size_t scattered = wide ? 0 : scattered_count(data, rest_order, arrays.leaves, individuals);
    CommunityData rest;
    for (size_t i = 0; i + scattered < rest_order.size(); ++i)
        rest.species_abundances.push_back(data.species_abundances[rest_order[i]]);
    rest.sample_sizes = data.sample_sizes;
    CellPassWork work = cell_pass_work(rest);
    work.nodes += 2.0 * arrays.leaves;  // the singletons' lot
    work.singly = static_cast<double>(individuals);
    return work;
}

void presence_pass(const CommunityData& data, int32_t seed, uint64_t pass, CellArrays& arrays, int32_t* row) {
    if (arrays.wide)
        presence_pass_in<uint64_t>(data, seed, pass, arrays, row);
    else
        presence_pass_in<uint32_t>(data, seed, pass, arrays, row);
}

bool presence_passes(const CommunityData& data, int32_t seed, uint64_t first_pass, int64_t passes,
                     std::vector<CellArrays>& arrays, WorkerPool& pool, int32_t* rows,
                     const std::atomic<bool>* cancel) {
    return draw_rows_in_runs(data, seed, first_pass, passes, arrays, pool, rows, cancel, presence_pass);
}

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
    arrays.species_order = species_by_abundance(data);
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
    return draw_rows_in_runs(data, seed, first_pass, passes, arrays, pool, rows, cancel, cell_pass);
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
