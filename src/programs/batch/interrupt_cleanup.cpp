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

// Whether outputs are being published, or the process is ending by a
// signal; the two exclude each other. A signal taken while publishing is
// kept for the publisher to act on.
enum Phase : int { RUNNING, PUBLISHING, ENDING };
std::atomic<int> phase{RUNNING};
std::atomic<int> held_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handler reads the phase");

void remove_and_end(int signal_number) {
    for (int slot = 0; slot < SLOTS; ++slot)
        if (slot_states[slot].load() == IN_USE) unlink(slot_paths[slot]);
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);  // delivered once the signal is unblocked in this thread
}

extern "C" void remove_and_reraise(int signal_number) {
    int seen = RUNNING;
    if (phase.compare_exchange_strong(seen, ENDING) || seen == ENDING) return remove_and_end(signal_number);
    held_signal.store(signal_number);
    // Publishing may have ended between the two looks and missed the
    // signal; then it is acted on here.
    seen = RUNNING;
    if (phase.compare_exchange_strong(seen, ENDING)) remove_and_end(signal_number);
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

void hold_interrupt_cleanup(bool publishing) {
    if (publishing) {
        int seen = RUNNING;
        // Another thread is removing the files and ending the process:
        // nothing may be renamed meanwhile.
        if (!phase.compare_exchange_strong(seen, PUBLISHING))
            for (;;) pause();
        return;
    }
    phase.store(RUNNING);
    if (const int signal_number = held_signal.exchange(0); signal_number != 0) {
        phase.store(ENDING);
        remove_and_end(signal_number);
    }
}

void remove_interrupt_cleanup(const char* path) {
    for (int slot = 0; slot < SLOTS; ++slot)
        if (slot_states[slot].load() == IN_USE && std::strcmp(slot_paths[slot], path) == 0) {
            slot_states[slot].store(FREE);
            return;
        }
}

}  // namespace nullrich
