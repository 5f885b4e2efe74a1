// clang-format off
#include "unfused_arithmetic.h"  // first: before any code, that of the headers too
#include "nullrich/machine.h"
// clang-format on

#if defined(__linux__)
#include <sched.h>
#endif
#if defined(__unix__) || defined(__APPLE__)
#include <sys/resource.h>
#include <unistd.h>
#define HAVE_POSIX_LIMITS 1
#endif

#include <algorithm>
#include <fstream>
#include <limits>
#include <thread>

namespace nullrich {

// On Linux the process's CPU affinity, which a container's quota sets;
// elsewhere the cores the standard library sees.
int32_t available_cores() {
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
#endif
    return static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency()));
}

int32_t useful_threads(int64_t passes, int32_t requested) {
    const int32_t cores = available_cores();
    const int64_t wanted = std::min<int64_t>({requested > 0 ? requested : cores, cores, std::max<int64_t>(passes, 1)});
    return static_cast<int32_t>(wanted);
}

// The smallest of physical memory, the room under the address-space and
// data limits, and a control group's limit; without POSIX (Windows), no
// bound is known and none is claimed.
MemoryBudget memory_budget() {
    MemoryBudget budget{std::numeric_limits<int64_t>::max(), "no known limit"};
    const auto bound = [&budget](int64_t bytes, const char* limit) {
        if (bytes >= budget.bytes) return;
        budget.bytes = bytes;
        budget.limit = limit;
    };
#if defined(HAVE_POSIX_LIMITS)
    const int64_t page = std::max<long>(sysconf(_SC_PAGESIZE), 1);
    const int64_t physical_pages = sysconf(_SC_PHYS_PAGES);
    if (physical_pages > 0) bound(page * physical_pages, "the machine's memory");
    // Pages mapped in all, and private data (heap, anonymous maps, stacks).
    int64_t mapped_pages = 0, resident = 0, shared = 0, text = 0, library = 0, data_pages = 0;
    std::ifstream("/proc/self/statm") >> mapped_pages >> resident >> shared >> text >> library >> data_pages;
    const auto room_under = [&bound](int resource, int64_t in_use, const char* limit) {
        rlimit current{};
        if (getrlimit(resource, &current) != 0 || current.rlim_cur == RLIM_INFINITY) return;
        const auto cap = static_cast<int64_t>(std::min<rlim_t>(current.rlim_cur, std::numeric_limits<int64_t>::max()));
        bound(std::max<int64_t>(0, cap - in_use), limit);
    };
    room_under(RLIMIT_AS, mapped_pages * page, "the address-space limit (ulimit -v)");
    room_under(RLIMIT_DATA, data_pages * page, "the data-size limit (ulimit -d)");
#endif
    int64_t group_limit = 0;
    if (std::ifstream("/sys/fs/cgroup/memory.max") >> group_limit && group_limit > 0)
        bound(group_limit, "the control group's memory limit");
    return budget;
}

}  // namespace nullrich
