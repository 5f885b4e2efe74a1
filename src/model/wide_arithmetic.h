// Arithmetic on sizes and abundances up to TOTAL_LIMIT (2^36 - 1) whose
// intermediate products need more than 64 bits.
#pragma once

#include <cstdint>

namespace nullrich {

// floor(x * y / z) for 0 <= x, y and 0 < z, exact: the product is formed in
// 128 bits, so x and y may each be up to 2^63 - 1. Used for the modes of
// hypergeometric laws, (draws + 1) (successes + 1) / (population + 2),
// whose product passes 2^63 once the arguments pass 3 * 10^9.
inline int64_t floor_product_ratio(int64_t x, int64_t y, int64_t z) {
    // Within 31 bits each, the product fits in 62: one 64-bit division.
    if ((x | y) < (int64_t{1} << 31)) return x * y / z;
    __extension__ using Wide = unsigned __int128;
    return static_cast<int64_t>(static_cast<Wide>(x) * static_cast<Wide>(y) / static_cast<Wide>(z));
}

}  // namespace nullrich
