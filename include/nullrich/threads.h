// Threads that never take a signal that ends the process: every thread the
// library, its programs and its bindings start is started by start_thread or
// start_async, so that a signal sent to the process reaches the thread that
// started the work. A program handles the ending signals in one place, and
// holds them there (EndingSignalsBlocked) while it publishes its outputs.
#pragma once

#include <csignal>
#include <future>
#include <thread>
#include <utility>

namespace nullrich {

// Blocks the ending signals (every signal that can be blocked, but those a
// fault raises: the signals that end a process, and any other a program
// may handle) in the calling thread while it lives. A thread
// started meanwhile keeps them blocked for good, so that a signal sent to
// the process reaches the thread that started the work, never a helper: the
// programs handle them in one place, and hold them there while they publish
// their outputs.
class EndingSignalsBlocked {
public:
    EndingSignalsBlocked();
    ~EndingSignalsBlocked();
    EndingSignalsBlocked(const EndingSignalsBlocked&) = delete;
    EndingSignalsBlocked& operator=(const EndingSignalsBlocked&) = delete;

private:
    sigset_t before_;
};

// A thread that never takes an ending signal. Throws std::system_error when
// it cannot start.
template <typename Body>
std::jthread start_thread(Body&& body) {
    const EndingSignalsBlocked blocked;
    return std::jthread(std::forward<Body>(body));
}

// std::async on a thread of its own that never takes an ending signal.
template <typename Body>
auto start_async(Body&& body) {
    const EndingSignalsBlocked blocked;
    return std::async(std::launch::async, std::forward<Body>(body));
}

}  // namespace nullrich
