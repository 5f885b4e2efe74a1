// clang-format off
#include "unfused_arithmetic.h"  // first: before any code, that of the headers too
#include "ran2.h"
// clang-format on

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <random>

namespace nullrich {

long double ran2(int32_t& rng_state, Ran2Table& table) {
    return ran2_deviate(ran2_entry(rng_state, table));
}

int32_t seed_from_time(int64_t seconds_since_epoch, int32_t milliseconds) {
    const uint32_t t = static_cast<uint32_t>(seconds_since_epoch);
    return static_cast<int32_t>(static_cast<uint32_t>(milliseconds) * 100000u - t);
}

int32_t seed_from_clock() {
    using namespace std::chrono;
    const int64_t ms_since_epoch = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    return seed_from_time(ms_since_epoch / 1000, static_cast<int32_t>(ms_since_epoch % 1000));
}

namespace {

// SplitMix64's finalizer: every input bit reaches every output bit.
uint64_t mixed(uint64_t bits) {
    bits = (bits ^ (bits >> 30)) * 0xbf58476d1ce4e5b9u;
    bits = (bits ^ (bits >> 27)) * 0x94d049bb133111ebu;
    return bits ^ (bits >> 31);
}

// 64 bits of the system's entropy; 0 where it has none to give.
uint64_t entropy_bits() {
    try {
        std::random_device device;
        return static_cast<uint64_t>(device()) << 32 | device();
    } catch (const std::exception&) {
        return 0;
    }
}

}  // namespace

int32_t seed_from_entropy() {
    static std::atomic<uint64_t> calls{0};
    const auto nanoseconds = static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
    // The clock, the process and the count keep seeds apart even without entropy.
    const uint64_t bits = entropy_bits() ^ mixed(nanoseconds ^ mixed(static_cast<uint64_t>(getpid()) << 32 |
                                                                     calls.fetch_add(1, std::memory_order_relaxed)));
    // 2147483646 seeds, -2147483647 to -2; the bias of the remainder is below 2^-32.
    return static_cast<int32_t>(-2 - static_cast<int64_t>(bits % 2147483646u));
}

}  // namespace nullrich
