// The cells method of nullrich-batch: the same null model as the shuffle
// (every individual placed uniformly at random, each sample filled exactly
// to its size), drawn species by species instead of individual by
// individual, so that a pass costs about as much as the table has cells
// whatever the number of individuals.
//
// The individuals of one species fall into the samples as a multivariate
// hypergeometric draw given the places still free in each sample. It is
// drawn down a binary tree over the samples: at each node, how many of the
// species' individuals that reached it go left is one hypergeometric draw
// given the free places on either side. A species of abundance a touches at
// most min(a x depth, 2 x samples) nodes. Species of one individual are
// placed last: whatever places are then free each hold one of them, a
// species of its own, so they need no draws at all. Species go in
// decreasing abundance; the law of the table does not depend on the order.
//
// Each pass draws from its own PCG stream, chosen by the seed and the pass
// number, so results do not depend on how passes are spread over threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "community_data.h"
#include "single_places.h"
#include "worker_pool.h"

namespace nullrich {

// One thread's working arrays, sized once per run.
struct alignas(64) CellArrays {
    int32_t leaves = 1;  // a power of two, at least the number of samples
    // Free places under each node of the tree (node 1 the root, node i's
    // children 2i and 2i + 1, leaf l at node leaves + l); `full` holds the
    // sample sizes, copied to `free` at the start of each pass. A table
    // whose total passes 32 bits (up to TOTAL_LIMIT) uses the wide pair
    // instead, and `wide` says so.
    std::vector<uint32_t> full, free;
    std::vector<uint64_t> wide_full, wide_free;
    bool wide = false;
    std::vector<int32_t> sample_of_leaf;         // leaves in group order; n_samples for padding
    std::vector<int32_t> species_order;          // abundance 2 or more, most abundant first
    std::vector<int32_t> last_species_in_group;  // per group, and one for samples in none
    // The row being counted, with one more group for samples in none.
    std::vector<int32_t> counts;
    // The presence method only (empty for the cells method): the block of
    // most abundant species, placed last, most abundant first, with the
    // individuals of species of one individual as one lot before it.
    std::vector<int32_t> block_species;
    int64_t singletons = 0;
    std::vector<int32_t> block_counts;  // the block's share of the row, when it is placed in full
    std::vector<int32_t> block_last_in_group;
    std::vector<double> block_weight;    // per leaf: a bound on P(a block species misses it)
    std::vector<uint8_t> leaf_had_room;  // per leaf, before the block
    std::vector<uint8_t> group_reached;  // per group, one more for samples in none
    // The scatter method only (empty for the others): the species placed
    // singly after those of species_order, most abundant first, the layout
    // of the leaves' places they fall in, and the last species that reached
    // each leaf.
    std::vector<int32_t> scattered_species;
    SinglePlaces scatter_places;
    std::vector<int32_t> last_species_in_leaf;
};

void prepare_cell_arrays(const CommunityData& data, CellArrays& arrays);

// The presence method: the same null model and the same tree, but the most
// abundant species go last, where only whether each is present in each
// sample is asked. Whatever the places left, they are nearly always in
// every sample; the pass draws whether any is missing from its exact
// probability (see presence_of_block in cell_sampler.cpp) instead of
// splitting them down the tree, and splits them only in the rare passes
// where one may be missing. The block is chosen here by the cost model, or
// is the `block` most abundant species of abundance 2 or more when given
// (the tests' way to reach every case).
void prepare_presence_arrays(const CommunityData& data, CellArrays& arrays, int32_t block = -1);
void presence_pass(const CommunityData& data, int32_t seed, uint64_t pass, CellArrays& arrays, int32_t* row);
bool presence_passes(const CommunityData& data, int32_t seed, uint64_t first_pass, int64_t passes,
                     std::vector<CellArrays>& arrays, WorkerPool& pool, int32_t* rows, const std::atomic<bool>* cancel);

// The scatter method: the presence method's pass (its block last, drawn
// present or not), with the species of few individuals for the samples
// taken out of the tree: after the others, each of their individuals goes
// to a place drawn uniformly among the free ones (single_places.h), and
// the species is present where one lands. The same null model; other rows
// than the presence method's, except on tables beyond 32 bits, where none
// is scattered. The scattered species are chosen by the cost model, or are
// the `scattered` least abundant of those the tree would split when given
// (the tests' way to reach every case); `block` as for the presence method.
void prepare_scatter_arrays(const CommunityData& data, CellArrays& arrays, int32_t block = -1, int32_t scattered = -1);
void scatter_pass(const CommunityData& data, int32_t seed, uint64_t pass, CellArrays& arrays, int32_t* row);
bool scatter_passes(const CommunityData& data, int32_t seed, uint64_t first_pass, int64_t passes,
                    std::vector<CellArrays>& arrays, WorkerPool& pool, int32_t* rows, const std::atomic<bool>* cancel);

// What a scattered individual costs, about, in the units of the cost model
// of null_passes.cpp (a little above what it measures, bench/cells_bench.cpp:
// the choice is flat there).
constexpr double SCATTER_NS_PER_INDIVIDUAL = 6;

// One pass: writes n_samples sample richness values, then n_groups group
// richness values, to `row`.
void cell_pass(const CommunityData& data, int32_t seed, uint64_t pass, CellArrays& arrays, int32_t* row);

// Passes first_pass to first_pass + passes - 1, one thread per entry of
// `arrays`, each row written at (pass - first_pass) * n_columns. Returns
// false, with some rows unwritten, when `cancel` was set.
bool cell_passes(const CommunityData& data, int32_t seed, uint64_t first_pass, int64_t passes,
                 std::vector<CellArrays>& arrays, WorkerPool& pool, int32_t* rows, const std::atomic<bool>* cancel);

// A measure of a pass's cost, which the choice of method weighs against the
// individuals a shuffle places: the tree nodes it visits at most, and about
// how many of them split more individuals than are drawn one at a time.
struct CellPassWork {
    double nodes = 0, large_splits = 0;
    double singly = 0;  // individuals placed singly, by the scatter method
};
CellPassWork cell_pass_work(const CommunityData& data);
// The same for the presence method's pass, whose block is not counted, and
// for the scatter method's.
CellPassWork presence_pass_work(const CommunityData& data);
CellPassWork scatter_pass_work(const CommunityData& data);

// cell_pass, and the table it drew: table[s * n_samples + j] individuals of
// species s in sample j. The species of one individual, which the pass
// never places one by one, fill the places left free in leaf order.
void cell_pass_table(const CommunityData& data, int32_t seed, uint64_t pass, CellArrays& arrays, int32_t* row,
                     std::vector<int64_t>& table);

}  // namespace nullrich
