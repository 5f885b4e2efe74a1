// The Park–Miller minimal standard generator with a Bays–Durham shuffle
// table of 32 entries, and the seed taken from the wall clock.
#pragma once

#include <cstdint>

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

// The process-wide table that ran2(rng_state) uses.
extern Ran2Table ran2_process_table;

// 16807 * state mod 2147483647, by Schrage's method in 32-bit arithmetic.
inline int32_t park_miller_step(int32_t state) {
    const int32_t k = state / 127773;
    state = 16807 * (state - k * 127773) - 2836 * k;
    if (state < 0) state += RAN2_MODULUS;
    return state;
}

// Rebuilds the table from a state of 0 or less (or any state while `iy` is
// still 0), as the first call of the process does.
void ran2_initialise(int32_t& rng_state, Ran2Table& table);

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

// The deviate of a table entry, in extended precision: exact, then capped.
inline long double ran2_deviate(int32_t entry) {
    const long double temp = entry * RAN2_SCALE;
    return temp > RAN2_CAP ? RAN2_CAP : temp;
}

// A uniform deviate strictly between 0 and 1 (0 only after the state
// -2147483647), in extended precision.
long double ran2(int32_t& rng_state, Ran2Table& table);
long double ran2(int32_t& rng_state);

// ms * 100000 - t from one reading of the wall clock, wrapping in 32 bits.
int32_t seed_from_clock();
int32_t seed_from_time(int64_t seconds_since_epoch, int32_t milliseconds);
