// The one kind of failure that the library's public functions throw: a code
// that a program can act on, and a message in the words of the command-line
// tool, which a binding passes on as it is.
#pragma once

#include <stdexcept>
#include <string>

namespace nullrich {

enum class ErrorCode {
    invalid_argument,  // the caller's values break the function's contract
    invalid_data,      // a table or data file refused by the reader's rules
    out_of_memory,     // the data set, or the work asked for, does not fit
    no_threads,        // the system would not start a worker thread
    wrong_order,       // a call that needs an earlier one (results before any pass)
};

class Error : public std::runtime_error {
public:
    Error(ErrorCode code, const std::string& message) : std::runtime_error(message), code_(code) {}
    ErrorCode code() const noexcept { return code_; }

private:
    ErrorCode code_;
};

// "invalid_argument", "invalid_data", ...: the code's name, for bindings.
const char* error_code_name(ErrorCode code) noexcept;

}  // namespace nullrich
