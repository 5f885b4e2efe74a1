// The project's PCG32 against the generator's published demonstration
// values, and against the reference implementation where its header is
// installed: the shuffle's rows for a seed depend on every bit of it.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "pcg32.h"

#if __has_include(<pcg_random.hpp>)
#include <pcg_random.hpp>
#define HAVE_REFERENCE_PCG 1
#endif

using namespace nullrich;

namespace {

// pcg32-demo's first six outputs for seed 42, stream 54.
TEST(Pcg32, DemonstrationValues) {
    nullrich::Pcg32 generator(42, 54);
    const std::array<uint32_t, 6> expected = {0xa15c02b7, 0x7b47f409, 0xba1d3330, 0x83d2f293, 0xbfa4784b, 0xcbed606e};
    for (const uint32_t value : expected) EXPECT_EQ(generator(), value);
}

TEST(Pcg32, SameStreamsAsTheReference) {
#ifndef HAVE_REFERENCE_PCG
    GTEST_SKIP() << "pcg_random.hpp (Debian: libpcg-cpp-dev) is not installed";
#else
    for (const uint64_t seed : {0ull, 1ull, 4294967295ull, 0x853c49e6748fea9bull})
        for (const uint64_t stream : {0ull, 1ull, 54ull, 1ull << 40, ~0ull}) {
            pcg32 reference(seed, stream);
            nullrich::Pcg32 ours(seed, stream);
            for (int draw = 0; draw < 10000; ++draw) ASSERT_EQ(ours(), reference()) << seed << " " << stream;
        }
#endif
}

}  // namespace
