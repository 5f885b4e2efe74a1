// The pieces of the whole-table sampler (nullrich/tables.h) that its tests
// check on their own.
//
// One table: the individuals of each item (an entry of the longer margin)
// go among the bins (the entries of the shorter margin) down a binary tree
// whose nodes hold the places still free under them. At a node reached by
// more than TABLE_ONE_BY_ONE individuals, how many go left is one
// hypergeometric draw given the free places on either side; at or below
// it, each individual takes a place uniformly among the node's free ones
// and walks down to its leaf, one random number for the whole walk. Both
// steps draw the multivariate hypergeometric law of the item given the free
// places, so the table has the fixed-margins law whatever the order of the
// items and wherever the switch is made.
#pragma once

#include <cstdint>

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

}  // namespace nullrich
