// clang-format off
#include "unfused_arithmetic.h"  // first: before any code, that of the headers too
#include "nullrich/analysis.h"
// clang-format on

#include <algorithm>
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

const std::vector<std::vector<double>> no_exact;

}  // namespace

struct Analysis::State {
    CommunityData data;
    // The sampler points into `data`: a State never moves, only its handle.
    NullSampler sampler;
    bool sampler_ready = false;
    std::vector<RichnessHistogram> histograms;  // empty unless the passes are counted
    bool joint_tests = false;
    // The joint tests, fed with the passes; their statistics come from the
    // exact distribution when it was computed before the passes started.
    FwerAccumulator fwer;
    GlobalAccumulator global;
    std::vector<std::vector<double>> exact, exact_logs;  // per column, when computed
    std::vector<ExactMethod> exact_methods;
    bool has_exact = false;                        // for the report and the joint tests
    std::vector<std::vector<double>> curve_exact;  // per size of curve_sizes(), when computed
    bool has_curve = false;
    const std::vector<std::vector<double>>& report_exact() const { return has_exact ? exact : no_exact; }
};

namespace {

// Runs `body`, turning the failures of the standard library into the
// library's own.
template <typename Body>
auto with_library_errors(Body body) {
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
    const int32_t cores = available_cores();
    return threads > 0 ? std::min(threads, cores) : cores;
}

void require_method(NullMethod method) {
    if (method != NullMethod::shuffle && method != NullMethod::rejection && method != NullMethod::cells)
        throw Error(ErrorCode::invalid_argument, "not a method: " + std::to_string(static_cast<int>(method)));
}

void require(bool condition, ErrorCode code, const std::string& message) {
    if (!condition) throw Error(code, message);
}

}  // namespace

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
    for (NullMethod method : {NullMethod::shuffle, NullMethod::rejection, NullMethod::cells})
        if (name == null_method_name(method)) return method;
    throw Error(ErrorCode::invalid_argument, "method \"" + name + "\" is not one of shuffle, cells and rejection");
}

int32_t clock_seed() {
    return seed_from_clock();
}

Analysis::Analysis(CommunityData data) {
    require(community_problem(data).empty(), ErrorCode::invalid_argument, community_problem(data));
    state_ = with_library_errors([&] { return std::make_unique<State>(); });
    state_->data = std::move(data);
}

Analysis::~Analysis() = default;
Analysis::Analysis(Analysis&&) noexcept = default;
Analysis& Analysis::operator=(Analysis&&) noexcept = default;

const CommunityData& Analysis::data() const {
    require(state_ != nullptr, ErrorCode::wrong_order, "this analysis was moved from");
    return state_->data;
}

NullMethod Analysis::fastest_method() const {
    return fastest_null_method(data());
}

std::string Analysis::method_problem(NullMethod method) const {
    require_method(method);
    return method == NullMethod::rejection ? sampler_limit_problem(data()) : "";
}

PassEstimate Analysis::estimate_passes(NullMethod method, int64_t passes, int32_t threads) const {
    require_method(method);
    require(passes >= 0, ErrorCode::invalid_argument, "the number of passes is negative");
    PassEstimate estimate;
    estimate.threads = method == NullMethod::rejection
                           ? 1
                           : static_cast<int32_t>(std::clamp<int64_t>(passes, 1, thread_count(threads)));
    const std::optional<double> seconds = null_pass_seconds(data(), method);
    if (seconds) estimate.seconds = *seconds * static_cast<double>(passes) / estimate.threads;
    return estimate;
}

void Analysis::start_passes(NullMethod method, int32_t seed, int32_t threads, bool tally) {
    const std::string problem = method_problem(method);
    require(problem.empty(), ErrorCode::invalid_argument, problem);
    State& state = *state_;
    state.sampler_ready = false;
    with_library_errors([&] {
        prepare_null_sampler(state.sampler, state.data, method, seed, thread_count(threads));
        state.histograms.assign(tally ? static_cast<size_t>(state.data.n_columns()) : 0, {});
        // The joint tests weigh the passes against what was observed, which
        // a data file does not hold.
        state.joint_tests = tally && !state.data.observed_richness.empty();
        if (state.joint_tests) {
            state.fwer = start_fwer_for_columns(state.data, state.report_exact());
            state.global = start_global_test(state.data, state.report_exact());
        }
        return 0;
    });
    state.sampler_ready = true;
}

bool Analysis::draw_passes(int64_t passes, std::vector<int32_t>* rows, const std::atomic<bool>* cancel) {
    require(state_ != nullptr && state_->sampler_ready, ErrorCode::wrong_order,
            "no passes were started on this data set");
    require(passes >= 0, ErrorCode::invalid_argument, "the number of passes is negative");
    State& state = *state_;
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
            for (size_t i = 0; i < drawn.size(); ++i) add_value(state.histograms[i % columns], drawn[i]);
            if (state.joint_tests) {
                add_fwer_passes(state.fwer, drawn.data(), passes);
                add_global_passes(state.global, drawn.data(), passes, state.data.n_columns());
            }
            return 0;
        });
    }
    return true;
}

int64_t Analysis::passes_counted() const {
    return state_ == nullptr || state_->histograms.empty() ? 0 : static_cast<int64_t>(state_->histograms[0].total);
}

int64_t Analysis::sampler_bytes(NullMethod method, int32_t threads) const {
    require_method(method);
    return null_sampler_bytes(data(), method, thread_count(threads));
}

namespace {

// The sizes that an exact request covers: the columns', then the curve's.
std::vector<int64_t> requested_sizes(const CommunityData& data, const ExactRequest& request, size_t& n_columns) {
    std::vector<int64_t> sizes = request.columns ? column_sizes(data) : std::vector<int64_t>{};
    n_columns = sizes.size();
    if (request.curve) {
        const std::vector<int64_t> curve_at = curve_sizes(data);
        sizes.insert(sizes.end(), curve_at.begin(), curve_at.end());
    }
    return sizes;
}

}  // namespace

ExactEstimate Analysis::estimate_exact(int32_t threads, const ExactRequest& request) const {
    return with_library_errors([&] {
        size_t n_columns = 0;
        const std::vector<int64_t> sizes = requested_sizes(data(), request, n_columns);
        ExactEstimate estimate = nullrich::estimate_exact(data().species_abundances, sizes, thread_count(threads));
        estimate.distributions = std::ssize(sizes);
        return estimate;
    });
}

bool Analysis::compute_exact(int32_t threads, const std::atomic<bool>* cancel, const ExactRequest& request) {
    const CommunityData& community = data();
    std::vector<std::vector<double>> exact, logs;
    std::vector<ExactMethod> methods;
    size_t n_columns = 0;
    const bool finished = with_library_errors([&] {
        const std::vector<int64_t> sizes = requested_sizes(community, request, n_columns);
        return exact_richness_distributions(community.species_abundances, sizes, thread_count(threads), cancel, exact,
                                            &methods, &logs, n_columns);
    });
    if (!finished) return false;
    State& state = *state_;
    if (request.curve) {
        state.curve_exact.assign(std::make_move_iterator(exact.begin() + static_cast<std::ptrdiff_t>(n_columns)),
                                 std::make_move_iterator(exact.end()));
        state.has_curve = true;
    }
    if (request.columns) {
        exact.resize(n_columns);
        logs.resize(n_columns);
        methods.resize(n_columns);
        state.exact = std::move(exact);
        state.exact_logs = std::move(logs);
        state.exact_methods = std::move(methods);
        state.has_exact = request.in_report;
    }
    return true;
}

bool Analysis::has_exact() const {
    return state_ != nullptr && state_->has_exact;
}

std::vector<ReportRow> Analysis::report() const {
    require(!data().observed_richness.empty(), ErrorCode::invalid_argument,
            "a report needs the observed richness, which a data file does not hold; read a community table");
    const State& state = *state_;  // data() has refused a handle that was moved from
    require(passes_counted() > 0 || state.has_exact, ErrorCode::wrong_order,
            "nothing to report: no passes were counted and the exact distribution was not computed");
    return with_library_errors([&] {
        const std::vector<double> p_fwer = passes_counted() > 0 ? fwer_adjusted(state.fwer) : std::vector<double>{};
        return build_report(state.data, passes_counted() > 0 ? state.histograms : std::vector<RichnessHistogram>{},
                            state.report_exact(), p_fwer, state.exact_methods,
                            state.has_exact ? state.exact_logs : no_exact);
    });
}

std::vector<DistributionRow> Analysis::distribution() const {
    require(state_ != nullptr && !state_->exact.empty(), ErrorCode::wrong_order,
            "the exact distribution was not computed");
    return with_library_errors([&] { return distribution_rows(state_->data, state_->exact, state_->exact_logs); });
}

std::vector<GlobalRow> Analysis::global_test() const {
    require(passes_counted() > 0, ErrorCode::wrong_order, "no passes were counted on this data set");
    require(!data().observed_richness.empty(), ErrorCode::invalid_argument,
            "the global test needs the observed richness, which a data file does not hold; read a community table");
    return with_library_errors([&] { return global_test_rows(state_->global, state_->data, state_->report_exact()); });
}

std::string Analysis::summary_csv() const {
    require(passes_counted() > 0, ErrorCode::wrong_order, "no passes were counted on this data set");
    return with_library_errors([&] { return nullrich::summary_csv(state_->data, state_->histograms); });
}

bool Analysis::curve(int32_t threads, const std::atomic<bool>* cancel, std::vector<CurvePoint>& points) const {
    const CommunityData& community = data();
    return with_library_errors([&] {
        const std::vector<int64_t> sizes = curve_sizes(community);
        if (state_->has_curve) {
            points = richness_curve(community.species_abundances, sizes, state_->curve_exact);
            return true;
        }
        std::vector<std::vector<double>> exact;
        if (!exact_richness_distributions(community.species_abundances, sizes, thread_count(threads), cancel, exact))
            return false;
        points = richness_curve(community.species_abundances, sizes, exact);
        return true;
    });
}

}  // namespace nullrich
