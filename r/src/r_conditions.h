// The R condition that every call of the package signals for a refusal.
#pragma once

#include <Rcpp.h>

#include <stdexcept>
#include <string>

#include "nullrich/error.h"

// Signals the R condition of the library's failure, of classes
// nullrich_<code>_error and nullrich_error (the package's library_error()
// builds it). R's jump out of the call is caught by Rcpp, which unwinds
// this C++ stack before R goes on.
[[noreturn]] inline void signal_r_error(nullrich::ErrorCode code, const std::string& message) {
    const Rcpp::Environment package = Rcpp::Environment::namespace_env("nullrich");
    const Rcpp::Function library_error = package["library_error"];
    library_error(nullrich::error_code_name(code), message);
    throw std::logic_error(message);  // not reached: library_error() always signals
}
