// What the machine allows a run: the cores this process may use and the
// memory it may still take, as plans read them before starting work.
#pragma once

#include <cstdint>
#include <string>

namespace nullrich {

// The threads that this process may run on, at least 1.
int32_t available_cores();

// Threads worth starting for `passes` passes when `requested` are asked
// for (0 or less: every core): no more than the cores, nor than the runs of
// passes there are to hand out; at least 1.
int32_t useful_threads(int64_t passes, int32_t requested);

// The bytes this process may still take: the least of its address-space
// limit less what it maps, its data limit less its private data, the
// physical memory and its control group's limit, where known; and which of
// them it is, as a message names it.
struct MemoryBudget {
    int64_t bytes = 0;
    std::string limit;  // e.g. "the data-size limit (ulimit -d)"
};
MemoryBudget memory_budget();

}  // namespace nullrich
