// clang-format off
#include "unfused_arithmetic.h"  // first: before any code, that of the headers too
#include "nullrich/analysis.h"
// clang-format on

#include <algorithm>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>

#include "community_data.h"
#include "exact_distribution.h"
#include "global_test.h"
#include "multiple_testing.h"
#include "null_passes.h"
#include "nullrich/error.h"
#include "ran2.h"
#include "randomization.h"
#include "report.h"
#include "richness_curve.h"
#include "summary.h"

namespace nullrich {

namespace {

// Namespace-scope storage, because report_exact() and report() hand out references to this empty
// table in place of distributions that are not to be used.
const std::vector<std::vector<double>> no_exact;

}  // namespace

struct Analysis::State {
    CommunityData data;
    // The sampler points into `data`: a State never moves, only its handle.
    NullSampler sampler;
    bool sampler_ready = false;
    std::vector<RichnessHistogram> histograms;  // empty unless the passes are counted
    // What each column can hold, for rows counted from elsewhere.
    std::vector<int32_t> fewest_species, most_species;
    bool joint_tests = false;
    // The joint tests, fed with the passes; their statistics come from the
    // exact distribution when it was computed before the passes started.
    FwerAccumulator fwer;
    GlobalAccumulator global;
    std::vector<std::vector<double>> exact, exact_logs;  // per column, when computed
    std::vector<ExactMethod> exact_methods;
    std::vector<ExactBound> exact_bounds;
    // The distribution's rows: the logs and the bounds of each value, their
    // far tails found again where the request asked for it.
    std::vector<std::vector<double>> distribution_logs, distribution_errors;
    std::vector<FarMass> distribution_far;
    bool has_exact = false;                        // for the report and the joint tests
    std::vector<std::vector<double>> curve_exact;  // per size of curve_sizes(), when computed
    std::vector<ExactMethod> curve_methods;
    std::vector<ExactBound> curve_bounds;
    bool has_curve = false;
    std::vector<int64_t> chosen_curve_sizes;  // those of the computed curve; empty: curve_sizes()
    Alternative alternative = Alternative::two_sided;
    const std::vector<std::vector<double>>& report_exact() const { return has_exact ? exact : no_exact; }
    // The closed-form mean and SD of every column, which the joint tests,
    // the global test, the report and the summary all take: on a deep table
    // of many species a term per distinct abundance and per distinct sum of
    // two, for each distinct size, so it is computed once, when first asked,
    // on the threads of the last work started.
    int32_t threads = 1;
    mutable std::mutex expected_mutex;
    mutable std::vector<ExpectedRichness> expected;
    mutable bool has_expected = false;
    const std::vector<ExpectedRichness>* closed_form() const {
        const std::lock_guard<std::mutex> hold(expected_mutex);
        if (!has_expected) {
            expected = expected_for_columns(data, threads);
            has_expected = true;
        }
        return &expected;
    }
};

namespace {

// Runs `body`, turning the failures of the standard library into the
// library's own.
template <typename Body>
auto with_library_errors(Body body) {
    // Only these two kinds are translated; any other exception, an Error thrown inside `body`
    // included, reaches the caller as it was.
    try {
        return body();
    } catch (const std::bad_alloc&) {
        throw Error(ErrorCode::out_of_memory, "not enough memory for this data set");
    } catch (const std::system_error& error) {
        throw Error(ErrorCode::no_threads, std::string("cannot start the worker threads: ") + error.what());
    }
}

// Every core for 0 or less; never more threads than cores, which would
// only add their arrays and stacks.
int32_t thread_count(int32_t threads) {
    // On 8 cores a request for 12 threads gives 8, a request for 3 gives 3, and 0 or -1 gives 8.
    const int32_t cores = available_cores();
    return threads > 0 ? std::min(threads, cores) : cores;
}

void require_method(NullMethod method) {
    if (method != NullMethod::shuffle && method != NullMethod::rejection && method != NullMethod::cells &&
        method != NullMethod::presence && method != NullMethod::scatter)
        throw Error(ErrorCode::invalid_argument, "not a method: " + std::to_string(static_cast<int>(method)));
}

// Callers build `message` before the test is made, so its expression must be valid to evaluate
// even when the condition holds.
void require(bool condition, ErrorCode code, const std::string& message) {
    if (!condition) throw Error(code, message);
}

// Every entry point reaches the state through this one check: a handle that
// was moved from has none, and is refused rather than read through null.
template <typename State>
State& live(const std::unique_ptr<State>& state) {
    // The reference is to a mutable State even when called from a const method, since a const
    // unique_ptr does not make its target const. Methods that only read should bind it to a const
    // reference.
    require(state != nullptr, ErrorCode::wrong_order, "this analysis was moved from");
    return *state;
}

}  // namespace

// A value outside the enumerators falls past the switch to "unknown". With no default label,
// compilers can warn when a new code is not given a name here.
const char* error_code_name(ErrorCode code) noexcept {
    switch (code) {
        case ErrorCode::invalid_argument:
            return "invalid_argument";
        case ErrorCode::invalid_data:
            return "invalid_data";
        case ErrorCode::out_of_memory:
            return "out_of_memory";
        case ErrorCode::no_threads:
            return "no_threads";
        case ErrorCode::wrong_order:
            return "wrong_order";
    }
    return "unknown";
}

NullMethod null_method_named(const std::string& name) {
    for (NullMethod method :
         {NullMethod::shuffle, NullMethod::rejection, NullMethod::cells, NullMethod::presence, NullMethod::scatter})
        if (name == null_method_name(method)) return method;
    throw Error(ErrorCode::invalid_argument,
                "method \"" + name + "\" is not one of shuffle, cells, presence, scatter and rejection");
}

int32_t clock_seed() {
    return seed_from_clock();
}

int32_t random_seed() {
    return seed_from_entropy();
}

// The data is checked before anything is allocated, then moved into the heap-allocated State,
// where its address stays fixed for the sampler to point at.
Analysis::Analysis(CommunityData data) {
    require(community_problem(data).empty(), ErrorCode::invalid_argument, community_problem(data));
    state_ = with_library_errors([&] { return std::make_unique<State>(); });
    state_->data = std::move(data);
}

// Defaulted here rather than in the class, because destroying a unique_ptr to State needs the
// complete type, which is defined above. Moving hands over the pointer alone and leaves the source
// without a state, which live() then refuses.
Analysis::~Analysis() = default;
Analysis::Analysis(Analysis&&) noexcept = default;
Analysis& Analysis::operator=(Analysis&&) noexcept = default;

const CommunityData& Analysis::data() const {
    return live(state_).data;
}

NullMethod Analysis::fastest_method() const {
    return fastest_null_method(data());
}

std::string Analysis::method_problem(NullMethod method) const {
    live(state_);
    require_method(method);
    if (method == NullMethod::cells || method == NullMethod::presence || method == NullMethod::scatter) return "";
    return method == NullMethod::rejection ? sampler_limit_problem(data()) : shuffle_limit_problem(data());
}

PassEstimate Analysis::estimate_passes(NullMethod method, int64_t passes, int32_t threads) const {
    live(state_);
    require_method(method);
    require(passes >= 0, ErrorCode::invalid_argument, "the number of passes is negative");
    PassEstimate estimate;
    // A pass is not split between threads, so 3 passes on 8 cores count as 3 threads. The lower
    // bound of 1 keeps the division below defined when no passes are asked for.
    estimate.threads = method == NullMethod::rejection
                           ? 1
                           : static_cast<int32_t>(std::clamp<int64_t>(passes, 1, thread_count(threads)));
    const std::optional<double> seconds = null_pass_seconds(data(), method);
    // At 0.002 seconds a pass, 1000 passes on 4 threads come to 0.5 seconds. For a method without
    // a cost model the field keeps its default.
    if (seconds) estimate.seconds = *seconds * static_cast<double>(passes) / estimate.threads;
    return estimate;
}

void Analysis::set_alternative(Alternative alternative) {
    State& state = live(state_);
    require(alternative == Alternative::two_sided || alternative == Alternative::less ||
                alternative == Alternative::greater,
            ErrorCode::invalid_argument, "not an alternative: " + std::to_string(static_cast<int>(alternative)));
    require(!state.joint_tests || alternative == state.alternative, ErrorCode::wrong_order,
            "the alternative must be set before the passes are started");
    state.alternative = alternative;
}

Alternative Analysis::alternative() const {
    return live(state_).alternative;
}

namespace {

template <typename State>
int64_t passes_before(const State& state) {
    return state.histograms.empty() ? 0 : static_cast<int64_t>(state.histograms[0].total);
}

template <typename State>
void tally_rows(State& state, const int32_t* rows, int64_t passes) {
    const auto columns = static_cast<size_t>(state.data.n_columns());
    const size_t values = static_cast<size_t>(passes) * columns;
    for (size_t i = 0; i < values; ++i) add_value(state.histograms[i % columns], rows[i]);
    if (state.joint_tests) {
        add_fwer_passes(state.fwer, rows, passes);
        add_global_passes(state.global, rows, passes, state.data.n_columns());
    }
}

template <typename State>
void start_tallies(State& state, bool tally) {
    state.histograms.assign(tally ? static_cast<size_t>(state.data.n_columns()) : 0, {});
    // The joint tests weigh the passes against what was observed, which
    // a data file does not hold.
    state.joint_tests = tally && !state.data.observed_richness.empty();
    if (state.joint_tests) {
        state.fwer = start_fwer_for_columns(state.data, state.report_exact(), state.alternative, state.closed_form());
        state.global = start_global_test(state.data, state.report_exact(), state.closed_form());
    }
}

}  // namespace

void Analysis::start_passes(NullMethod method, int32_t seed, int32_t threads, bool tally, int64_t first_pass) {
    State& state = live(state_);
    const std::string problem = method_problem(method);
    require(problem.empty(), ErrorCode::invalid_argument, problem);
    require(first_pass >= 0, ErrorCode::invalid_argument, "the first pass is negative");
    require(first_pass == 0 || method != NullMethod::rejection, ErrorCode::invalid_argument,
            "the rejection method draws one stream through the passes in turn, so its passes cannot start at pass " +
                std::to_string(first_pass) + "; split a run by the shuffle, cells or presence method");
    state.sampler_ready = false;
    with_library_errors([&] {
        state.threads = thread_count(threads);
        prepare_null_sampler(state.sampler, state.data, method, seed, state.threads);
        state.sampler.passes_done = first_pass;
        start_tallies(state, tally);
        return 0;
    });
    state.sampler_ready = true;
}

namespace {

// A column of n individuals holds at least the fewest species whose
// abundances reach n, the most abundant first, and at most n or every
// species: any richness between is some placement's.
template <typename State>
void find_richness_ranges(State& state) {
    const std::vector<int64_t> sizes = column_sizes(state.data);
    state.fewest_species = fewest_species_holding(state.data, sizes);
    state.most_species.clear();
    for (const int64_t size : sizes)
        state.most_species.push_back(static_cast<int32_t>(std::min<int64_t>(size, state.data.n_species())));
}

// "" when the groups' values of `row` keep to their samples' in that pass,
// else what breaks it.
template <typename State>
std::string group_row_problem(const State& state, const int32_t* row, int64_t pass) {
    const std::vector<GroupRange> ranges = group_ranges(state.data, row);
    const size_t n_samples = state.data.sample_sizes.size();
    for (size_t g = 0; g < ranges.size(); ++g) {
        const GroupRange& range = ranges[g];
        const int32_t value = row[n_samples + g];
        if (range.richest < 0 || (value >= row[range.richest] && value <= range.sum)) continue;
        const std::vector<std::string> names = column_names(state.data);
        return "the rows given, pass " + std::to_string(pass) + ", column \"" + names[n_samples + g] + "\": richness " +
               std::to_string(value) + " is not possible beside its sites' in that pass (from " +
               std::to_string(row[range.richest]) + ", site \"" + names[static_cast<size_t>(range.richest)] +
               "\"'s, to " + std::to_string(range.sum) + ", the sum of its sites')";
    }
    return "";
}

// The first value of the rows that its column cannot hold, or "".
template <typename State>
std::string rows_problem(const State& state, const int32_t* rows, int64_t passes) {
    const auto columns = static_cast<size_t>(state.data.n_columns());
    for (int64_t p = 0; p < passes; ++p) {
        const int32_t* row = rows + static_cast<size_t>(p) * columns;
        for (size_t c = 0; c < columns; ++c) {
            const int32_t value = row[c];
            if (value >= state.fewest_species[c] && value <= state.most_species[c]) continue;
            return "the rows given, pass " + std::to_string(passes_before(state) + p) + ", column \"" +
                   column_names(state.data)[c] + "\": richness " + std::to_string(value) +
                   " is not possible there (from " + std::to_string(state.fewest_species[c]) + " to " +
                   std::to_string(state.most_species[c]) + " species in " +
                   std::to_string(column_sizes(state.data)[c]) + " individuals)";
        }
        if (std::string problem = group_row_problem(state, row, passes_before(state) + p); !problem.empty())
            return problem;
    }
    return "";
}

}  // namespace

void Analysis::start_counting() {
    State& state = live(state_);
    state.sampler_ready = false;
    with_library_errors([&] {
        start_tallies(state, true);
        if (state.fewest_species.empty()) find_richness_ranges(state);
        return 0;
    });
}

void Analysis::count_passes(const int32_t* rows, int64_t passes) {
    State& state = live(state_);
    require(!state.histograms.empty() && !state.fewest_species.empty(), ErrorCode::wrong_order,
            "start_counting() must come before the rows are counted");
    require(passes >= 0, ErrorCode::invalid_argument, "the number of passes is negative");
    if (passes == 0) return;
    require(rows != nullptr, ErrorCode::invalid_argument, "no rows were given");
    const std::string problem = rows_problem(state, rows, passes);
    require(problem.empty(), ErrorCode::invalid_argument, problem);
    with_library_errors([&] {
        tally_rows(state, rows, passes);
        return 0;
    });
}

bool Analysis::draw_passes(int64_t passes, std::vector<int32_t>* rows, const std::atomic<bool>* cancel) {
    State& state = live(state_);
    require(state.sampler_ready, ErrorCode::wrong_order, "no passes were started on this data set");
    require(passes >= 0, ErrorCode::invalid_argument, "the number of passes is negative");
    const auto columns = static_cast<size_t>(state.data.n_columns());
    require(static_cast<uint64_t>(passes) <= SIZE_MAX / sizeof(int32_t) / columns, ErrorCode::out_of_memory,
            "the rows of " + std::to_string(passes) + " passes do not fit in memory");
    std::vector<int32_t> own_rows;
    std::vector<int32_t>& drawn = rows != nullptr ? *rows : own_rows;
    with_library_errors([&] {
        drawn.resize(static_cast<size_t>(passes) * columns);
        return 0;
    });
    const bool finished =
        with_library_errors([&] { return draw_null_passes(state.sampler, passes, drawn.data(), cancel); });
    if (!finished) {
        // The sampler's stream is mid-way: it cannot go on, and what was
        // counted stays whole passes only.
        state.sampler_ready = false;
        drawn.clear();
        return false;
    }
    if (!state.histograms.empty()) {
        with_library_errors([&] {
            tally_rows(state, drawn.data(), passes);
            return 0;
        });
    }
    return true;
}

int64_t Analysis::passes_counted() const {
    const State& state = live(state_);
    // Every counted pass adds one value to each column's histogram, so the total of the first
    // column is the number of passes. Passes drawn without a tally are not included.
    return state.histograms.empty() ? 0 : static_cast<int64_t>(state.histograms[0].total);
}

int64_t Analysis::sampler_bytes(NullMethod method, int32_t threads) const {
    live(state_);
    require_method(method);
    // Uses the same thread count as start_passes, so that the figure describes the arrays that
    // would really be set up.
    return null_sampler_bytes(data(), method, thread_count(threads));
}

namespace {

// The columns and the curve are computed apart, each over its own sizes
// alone: how the computation shares work among the sizes it is given moves
// the last bits, so a report must not depend on whether a curve was asked.
ExactEstimate sequential(const ExactEstimate& first, const ExactEstimate& second) {
    ExactEstimate both;
    both.bytes = std::max(first.bytes, second.bytes);
    both.seconds = first.seconds + second.seconds;
    both.beyond_stages = first.beyond_stages + second.beyond_stages;
    both.distributions = first.distributions + second.distributions;
    both.missing_sides = first.missing_sides + second.missing_sides;
    return both;
}

// The curve's sizes: those asked, sorted and each once, or curve_sizes().
// Each must lie from 1 to the total (plan_run says so in the face's words).
std::vector<int64_t> chosen_sizes(const CommunityData& data, const std::vector<int64_t>& asked) {
    if (asked.empty()) return curve_sizes(data);
    for (int64_t size : asked)
        require(size >= 1 && size <= data.species_total, ErrorCode::invalid_argument,
                "curve size " + std::to_string(size) + " is not from 1 to the " + std::to_string(data.species_total) +
                    " individuals of the table");
    std::vector<int64_t> sizes = asked;
    std::sort(sizes.begin(), sizes.end());
    sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
    return sizes;
}

// The sizes whose band came from an approximation say so, with the bound on
// the error of the distribution's body, where the quantiles of the band lie.
void mark_approximate(std::vector<CurvePoint>& points, const std::vector<ExactMethod>& methods,
                      const std::vector<ExactBound>& bounds) {
    // Stops at the shortest of the three lists; points beyond it keep the values they came with.
    for (size_t i = 0; i < points.size() && i < methods.size() && i < bounds.size(); ++i) {
        points[i].error_bound = bounds[i].body;
        // Written as a negated comparison so that a bound that is not a number counts as
        // approximate. A size computed by the exact method is marked as well when its bound
        // exceeds the limit.
        points[i].approximate = methods[i] != ExactMethod::exact || !(bounds[i].body <= EXACT_ERROR_LIMIT);
    }
}

}  // namespace

ExactEstimate Analysis::estimate_exact(int32_t threads, const ExactRequest& request) const {
    return with_library_errors([&] {
        ExactEstimate estimate;
        for (bool curve : {false, true}) {
            if (!(curve ? request.curve : request.columns)) continue;
            const std::vector<int64_t> sizes = curve ? chosen_sizes(data(), request.curve_sizes) : column_sizes(data());
            ExactEstimate part = nullrich::estimate_exact(data().species_abundances, sizes, thread_count(threads));
            part.distributions = std::ssize(sizes);
            estimate = sequential(estimate, part);
        }
        return estimate;
    });
}

bool Analysis::compute_exact(int32_t threads, const std::atomic<bool>* cancel, const ExactRequest& request) {
    const CommunityData& community = data();
    // The joint tests took their statistics when the passes started: an
    // exact distribution for the report that came later would not be theirs.
    require(!(request.columns && request.in_report && state_->joint_tests), ErrorCode::wrong_order,
            "the exact distribution for the report must be computed before the passes are started");
    std::vector<std::vector<double>> exact, logs, curve_exact;
    std::vector<ExactMethod> methods, curve_methods;
    std::vector<ExactBound> bounds, curve_bounds;
    std::vector<std::vector<double>> distribution_logs, distribution_errors;
    std::vector<FarMass> distribution_far;
    const bool finished = with_library_errors([&] {
        const std::vector<int64_t> sizes = column_sizes(community);
        const std::vector<int32_t>* observed =
            community.observed_richness.size() == sizes.size() ? &community.observed_richness : nullptr;
        if (request.columns &&
            !exact_richness_distributions(community.species_abundances, sizes, thread_count(threads), cancel, exact,
                                          &methods, &logs, SIZE_MAX, &bounds, observed, request.progress))
            return false;
        if (request.columns && request.distribution) {
            distribution_logs = logs;
            for (const ExactBound& bound : bounds) distribution_errors.push_back(bound.values);
            if (!certify_far_tails(community.species_abundances, sizes, thread_count(threads), cancel, exact,
                                   distribution_logs, distribution_errors, distribution_far))
                return false;
        }
        return !request.curve ||
               exact_richness_distributions(community.species_abundances, chosen_sizes(community, request.curve_sizes),
                                            thread_count(threads), cancel, curve_exact, &curve_methods, nullptr, 0,
                                            &curve_bounds, nullptr, request.progress);
    });
    if (!finished) return false;
    State& state = live(state_);
    state.threads = thread_count(threads);
    if (request.curve) {
        state.curve_exact = std::move(curve_exact);
        state.curve_methods = std::move(curve_methods);
        state.curve_bounds = std::move(curve_bounds);
        state.chosen_curve_sizes = chosen_sizes(community, request.curve_sizes);
        state.has_curve = true;
    }
    if (request.columns) {
        state.exact = std::move(exact);
        state.exact_logs = std::move(logs);
        state.exact_methods = std::move(methods);
        state.exact_bounds = std::move(bounds);
        state.distribution_logs = std::move(distribution_logs);
        state.distribution_errors = std::move(distribution_errors);
        state.distribution_far = std::move(distribution_far);
        state.has_exact = request.in_report;
    }
    return true;
}

bool Analysis::has_exact() const {
    return live(state_).has_exact;
}

std::vector<ReportRow> Analysis::report() const {
    require(!data().observed_richness.empty(), ErrorCode::invalid_argument,
            "a report needs the observed richness, which a data file does not hold; read a community table");
    const State& state = live(state_);
    require(passes_counted() > 0 || state.has_exact, ErrorCode::wrong_order,
            "nothing to report: no passes were counted and the exact distribution was not computed");
    return with_library_errors([&] {
        std::vector<ReportRow> rows =
            build_report(state.data, passes_counted() > 0 ? state.histograms : std::vector<RichnessHistogram>{},
                         state.report_exact(), {}, state.exact_methods, state.has_exact ? state.exact_logs : no_exact,
                         state.exact_bounds, state.alternative, state.closed_form());
        if (passes_counted() > 0) {
            // p_fwer never falls below the p-value it adjusts.
            std::vector<double> raw;
            for (const ReportRow& row : rows) raw.push_back(raw_p(row, state.alternative));
            const std::vector<double> p_fwer = fwer_adjusted(state.fwer, raw);
            for (size_t c = 0; c < rows.size(); ++c) rows[c].p_fwer = p_fwer[c];
        }
        return rows;
    });
}

std::vector<DistributionRow> Analysis::distribution() const {
    require(!live(state_).exact.empty(), ErrorCode::wrong_order, "the exact distribution was not computed");
    return with_library_errors([&] {
        const State& state = *state_;
        if (!state.distribution_logs.empty())
            return distribution_rows(state.data, state.exact, state.distribution_logs, state.distribution_errors,
                                     state.distribution_far);
        std::vector<std::vector<double>> errors;
        for (const ExactBound& bound : state.exact_bounds) errors.push_back(bound.values);
        return distribution_rows(state.data, state.exact, state.exact_logs, errors);
    });
}

std::vector<GlobalRow> Analysis::global_test() const {
    require(passes_counted() > 0, ErrorCode::wrong_order, "no passes were counted on this data set");
    require(!data().observed_richness.empty(), ErrorCode::invalid_argument,
            "the global test needs the observed richness, which a data file does not hold; read a community table");
    return with_library_errors(
        [&] { return global_test_rows(state_->global, state_->data, state_->report_exact(), state_->closed_form()); });
}

std::string Analysis::summary_csv() const {
    require(passes_counted() > 0, ErrorCode::wrong_order, "no passes were counted on this data set");
    return with_library_errors(
        [&] { return nullrich::summary_csv(state_->data, state_->histograms, state_->closed_form()); });
}

bool Analysis::curve(int32_t threads, const std::atomic<bool>* cancel, std::vector<CurvePoint>& points) const {
    const CommunityData& community = data();
    return with_library_errors([&] {
        if (state_->has_curve) {
            const std::vector<int64_t>& sizes = state_->chosen_curve_sizes;
            points = richness_curve(community.species_abundances, sizes, state_->curve_exact);
            mark_approximate(points, state_->curve_methods, state_->curve_bounds);
            return true;
        }
        const std::vector<int64_t> sizes = curve_sizes(community);
        std::vector<std::vector<double>> exact;
        std::vector<ExactMethod> methods;
        std::vector<ExactBound> bounds;
        if (!exact_richness_distributions(community.species_abundances, sizes, thread_count(threads), cancel, exact,
                                          &methods, nullptr, 0, &bounds))
            return false;
        points = richness_curve(community.species_abundances, sizes, exact);
        mark_approximate(points, methods, bounds);
        return true;
    });
}

}  // namespace nullrich
