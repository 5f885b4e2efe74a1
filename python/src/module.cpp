// The Python binding: numpy arrays and strings in, the library's run,
// plain lists and arrays out; the package's Python code makes them data
// frames. Long calls run on a thread of their own with the GIL released,
// while the calling thread looks for a pending signal every 50 ms.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <exception>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "interruptible.h"
#include "nullrich/nullrich.h"
#include "nullrich/threads.h"

namespace py = pybind11;
using namespace nullrich;
using nullrich_python::run_interruptibly;

namespace {

// The conversion copies the bytes by pointer and length: nothing is decoded, and null bytes inside
// the text are kept. The copy belongs to the caller, so it no longer depends on the Python object.
std::string text_of(const py::bytes& bytes) {
    return static_cast<std::string>(bytes);
}

// ---- The data set

// A data set holds margins only (a few bytes a site and a species), so a
// Community is cheap to send to a worker process; its state is checked on
// the way in like any other input, since a pickle may come from anywhere.
constexpr int COMMUNITY_STATE_VERSION = 1;

// The position in the tuple is the whole format: slot 0 is the version and slots 1 to 9 the
// fields, which community_from_state reads back by number. A field added, removed or moved here
// needs the same change there, in its count of 10, and a new version number, or an old pickle
// would be read into the wrong fields.
py::tuple community_state(const CommunityData& data) {
    return py::make_tuple(COMMUNITY_STATE_VERSION, data.sample_names, data.sample_sizes, data.group_names,
                          data.group_of_sample, data.species_names, data.species_abundances,
                          data.observed_richness, data.sample_total, data.species_total);
}

CommunityData community_from_state(const py::tuple& state) {
    // The tests run from left to right: the size first, so that slot 0 exists, then its type, so
    // that the cast is not tried on something that is no integer. That cast stands outside the try
    // block below, where a failure would not get the wording of a refused pickle.
    if (state.size() != 10 || !py::isinstance<py::int_>(state[0]) || state[0].cast<int>() != COMMUNITY_STATE_VERSION)
        throw Error(ErrorCode::invalid_data, "the pickled data set is not one this version of nullrich wrote");
    CommunityData data;
    // Each line below sets this name before its cast, through the comma operator, so that the
    // handler can tell which field failed. If slot 4 holds strings, the casts of slots 1 to 3 have
    // passed and the message names "groups of the samples".
    const char* field = "";
    try {
        field = "sample names", data.sample_names = state[1].cast<std::vector<std::string>>();
        field = "sample sizes", data.sample_sizes = state[2].cast<std::vector<int64_t>>();
        field = "group names", data.group_names = state[3].cast<std::vector<std::string>>();
        field = "groups of the samples", data.group_of_sample = state[4].cast<std::vector<int32_t>>();
        field = "species names", data.species_names = state[5].cast<std::vector<std::string>>();
        field = "species abundances", data.species_abundances = state[6].cast<std::vector<int64_t>>();
        field = "observed richness", data.observed_richness = state[7].cast<std::vector<int32_t>>();
        field = "sample total", data.sample_total = state[8].cast<int64_t>();
        field = "species total", data.species_total = state[9].cast<int64_t>();
    } catch (const py::cast_error&) {
        // A cast_error let through would reach Python as a plain RuntimeError; as an Error it
        // becomes nullrich.Error with a code, like the other refusals here.
        throw Error(ErrorCode::invalid_data,
                    std::string("the pickled data set: ") + field + ": not of the type nullrich writes");
    }
    // The casts prove only the types. Whether the fields agree with each other is asked of
    // community_problem once all are filled in, and a data set with a problem is never returned.
    if (std::string problem = community_problem(data); !problem.empty())
        throw Error(ErrorCode::invalid_data, "the pickled data set: " + problem);
    return data;
}


// With c_style and forcecast, pybind11 turns an array of another number type or memory order into
// C-ordered doubles before the call, in a copy if need be. The body can therefore read the values
// as one run of memory, row after row.
CommunityData from_counts(const std::vector<std::string>& site_names, const std::vector<std::string>& species_names,
                          py::array_t<double, py::array::c_style | py::array::forcecast> counts,
                          const std::vector<std::string>& group_of_site) {
    // This comes before any use of shape(1), which a 1-D array does not have.
    if (counts.ndim() != 2) throw Error(ErrorCode::invalid_argument, "the counts must be a 2-D array");
    CountTable table;
    table.site_names = site_names;
    table.species_names = species_names;
    // The values are copied flat, a site after a site: species j of site i lands at i * species +
    // j. With 2 sites and 3 species, the last species of the second site is value 1 * 3 + 2 = 5.
    table.counts.assign(counts.data(), counts.data() + counts.size());
    table.group_of_site = group_of_site;
    // Both sides are compared, not just the number of values: a 3 x 2 array has as many values as
    // a 2 x 3 one, and would otherwise be read with its sites and species mixed up.
    if (static_cast<size_t>(counts.shape(0)) != site_names.size() ||
        static_cast<size_t>(counts.shape(1)) != species_names.size())
        throw Error(ErrorCode::invalid_argument, "the counts' shape does not match the site and species names");
    return community_from_counts(table);
}

// The match is exact, capitals included, and an unknown name is refused rather than taken as
// "auto".
InputFormat format_named(const std::string& name) {
    if (name == "auto") return InputFormat::automatic;
    if (name == "table") return InputFormat::table;
    if (name == "data") return InputFormat::data;
    throw Error(ErrorCode::invalid_argument, "format \"" + name + "\" is not one of auto, table and data");
}

// What the reader made of `text`, with its warnings and notes.
py::tuple from_text(const std::string& name, const py::bytes& text, const std::string& format, bool species_rows,
                    const std::vector<std::string>& skipped_columns, const std::optional<py::bytes>& groups_text,
                    const std::string& groups_name, const std::string& group_column) {
    ReadOptions options;
    options.format = format_named(format);
    options.species_rows = species_rows;
    options.skipped_columns = skipped_columns;
    options.group_column = group_column;
    options.face = Face::python;
    const std::string table_text = text_of(text);
    // This local owns the text that read_community gets a pointer to, so it has to outlive that
    // call. None from Python becomes a null pointer, while empty bytes become a pointer to an
    // empty string: the two stay distinct.
    const std::optional<std::string> groups = groups_text ? std::optional(text_of(*groups_text)) : std::nullopt;
    ReadMessages messages;
    CommunityData data = read_community(name, table_text, options, messages, groups ? &*groups : nullptr, groups_name);
    // The data set is moved into its Python object, which spares a copy of its vectors; `data` is
    // not to be used after this.
    return py::make_tuple(std::move(data), messages.warnings, messages.notes);
}

// One group label per site from a groups file's text (a metadata table with
// `group_column`), by the library's rules; with the notes of what it took.
py::tuple group_labels(const std::string& name, const py::bytes& text, const std::vector<std::string>& site_names,
                       const std::string& group_column) {
    ReadOptions options;
    options.group_column = group_column;
    options.face = Face::python;
    ReadMessages messages;
    std::vector<std::string> labels = read_group_labels(name, text_of(text), site_names, options, messages);
    return py::make_tuple(std::move(labels), messages.notes);
}

// ---- Passes and the exact distribution

// Draws `passes` passes; with `out` (C-contiguous int32, passes x columns)
// their rows are written there. A plain array, never converted: the rows
// must land in the caller's memory, not in a copy.
void draw(Analysis& analysis, int64_t passes, std::optional<py::array> out) {
    const auto columns = static_cast<int64_t>(analysis.data().n_columns());
    // These tests are what makes the raw copy at the end valid: the shape fixes how many values
    // fit, the type their width, and the C order that they lie without gaps. The number of
    // dimensions is tested first because shape(1) needs two. For 100 passes of 7 columns, `out`
    // has room for 700 values, or 2800 bytes.
    if (out &&
        (out->ndim() != 2 || out->shape(0) != passes || out->shape(1) != columns ||
         !out->dtype().is(py::dtype::of<int32_t>()) || !(out->flags() & py::array::c_style) || !out->writeable()))
        throw Error(ErrorCode::invalid_argument, "out must be a writeable C-ordered passes x columns int32 array");
    // The worker fills this vector, not the caller's array, as it runs without the GIL. The array
    // is written only afterwards, on the calling thread with the GIL held, so an interrupted or
    // failed draw leaves `out` as it was.
    std::vector<int32_t> rows;
    // The returned bool can be dropped: the cancel flag is set only for a pending signal, and
    // run_interruptibly then throws, so a cancelled draw does not reach the copy below.
    run_interruptibly(
        [&](const std::atomic<bool>* cancel) { return analysis.draw_passes(passes, out ? &rows : nullptr, cancel); });
    if (out && !rows.empty()) std::memcpy(out->mutable_data(), rows.data(), rows.size() * sizeof(int32_t));
}

void compute_exact(Analysis& analysis, int32_t threads) {
    // An exception thrown by the work is kept in the worker's future and thrown again on the
    // calling thread once the GIL is back, where pybind11 can translate it.
    run_interruptibly([&](const std::atomic<bool>* cancel) { return analysis.compute_exact(threads, cancel); });
}

// ---- Results, column by column

py::dict report_columns(const std::vector<ReportRow>& rows, bool with_exact) {
    // The names and each row's values have to be asked for with the same with_exact: the array is
    // as wide as the names, and value v of a row is stored under names[v].
    const std::vector<std::string> names = report_value_names(with_exact);
    py::array_t<double> values({rows.size(), names.size()});
    // Unchecked access leaves out the bounds test on each cell, and numpy does not clear the new
    // array. Both rest on report_values giving exactly one value per name: more would write past
    // the row, fewer would leave cells unset.
    auto cells = values.mutable_unchecked<2>();
    std::vector<std::string> column, exact_method;
    std::vector<bool> is_group;
    std::vector<int64_t> size, observed;
    for (size_t r = 0; r < rows.size(); ++r) {
        const ReportRow& row = rows[r];
        column.push_back(row.column);
        is_group.push_back(row.is_group);
        size.push_back(row.size);
        observed.push_back(row.observed);
        exact_method.push_back(row.exact_method);
        const std::vector<double> row_values = report_values(row, with_exact);
        for (size_t v = 0; v < row_values.size(); ++v)
            cells(static_cast<py::ssize_t>(r), static_cast<py::ssize_t>(v)) = row_values[v];
    }
    py::dict report;
    report["column"] = column;
    report["is_group"] = is_group;
    report["size"] = size;
    report["observed"] = observed;
    report["value_names"] = names;
    report["values"] = values;
    // The methods are gathered for every row but handed over only with the exact results.
    // report_figure accepts an empty list in their place for a report without them.
    if (with_exact) report["exact_method"] = exact_method;
    return report;
}

py::dict distribution_columns(const std::vector<DistributionRow>& rows) {
    const std::vector<std::string> names = distribution_value_names();
    std::vector<std::string> column;
    std::vector<int32_t> richness;
    // The rows are turned into columns: value f of row r ends up at values[f][r]. The inner loop
    // runs over the names, so distribution_values must give at least that many values.
    std::vector<std::vector<double>> values(names.size());
    for (const DistributionRow& row : rows) {
        column.push_back(row.column);
        richness.push_back(row.richness);
        const std::vector<double> row_values = distribution_values(row);
        for (size_t f = 0; f < names.size(); ++f) values[f].push_back(row_values[f]);
    }
    py::dict table;
    table["column"] = column;
    // The vector becomes a Python list first and an array from that, so numpy picks the element
    // type: its default integer, not necessarily int32, and float64 when there are no rows.
    table["richness"] = py::array(py::cast(richness));
    // The value names share one dict with "column" and "richness", so a value of either name would
    // replace that column.
    for (size_t f = 0; f < names.size(); ++f) table[py::str(names[f])] = py::array(py::cast(values[f]));
    return table;
}

// The keys are written out here rather than asked of the library as for the report, so a new
// statistic's field needs a vector, a push and a key. Entry i of every list comes from the same
// row.
py::dict global_columns(const std::vector<GlobalRow>& rows) {
    std::vector<std::string> statistic;
    std::vector<double> observed, mean, sd, ses, p_lower, p_upper, p_two_sided, expected;
    for (const GlobalRow& row : rows) {
        statistic.push_back(row.statistic);
        observed.push_back(row.observed);
        mean.push_back(row.mean);
        sd.push_back(row.sd);
        ses.push_back(row.ses);
        p_lower.push_back(row.p_lower);
        p_upper.push_back(row.p_upper);
        p_two_sided.push_back(row.p_two_sided);
        expected.push_back(row.expected);
    }
    py::dict table;
    table["statistic"] = statistic;
    table["observed"] = observed;
    table["mean"] = mean;
    table["sd"] = sd;
    table["ses"] = ses;
    table["p_lower"] = p_lower;
    table["p_upper"] = p_upper;
    table["p_two_sided"] = p_two_sided;
    table["expected"] = expected;
    return table;
}

// The worker writes into `points` by reference. That holds even on an interrupt, since
// run_interruptibly waits for the worker before it throws; the points computed so far are then
// dropped with the exception.
std::vector<CurvePoint> curve_points(const Analysis& analysis, int32_t threads) {
    std::vector<CurvePoint> points;
    run_interruptibly([&](const std::atomic<bool>* cancel) { return analysis.curve(threads, cancel, points); });
    return points;
}

// curve_figure_of takes these same seven columns back to draw the figure, so a column added or
// changed here usually has to be followed there.
py::dict curve_columns(const std::vector<CurvePoint>& points) {
    std::vector<int64_t> size;
    std::vector<double> expected, sd, q025, q975;
    std::vector<bool> approximate;
    std::vector<double> error_bound;
    for (const CurvePoint& point : points) {
        size.push_back(point.size);
        expected.push_back(point.expected);
        sd.push_back(point.sd);
        q025.push_back(point.q025);
        q975.push_back(point.q975);
        approximate.push_back(point.approximate);
        error_bound.push_back(point.error_bound);
    }
    py::dict table;
    table["size"] = size;
    table["expected"] = expected;
    table["sd"] = sd;
    table["q025"] = q025;
    table["q975"] = q975;
    table["approximate"] = approximate;
    table["error_bound"] = error_bound;
    return table;
}

// The lists are not all of one length: species and abundance have an entry for each species, the
// column names and sizes one for each column, and n_sites is a single number.
py::dict data_columns(const CommunityData& data) {
    py::dict columns;
    columns["column"] = column_names(data);
    columns["size"] = column_sizes(data);
    columns["observed"] = data.observed_richness;
    columns["n_sites"] = data.n_samples();
    columns["species"] = data.species_names;
    columns["abundance"] = data.species_abundances;
    return columns;
}

// ---- A whole run

// The run's options from the package's dict: passes, exact, method (a
// name, or None for the faster), threads, seed (None: from the clock), the
// answers wanted by name, and the alternative when given.
RunOptions run_options_of(const py::dict& fields) {
    // check_options, plan_of and run_of all read the dict through this function, so a field means
    // the same in each. Passes, exact, method, threads and seed must be present, if only as None
    // for method and seed: a missing one raises KeyError.
    RunOptions options;
    options.face = Face::python;
    options.passes = fields["passes"].cast<int64_t>();
    options.exact = fields["exact"].cast<bool>();
    // None leaves the default of RunOptions in place; the same goes for the seed below.
    if (!fields["method"].is_none()) options.method = null_method_named(fields["method"].cast<std::string>());
    options.threads = fields["threads"].cast<int32_t>();
    if (!fields["seed"].is_none()) options.seed = fields["seed"].cast<int32_t>();
    // An absent key counts as not wanted. The key is looked for first because reading a missing
    // one would raise KeyError.
    const auto wanted = [&fields](const char* name) { return fields.contains(name) && fields[name].cast<bool>(); };
    options.report = wanted("report");
    options.distribution = wanted("distribution");
    options.global = wanted("global");
    options.curve = wanted("curve");
    options.keep_rows = wanted("rows");
    if (fields.contains("curve_sizes")) options.curve_sizes = fields["curve_sizes"].cast<std::vector<int64_t>>();
    if (fields.contains("alternative")) options.alternative = alternative_named(fields["alternative"].cast<std::string>());
    if (fields.contains("first_pass")) options.first_pass = fields["first_pass"].cast<int64_t>();
    return options;
}

// Rows drawn elsewhere, from the package's "given_rows": an int32 array in
// C order, already shaped passes x columns there. The array returned holds
// the values that the options point into for as long as it is kept.
py::object give_rows(const py::dict& fields, RunOptions& options) {
    if (!fields.contains("given_rows") || fields["given_rows"].is_none()) return py::none();
    // An array that already fits is used as it is; another is converted into a new one, but only
    // where no value can be lost, since forcecast is not asked for: int16 is widened, while int64
    // and floating-point arrays are refused. On failure ensure clears Python's error and returns
    // an empty handle, hence the test below.
    auto rows = py::array_t<int32_t, py::array::c_style>::ensure(fields["given_rows"]);
    if (!rows) throw Error(ErrorCode::invalid_argument, "rows: expected an int32 array of passes x columns");
    // The span only points into the array and carries the total number of values, not the shape:
    // 100 passes of 7 columns arrive as 700.
    options.given_rows = std::span<const int32_t>(rows.data(), static_cast<size_t>(rows.size()));
    // Moving hands over the reference to the same array, so the pointer in the options stays good
    // as long as the caller keeps the result.
    return std::move(rows);
}

void check_options(const py::dict& fields) {
    RunOptions options = run_options_of(fields);
    // Not read again, but it must stay: it keeps the array alive while check_run follows the span
    // in the options. plan_of and run_of hold theirs for the same reason.
    const py::object rows = give_rows(fields, options);
    if (std::string problem = check_run(options); !problem.empty()) throw Error(ErrorCode::invalid_argument, problem);
}

// `passes` is the number drawn, from passes_drawn. When it is 0, as no random pass takes place,
// the seed and the method are given as None instead of values that had no effect.
py::dict plan_fields(const RunPlan& plan, int64_t passes) {
    py::dict fields;
    fields["seed"] = passes > 0 ? py::cast(plan.seed) : py::none();
    fields["method"] = passes > 0 ? py::cast(std::string(null_method_name(plan.method))) : py::none();
    fields["threads"] = plan.pass_threads;
    fields["seconds"] = plan.passes.seconds;
    fields["exact_seconds"] = plan.exact.seconds;
    fields["warnings"] = plan.warnings;
    return fields;
}

// The plan of a run, or its refusal (MemoryError for work beyond the
// memory this process may take), before any work. Interruptible: on a deep
// table its advice runs the contour integral for a few seconds.
py::dict plan_of(const Analysis& analysis, const py::dict& fields) {
    RunOptions options = run_options_of(fields);
    const py::object rows = give_rows(fields, options);
    RunPlan plan;
    // The plan, refusal included, comes back through the captured variable, so the work itself
    // just returns true. The cancel flag lives inside run_interruptibly, so options.cancel must
    // not be followed once that call has returned.
    run_interruptibly([&](const std::atomic<bool>* cancel) {
        options.cancel = cancel;
        plan = plan_run(analysis, options);
        return true;
    });
    // The code chooses the Python exception: raise_library_error turns out_of_memory into
    // MemoryError and any other into nullrich.Error.
    if (!plan.problem.empty()) throw Error(plan.problem_code, plan.problem);
    return plan_fields(plan, passes_drawn(options));
}

// The rows, handed to numpy without a copy: the array owns the vector.
py::array rows_array(std::vector<int32_t>&& rows, int64_t passes, int64_t columns) {
    // Moving the vector to the heap leaves its values where they are: 1000 passes of 12 columns,
    // 48,000 bytes, change owner without being copied.
    auto* owned = new std::vector<int32_t>(std::move(rows));
    // The capsule deletes the vector when the last array that refers to it is gone. It has to be
    // passed as the array's base: without a base, pybind11 would copy the values and nothing would
    // tie the vector's life to the array.
    py::capsule owner(owned, [](void* vector) { delete static_cast<std::vector<int32_t>*>(vector); });
    // The shape is not compared with the vector's size here, so the caller must pass a vector of
    // exactly passes x columns values.
    return py::array_t<int32_t>({passes, columns}, owned->data(), owner);
}

// Every answer asked for by one run, with the exact distribution computed
// once; the plan (seed, method, warnings) with them.
py::dict run_of(const Analysis& analysis, const py::dict& fields) {
    RunOptions options = run_options_of(fields);
    const py::object given = give_rows(fields, options);
    options.advise = false;  // plan_of gave the advice before the run
    // This one plan goes both to run and to plan_fields, so the seed and method reported are those
    // the run was given, even when the caller named neither.
    const RunPlan plan = plan_run(analysis, options);
    if (!plan.problem.empty()) throw Error(plan.problem_code, plan.problem);
    RunResult result;
    // `result` is written by the worker and read only after run_interruptibly has waited for it.
    // An interrupt leaves by an exception, so no answer is built from a run it cut short.
    run_interruptibly([&](const std::atomic<bool>* cancel) {
        options.cancel = cancel;
        result = run(analysis, options, plan);
        return result.finished;
    });
    py::dict answers = plan_fields(plan, passes_drawn(options));
    answers["passes"] = result.passes;
    // Each answer has a key only when it was asked for, so the Python side must look for the key
    // before reading it.
    if (options.report) {
        answers["report"] = report_columns(result.report, options.exact);
        answers["approximation_note"] = approximation_note(result.report);
    }
    if (options.distribution) {
        answers["distribution"] = distribution_columns(result.distribution);
        answers["distribution_note"] = distribution_approximation_note(result.distribution);
    }
    if (options.global) answers["global"] = global_columns(result.global);
    if (options.curve) answers["curve"] = curve_columns(result.curve);
    // The rows are moved out of the result, which leaves it without them; nothing after this may
    // read result.rows.
    if (options.keep_rows)
        answers["rows"] = rows_array(std::move(result.rows), passes_drawn(options), analysis.data().n_columns());
    return answers;
}

// ---- Figures

FigureCaption caption_of(const py::dict& fields) {
    // The seed is taken as text here, not as the integer that run_options_of reads. Every field
    // but the alternative must be present.
    FigureCaption caption;
    caption.data_file = fields["data_file"].cast<std::string>();
    caption.passes = fields["passes"].cast<int64_t>();
    caption.exact = fields["exact"].cast<bool>();
    caption.seed = fields["seed"].cast<std::string>();
    caption.method = fields["method"].cast<std::string>();
    caption.title = fields["title"].cast<std::string>();
    caption.text = fields["text"].cast<std::string>();
    if (fields.contains("alternative")) caption.alternative = alternative_named(fields["alternative"].cast<std::string>());
    return caption;
}

// The figure of a report held as columns: the rows rebuilt from the named
// values, then drawn as nullrich-batch --plot draws them.
std::string report_figure(const std::vector<std::string>& column, const std::vector<bool>& is_group,
                          const std::vector<int32_t>& observed, const std::vector<std::string>& value_names,
                          py::array_t<double, py::array::c_style | py::array::forcecast> values,
                          const std::vector<std::string>& exact_method, const py::dict& caption) {
    const size_t n = column.size();
    // The loop below indexes the columns and a raw pointer without further checks, so every length
    // is compared first, and the number of dimensions before shape(1).
    if (is_group.size() != n || observed.size() != n || (!exact_method.empty() && exact_method.size() != n) ||
        values.ndim() != 2 || static_cast<size_t>(values.shape(0)) != n ||
        static_cast<size_t>(values.shape(1)) != value_names.size())
        throw Error(ErrorCode::invalid_argument, "the report's columns differ in length");
    // Only the fields set in the loop are filled; the others, such as size, keep the defaults of
    // ReportRow. A figure that came to use one would need it passed in.
    std::vector<ReportRow> rows(n);
    for (size_t r = 0; r < n; ++r) {
        rows[r].column = column[r];
        rows[r].is_group = is_group[r];
        rows[r].observed = observed[r];
        // The values are C-ordered, so row r starts at r times the number of names: with 3 names,
        // row 2 starts at value 6.
        const double* row_values = values.data() + r * value_names.size();
        set_report_values(rows[r], value_names, std::vector<double>(row_values, row_values + value_names.size()));
        if (!exact_method.empty()) rows[r].exact_method = exact_method[r];
    }
    const FigureCaption figure_caption = caption_of(caption);
    return richness_figure_svg(figure_rows(rows, figure_caption.alternative), figure_caption);
}

// This computes the curve anew each time, interruptibly; curve_figure_of draws from points already
// at hand.
std::string curve_figure(const Analysis& analysis, int32_t threads, const py::dict& caption) {
    return curve_figure_svg(curve_points(analysis, threads), analysis.data(), caption_of(caption));
}

// The curve figure of points that a run computed, without computing them again.
std::string curve_figure_of(const CommunityData& data, const std::vector<int64_t>& size,
                            const std::vector<double>& expected, const std::vector<double>& sd,
                            const std::vector<double>& q025, const std::vector<double>& q975,
                            const std::vector<bool>& approximate, const std::vector<double>& error_bound,
                            const py::dict& caption) {
    const size_t n = size.size();
    // Every column is held to the length of `size` before any is indexed.
    if (expected.size() != n || sd.size() != n || q025.size() != n || q975.size() != n || approximate.size() != n ||
        error_bound.size() != n)
        throw Error(ErrorCode::invalid_argument, "the curve's columns differ in length");
    std::vector<CurvePoint> points(n);
    // The braces fill CurvePoint by position, so their order must follow its declaration. Several
    // neighbours are doubles, and two of them swapped would still compile.
    for (size_t i = 0; i < n; ++i)
        points[i] = {size[i], expected[i], sd[i], q025[i], q975[i], approximate[i], error_bound[i]};
    return curve_figure_svg(points, data, caption_of(caption));
}

// nullrich.Error, a ValueError with the code's name; made with the module
// and kept for the life of the process.
PyObject* error_type = nullptr;

// Sets Python's error indicator and returns, as pybind11 expects of a translator, so it must run
// with the GIL held.
void raise_library_error(const Error& error) {
    // Running out of memory becomes Python's own MemoryError, which is no nullrich.Error and gets
    // no `code` attribute.
    if (error.code() == ErrorCode::out_of_memory) {
        PyErr_SetString(PyExc_MemoryError, error.what());
        return;
    }
    // The exception object is made by hand, rather than by PyErr_SetString, so that `code` can be
    // set on it before it is raised.
    py::object exception = py::reinterpret_borrow<py::object>(error_type)(error.what());
    exception.attr("code") = error_code_name(error.code());
    PyErr_SetObject(error_type, exception.ptr());
}

}  // namespace

// Declared outside the unnamed namespace on purpose: inside it, this would name another function,
// local to this source, and the call below would not link.
void add_table_functions(py::module_& module);  // tables.cpp

PYBIND11_MODULE(_core, module) {
    module.doc() = "nullrich's library; the nullrich package wraps it";
    module.attr("VERSION") = VERSION;
    // ValueError as the base lets callers catch a refusal with a plain `except ValueError`. The
    // call returns a reference that error_type keeps, or null with Python's error already set,
    // which the next line passes on.
    error_type = PyErr_NewExceptionWithDoc("nullrich.Error", "A refusal by nullrich's library; code names its kind.",
                                           PyExc_ValueError, nullptr);
    if (error_type == nullptr) throw py::error_already_set();
    module.attr("Error") = py::handle(error_type);
    // An exception that is not a library Error leaves this function again, and pybind11 then
    // offers it to its other translators, so the usual conversions still work.
    py::register_exception_translator([](std::exception_ptr thrown) {
        try {
            if (thrown) std::rethrow_exception(thrown);
        } catch (const Error& error) {
            raise_library_error(error);
        }
    });

    // The pair given to py::pickle must stay inverse to each other: the first makes the tuple that
    // the second checks and reads.
    py::class_<CommunityData>(module, "CommunityData")
        .def("columns", &data_columns)
        .def(py::pickle(&community_state, &community_from_state));

    // Each Analysis holds a copy of the data set, so that one data set
    // serves any number of runs.
    py::class_<Analysis>(module, "Analysis")
        .def(py::init<CommunityData>())
        .def("fastest_method", [](const Analysis& a) { return std::string(null_method_name(a.fastest_method())); })
        .def("method_problem",
             [](const Analysis& a, const std::string& method) { return a.method_problem(null_method_named(method)); })
        .def("start_passes", [](Analysis& a, const std::string& method, int32_t seed, int32_t threads,
                                bool tally) { a.start_passes(null_method_named(method), seed, threads, tally); })
        .def("draw", &draw, py::arg("passes"), py::arg("out") = py::none())
        .def("compute_exact", &compute_exact)
        .def("report", [](const Analysis& a) { return report_columns(a.report(), a.has_exact()); })
        .def("approximation_note", [](const Analysis& a) { return approximation_note(a.report()); })
        .def("distribution", [](const Analysis& a) { return distribution_columns(a.distribution()); })
        .def("global_test", [](const Analysis& a) { return global_columns(a.global_test()); })
        .def("plan", &plan_of)
        .def("run", &run_of)
        .def("curve", [](const Analysis& a, int32_t threads) { return curve_columns(curve_points(a, threads)); })
        .def("curve_figure", &curve_figure)
        .def("n_columns", [](const Analysis& a) { return a.data().n_columns(); })
        .def("column_names", [](const Analysis& a) { return column_names(a.data()); });

    module.def("turned_table_warning", [](const CommunityData& data, const std::string& how_to_turn) {
        return turned_table_warning(data, how_to_turn);
    });
    module.def("from_counts", &from_counts);
    module.def("from_text", &from_text, py::arg("name"), py::arg("text"), py::arg("format"), py::arg("species_rows"),
               py::arg("skipped_columns"), py::arg("groups_text"), py::arg("groups_name"),
               py::arg("group_column") = "");
    module.def("group_labels", &group_labels);
    module.def("report_figure", &report_figure);
    module.def("curve_figure_of", &curve_figure_of);
    module.def("available_cores", &available_cores);
    module.def("check_run", &check_options);
    module.attr("MOST_PASSES") = MOST_PASSES;
    module.attr("MOST_THREADS") = MOST_THREADS;
    // Called once Error and its translator are in place, so that a refusal from the table
    // functions reaches Python as the same exception.
    add_table_functions(module);
}
