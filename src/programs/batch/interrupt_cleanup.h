// Temporary files that must not outlive the process. The executable installs
// the handler; once it has, every signal whose default action ends the
// process (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1,
// SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSTKFLT and
// the real-time signals) first removes every file still registered, then
// ends the process by the same signal, so that the shell sees it. Only
// SIGKILL and the signals of a crash (SIGSEGV, SIGBUS, SIGFPE, SIGILL,
// SIGABRT, SIGTRAP, SIGSYS) can leave one behind.
#pragma once

namespace nullrich {

// Signals ignored when the process started (nohup, background jobs) stay
// ignored.
void install_interrupt_cleanup();

// Registers a path to remove on such a signal; false when it cannot be held
// (longer than PATH_MAX, or too many at once). Safe to call before
// installing, and from a single thread at a time.
bool add_interrupt_cleanup(const char* path);
void remove_interrupt_cleanup(const char* path);

}  // namespace nullrich
