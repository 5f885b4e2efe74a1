// clang-format off
#include "unfused_arithmetic.h"  // first: before any code, that of the headers too
#include "ran2.h"
// clang-format on

#include <chrono>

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

}  // namespace nullrich
