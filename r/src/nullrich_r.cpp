// The R binding: R's matrices and vectors in, the library's run, R's
// vectors out. Only the thread that R called us on touches R; the library's
// worker threads see plain C++ data and a cancellation flag.
#include <Rcpp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <future>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "community_data.h"
#include "community_table.h"
#include "exact_distribution.h"
#include "global_test.h"
#include "multiple_testing.h"
#include "null_passes.h"
#include "randomization.h"
#include "report.h"
#include "richness_curve.h"
#include "summary.h"

using namespace nullrich;

namespace {

// One data set and what has been computed on it, owned by an external
// pointer on the R side. The sampler points into `data`, so a Run never moves.
struct Run {
    CommunityData data;
    NullSampler sampler;
    bool sampler_ready = false;
    std::vector<RichnessHistogram> histograms;
    // The joint tests, fed with the histograms; their statistics come from
    // the exact distribution when it was computed before the passes.
    FwerAccumulator fwer;
    GlobalAccumulator global;
    std::vector<std::vector<double>> exact;
    std::vector<ExactMethod> exact_methods;
    bool has_exact = false;
    Rcpp::IntegerMatrix kept;  // passes x columns, when the rows are wanted
    int64_t kept_rows = 0;
};

using RunPointer = Rcpp::XPtr<Run>;

// ---- Counts

std::string shown_number(double value) {
    if (R_IsNA(value)) return "NA";
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "Inf" : "-Inf";
    char text[32];
    std::snprintf(text, sizeof text, "%.15g", value);
    return text;
}

// "" when `value` is a count, else why not, in the table reader's words.
std::string count_problem(double value) {
    if (std::isnan(value)) return "is missing: " + shown_number(value);
    if (value < 0) return "is negative: " + shown_number(value);
    if (std::isinf(value) || value > static_cast<double>(INT32_LIMIT)) return "is out of range: " + shown_number(value);
    if (value != std::floor(value)) return "is not a whole number: " + shown_number(value);
    return "";
}

std::string named(const std::string& role, const std::string& name, size_t index) {
    if (name.empty()) return role + " " + std::to_string(index + 1);
    return role + " \"" + name + "\"";
}

std::vector<std::string> strings_of(const Rcpp::CharacterVector& names) {
    std::vector<std::string> strings(names.size());
    for (R_xlen_t i = 0; i < names.size(); ++i)
        strings[i] = Rcpp::CharacterVector::is_na(names[i]) ? "" : Rcpp::as<std::string>(names[i]);
    return strings;
}

void refuse_duplicate_sites(const std::vector<std::string>& sites) {
    std::unordered_map<std::string, size_t> row_of_name;
    for (size_t i = 0; i < sites.size(); ++i) {
        if (sites[i].empty()) continue;
        const auto [earlier, inserted] = row_of_name.emplace(sites[i], i);
        if (!inserted) Rcpp::stop("site \"" + sites[i] + "\" is also row " + std::to_string(earlier->second + 1));
    }
}

// The sites x species table, its counts checked as the table reader checks them.
CommunityTable table_from_matrix(const Rcpp::NumericMatrix& counts, const std::vector<std::string>& sites,
                                 const std::vector<std::string>& species) {
    const size_t n_sites = sites.size(), n_species = species.size();
    if (n_sites == 0) Rcpp::stop("the table has no sites");
    if (n_species == 0) Rcpp::stop("the table has no species");
    refuse_duplicate_sites(sites);
    CommunityTable table;
    table.site_names = sites;
    table.species_names = species;
    table.counts.resize(n_sites * n_species);
    int64_t total = 0;
    for (size_t site = 0; site < n_sites; ++site) {
        for (size_t s = 0; s < n_species; ++s) {
            const double value = counts[site + s * n_sites];  // R stores columns one after another
            if (const std::string problem = count_problem(value); !problem.empty())
                Rcpp::stop(named("site", sites[site], site) + ", " + named("species", species[s], s) + ": count " +
                           problem);
            total += static_cast<int64_t>(value);
            if (total > INT32_LIMIT)
                Rcpp::stop(named("site", sites[site], site) + ": counts add up to more than 2147483647");
            table.counts[site * n_species + s] = static_cast<int32_t>(value);
        }
    }
    return table;
}

// Runs `body`, turning the library's failures into the batch tool's words.
template <typename Body>
auto with_library_errors(Body body) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        Rcpp::stop("not enough memory for this data set");
    } catch (const std::system_error& error) {
        Rcpp::stop(std::string("cannot start the worker threads: ") + error.what());
    }
}

int32_t thread_count(int threads) {
    return threads > 0 ? threads : available_cores();
}

}  // namespace

// [[Rcpp::export(.nr_prepare)]]
SEXP nr_prepare(Rcpp::NumericMatrix counts, Rcpp::CharacterVector site_names, Rcpp::CharacterVector species_names,
                Rcpp::IntegerVector group_of_site, Rcpp::CharacterVector group_names) {
    const CommunityTable table = table_from_matrix(counts, strings_of(site_names), strings_of(species_names));
    SiteGroups groups;
    groups.group_names = strings_of(group_names);
    groups.group_of_site.assign(group_of_site.begin(), group_of_site.end());
    // The R side numbers the groups; a call past it must not index out of bounds.
    const auto n_groups = static_cast<int32_t>(groups.group_names.size());
    if (groups.group_of_site.size() != table.site_names.size() ||
        std::any_of(groups.group_of_site.begin(), groups.group_of_site.end(),
                    [n_groups](int32_t g) { return g < 0 || g > n_groups; }))
        Rcpp::stop("the group numbers do not match the sites");
    return with_library_errors([&] {
        RunPointer run(new Run, true);
        community_data_from_table(table, groups, run->data);
        return Rcpp::wrap(run);
    });
}

// The rejection method's limit, or "".
// [[Rcpp::export(.nr_rejection_problem)]]
std::string nr_rejection_problem(SEXP run_pointer) {
    const RunPointer run(run_pointer);
    return sampler_limit_problem(run->data);
}

// The faster of the shuffle and cells methods for this data set.
// [[Rcpp::export(.nr_fastest_method)]]
std::string nr_fastest_method(SEXP run_pointer) {
    const RunPointer run(run_pointer);
    return null_method_name(fastest_null_method(run->data));
}

// The cost model's time for `passes` passes by `method` on the threads they
// would use: c(seconds, threads), seconds NA where the cost is not modelled.
// [[Rcpp::export(.nr_passes_estimate)]]
Rcpp::NumericVector nr_passes_estimate(SEXP run_pointer, std::string method, double passes, int threads) {
    const RunPointer run(run_pointer);
    const NullMethod chosen = method == "rejection" ? NullMethod::rejection
                              : method == "cells"   ? NullMethod::cells
                                                    : NullMethod::shuffle;
    const double used = chosen == NullMethod::rejection ? 1 : std::min<double>(thread_count(threads), passes);
    const std::optional<double> pass_seconds = null_pass_seconds(run->data, chosen);
    const double seconds = pass_seconds ? *pass_seconds * passes / std::max(used, 1.0) : NA_REAL;
    return Rcpp::NumericVector::create(Rcpp::Named("seconds") = seconds, Rcpp::Named("threads") = std::max(used, 1.0));
}

// kept_passes > 0: the rows of that many passes are kept for .nr_rows().
// [[Rcpp::export(.nr_start_passes)]]
void nr_start_passes(SEXP run_pointer, std::string method, int seed, int threads, bool tally, double kept_passes) {
    RunPointer run(run_pointer);
    const NullMethod chosen = method == "rejection" ? NullMethod::rejection
                              : method == "cells"   ? NullMethod::cells
                                                    : NullMethod::shuffle;
    with_library_errors([&] {
        prepare_null_sampler(run->sampler, run->data, chosen, seed, thread_count(threads));
        return 0;
    });
    run->sampler_ready = true;
    run->histograms.assign(tally ? static_cast<size_t>(run->data.n_columns()) : 0, {});
    if (tally) {
        static const std::vector<std::vector<double>> no_exact;
        const std::vector<std::vector<double>>& exact = run->has_exact ? run->exact : no_exact;
        with_library_errors([&] {
            run->fwer = start_fwer_for_columns(run->data, exact);
            run->global = start_global_test(run->data, exact);
            return 0;
        });
    }
    run->kept = Rcpp::IntegerMatrix(static_cast<int>(kept_passes), run->data.n_columns());
    run->kept_rows = 0;
}

// Runs `work(cancel)` on a thread of its own while this thread, the only
// one that may touch R, watches for an interrupt: the work reads the flag
// between passes, or slices of the exact computation, and stops soon after.
template <typename Work>
bool run_interruptibly(Work work) {
    std::atomic<bool> cancel{false};
    std::future<bool> worker =
        with_library_errors([&] { return std::async(std::launch::async, [&] { return work(&cancel); }); });
    try {
        while (worker.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) Rcpp::checkUserInterrupt();
    } catch (...) {
        cancel = true;
        worker.wait();
        throw;
    }
    return with_library_errors([&] { return worker.get(); });
}

void keep_rows(Run& run, const std::vector<int32_t>& rows, int64_t passes) {
    const auto columns = static_cast<size_t>(run.data.n_columns());
    if (!run.histograms.empty()) {
        for (size_t i = 0; i < rows.size(); ++i) add_value(run.histograms[i % columns], rows[i]);
        add_fwer_passes(run.fwer, rows.data(), passes);
        add_global_passes(run.global, rows.data(), passes, run.data.n_columns());
    }
    const int64_t kept = std::min(passes, run.kept.nrow() - run.kept_rows);
    for (int64_t p = 0; p < kept; ++p)
        for (size_t c = 0; c < columns; ++c)
            run.kept(static_cast<int>(run.kept_rows + p), static_cast<int>(c)) = rows[p * columns + c];
    run.kept_rows += kept;
}

// The next `passes` passes. The R side asks for runs that take about a
// second; an interrupt is seen within one pass.
// [[Rcpp::export(.nr_draw)]]
void nr_draw(SEXP run_pointer, double passes) {
    RunPointer run(run_pointer);
    if (!run->sampler_ready) Rcpp::stop("no passes were started on this data set");
    const auto chunk = static_cast<int64_t>(passes);
    std::vector<int32_t> rows;
    with_library_errors([&] {
        rows.resize(static_cast<size_t>(chunk) * static_cast<size_t>(run->data.n_columns()));
        return 0;
    });
    run_interruptibly([&](const std::atomic<bool>* cancel) {
        return draw_null_passes(run->sampler, chunk, rows.data(), cancel);
    });
    keep_rows(*run, rows, chunk);
}

// [[Rcpp::export(.nr_rows)]]
Rcpp::IntegerMatrix nr_rows(SEXP run_pointer) {
    RunPointer run(run_pointer);
    Rcpp::IntegerMatrix rows = run->kept;
    Rcpp::colnames(rows) = Rcpp::wrap(column_names(run->data));
    run->kept = Rcpp::IntegerMatrix(0, 0);
    return rows;
}

// The exact distribution of every column, interruptible.
// [[Rcpp::export(.nr_exact)]]
void nr_exact(SEXP run_pointer, int threads) {
    RunPointer run(run_pointer);
    const std::vector<int64_t> sizes = column_sizes(run->data);
    std::vector<std::vector<double>> exact;
    std::vector<ExactMethod> methods;
    run_interruptibly([&](const std::atomic<bool>* cancel) {
        return exact_richness_distributions(run->data.species_abundances, sizes, thread_count(threads), cancel,
                                            exact, &methods);
    });
    run->exact = std::move(exact);
    run->exact_methods = std::move(methods);
    run->has_exact = true;
}

// The report, one list entry per column of the batch tool's CSV.
// [[Rcpp::export(.nr_report)]]
Rcpp::List nr_report(SEXP run_pointer) {
    RunPointer run(run_pointer);
    static const std::vector<std::vector<double>> no_exact;
    const std::vector<ReportRow> rows =
        build_report(run->data, run->histograms, run->has_exact ? run->exact : no_exact,
                     run->histograms.empty() ? std::vector<double>{} : fwer_adjusted(run->fwer), run->exact_methods);
    const auto n = static_cast<R_xlen_t>(rows.size());
    Rcpp::CharacterVector column(n), type(n);
    Rcpp::NumericVector size(n);
    Rcpp::IntegerVector observed(n);
    Rcpp::CharacterVector exact_method(n);
    constexpr int PASS_FIELDS = 14;
    const char* const pass_names[PASS_FIELDS] = {"mean",        "sd",      "ses",     "q025",        "median",
                                                 "q975",        "p_lower", "p_upper", "p_two_sided", "expected",
                                                 "expected_sd", "p_bh",    "p_holm",  "p_fwer"};
    const char* const exact_names[] = {"exact_mean", "exact_sd",      "exact_q025",    "exact_median",     "exact_q975",
                                       "exact_ses",  "exact_p_lower", "exact_p_upper", "exact_p_two_sided"};
    std::vector<Rcpp::NumericVector> pass_values, exact_values;
    for (int f = 0; f < PASS_FIELDS; ++f) pass_values.push_back(Rcpp::NumericVector(n));
    for (int f = 0; f < 9 && run->has_exact; ++f) exact_values.push_back(Rcpp::NumericVector(n));
    // The library marks a missing value with NaN; R's own is NA.
    const auto r_value = [](double value) { return std::isnan(value) ? NA_REAL : value; };
    for (R_xlen_t i = 0; i < n; ++i) {
        const ReportRow& row = rows[i];
        column[i] = row.column;
        type[i] = row.is_group ? "group" : "site";
        size[i] = static_cast<double>(row.size);
        observed[i] = row.observed;
        const double pass_fields[PASS_FIELDS] = {
            row.mean,    row.sd,          row.ses,      row.q025,        row.median, row.q975,   row.p_lower,
            row.p_upper, row.p_two_sided, row.expected, row.expected_sd, row.p_bh,   row.p_holm, row.p_fwer};
        for (int f = 0; f < PASS_FIELDS; ++f) pass_values[f][i] = r_value(pass_fields[f]);
        const ExactSummary& e = row.exact;
        const double exact_fields[] = {e.mean, e.sd,      e.q025,    e.median,     e.q975,
                                       e.ses,  e.p_lower, e.p_upper, e.p_two_sided};
        for (size_t f = 0; f < exact_values.size(); ++f) exact_values[f][i] = r_value(exact_fields[f]);
        exact_method[i] = row.exact_method;
    }
    Rcpp::List report;
    report["column"] = column;
    report["type"] = type;
    report["size"] = size;
    report["observed"] = observed;
    for (int f = 0; f < PASS_FIELDS; ++f) report[pass_names[f]] = pass_values[f];
    for (size_t f = 0; f < exact_values.size(); ++f) report[exact_names[f]] = exact_values[f];
    if (run->has_exact) report["exact_method"] = exact_method;
    return report;
}

// distribution_csv()'s rows: every richness with a probability above 0.
// [[Rcpp::export(.nr_distribution)]]
Rcpp::List nr_distribution(SEXP run_pointer) {
    RunPointer run(run_pointer);
    if (!run->has_exact) Rcpp::stop("the exact distribution was not computed");
    const std::vector<std::string> names = column_names(run->data);
    std::vector<std::string> column;
    std::vector<int> richness;
    std::vector<double> probability, at_most, at_least;
    for (size_t c = 0; c < run->exact.size(); ++c) {
        const std::vector<double>& p = run->exact[c];
        const ExactTails tails = exact_tails(p);
        for (size_t r = 0; r < p.size(); ++r) {
            if (!(p[r] > 0)) continue;
            column.push_back(names[c]);
            richness.push_back(static_cast<int>(r));
            probability.push_back(p[r]);
            at_most.push_back(tails.at_most[r]);
            at_least.push_back(tails.at_least[r]);
        }
    }
    return Rcpp::List::create(Rcpp::Named("column") = column, Rcpp::Named("richness") = richness,
                              Rcpp::Named("probability") = probability, Rcpp::Named("p_at_most") = at_most,
                              Rcpp::Named("p_at_least") = at_least);
}

// The global test over the sites, as nullrich-batch --global writes it.
// [[Rcpp::export(.nr_global)]]
Rcpp::List nr_global(SEXP run_pointer) {
    RunPointer run(run_pointer);
    if (run->histograms.empty()) Rcpp::stop("no passes were counted on this data set");
    static const std::vector<std::vector<double>> no_exact;
    const std::vector<GlobalRow> rows =
        global_test_rows(run->global, run->data, run->has_exact ? run->exact : no_exact);
    const auto r_value = [](double value) { return std::isnan(value) ? NA_REAL : value; };
    std::vector<std::string> statistic;
    std::vector<double> observed, mean, sd, ses, p_lower, p_upper, p_two_sided, expected;
    for (const GlobalRow& row : rows) {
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

// Coleman's curve, as nullrich-batch --curve writes it. The exact
// distribution of its sizes is computed here, in one pass over the species.
// [[Rcpp::export(.nr_curve)]]
Rcpp::List nr_curve(SEXP run_pointer, int threads) {
    RunPointer run(run_pointer);
    const std::vector<int64_t> sizes = curve_sizes(run->data);
    std::vector<std::vector<double>> exact;
    Rcpp::checkUserInterrupt();
    const std::vector<CurvePoint> curve = with_library_errors([&] {
        exact_richness_distributions(run->data.species_abundances, sizes, thread_count(threads), nullptr, exact);
        return richness_curve(run->data.species_abundances, sizes, exact);
    });
    std::vector<double> size, expected, sd, q025, q975;
    const auto r_value = [](double value) { return std::isnan(value) ? NA_REAL : value; };
    for (const CurvePoint& point : curve) {
        size.push_back(static_cast<double>(point.size));
        expected.push_back(r_value(point.expected));
        sd.push_back(r_value(point.sd));
        q025.push_back(r_value(point.q025));
        q975.push_back(r_value(point.q975));
    }
    return Rcpp::List::create(Rcpp::Named("size") = size, Rcpp::Named("expected") = expected, Rcpp::Named("sd") = sd,
                              Rcpp::Named("q025") = q025, Rcpp::Named("q975") = q975);
}
