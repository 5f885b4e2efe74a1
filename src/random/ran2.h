// The Park–Miller minimal standard generator with a Bays–Durham shuffle
// table of 32 entries, and the seeds taken from the wall clock or the
// system's entropy.
#pragma once

#include <cstdint>

namespace nullrich {

constexpr int32_t RAN2_MODULUS = 2147483647;
constexpr int32_t RAN2_TABLE_SIZE = 32;
// Entries from this value up give a deviate above the cap and return it.
constexpr int32_t RAN2_FIRST_CAPPED_ENTRY = 2147483390;
// The double nearest to 1/2147483647: exactly 2^-31 * (1 + 2^-31).
constexpr long double RAN2_SCALE = 1.0 / 2147483647.0;
// The double nearest to 0.99999988, also 1 - 1.2e-7 in double precision.
constexpr long double RAN2_CAP = 1.0 - 1.2e-7;

// The shuffle table and its last entry, kept from call to call. An `iy` of
// 0 means that the table has not been built yet.
struct Ran2Table {
    int32_t iy = 0;
    int32_t iv[RAN2_TABLE_SIZE] = {};
};

// 16807 * state mod 2147483647, by Schrage's method in 32-bit arithmetic.
inline int32_t park_miller_step(int32_t state) {
    const int32_t k = state / 127773;
    state = 16807 * (state - k * 127773) - 2836 * k;
    if (state < 0) state += RAN2_MODULUS;
    return state;
}

// 16807^k * state mod 2147483647 for a multiplier 16807^k mod 2147483647,
// by a 64-bit product and Mersenne reduction. For every state from 0 to
// 2147483647 it equals k Schrage steps (the state 2147483647 goes to 0).
inline int32_t park_miller_power(int32_t state, uint64_t multiplier) {
    const uint64_t product = static_cast<uint64_t>(static_cast<uint32_t>(state)) * multiplier;
    const uint64_t reduced = (product & 0x7fffffffu) + (product >> 31);
    return static_cast<int32_t>(reduced >= 0x7fffffffu ? reduced - 0x7fffffffu : reduced);
}
constexpr uint64_t PARK_MILLER_MULTIPLIER = 16807;
constexpr uint64_t PARK_MILLER_MULTIPLIER_SQUARED = 282475249;  // 16807^2, below the modulus

// Rebuilds the table from a state of 0 or less (or any state while `iy` is
// still 0), as the first call of the process does. Inline, so that callers
// that keep the generator in locals do not hand their addresses away.
inline void ran2_initialise(int32_t& rng_state, Ran2Table& table) {
    // Negation in two's complement: -(-2147483648) stays negative.
    rng_state = static_cast<int32_t>(0u - static_cast<uint32_t>(rng_state));
    if (rng_state < 1) rng_state = 1;
    for (int32_t step = 1; step <= RAN2_TABLE_SIZE + 8; ++step) {
        rng_state = park_miller_step(rng_state);
        if (step > 8) table.iv[RAN2_TABLE_SIZE + 8 - step] = rng_state;
    }
    table.iy = table.iv[0];
}

// Advances the generator by one call and returns the table entry from which
// the deviate is formed. Exactly the state changes of ran2.
inline int32_t ran2_entry(int32_t& rng_state, Ran2Table& table) {
    if (rng_state <= 0 || table.iy == 0) ran2_initialise(rng_state, table);
    rng_state = park_miller_step(rng_state);
    const int32_t j = table.iy / 67108864;
    table.iy = table.iv[j];
    table.iv[j] = rng_state;
    return table.iy;
}

// Two consecutive calls of ran2_entry. In the common state (no table to
// build) both new states come from the old one side by side, so the chain
// of dependent work per pair is one multiplication instead of two.
inline void ran2_entry_pair(int32_t& rng_state, Ran2Table& table, int32_t& first, int32_t& second) {
    if (rng_state <= 0 || rng_state == RAN2_MODULUS || table.iy == 0) {
        first = ran2_entry(rng_state, table);
        second = ran2_entry(rng_state, table);
        return;
    }
    const int32_t state_1 = park_miller_power(rng_state, PARK_MILLER_MULTIPLIER);
    const int32_t state_2 = park_miller_power(rng_state, PARK_MILLER_MULTIPLIER_SQUARED);
    const uint32_t j_1 = static_cast<uint32_t>(table.iy) >> 26;
    first = table.iv[j_1];
    table.iv[j_1] = state_1;
    const uint32_t j_2 = static_cast<uint32_t>(first) >> 26;
    second = table.iv[j_2];
    table.iv[j_2] = state_2;
    table.iy = second;
    rng_state = state_2;
}

// The deviate of a table entry, in extended precision: exact, then capped.
inline long double ran2_deviate(int32_t entry) {
    const long double temp = entry * RAN2_SCALE;
    return temp > RAN2_CAP ? RAN2_CAP : temp;
}

// A uniform deviate strictly between 0 and 1 (0 only after the state
// -2147483647), in extended precision.
// The caller owns the state and its table: one pair per stream.
long double ran2(int32_t& rng_state, Ran2Table& table);

// ms * 100000 - t from one reading of the wall clock, wrapping in 32 bits.
// Two processes started in the same millisecond get the same seed: only the
// interactive program takes it.
int32_t seed_from_clock();
// A fresh seed from the system's entropy source, mixed with the clock, the
// process id and a count of the calls: distinct across processes and calls
// started at once. From -2147483647 to -2, so that every method, rejection
// too, draws a stream of its own from it.
int32_t seed_from_entropy();
int32_t seed_from_time(int64_t seconds_since_epoch, int32_t milliseconds);

}  // namespace nullrich
