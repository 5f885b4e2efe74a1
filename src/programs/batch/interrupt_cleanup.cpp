#include "interrupt_cleanup.h"

#include <unistd.h>

#include <atomic>
#include <climits>
#include <csignal>
#include <cstring>

namespace nullrich {

namespace {

// A fixed table, so that the handler reads nothing that an allocation could
// be changing under it. A slot's path is complete before the slot is marked
// in use, and a slot is marked free before its path is reused.
constexpr int SLOTS = 32;
enum SlotState : int { FREE, FILLING, IN_USE };
char slot_paths[SLOTS][PATH_MAX];
std::atomic<int> slot_states[SLOTS];
static_assert(std::atomic<int>::is_always_lock_free, "the handler reads the states");

// The signals whose default action ends the process, but SIGKILL, which
// cannot be caught, and those of a crash, where the process is in no state
// to run a handler. The real-time signals (from SIGRTMIN, past those the C
// library keeps for itself, to SIGRTMAX) end it too.
constexpr int CLEANED_SIGNALS[] = {SIGINT,   SIGTERM, SIGHUP,  SIGQUIT,   SIGPIPE, SIGALRM, SIGUSR1,
                                   SIGUSR2,  SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,
#ifdef SIGSTKFLT
                                   SIGSTKFLT
#endif
};

sigset_t cleaned_signals() {
    sigset_t cleaned;
    sigemptyset(&cleaned);
    for (int signal_number : CLEANED_SIGNALS) sigaddset(&cleaned, signal_number);
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) sigaddset(&cleaned, signal_number);
    return cleaned;
}

extern "C" void remove_and_reraise(int signal_number) {
    for (int slot = 0; slot < SLOTS; ++slot)
        if (slot_states[slot].load() == IN_USE) unlink(slot_paths[slot]);
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);  // delivered when the handler returns and unblocks it
}

}  // namespace

void install_interrupt_cleanup() {
    struct sigaction action {};
    action.sa_handler = remove_and_reraise;
    action.sa_mask = cleaned_signals();
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        if (!sigismember(&action.sa_mask, signal_number)) continue;
        struct sigaction previous {};
        if (sigaction(signal_number, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
        sigaction(signal_number, &action, nullptr);
    }
}

bool add_interrupt_cleanup(const char* path) {
    const size_t length = std::strlen(path);
    if (length >= PATH_MAX) return false;
    for (int slot = 0; slot < SLOTS; ++slot) {
        int expected = FREE;
        if (!slot_states[slot].compare_exchange_strong(expected, FILLING)) continue;
        std::memcpy(slot_paths[slot], path, length + 1);
        slot_states[slot].store(IN_USE);
        return true;
    }
    return false;
}

void remove_interrupt_cleanup(const char* path) {
    for (int slot = 0; slot < SLOTS; ++slot)
        if (slot_states[slot].load() == IN_USE && std::strcmp(slot_paths[slot], path) == 0) {
            slot_states[slot].store(FREE);
            return;
        }
}

}  // namespace nullrich
