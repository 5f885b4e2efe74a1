// The PCG32 generator (O'Neill's XSH RR output on a 64-bit linear
// congruential state, one of 2^63 streams), written out here so that the
// library and its bindings build with nothing beyond the standard library.
// Its output for a (seed, stream) pair is that of the reference pcg32, so
// the shuffle's rows for a seed never change with the build.
#pragma once

#include <cstdint>

namespace nullrich {

class Pcg32 {
public:
    using result_type = uint32_t;

    Pcg32(uint64_t seed, uint64_t stream) : increment_((stream << 1) | 1u) { state_ = step(seed + increment_); }

    static constexpr result_type min() { return 0; }
    static constexpr result_type max() { return UINT32_MAX; }

    // Outputs the previous state, permuted, as the reference does: the state
    // can then advance while the output is being computed.
    result_type operator()() {
        const uint64_t old_state = state_;
        state_ = step(state_);
        const auto xorshifted = static_cast<uint32_t>(((old_state >> 18u) ^ old_state) >> 27u);
        const auto rotation = static_cast<uint32_t>(old_state >> 59u);
        return (xorshifted >> rotation) | (xorshifted << ((0u - rotation) & 31u));
    }

private:
    static constexpr uint64_t MULTIPLIER = 6364136223846793005ull;
    uint64_t step(uint64_t state) const { return state * MULTIPLIER + increment_; }

    uint64_t increment_;
    uint64_t state_;
};

// An unbiased integer below `range` (Lemire's multiply-and-reject).
template <typename Generator>
inline uint32_t bounded_below(Generator& generator, uint32_t range) {
    uint64_t product = static_cast<uint64_t>(generator()) * range;
    auto low = static_cast<uint32_t>(product);
    if (low < range) {
        const uint32_t threshold = (0u - range) % range;
        while (low < threshold) {
            product = static_cast<uint64_t>(generator()) * range;
            low = static_cast<uint32_t>(product);
        }
    }
    return static_cast<uint32_t>(product >> 32);
}

// An unbiased integer below `range`, which may pass 2^32, from 64 bits made
// of two outputs (the first the high half), by Lemire's method in 128 bits.
template <typename Generator>
inline uint64_t bounded_below_wide(Generator& generator, uint64_t range) {
    __extension__ using Wide = unsigned __int128;
    auto draw = [&generator] {
        const uint64_t high = generator();
        return (high << 32) | generator();
    };
    Wide product = static_cast<Wide>(draw()) * range;
    auto low = static_cast<uint64_t>(product);
    if (low < range) {
        const uint64_t threshold = (0u - range) % range;
        while (low < threshold) {
            product = static_cast<Wide>(draw()) * range;
            low = static_cast<uint64_t>(product);
        }
    }
    return static_cast<uint64_t>(product >> 64);
}

}  // namespace nullrich
