/*
 * Builds the shuffle table from a seed, draws deviates with a caller's table or the process-wide
 * one, and derives seeds from the clock.
 */
#include "ran2.h"

#include <chrono>

Ran2Table ran2_process_table;

void ran2_initialise(int32_t& rng_state, Ran2Table& table) {
    // Negation in two's complement: -(-2147483648) stays negative.
    rng_state = static_cast<int32_t>(0u - static_cast<uint32_t>(rng_state));
    // A state of 0 would step to 0 for ever.
    if (rng_state < 1) rng_state = 1;
    // Forty steps: the first 8 are discarded, step 9 fills iv[31] and step 40 fills iv[0].
    for (int32_t step = 1; step <= RAN2_TABLE_SIZE + 8; ++step) {
        rng_state = park_miller_step(rng_state);
        if (step > 8) table.iv[RAN2_TABLE_SIZE + 8 - step] = rng_state;
    }
    table.iy = table.iv[0];
}

long double ran2(int32_t& rng_state, Ran2Table& table) {
    return ran2_deviate(ran2_entry(rng_state, table));
}

long double ran2(int32_t& rng_state) {
    return ran2(rng_state, ran2_process_table);
}

int32_t seed_from_time(int64_t seconds_since_epoch, int32_t milliseconds) {
    const uint32_t t = static_cast<uint32_t>(seconds_since_epoch);
    // Unsigned arithmetic makes the wrap well defined; 500 ms with t = 1 gives 49999999.
    return static_cast<int32_t>(static_cast<uint32_t>(milliseconds) * 100000u - t);
}

int32_t seed_from_clock() {
    using namespace std::chrono;
    const int64_t ms_since_epoch = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    return seed_from_time(ms_since_epoch / 1000, static_cast<int32_t>(ms_since_epoch % 1000));
}
