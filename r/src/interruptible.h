// What every call of the R binding shares: the library's failures as R
// conditions, and long work on a thread of its own while the thread that R
// called us on, the only one that may touch R, watches for an interrupt and
// sets the library's cancel flag.
#pragma once

#include <Rcpp.h>

#include <atomic>
#include <chrono>
#include <future>
#include <new>
#include <string>
#include <system_error>

#include "nullrich/error.h"
#include "nullrich/threads.h"

// Signals the R condition of the library's failure, of classes
// nullrich_<code>_error and nullrich_error (defined in nullrich_r.cpp).
[[noreturn]] void signal_r_error(nullrich::ErrorCode code, const std::string& message);

namespace nullrich_r {

// Runs `body`, turning the library's failures into R errors with the
// library's own message, as the command-line tool prints it.
template <typename Body>
auto with_r_errors(Body body) {
    try {
        return body();
    } catch (const nullrich::Error& error) {
        signal_r_error(error.code(), error.what());
    } catch (const std::bad_alloc&) {
        signal_r_error(nullrich::ErrorCode::out_of_memory, "not enough memory for this data set");
    } catch (const std::system_error& error) {
        signal_r_error(nullrich::ErrorCode::no_threads, std::string("cannot start the worker threads: ") + error.what());
    }
}

// Runs `work(cancel)` on a thread of its own while this thread, the only
// one that may touch R, watches for an interrupt every 50 ms, and calls
// `between()` (to show progress): the work reads the flag between passes,
// or slices of the exact computation, and stops soon after.
template <typename Work, typename Between>
bool run_interruptibly(Work work, Between between) {
    std::atomic<bool> cancel{false};
    std::future<bool> worker = with_r_errors([&] { return nullrich::start_async([&] { return work(&cancel); }); });
    try {
        while (worker.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
            Rcpp::checkUserInterrupt();
            between();
        }
    } catch (...) {
        cancel = true;
        worker.wait();
        throw;
    }
    return with_r_errors([&] { return worker.get(); });
}

}  // namespace nullrich_r
