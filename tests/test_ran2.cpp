// Golden values of the generator and the clock seed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "ran2.h"

using namespace nullrich;

namespace {

// One expected call. `entry` is the integer that ran2 leaves in `table.iy`, before it is scaled to
// `deviate`; `state_after` is the caller's state once the call returns.
struct Call {
    long double deviate;
    int32_t entry;
    int32_t state_after;
};

// Replays `calls` from a fresh table, so the list must start at the first call after seeding.
// Entry and state are compared exactly, which pins the integer arithmetic apart from the scaling.
void expect_calls(int32_t seed, const std::vector<Call>& calls) {
    Ran2Table table;
    int32_t state = seed;
    for (size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE("call " + std::to_string(i + 1));
        const long double deviate = ran2(state, table);
        EXPECT_EQ(table.iy, calls[i].entry);
        EXPECT_EQ(state, calls[i].state_after);
        // The listed deviates are rounded decimals, hence the tolerance.
        EXPECT_NEAR(static_cast<double>(deviate), static_cast<double>(calls[i].deviate), 1e-15);
        // Exact in long double. This holds only for entries small enough that RAN2_CAP doesn't
        // apply.
        EXPECT_EQ(deviate, calls[i].entry * RAN2_SCALE);
    }
}

TEST(Ran2, FirstCallsFromMinusOne) {
    expect_calls(-1, {{0.415999356850981L, 893351816, 530511967},
                      {0.0919648907575593L, 197493099, 2110010672},
                      {0.756410485951421L, 1624379149, 1551901393},
                      {0.529700193335163L, 1137522503, 1617819336},
                      {0.930436494727822L, 1998097157, 1399125485},
                      {0.383502077489859L, 823564440, 156091745}});
}

TEST(Ran2, FirstCallsFromClockSeed) {
    // 345 * 100000 - 1165000000 = -1130500000, which is negative and so seeds the stream below.
    EXPECT_EQ(seed_from_time(1165000000, 345), -1130500000);
    expect_calls(-1130500000, {{0.864421809029031L, 1856331699, 367803380},
                               {0.780029231579988L, 1675100019, 1213471594},
                               {0.565401280562115L, 1214190004, 164884799},
                               {0.323540765477131L, 694798503, 964912163},
                               {0.0196268553936979L, 42148351, 1629705044},
                               {0.255320477883946L, 548296551, 1446240670}});
}

TEST(Ran2, WarmUpOfFirstCall) {
    Ran2Table table;
    int32_t state = -1;
    ran2_initialise(state, table);
    EXPECT_EQ(table.iv[0], 784558821);
    // Slot 11 holds 893351816, the entry that the first call from -1 hands out in
    // FirstCallsFromMinusOne.
    EXPECT_EQ(table.iv[11], 893351816);
    EXPECT_EQ(table.iy, 784558821);
}

// 1043618065 is the well-known check value for the minimal standard generator: state 1 after 10000
// steps.
TEST(Ran2, ParkMillerTenThousandSteps) {
    int32_t state = 1;
    for (int i = 0; i < 10000; ++i) state = park_miller_step(state);
    EXPECT_EQ(state, 1043618065);
}

// Zero, the one negative value whose negation doesn't fit 32 bits, and a positive seed on a fresh
// table must all give the stream of seed -1.
TEST(Ran2, SeedsThatStartAtOne) {
    for (int32_t seed : {0, INT32_MIN, 12345}) {
        SCOPED_TRACE(seed);
        Ran2Table reference_table, table;
        int32_t reference = -1, state = seed;
        for (int i = 0; i < 100; ++i) ASSERT_EQ(ran2(state, table), ran2(reference, reference_table));
        EXPECT_EQ(state, reference);
    }
}

// Negated, the seed is 2147483647, the generator's modulus, which is congruent to 0. Each step
// then yields 0, so the warm-up fills the table with zeros and the first deviate is 0. The next
// call finds a zero state and restarts as seed -1 would, hence 0.41599... and 530511967.
TEST(Ran2, MinusMaxGivesZeroThenRestartsAtOne) {
    Ran2Table table;
    int32_t state = -2147483647;
    EXPECT_EQ(ran2(state, table), 0.0L);
    EXPECT_EQ(state, 0);
    EXPECT_EQ(table.iy, 0);
    EXPECT_NEAR(static_cast<double>(ran2(state, table)), 0.415999356850981, 1e-15);
    EXPECT_EQ(state, 530511967);
}

// In units of 2^-31, entry 2147483389 scales to about 1 - 258 and the cap is about 1 - 257.7, so
// it stays just below. Entry 2147483390 would give about 1 - 257 and is capped.
TEST(Ran2, CapBoundary) {
    EXPECT_EQ(ran2_deviate(2147483389), 2147483389 * RAN2_SCALE);
    EXPECT_LT(std::fabs(ran2_deviate(2147483389) - 0.99999987985938782L), 1e-17L);
    EXPECT_LT(ran2_deviate(2147483389), RAN2_CAP);
    for (int32_t entry : {2147483390, 2147483500, 2147483646}) EXPECT_EQ(ran2_deviate(entry), RAN2_CAP);
    // The cap is the double nearest 0.99999988, widened; a long double literal would be a
    // different number.
    EXPECT_EQ(RAN2_CAP, static_cast<long double>(0.99999988));
    EXPECT_EQ(ran2_deviate(1), RAN2_SCALE);
    EXPECT_EQ(RAN2_SCALE, std::ldexp(1.0L, -31) * (1 + std::ldexp(1.0L, -31)));
}

TEST(Ran2, ReseedingRepeatsTheStream) {
    Ran2Table table;
    int32_t state = -777;
    std::vector<long double> first, second;
    for (int i = 0; i < 50; ++i) first.push_back(ran2(state, table));
    for (int i = 0; i < 123; ++i) ran2(state, table);
    // The table still holds 173 calls' worth of state; a negative state alone must rebuild it
    // completely.
    state = -777;
    for (int i = 0; i < 50; ++i) second.push_back(ran2(state, table));
    EXPECT_EQ(first, second);
}

// Three streams from one seed are interleaved. State kept anywhere but in the arguments would be
// advanced by the other streams and make them diverge.
TEST(Ran2, StreamsWithTheirOwnTablesDoNotMeet) {
    int32_t a = -5, b = -5, alone = -5;
    Ran2Table table_a, table_b, table_alone;
    for (int i = 0; i < 200; ++i) {
        const long double expected = ran2(alone, table_alone);
        ASSERT_EQ(ran2(a, table_a), expected);
        ASSERT_EQ(ran2(b, table_b), expected);
    }
}

TEST(SeedFromClock, WrapsInThirtyTwoBits) {
    EXPECT_EQ(seed_from_time(0, 0), 0);
    EXPECT_EQ(seed_from_time(1, 999), 99899999);
    EXPECT_EQ(seed_from_time(int64_t{1} << 32, 0), 0);  // only the low 32 bits of t count
    EXPECT_EQ(seed_from_time(2147483647, 0), -2147483647);
    EXPECT_EQ(seed_from_time(1700000000, 999), static_cast<int32_t>(99900000u - 1700000000u));
    // Readings of the clock (seconds since 1970, milliseconds): negative from
    // 1973 up to 2038, then positive as t passes 2^31.
    struct Reading {
        int64_t seconds;
        int32_t milliseconds;
        int32_t seed;
    };
    // Each seed is milliseconds * 100000 - seconds, reduced to 32 bits: 500 * 100000 - 1767225600
    // = -1717225600, while -2208988800 + 2^32 = 2085978496.
    for (const Reading& reading : {Reading{100000000, 0, -100000000},        // 1973-03-03 09:46:40
                                   Reading{1767225600, 500, -1717225600},    // 2026-01-01 00:00:00.5
                                   Reading{2147483647, 999, -2047583647},    // 2038-01-19 03:14:07.999
                                   Reading{2147483648, 0, -2147483647 - 1},  // one millisecond later
                                   Reading{2208988800, 0, 2085978496}})      // 2040-01-01
        EXPECT_EQ(seed_from_time(reading.seconds, reading.milliseconds), reading.seed) << reading.seconds;
}

}  // namespace

namespace {

TEST(Ran2Fast, MersenneStepEqualsSchrage) {
    // The edges: 0 and 2147483647 must both step to 0, and from 127773 up the quotient in
    // Schrage's method is no longer zero.
    std::vector<int32_t> states = {0, 1, 2, 127773, 127774, 2147483645, 2147483646, 2147483647};
    uint32_t x = 12345;
    for (int i = 0; i < 1000000; ++i) {
        x = x * 1664525u + 1013904223u;
        // The mask keeps states within 0 to 2147483647, the non-negative int32_t range.
        states.push_back(static_cast<int32_t>(x & 0x7fffffffu));
    }
    for (int32_t state : states) {
        ASSERT_EQ(park_miller_power(state, PARK_MILLER_MULTIPLIER), park_miller_step(state)) << state;
        // Multiplying once by the squared multiplier must land where two single steps do.
        ASSERT_EQ(park_miller_power(state, PARK_MILLER_MULTIPLIER_SQUARED), park_miller_step(park_miller_step(state)))
            << state;
    }
}

TEST(Ran2Fast, PairsEqualTwoCalls) {
    // Fresh tables, re-initialisation, the zero table and a positive state
    // of 2147483647 written over a running stream.
    for (int32_t seed : {-1, 0, 5, INT32_MIN, -2147483647, -1130500000}) {
        SCOPED_TRACE(seed);
        Ran2Table pair_table, single_table;
        int32_t pair_state = seed, single_state = seed;
        for (int i = 0; i < 5000; ++i) {
            // 2147483647 steps to 0, so on a running stream the state reaches 0 between the two
            // halves of a pair, and the pair must handle that as two separate calls would.
            if (i == 2500) pair_state = single_state = 2147483647;
            int32_t first, second;
            ran2_entry_pair(pair_state, pair_table, first, second);
            ASSERT_EQ(first, ran2_entry(single_state, single_table));
            ASSERT_EQ(second, ran2_entry(single_state, single_table));
            ASSERT_EQ(pair_state, single_state);
            ASSERT_EQ(pair_table.iy, single_table.iy);
            // A wrong slot would show in the output only when it is next drawn, perhaps many calls
            // later, so the whole table is compared after each pair.
            ASSERT_TRUE(std::equal(pair_table.iv, pair_table.iv + RAN2_TABLE_SIZE, single_table.iv));
        }
    }
}

}  // namespace
