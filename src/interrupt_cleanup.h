// Temporary files that must not outlive the process. The executable installs
// the handler; once it has, a signal that ends the process (SIGINT, SIGTERM,
// SIGHUP, SIGQUIT, SIGPIPE, SIGXCPU, SIGXFSZ) first removes every file still
// registered, then ends the process by the same signal, so that the shell
// sees it. Only SIGKILL (and a crash) can leave one behind.
#pragma once

// Signals ignored when the process started (nohup, background jobs) stay
// ignored.
void install_interrupt_cleanup();

// Registers a path to remove on such a signal; false when it cannot be held
// (longer than PATH_MAX, or too many at once). Safe to call before
// installing, and from a single thread at a time.
bool add_interrupt_cleanup(const char* path);
void remove_interrupt_cleanup(const char* path);
