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
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "interruptible.h"
#include "nullrich/nullrich.h"
#include "nullrich/threads.h"

// Signals the R condition of the library's failure, of classes
// nullrich_<code>_error and nullrich_error (the package's library_error()
// builds it), for every call of the package (tables_r.cpp too). R's jump out
// of the call is caught by Rcpp, which unwinds this C++ stack before R goes on.
[[noreturn]] void signal_r_error(nullrich::ErrorCode code, const std::string& message) {
    const Rcpp::Environment package = Rcpp::Environment::namespace_env("nullrich");
    const Rcpp::Function library_error = package["library_error"];
    library_error(nullrich::error_code_name(code), message);
    throw std::logic_error(message);  // not reached: library_error() always signals
}

using nullrich_r::run_interruptibly;
using nullrich_r::with_r_errors;

namespace {

using AnalysisPointer = Rcpp::XPtr<nullrich::Analysis>;

nullrich::Analysis& analysis_of(SEXP pointer) {
    AnalysisPointer analysis(pointer);
    if (analysis.get() == nullptr)
        signal_r_error(nullrich::ErrorCode::invalid_argument, "this data set was not prepared in this R session");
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

Rcpp::List report_list(const std::vector<nullrich::ReportRow>& rows, bool with_exact);
Rcpp::List distribution_list(const std::vector<nullrich::DistributionRow>& rows);
Rcpp::List global_list(const std::vector<nullrich::GlobalRow>& rows);
Rcpp::List curve_list(const std::vector<nullrich::CurvePoint>& curve);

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

// "" or the library's doubt that the table has its taxa as rows, ending
// with `how_to_turn`.
// [[Rcpp::export(.nr_turned_table_warning)]]
std::string nr_turned_table_warning(SEXP run, std::string how_to_turn) {
    return with_r_errors([&] { return nullrich::turned_table_warning(analysis_of(run).data(), how_to_turn); });
}

// A BIOM file read by the library, sparse, with one group label per sample
// (empty: no groups); the notes of what it skipped ride along as an attribute.
// [[Rcpp::export(.nr_prepare_biom)]]
SEXP nr_prepare_biom(std::string path, Rcpp::CharacterVector group_labels) {
    const std::vector<std::string> labels = strings_of(group_labels);
    return with_r_errors([&] {
        nullrich::ReadMessages messages;
        auto analysis = std::make_unique<nullrich::Analysis>(nullrich::community_from_biom(path, labels, messages, nullrich::Face::r));
        const auto n_sites = analysis->data().n_samples();
        Rcpp::RObject run = Rcpp::wrap(AnalysisPointer(analysis.release(), true));
        run.attr("notes") = Rcpp::wrap(messages.notes);
        run.attr("n_sites") = n_sites;
        return SEXP(run);
    });
}

// A BIOM file read by the library with its groups from the sample metadata
// `group_column`; the notes of what it took and skipped as an attribute.
// [[Rcpp::export(.nr_prepare_biom_metadata)]]
SEXP nr_prepare_biom_metadata(std::string path, std::string group_column) {
    return with_r_errors([&] {
        nullrich::ReadMessages messages;
        auto analysis = std::make_unique<nullrich::Analysis>(
            nullrich::community_from_biom_metadata(path, group_column, messages));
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

// The column names: the sites, then the groups.
// [[Rcpp::export(.nr_columns)]]
std::vector<std::string> nr_columns(SEXP run) {
    return with_r_errors([&] { return nullrich::column_names(analysis_of(run).data()); });
}

namespace {

Rcpp::List report_list(const std::vector<nullrich::ReportRow>& rows, bool with_exact) {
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

}  // namespace

namespace {

Rcpp::List distribution_list(const std::vector<nullrich::DistributionRow>& rows) {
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

}  // namespace

namespace {

Rcpp::List global_list(const std::vector<nullrich::GlobalRow>& rows) {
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

}  // namespace

namespace {

Rcpp::List curve_list(const std::vector<nullrich::CurvePoint>& curve) {
    std::vector<double> size, expected, sd, q025, q975;
    std::vector<bool> approximate;
    std::vector<double> error_bound;
    for (const nullrich::CurvePoint& point : curve) {
        size.push_back(static_cast<double>(point.size));
        expected.push_back(r_value(point.expected));
        sd.push_back(r_value(point.sd));
        q025.push_back(r_value(point.q025));
        q975.push_back(r_value(point.q975));
        approximate.push_back(point.approximate);
        error_bound.push_back(r_value(point.error_bound));
    }
    return Rcpp::List::create(Rcpp::Named("size") = size, Rcpp::Named("expected") = expected, Rcpp::Named("sd") = sd,
                              Rcpp::Named("q025") = q025, Rcpp::Named("q975") = q975,
                              Rcpp::Named("approximate") = approximate, Rcpp::Named("error_bound") = error_bound);
}

}  // namespace

namespace {

// The run's options from R's list: passes, exact, method ("auto" for the
// faster), threads (0: every core), seed (NULL: from the clock), the
// answers wanted by name, and, when given, the alternative and the curve's
// sizes (whole numbers, checked by R).
nullrich::RunOptions run_options_of(const Rcpp::List& fields) {
    nullrich::RunOptions options;
    options.face = nullrich::Face::r;
    options.passes = static_cast<int64_t>(Rcpp::as<double>(fields["passes"]));
    options.exact = Rcpp::as<bool>(fields["exact"]);
    const std::string method = Rcpp::as<std::string>(fields["method"]);
    if (method != "auto") options.method = nullrich::null_method_named(method);
    options.threads = Rcpp::as<int>(fields["threads"]);
    if (!Rf_isNull(fields["seed"])) options.seed = Rcpp::as<int>(fields["seed"]);
    const auto wanted = [&fields](const char* name) {
        return fields.containsElementNamed(name) && Rcpp::as<bool>(fields[name]);
    };
    options.report = wanted("report");
    options.distribution = wanted("distribution");
    options.global = wanted("global");
    options.curve = wanted("curve");
    options.keep_rows = wanted("rows");
    if (fields.containsElementNamed("alternative"))
        options.alternative = nullrich::alternative_named(Rcpp::as<std::string>(fields["alternative"]));
    if (fields.containsElementNamed("curve_sizes"))
        for (double size : Rcpp::as<std::vector<double>>(fields["curve_sizes"]))
            options.curve_sizes.push_back(static_cast<int64_t>(size));
    return options;
}

// The plan of a run on this data set, or its refusal, before any work.
nullrich::RunPlan checked_plan(const nullrich::Analysis& analysis, const nullrich::RunOptions& options) {
    nullrich::RunPlan plan = nullrich::plan_run(analysis, options);
    if (!plan.problem.empty()) throw nullrich::Error(plan.problem_code, plan.problem);
    return plan;
}

Rcpp::List plan_list(const nullrich::RunPlan& plan, int64_t passes) {
    return Rcpp::List::create(Rcpp::Named("seed") = passes > 0 ? Rcpp::wrap(plan.seed) : Rcpp::wrap(NA_INTEGER),
                              Rcpp::Named("method") = std::string(nullrich::null_method_name(plan.method)),
                              Rcpp::Named("threads") = plan.pass_threads,
                              Rcpp::Named("seconds") = r_value(plan.passes.seconds),
                              Rcpp::Named("warnings") = plan.warnings);
}

}  // namespace

// The largest bound on an answer's error that is still an exact computation's
// rounding, as the library sets it.
// [[Rcpp::export(.nr_exact_error_limit)]]
double nr_exact_error_limit() {
    return nullrich::EXACT_ERROR_LIMIT;
}

// The most passes and threads a run may ask for, and the most tables and
// threads a draw of tables may, as the library sets them.
// [[Rcpp::export(.nr_limits)]]
Rcpp::NumericVector nr_limits() {
    return Rcpp::NumericVector::create(Rcpp::Named("passes") = static_cast<double>(nullrich::MOST_PASSES),
                                       Rcpp::Named("threads") = nullrich::MOST_THREADS,
                                       Rcpp::Named("tables") = static_cast<double>(nullrich::MOST_TABLES),
                                       Rcpp::Named("table_threads") = nullrich::MOST_TABLE_THREADS);
}

// "" when the options can work together, else the library's refusal.
// [[Rcpp::export(.nr_check)]]
void nr_check(Rcpp::List fields) {
    with_r_errors([&] {
        const std::string problem = nullrich::check_run(run_options_of(fields));
        if (!problem.empty()) throw nullrich::Error(nullrich::ErrorCode::invalid_argument, problem);
        return 0;
    });
}

// The run's plan: seed, method, threads, the passes' time and the warnings
// to give before it; or the refusal of what cannot fit.
// [[Rcpp::export(.nr_plan)]]
Rcpp::List nr_plan(SEXP run, Rcpp::List fields) {
    const nullrich::Analysis& analysis = analysis_of(run);
    nullrich::RunOptions options = with_r_errors([&] { return run_options_of(fields); });
    // Interruptibly: on a deep table its advice runs the contour integral
    // for a few seconds.
    nullrich::RunPlan plan;
    run_interruptibly(
        [&](const std::atomic<bool>* cancel) {
            options.cancel = cancel;
            plan = checked_plan(analysis, options);
            return true;
        },
        [] {});
    return plan_list(plan, nullrich::passes_drawn(options));
}

// One run by the library, interruptibly, with the exact distribution
// computed once for every answer asked. `progress`, a function or NULL, is
// called on this thread with the passes done, as they go.
// [[Rcpp::export(.nr_run)]]
Rcpp::List nr_run(SEXP run, Rcpp::List fields, SEXP progress) {
    const nullrich::Analysis& analysis = analysis_of(run);
    nullrich::RunOptions options = with_r_errors([&] { return run_options_of(fields); });
    options.advise = false;  // .nr_plan gave the advice before the run
    const nullrich::RunPlan plan = with_r_errors([&] { return checked_plan(analysis, options); });
    std::atomic<int64_t> done{0};
    options.progress = [&done](nullrich::RunStage stage, int64_t passes, int64_t) {
        if (stage == nullrich::RunStage::passes) done = passes;
    };
    nullrich::RunResult result;
    int64_t shown = 0;
    run_interruptibly(
        [&](const std::atomic<bool>* cancel) {
            options.cancel = cancel;
            result = nullrich::run(analysis, options, plan);
            return result.finished;
        },
        [&] {
            if (Rf_isNull(progress) || done == shown) return;
            shown = done;
            const Rcpp::Function show(progress);
            show(static_cast<double>(shown));
        });
    Rcpp::List answers = plan_list(plan, nullrich::passes_drawn(options));
    answers["passes"] = static_cast<double>(result.passes);
    if (options.report) answers["report"] = report_list(result.report, options.exact);
    if (options.distribution) {
        answers["distribution"] = distribution_list(result.distribution);
        answers["distribution_note"] = nullrich::distribution_approximation_note(result.distribution);
    }
    if (options.global) answers["global"] = global_list(result.global);
    if (options.curve) answers["curve"] = curve_list(result.curve);
    if (options.keep_rows) {
        const int columns = analysis.data().n_columns();
        Rcpp::IntegerMatrix matrix(static_cast<int>(result.passes), columns);
        for (int64_t p = 0; p < result.passes; ++p)
            for (int c = 0; c < columns; ++c)
                matrix(static_cast<int>(p), c) = result.rows[static_cast<size_t>(p * columns + c)];
        result.rows = {};
        answers["rows"] = matrix;
    }
    return answers;
}

// ---- Figures: the layout that nullrich-batch --plot and --plot-curve draw,
// as data, for plot() to draw in base graphics.

namespace {

nullrich::FigureCaption caption_of(const Rcpp::List& fields) {
    nullrich::FigureCaption caption;
    caption.passes = static_cast<int64_t>(Rcpp::as<double>(fields["passes"]));
    caption.exact = Rcpp::as<bool>(fields["exact"]);
    caption.seed = Rcpp::as<std::string>(fields["seed"]);
    caption.method = Rcpp::as<std::string>(fields["method"]);
    caption.title = Rcpp::as<std::string>(fields["title"]);
    if (fields.containsElementNamed("alternative"))
        caption.alternative = nullrich::alternative_named(Rcpp::as<std::string>(fields["alternative"]));
    return caption;
}

Rcpp::List axis_list(const nullrich::FigureAxis& axis) {
    return Rcpp::List::create(Rcpp::Named("low") = axis.low, Rcpp::Named("high") = axis.high,
                              Rcpp::Named("ticks") = axis.ticks, Rcpp::Named("tick_labels") = axis.tick_labels,
                              Rcpp::Named("minor_ticks") = axis.minor_ticks,
                              Rcpp::Named("minor_labels") = axis.minor_labels);
}

Rcpp::List legend_list(const std::vector<nullrich::FigureLegendItem>& items) {
    std::vector<std::string> key, text;
    for (const nullrich::FigureLegendItem& item : items) {
        key.push_back(item.key);
        text.push_back(item.text);
    }
    return Rcpp::List::create(Rcpp::Named("key") = key, Rcpp::Named("text") = text);
}

// The report's rows from the data frame's columns, by the report's names.
std::vector<nullrich::ReportRow> report_rows_of(const Rcpp::List& report) {
    const Rcpp::CharacterVector column = report["column"];
    const Rcpp::CharacterVector type = report["type"];
    const Rcpp::IntegerVector observed = report["observed"];
    const bool with_exact = report.containsElementNamed("exact_mean");
    std::vector<std::string> names;
    std::vector<Rcpp::NumericVector> columns;
    for (const std::string& name : nullrich::report_value_names(with_exact)) {
        if (!report.containsElementNamed(name.c_str())) continue;
        names.push_back(name);
        columns.push_back(Rcpp::as<Rcpp::NumericVector>(report[name]));
    }
    const bool has_method = report.containsElementNamed("exact_method");
    const Rcpp::CharacterVector methods = has_method ? Rcpp::CharacterVector(report["exact_method"]) : column;
    std::vector<nullrich::ReportRow> rows(static_cast<size_t>(column.size()));
    for (R_xlen_t r = 0; r < column.size(); ++r) {
        nullrich::ReportRow& row = rows[static_cast<size_t>(r)];
        row.column = Rcpp::as<std::string>(column[r]);
        row.is_group = Rcpp::as<std::string>(type[r]) == "group";
        row.observed = observed[r];
        std::vector<double> values;
        for (const Rcpp::NumericVector& values_of : columns)
            values.push_back(Rcpp::NumericVector::is_na(values_of[r]) ? NAN : values_of[r]);
        nullrich::set_report_values(row, names, values);
        if (has_method && !Rcpp::CharacterVector::is_na(methods[r])) row.exact_method = Rcpp::as<std::string>(methods[r]);
    }
    return rows;
}

}  // namespace

// The richness figure's layout of a report (its columns as a list).
// [[Rcpp::export(.nr_richness_layout)]]
Rcpp::List nr_richness_layout(Rcpp::List report, Rcpp::List caption) {
    const nullrich::RichnessFigureLayout layout = with_r_errors([&] {
        const nullrich::FigureCaption figure_caption = caption_of(caption);
        return nullrich::richness_figure_layout(
            nullrich::figure_rows(report_rows_of(report), figure_caption.alternative), figure_caption);
    });
    std::vector<std::string> label, ses_value;
    std::vector<bool> flagged, ses_beyond;
    std::vector<double> ses_at;
    for (const nullrich::RichnessLayoutRow& row : layout.rows) {
        label.push_back(row.label);
        flagged.push_back(row.flagged);
        ses_at.push_back(r_value(row.ses_at));
        ses_beyond.push_back(row.ses_beyond);
        ses_value.push_back(row.ses_value);
    }
    Rcpp::List blocks;
    for (const nullrich::RichnessLayoutBlock& block : layout.blocks)
        blocks.push_back(Rcpp::List::create(Rcpp::Named("groups") = block.groups,
                                            Rcpp::Named("first") = static_cast<double>(block.first) + 1,
                                            Rcpp::Named("last") = static_cast<double>(block.end),
                                            Rcpp::Named("richness") = axis_list(block.richness)));
    Rcpp::List rows = Rcpp::List::create(Rcpp::Named("label") = label, Rcpp::Named("flagged") = flagged,
                                         Rcpp::Named("ses_at") = ses_at, Rcpp::Named("ses_beyond") = ses_beyond,
                                         Rcpp::Named("ses_value") = ses_value);
    return Rcpp::List::create(Rcpp::Named("significance") = layout.significance, Rcpp::Named("rows") = rows,
                              Rcpp::Named("blocks") = blocks, Rcpp::Named("ses") = axis_list(layout.ses),
                              Rcpp::Named("legend") = legend_list(layout.legend),
                              Rcpp::Named("caption") = layout.caption,
                              Rcpp::Named("richness_title") = layout.richness_title,
                              Rcpp::Named("ses_title") = layout.ses_title,
                              Rcpp::Named("groups_heading") = layout.groups_heading);
}

// The curve figure's layout: the curve's columns, and the sites' and groups'
// names, types, sizes and observed richness.
// [[Rcpp::export(.nr_curve_layout)]]
Rcpp::List nr_curve_layout(Rcpp::List curve, Rcpp::List points, Rcpp::List caption) {
    const Rcpp::NumericVector size = curve["size"], expected = curve["expected"], sd = curve["sd"],
                              q025 = curve["q025"], q975 = curve["q975"];
    const Rcpp::LogicalVector approximate = curve["approximate"];
    const Rcpp::NumericVector error_bound = curve["error_bound"];
    std::vector<nullrich::CurvePoint> computed;
    const auto value = [](double v) { return Rcpp::NumericVector::is_na(v) ? NAN : v; };
    for (R_xlen_t i = 0; i < size.size(); ++i) {
        nullrich::CurvePoint point{static_cast<int64_t>(size[i]), value(expected[i]), value(sd[i]), value(q025[i]),
                                   value(q975[i])};
        point.approximate = approximate.size() > i && approximate[i] == TRUE;
        point.error_bound = error_bound.size() > i ? value(error_bound[i]) : NAN;
        computed.push_back(point);
    }
    const Rcpp::CharacterVector name = points["name"];
    const Rcpp::LogicalVector is_group = points["is_group"];
    const Rcpp::NumericVector point_size = points["size"];
    const Rcpp::IntegerVector observed = points["observed"];
    std::vector<nullrich::CurveFigurePoint> marks;
    for (R_xlen_t i = 0; i < name.size(); ++i)
        marks.push_back({Rcpp::as<std::string>(name[i]), is_group[i] == TRUE,
                         static_cast<int64_t>(point_size[i]), observed[i]});
    const nullrich::CurveFigureLayout layout =
        with_r_errors([&] { return nullrich::curve_figure_layout(computed, marks, caption_of(caption)); });
    std::vector<std::string> label;
    std::vector<bool> flagged, group;
    std::vector<double> mark_size;
    std::vector<int> mark_observed;
    for (const nullrich::CurveLayoutMark& mark : layout.marks) {
        label.push_back(mark.label);
        flagged.push_back(mark.flagged);
        group.push_back(mark.point.is_group);
        mark_size.push_back(static_cast<double>(mark.point.size));
        mark_observed.push_back(mark.point.observed);
    }
    Rcpp::List shown = Rcpp::List::create(Rcpp::Named("label") = label, Rcpp::Named("flagged") = flagged,
                                          Rcpp::Named("is_group") = group, Rcpp::Named("size") = mark_size,
                                          Rcpp::Named("observed") = mark_observed);
    return Rcpp::List::create(Rcpp::Named("x") = axis_list(layout.x), Rcpp::Named("y") = axis_list(layout.y),
                              Rcpp::Named("marks") = shown, Rcpp::Named("legend") = legend_list(layout.legend),
                              Rcpp::Named("band_least_width") = layout.band_least_width,
                              Rcpp::Named("caption") = layout.caption, Rcpp::Named("x_title") = layout.x_title,
                              Rcpp::Named("y_title") = layout.y_title);
}

// Where labels go (the library's place_labels), in the device's inches with
// y growing downwards: the points and the labels' sizes, the marks' half
// size, the lines as x and y vectors, and the plot's box.
// [[Rcpp::export(.nr_place_labels)]]
Rcpp::List nr_place_labels(Rcpp::NumericVector x, Rcpp::NumericVector y, Rcpp::NumericVector width,
                           Rcpp::NumericVector height, Rcpp::NumericVector mark_x, Rcpp::NumericVector mark_y,
                           double mark_half, Rcpp::List lines, Rcpp::NumericVector plot, double gap) {
    std::vector<nullrich::LabelRequest> labels;
    for (R_xlen_t i = 0; i < x.size(); ++i) labels.push_back({x[i], y[i], width[i], height[i]});
    std::vector<nullrich::LabelBox> marks;
    for (R_xlen_t i = 0; i < mark_x.size(); ++i)
        marks.push_back({mark_x[i] - mark_half, mark_x[i] + mark_half, mark_y[i] - mark_half, mark_y[i] + mark_half});
    std::vector<std::vector<double>> polylines;
    for (R_xlen_t l = 0; l < lines.size(); ++l) {
        const Rcpp::List line = lines[l];
        const Rcpp::NumericVector line_x = line["x"], line_y = line["y"];
        std::vector<double> points;
        for (R_xlen_t i = 0; i < line_x.size() && i < line_y.size(); ++i)
            if (std::isfinite(line_x[i]) && std::isfinite(line_y[i])) points.insert(points.end(), {line_x[i], line_y[i]});
        polylines.push_back(points);
    }
    const nullrich::LabelBox box{plot[0], plot[1], plot[2], plot[3]};
    const std::vector<nullrich::PlacedLabel> placed = nullrich::place_labels(labels, marks, polylines, box, gap);
    std::vector<double> left, right, top, bottom;
    std::vector<bool> leader;
    for (const nullrich::PlacedLabel& label : placed) {
        left.push_back(label.box.left);
        right.push_back(label.box.right);
        top.push_back(label.box.top);
        bottom.push_back(label.box.bottom);
        leader.push_back(label.leader);
    }
    return Rcpp::List::create(Rcpp::Named("left") = left, Rcpp::Named("right") = right, Rcpp::Named("top") = top,
                              Rcpp::Named("bottom") = bottom, Rcpp::Named("leader") = leader);
}

// What Coleman's curve needs of a data set, kept with a test's result so
// that plot(type = "curve") can compute it later: the species' abundances
// and each site's group (0-based; the number of groups for none).
// [[Rcpp::export(.nr_curve_data)]]
Rcpp::List nr_curve_data(SEXP run) {
    const nullrich::CommunityData& data = analysis_of(run).data();
    std::vector<double> abundances(data.species_abundances.begin(), data.species_abundances.end());
    std::vector<double> groups(data.group_of_sample.begin(), data.group_of_sample.end());
    return Rcpp::List::create(Rcpp::Named("abundances") = abundances, Rcpp::Named("group_of_site") = groups,
                              Rcpp::Named("group_names") = data.group_names);
}

// Coleman's curve of the sites' sizes and groups and the species'
// abundances, interruptibly: what richness_curve() gives for the table.
// [[Rcpp::export(.nr_curve_from)]]
Rcpp::List nr_curve_from(Rcpp::NumericVector site_sizes, Rcpp::List curve_data, int threads) {
    nullrich::CommunityData data;
    using Size = decltype(data.sample_sizes)::value_type;
    using Abundance = decltype(data.species_abundances)::value_type;
    using Group = decltype(data.group_of_sample)::value_type;
    const Rcpp::NumericVector abundances = curve_data["abundances"];
    const Rcpp::NumericVector groups = curve_data["group_of_site"];
    data.group_names = Rcpp::as<std::vector<std::string>>(curve_data["group_names"]);
    for (R_xlen_t i = 0; i < site_sizes.size(); ++i) {
        data.sample_names.push_back("site " + std::to_string(i + 1));
        data.sample_sizes.push_back(static_cast<Size>(site_sizes[i]));
        data.sample_total += static_cast<decltype(data.sample_total)>(site_sizes[i]);
    }
    for (R_xlen_t g = 0; g < groups.size(); ++g) data.group_of_sample.push_back(static_cast<Group>(groups[g]));
    for (R_xlen_t s = 0; s < abundances.size(); ++s) {
        data.species_names.push_back("species " + std::to_string(s + 1));
        data.species_abundances.push_back(static_cast<Abundance>(abundances[s]));
        data.species_total += static_cast<decltype(data.species_total)>(abundances[s]);
    }
    const nullrich::Analysis analysis = with_r_errors([&] { return nullrich::Analysis(std::move(data)); });
    std::vector<nullrich::CurvePoint> curve;
    run_interruptibly([&](const std::atomic<bool>* cancel) { return analysis.curve(threads, cancel, curve); }, [] {});
    return curve_list(curve);
}
