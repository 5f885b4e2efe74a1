// The pieces of the whole-table sampler (nullrich/tables.h) that its tests
// check on their own.
//
// One table: the individuals of each item (an entry of the longer margin)
// go among the bins (the entries of the shorter margin) down a binary tree
// whose nodes hold the places still free under them. At a node reached by
// more than TABLE_ONE_BY_ONE individuals, how many go left is one
// hypergeometric draw given the free places on either side; at or below
// it, each individual takes a place uniformly among the node's free ones
// and walks down to its leaf, one random number for the whole walk. Items
// of few individuals for the bins (placed_singly) skip the tree: after the
// others, each of their individuals takes a place drawn uniformly among the
// free ones, found in a flat layout of the bins' places. Each step draws
// the multivariate hypergeometric law of the item given the free places,
// so the table has the fixed-margins law whatever the order of the items
// and wherever the switches are made.
#pragma once

#include <cstdint>
#include <vector>

#include "pcg32.h"

namespace nullrich {

// Individuals at a node, at most, that are placed one by one below it.
constexpr uint32_t TABLE_ONE_BY_ONE = 16;

// The hypergeometric law of hypergeometric() (hypergeometric.h), drawn the
// same way (one item at a time when few, else Stadlober's ratio of
// uniforms), with the acceptance test f(k) / f(mode) >= u^2 made by products
// of the ratios of successive probabilities when k is at most
// TABLE_PRODUCT_SPAN from the mode, instead of logarithms: the same test up
// to rounding of about |k - mode| 1e-16 relative in the ratio, and most
// candidates refused after the first few factors. Farther candidates use
// the logarithms.
constexpr int64_t TABLE_PRODUCT_SPAN = 64;
int64_t split_hypergeometric(Pcg32& generator, int64_t draws, int64_t successes, int64_t population);

// What an individual placed singly costs, about, in nanoseconds, on the
// scale of the tree's costs in table_sampler.cpp: one bounded random
// number, a look-up in the layout of the places, and a redraw in fewer than
// one case in eight. Its ratio to a split's cost decides which items go
// singly; set where a census table costs least (bench/tables_bench.cpp).
constexpr double TABLE_SINGLE_NS_PER_INDIVIDUAL = 4.8;

// Whether an item of `individuals` among `bins` bins is cheaper placed
// singly than split down the tree, by the cost model.
bool placed_singly(int64_t individuals, uint32_t bins);

// The items of a table in the order they are drawn: those split down the
// tree (and the empty ones), then those placed singly; each list in the
// items' order. `single_total`: the individuals of those placed singly;
// `ns`: what a table costs by the model, about.
struct TableItems {
    const std::vector<int64_t>* sums = nullptr;
    std::vector<uint32_t> split, single;
    int64_t single_total = 0;
    double ns = 0;
};
TableItems table_items(const std::vector<int64_t>& sums, uint32_t bins);

// One table drawn by the tree in the given order, its cells bin by bin
// (cell b * items + j): for the tests, which set the order to reach either
// placement on tables too small for the cost model to choose it.
void draw_tree_table(Pcg32& generator, const std::vector<int64_t>& bins, const TableItems& order, int32_t* cells);

}  // namespace nullrich
