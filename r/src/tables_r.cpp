// The R binding of the whole-table sampler (nullrich/tables.h): margins in,
// an integer array of rows x columns x tables out, each table in R's
// column-major order, as vegan's null models hand them to oecosimu. The
// tables are drawn on a thread of their own; an interrupt sets the
// sampler's cancel flag, as it does for every long call of the package.
#include <Rcpp.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "interruptible.h"
#include "nullrich/error.h"
#include "nullrich/tables.h"

namespace {

std::vector<int64_t> margin_values(const Rcpp::NumericVector& margin) {
    std::vector<int64_t> values(static_cast<size_t>(margin.size()));
    for (R_xlen_t i = 0; i < margin.size(); ++i) values[static_cast<size_t>(i)] = static_cast<int64_t>(margin[i]);
    return values;
}

}  // namespace

// Margins and counts are whole numbers, checked by the R code; the library
// checks what they make.
// [[Rcpp::export(.nr_random_tables)]]
Rcpp::IntegerVector nr_random_tables(Rcpp::NumericVector row_sums, Rcpp::NumericVector column_sums, double n,
                                     int seed, int threads) {
    try {
        const nullrich::TableSampler sampler(margin_values(row_sums), margin_values(column_sums));
        const auto count = static_cast<int64_t>(n);
        const nullrich::TablesPlan plan =
            nullrich::plan_tables(sampler.rows(), sampler.columns(), count, static_cast<int32_t>(sizeof(int)));
        if (!plan.problem.empty()) signal_r_error(nullrich::ErrorCode::out_of_memory, plan.problem);
        const nullrich::TableOptions options{
            .seed = seed, .threads = threads, .layout = nullrich::TableLayout::column_major};
        const std::string problem = nullrich::check_table_options(options);
        if (!problem.empty()) signal_r_error(nullrich::ErrorCode::invalid_argument, problem);
        Rcpp::IntegerVector tables(static_cast<R_xlen_t>(count * sampler.cells()));
        int* cells = tables.begin();
        nullrich_r::run_interruptibly(
            [&](const std::atomic<bool>* cancel) {
                nullrich::TableOptions cancellable = options;
                cancellable.cancel = cancel;
                return sampler.draw(0, count, cancellable, cells);
            },
            [] {});
        tables.attr("dim") = Rcpp::NumericVector::create(sampler.rows(), sampler.columns(), static_cast<double>(count));
        return tables;
    } catch (const nullrich::Error& error) {
        signal_r_error(error.code(), error.what());
    } catch (const std::bad_alloc&) {
        signal_r_error(nullrich::ErrorCode::out_of_memory, "not enough memory for these tables");
    } catch (const std::system_error& error) {
        signal_r_error(nullrich::ErrorCode::no_threads,
                       std::string("cannot start the worker threads: ") + error.what());
    }
}
