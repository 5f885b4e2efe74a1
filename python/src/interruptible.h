// Long calls of the binding run on a worker thread with the GIL released,
// while the calling thread looks for a pending signal every 50 ms and, when
// there is one, sets the library's cancel flag: every long call, the run's
// and the tables' alike, stops the same way.
#pragma once

#include <pybind11/pybind11.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <system_error>

#include "nullrich/error.h"
#include "nullrich/threads.h"

namespace nullrich_python {

namespace py = pybind11;

inline constexpr auto SIGNAL_CHECK_INTERVAL = std::chrono::milliseconds(50);

// Runs `work(cancel)` on a worker thread. When Python has a signal pending
// (Ctrl-C raises KeyboardInterrupt from its handler), the work is told to
// stop, is waited for, and the exception goes up to the caller.
template <typename Work>
bool run_interruptibly(Work work) {
    std::atomic<bool> cancel{false};
    std::future<bool> worker;
    bool interrupted = false;
    {
        py::gil_scoped_release released;
        try {
            worker = nullrich::start_async([&] { return work(&cancel); });
        } catch (const std::system_error& error) {
            throw nullrich::Error(nullrich::ErrorCode::no_threads, std::string("cannot start the worker threads: ") + error.what());
        }
        while (worker.wait_for(SIGNAL_CHECK_INTERVAL) != std::future_status::ready) {
            py::gil_scoped_acquire held;
            if (PyErr_CheckSignals() != 0) {
                interrupted = true;
                cancel = true;
                break;
            }
        }
        worker.wait();
    }
    if (interrupted) {
        // The work's own failure, if any, matters less than the interrupt.
        try {
            worker.get();
        } catch (...) {
        }
        throw py::error_already_set();
    }
    return worker.get();
}

}  // namespace nullrich_python
