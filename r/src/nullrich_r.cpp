// The R binding: R's matrices and vectors in, the library's public calls,
// R's vectors out. Every rule about the data (counts, names, groups) is the
// library's, and so are its refusals' words. Only the thread that R called
// us on touches R; the library's worker threads see plain C++ data and a
// cancellation flag.
#include <Rcpp.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "nullrich/nullrich.h"

namespace {

using AnalysisPointer = Rcpp::XPtr<nullrich::Analysis>;

// Runs `body`, turning the library's failures into R errors with the
// library's own message, as the command-line tool prints it.
template <typename Body>
auto with_r_errors(Body body) {
    try {
        return body();
    } catch (const nullrich::Error& error) {
        Rcpp::stop(error.what());
    } catch (const std::bad_alloc&) {
        Rcpp::stop("not enough memory for this data set");
    } catch (const std::system_error& error) {
        Rcpp::stop(std::string("cannot start the worker threads: ") + error.what());
    }
}

nullrich::Analysis& analysis_of(SEXP pointer) {
    AnalysisPointer analysis(pointer);
    if (analysis.get() == nullptr) Rcpp::stop("this data set was not prepared in this R session");
    return *analysis;
}

// NA in a character vector is an empty string: an empty site name, which the
// library refuses, or an empty group label, which is no group.
std::vector<std::string> strings_of(const Rcpp::CharacterVector& values) {
    std::vector<std::string> strings(values.size());
    for (R_xlen_t i = 0; i < values.size(); ++i)
        if (!Rcpp::CharacterVector::is_na(values[i])) strings[i] = Rcpp::as<std::string>(values[i]);
    return strings;
}

// The library marks a value it did not compute with NaN; R's own mark is NA.
double r_value(double value) {
    return std::isnan(value) ? NA_REAL : value;
}

// Runs `work(cancel)` on a thread of its own while this thread, the only
// one that may touch R, watches for an interrupt: the work reads the flag
// between passes, or slices of the exact computation, and stops soon after.
template <typename Work>
bool run_interruptibly(Work work) {
    std::atomic<bool> cancel{false};
    std::future<bool> worker =
        with_r_errors([&] { return std::async(std::launch::async, [&] { return work(&cancel); }); });
    try {
        while (worker.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) Rcpp::checkUserInterrupt();
    } catch (...) {
        cancel = true;
        worker.wait();
        throw;
    }
    return with_r_errors([&] { return worker.get(); });
}

}  // namespace

// A sites x species matrix of counts as R holds it (column after column),
// the names of its sites and species, and one group label per site (empty:
// no groups). The library checks all of it by the table reader's rules.
// [[Rcpp::export(.nr_prepare)]]
SEXP nr_prepare(Rcpp::NumericMatrix counts, Rcpp::CharacterVector site_names, Rcpp::CharacterVector species_names,
                Rcpp::CharacterVector group_labels) {
    nullrich::CountTable table;
    table.site_names = strings_of(site_names);
    table.species_names = strings_of(species_names);
    table.group_of_site = strings_of(group_labels);
    const auto n_sites = static_cast<size_t>(counts.nrow()), n_species = static_cast<size_t>(counts.ncol());
    with_r_errors([&] {
        table.counts.resize(n_sites * n_species);
        return 0;
    });
    for (size_t site = 0; site < n_sites; ++site)
        for (size_t s = 0; s < n_species; ++s) table.counts[site * n_species + s] = counts[site + s * n_sites];
    return with_r_errors([&] {
        auto analysis = std::make_unique<nullrich::Analysis>(nullrich::community_from_counts(table));
        return Rcpp::wrap(AnalysisPointer(analysis.release(), true));
    });
}

// The rejection method's limit for this data set, or "".
// A BIOM file read by the library, sparse, with one group label per sample
// (empty: no groups); the notes of what it skipped ride along as an attribute.
// [[Rcpp::export(.nr_prepare_biom)]]
SEXP nr_prepare_biom(std::string path, Rcpp::CharacterVector group_labels) {
    const std::vector<std::string> labels = strings_of(group_labels);
    return with_r_errors([&] {
        nullrich::ReadMessages messages;
        auto analysis = std::make_unique<nullrich::Analysis>(nullrich::community_from_biom(path, labels, messages));
        const auto n_sites = analysis->data().n_samples();
        Rcpp::RObject run = Rcpp::wrap(AnalysisPointer(analysis.release(), true));
        run.attr("notes") = Rcpp::wrap(messages.notes);
        run.attr("n_sites") = n_sites;
        return SEXP(run);
    });
}

// [[Rcpp::export(.nr_biom_samples)]]
std::vector<std::string> nr_biom_samples(std::string path) {
    return with_r_errors([&] { return nullrich::biom_sample_names(path); });
}

// [[Rcpp::export(.nr_rejection_problem)]]
std::string nr_rejection_problem(SEXP run) {
    return with_r_errors([&] { return analysis_of(run).method_problem(nullrich::NullMethod::rejection); });
}

// The faster of the shuffle and cells methods for this data set.
// [[Rcpp::export(.nr_fastest_method)]]
std::string nr_fastest_method(SEXP run) {
    return with_r_errors([&] { return std::string(nullrich::null_method_name(analysis_of(run).fastest_method())); });
}

// The cost model's time for `passes` passes by `method` on the threads they
// would use: c(seconds, threads), seconds NA where the cost is not modelled.
// [[Rcpp::export(.nr_passes_estimate)]]
Rcpp::NumericVector nr_passes_estimate(SEXP run, std::string method, double passes, int threads) {
    const nullrich::PassEstimate estimate = with_r_errors([&] {
        return analysis_of(run).estimate_passes(nullrich::null_method_named(method), static_cast<int64_t>(passes),
                                                threads);
    });
    return Rcpp::NumericVector::create(Rcpp::Named("seconds") = r_value(estimate.seconds),
                                       Rcpp::Named("threads") = estimate.threads);
}

// [[Rcpp::export(.nr_start_passes)]]
void nr_start_passes(SEXP run, std::string method, int seed, int threads, bool tally) {
    with_r_errors([&] {
        analysis_of(run).start_passes(nullrich::null_method_named(method), seed, threads, tally);
        return 0;
    });
}

// The next `passes` passes; with `keep`, their rows as a passes x columns
// matrix, else NULL. The R side asks for runs that take about a second; an
// interrupt is seen within one pass.
// [[Rcpp::export(.nr_draw)]]
SEXP nr_draw(SEXP run, double passes, bool keep) {
    nullrich::Analysis& analysis = analysis_of(run);
    const auto count = static_cast<int64_t>(passes);
    std::vector<int32_t> rows;
    run_interruptibly(
        [&](const std::atomic<bool>* cancel) { return analysis.draw_passes(count, keep ? &rows : nullptr, cancel); });
    if (!keep) return R_NilValue;
    const int columns = with_r_errors([&] { return analysis.data().n_columns(); });
    Rcpp::IntegerMatrix matrix(static_cast<int>(count), columns);
    for (int64_t p = 0; p < count; ++p)
        for (int c = 0; c < columns; ++c) matrix(static_cast<int>(p), c) = rows[p * columns + c];
    return matrix;
}

// The column names: the sites, then the groups.
// [[Rcpp::export(.nr_columns)]]
std::vector<std::string> nr_columns(SEXP run) {
    return with_r_errors([&] { return nullrich::column_names(analysis_of(run).data()); });
}

// The exact distribution of every column, interruptibly.
// [[Rcpp::export(.nr_exact)]]
void nr_exact(SEXP run, int threads) {
    nullrich::Analysis& analysis = analysis_of(run);
    run_interruptibly([&](const std::atomic<bool>* cancel) { return analysis.compute_exact(threads, cancel); });
}

// The report, one list entry per column of nullrich-batch's CSV; the
// numeric columns are the library's, by name, whatever it adds.
// [[Rcpp::export(.nr_report)]]
Rcpp::List nr_report(SEXP run) {
    const nullrich::Analysis& analysis = analysis_of(run);
    const std::vector<nullrich::ReportRow> rows = with_r_errors([&] { return analysis.report(); });
    const bool with_exact = analysis.has_exact();
    const std::vector<std::string> value_names = nullrich::report_value_names(with_exact);
    const auto n = static_cast<R_xlen_t>(rows.size());
    Rcpp::CharacterVector column(n), type(n), exact_method(n);
    Rcpp::NumericVector size(n);
    Rcpp::IntegerVector observed(n);
    std::vector<Rcpp::NumericVector> values;
    for (size_t f = 0; f < value_names.size(); ++f) values.emplace_back(n);
    for (R_xlen_t i = 0; i < n; ++i) {
        const nullrich::ReportRow& row = rows[i];
        column[i] = row.column;
        type[i] = row.is_group ? "group" : "site";
        size[i] = static_cast<double>(row.size);
        observed[i] = row.observed;
        const std::vector<double> row_values = nullrich::report_values(row, with_exact);
        for (size_t f = 0; f < values.size() && f < row_values.size(); ++f) values[f][i] = r_value(row_values[f]);
        exact_method[i] = row.exact_method;
    }
    Rcpp::List report;
    report["column"] = column;
    report["type"] = type;
    report["size"] = size;
    report["observed"] = observed;
    for (size_t f = 0; f < values.size(); ++f) report[value_names[f]] = values[f];
    if (with_exact) report["exact_method"] = exact_method;
    return report;
}

// Every richness that a column can hold, with its probability and tails,
// as nullrich-batch --distribution writes them.
// [[Rcpp::export(.nr_distribution)]]
Rcpp::List nr_distribution(SEXP run) {
    const std::vector<nullrich::DistributionRow> rows = with_r_errors([&] { return analysis_of(run).distribution(); });
    const std::vector<std::string> names = nullrich::distribution_value_names();
    std::vector<std::string> column;
    std::vector<int> richness;
    std::vector<Rcpp::NumericVector> values;  // each its own: copies of an Rcpp vector share it
    for (size_t f = 0; f < names.size(); ++f) values.emplace_back(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        column.push_back(rows[i].column);
        richness.push_back(rows[i].richness);
        const std::vector<double> row_values = nullrich::distribution_values(rows[i]);
        for (size_t f = 0; f < names.size(); ++f) values[f][static_cast<R_xlen_t>(i)] = r_value(row_values[f]);
    }
    Rcpp::List table;
    table["column"] = column;
    table["richness"] = richness;
    for (size_t f = 0; f < names.size(); ++f) table[names[f]] = values[f];
    return table;
}

// The global test over the sites, as nullrich-batch --global writes it.
// [[Rcpp::export(.nr_global)]]
Rcpp::List nr_global(SEXP run) {
    const std::vector<nullrich::GlobalRow> rows = with_r_errors([&] { return analysis_of(run).global_test(); });
    std::vector<std::string> statistic;
    std::vector<double> observed, mean, sd, ses, p_lower, p_upper, p_two_sided, expected;
    for (const nullrich::GlobalRow& row : rows) {
        statistic.push_back(row.statistic);
        observed.push_back(r_value(row.observed));
        mean.push_back(r_value(row.mean));
        sd.push_back(r_value(row.sd));
        ses.push_back(r_value(row.ses));
        p_lower.push_back(r_value(row.p_lower));
        p_upper.push_back(r_value(row.p_upper));
        p_two_sided.push_back(r_value(row.p_two_sided));
        expected.push_back(r_value(row.expected));
    }
    return Rcpp::List::create(Rcpp::Named("statistic") = statistic, Rcpp::Named("observed") = observed,
                              Rcpp::Named("mean") = mean, Rcpp::Named("sd") = sd, Rcpp::Named("ses") = ses,
                              Rcpp::Named("p_lower") = p_lower, Rcpp::Named("p_upper") = p_upper,
                              Rcpp::Named("p_two_sided") = p_two_sided, Rcpp::Named("expected") = expected);
}

// Coleman's curve, as nullrich-batch --curve writes it, interruptibly.
// [[Rcpp::export(.nr_curve)]]
Rcpp::List nr_curve(SEXP run, int threads) {
    const nullrich::Analysis& analysis = analysis_of(run);
    std::vector<nullrich::CurvePoint> curve;
    run_interruptibly([&](const std::atomic<bool>* cancel) { return analysis.curve(threads, cancel, curve); });
    std::vector<double> size, expected, sd, q025, q975;
    for (const nullrich::CurvePoint& point : curve) {
        size.push_back(static_cast<double>(point.size));
        expected.push_back(r_value(point.expected));
        sd.push_back(r_value(point.sd));
        q025.push_back(r_value(point.q025));
        q975.push_back(r_value(point.q975));
    }
    return Rcpp::List::create(Rcpp::Named("size") = size, Rcpp::Named("expected") = expected, Rcpp::Named("sd") = sd,
                              Rcpp::Named("q025") = q025, Rcpp::Named("q975") = q975);
}
