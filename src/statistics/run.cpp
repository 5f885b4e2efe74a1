// clang-format off
#include "unfused_arithmetic.h"  // first: before any code, that of the headers too
#include "nullrich/run.h"
// clang-format on

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <utility>

#include "exact_distribution.h"
#include "exact_missing.h"
#include "nullrich/error.h"
#include "nullrich/threads.h"

namespace nullrich {

namespace {

// The most passes drawn in one call: the rows of a block are what a run of
// passes holds beside its sampler.
constexpr int64_t PASSES_PER_BLOCK = 2048;
// Bytes a block's row takes per column: the value, and its text in a file.
constexpr int64_t BLOCK_BYTES_PER_VALUE = 4 + 12;
// What the exact distribution holds beside the estimate of its own work:
// the outputs' text, and each thread's stack.
constexpr double EXACT_TEXT_BYTES = 16e6;
constexpr double THREAD_STACK_BYTES = 8.4e6;
// A block of passes lasts about this long, so that progress moves on deep
// tables too; its rows are the same however the passes are split.
constexpr double SECONDS_PER_BLOCK = 0.25;

// The words each face uses for the options that a refusal names.
struct Spelling {
    const char* passes_zero;   // "--passes 0"
    const char* passes_more;   // "--passes 1 or more"
    const char* passes_name;   // "--passes"
    const char* threads_name;  // "--threads"
    const char* exact;         // "--exact"
    const char* summary;       // "--summary"
    const char* global;        // "--global"
    const char* report;        // "--report"
    const char* figure;        // "--plot"
    const char* cells;         // "-m cells"
    const char* one_thread;    // "-j 1"
    const char* without_exact;
    const char* alternative;  // "--alternative"
    const char* curve_sizes;  // "--curve-sizes"
    const char* curve;        // "--curve or --plot-curve"
};

const Spelling CLI_WORDS = {"--passes 0",
                            "--passes 1 or more",
                            "--passes",
                            "--threads",
                            "--exact",
                            "--summary",
                            "--global",
                            "--report",
                            "--plot",
                            "-m cells",
                            "-j 1",
                            "without --exact and --distribution",
                            "--alternative",
                            "--curve-sizes",
                            "--curve or --plot-curve"};
const Spelling R_WORDS = {"passes = 0",      "passes = 1 or more",
                          "passes",          "threads",
                          "exact = TRUE",    "the summary",
                          "the global test", "the report",
                          "the figure",      "method = \"cells\"",
                          "threads = 1",     "without the exact distribution",
                          "alternative",     "sizes",
                          "the curve"};
const Spelling PYTHON_WORDS = {"passes=0",        "passes=1 or more",
                               "passes",          "threads",
                               "exact=True",      "the summary",
                               "the global test", "the report",
                               "the figure",      "method=\"cells\"",
                               "threads=1",       "without the exact distribution",
                               "alternative",     "sizes",
                               "the curve"};

const Spelling& words(Face face) {
    return face == Face::r ? R_WORDS : face == Face::python ? PYTHON_WORDS : CLI_WORDS;
}

std::string range_problem(const char* name, int64_t value, int64_t low, const char* range) {
    return std::string(name) + ": expected a whole number from " + std::to_string(low) + " to " + range + ", got " +
           std::to_string(value);
}

bool uses_passes(const RunOptions& options) {
    return options.report || options.figure || options.global || options.summary || options.keep_rows ||
           static_cast<bool>(options.rows_sink);
}

// Passes = 0 serves the exact distribution alone: what needs passes is
// refused, and the answers that cannot do without them first, so that
// following one refusal never meets another.
std::string passes_problem(const RunOptions& options, const Spelling& spelling) {
    if (!options.passes || *options.passes > 0) return "";
    const std::string zero = spelling.passes_zero;
    if (options.summary) return std::string(spelling.summary) + " summarizes passes: give " + spelling.passes_more;
    if (options.global) return std::string(spelling.global) + " tests against the passes: give " + spelling.passes_more;
    if (!options.exact && !options.distribution && !options.curve && !options.keep_rows)
        return zero + " draws nothing: give " + spelling.exact + " for the exact null distribution alone";
    if (!options.exact && (options.report || options.figure))
        return std::string(options.report ? spelling.report : spelling.figure) + " with " + zero +
               " needs the exact null distribution: give " + spelling.exact + ", or " + spelling.passes_more;
    return "";
}

// Passes given that nothing asked for reads: drawn as asked, but said.
std::string unused_passes_warning(const RunOptions& options) {
    if (!options.passes || *options.passes == 0 || uses_passes(options)) return "";
    return "no output asked for uses the " + std::to_string(*options.passes) +
           " passes (the curve and the exact distribution need none): they are drawn all the same; leave out " +
           words(options.face).passes_name + " to draw none";
}

// The curve's sizes, before the data are known: at least 1 each, and only
// for a curve.
std::string curve_sizes_problem(const RunOptions& options, const Spelling& spelling) {
    if (options.curve_sizes.empty()) return "";
    if (!options.curve) return std::string(spelling.curve_sizes) + " are the curve's: ask for " + spelling.curve;
    for (int64_t size : options.curve_sizes)
        if (size < 1)
            return std::string(spelling.curve_sizes) +
                   ": expected whole numbers from 1 to the table's total number of individuals, got " +
                   std::to_string(size);
    return "";
}

// On the data: no size beyond its individuals.
std::string curve_total_problem(const Analysis& analysis, const RunOptions& options) {
    const int64_t total = analysis.data().species_total;
    for (int64_t size : options.curve_sizes)
        if (size > total)
            return std::string(words(options.face).curve_sizes) + ": " + std::to_string(size) + " is more than the " +
                   std::to_string(total) + " individuals of the table";
    return "";
}

// A run's share of passes, or rows drawn elsewhere: each on its own.
std::string split_problem(const RunOptions& options) {
    if (options.first_pass < 0 || options.first_pass > MOST_PASSES)
        return range_problem("the first pass", options.first_pass, 0, "2^40");
    if (options.first_pass > 0 && options.method == NullMethod::rejection)
        return "the rejection method draws one stream through the passes in turn, so its passes cannot start at "
               "pass " +
               std::to_string(options.first_pass) + "; split a run by the shuffle, cells or presence method";
    if (!options.given_rows) return "";
    if (options.first_pass > 0) return "rows given are counted from pass 0: give no first pass with them";
    if (!options.passes) return "rows given need the number of passes they hold";
    return "";
}

// On the data: rows given hold whole rows of its columns, as many as said.
std::string given_rows_problem(const Analysis& analysis, const RunOptions& options) {
    if (!options.given_rows) return "";
    const auto columns = static_cast<int64_t>(analysis.data().n_columns());
    const auto values = static_cast<int64_t>(options.given_rows->size());
    const int64_t passes = *options.passes;
    if (passes <= values / columns && values == passes * columns) return "";
    return "the rows given hold " + std::to_string(values) + " values, not " + std::to_string(passes) +
           " passes of the " + std::to_string(columns) + " columns (the sites, then the groups)";
}

std::string megabytes(int64_t bytes) {
    return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MB";
}

// Rows held at once while passes are drawn: a block, or all of them when
// kept (with the face's copy of them).
int64_t pass_block(int64_t passes) {
    return std::min(passes, PASSES_PER_BLOCK);
}

int64_t rows_bytes(const Analysis& analysis, const RunOptions& options) {
    const auto columns = static_cast<double>(analysis.data().n_columns());
    const int64_t passes = passes_drawn(options);
    double bytes = static_cast<double>(pass_block(passes)) * columns * BLOCK_BYTES_PER_VALUE;
    if (options.keep_rows) bytes += 2.0 * static_cast<double>(passes) * columns * sizeof(int32_t);
    return static_cast<int64_t>(std::min(bytes, 9e18));
}

int64_t pass_bytes(const Analysis& analysis, const RunOptions& options, NullMethod method, int32_t threads) {
    return analysis.sampler_bytes(method, threads) + rows_bytes(analysis, options);
}

// The method and threads of the passes: the options', or the faster method
// for the data and every core; without a thread count, threads are dropped
// until the passes fit; without a method, the cells method is taken when
// even one shuffle thread cannot fit. Sets plan.problem when they cannot fit.
void plan_passes(const Analysis& analysis, const RunOptions& options, RunPlan& plan) {
    const Spelling& spelling = words(options.face);
    plan.method = options.method ? *options.method : analysis.fastest_method();
    const int64_t passes = passes_drawn(options);
    if (passes == 0) return;
    if (plan.method != NullMethod::cells && plan.method != NullMethod::presence && plan.method != NullMethod::scatter)
        if (std::string problem = analysis.method_problem(plan.method); !problem.empty()) {
            const bool shuffle_fits = analysis.method_problem(NullMethod::shuffle).empty();
            plan.problem = problem + (shuffle_fits ? "; the shuffle method has no such limit"
                                                   : "; the cells method has no such limit");
            plan.problem_code = ErrorCode::invalid_argument;
            return;
        }
    if (options.given_rows) {
        // Nothing is drawn: the rows are counted a block at a time.
        plan.pass_threads = 1;
        plan.pass_bytes = static_cast<int64_t>(pass_block(passes)) * analysis.data().n_columns() * 4;
        plan.passes.seconds = 0;
        return;
    }
    plan.pass_threads = plan.method == NullMethod::rejection ? 1 : useful_threads(passes, options.threads);
    const int64_t budget = plan.budget.bytes;
    const auto bytes = [&](NullMethod method, int32_t threads) {
        return pass_bytes(analysis, options, method, threads);
    };
    if (options.threads == 0)
        while (plan.pass_threads > 1 && bytes(plan.method, plan.pass_threads) > budget) --plan.pass_threads;
    if (!options.method && plan.method == NullMethod::shuffle && bytes(plan.method, 1) > budget)
        plan.method = NullMethod::cells;
    plan.pass_bytes = bytes(plan.method, plan.pass_threads);
    plan.passes = analysis.estimate_passes(plan.method, passes, plan.pass_threads);
    if (plan.pass_bytes <= budget) return;
    plan.problem = "the passes need about " + megabytes(plan.pass_bytes) + " (" + null_method_name(plan.method) +
                   " method, " + std::to_string(plan.pass_threads) + (plan.pass_threads == 1 ? " thread" : " threads") +
                   ") but about " + megabytes(budget) + " are free under this process's memory limits";
    if (plan.method != NullMethod::cells && plan.method != NullMethod::presence && plan.method != NullMethod::scatter &&
        bytes(NullMethod::cells, plan.pass_threads) <= budget)
        plan.problem += std::string("; ") + spelling.cells + " needs about " +
                        megabytes(bytes(NullMethod::cells, plan.pass_threads));
    if (plan.pass_threads > 1 && bytes(plan.method, 1) <= budget)
        plan.problem += std::string("; ") + spelling.one_thread + " needs about " + megabytes(bytes(plan.method, 1));
    plan.problem_code = ErrorCode::out_of_memory;
}

// What the distribution's rows take as the faces hold them: the rows, their
// CSV text (which may grow to twice its length), a binding's copy of them,
// and the probabilities, logs and bounds the analysis keeps for them. Each column has at most
// min(size, species) + 1 richness values.
double distribution_bytes(const CommunityData& data) {
    const std::vector<int64_t> sizes = column_sizes(data);
    const std::vector<std::string> names = column_names(data);
    double bytes = 0;
    for (size_t c = 0; c < sizes.size(); ++c) {
        const double values = static_cast<double>(std::min<int64_t>(sizes[c], data.n_species()) + 1);
        const auto name = static_cast<double>(names[c].size());
        bytes += values * (sizeof(DistributionRow) + name + 2 * (name + 9 * 25) + 128 + 4 * sizeof(double));
    }
    return bytes;
}

// An exact distribution expected to take longer says so when it is refused.
constexpr double LONG_EXACT_SECONDS = 60;

// The exact distribution, when the options want it, and whether it fits.
void plan_exact(const Analysis& analysis, const RunOptions& options, RunPlan& plan) {
    plan.exact_request.columns = options.exact || options.distribution;
    plan.exact_request.curve = options.curve;
    plan.exact_request.in_report = options.exact;
    plan.exact_request.distribution = options.distribution;
    plan.exact_request.curve_sizes = options.curve_sizes;
    plan.uses_exact = plan.exact_request.columns || plan.exact_request.curve;
    if (!plan.uses_exact) return;
    plan.exact = analysis.estimate_exact(plan.exact_threads, plan.exact_request);
    if (!plan.exact_request.columns || !plan.problem.empty()) return;
    plan.exact_bytes = plan.exact.bytes + EXACT_TEXT_BYTES + THREAD_STACK_BYTES * plan.exact_threads;
    if (options.distribution) plan.exact_bytes += distribution_bytes(analysis.data());
    const auto limit = static_cast<double>(plan.budget.bytes);
    if (!(limit > 0) || plan.exact_bytes <= limit) return;
    // Its time too, where that is long: a table too large for the memory is
    // often far too long as well, and raising the limit would not help.
    std::string time;
    if (plan.exact.seconds > LONG_EXACT_SECONDS)
        time = " (and about " + rough_duration(plan.exact.seconds) + " on " + std::to_string(plan.exact_threads) +
               (plan.exact_threads == 1 ? " thread)" : " threads)");
    char text[480];
    std::snprintf(text, sizeof text,
                  "the exact distribution needs about %.0f MB, more than the %.0f MB of %s%s; "
                  "raise the limit, or run %s, or with fewer columns or species",
                  plan.exact_bytes / 1e6, limit / 1e6, plan.budget.limit.c_str(), time.c_str(),
                  words(options.face).without_exact);
    plan.problem = text;
    plan.problem_code = ErrorCode::out_of_memory;
}

// Passes that take longer are weighed against the exact method before the run.
constexpr double LONG_PASSES_SECONDS = 60;
// How much sooner than the passes the exact method must be expected to answer.
constexpr double EXACT_SOONER_BY = 4;
// Passes enough for the joint tests and the global test beside exact p-values.
constexpr int64_t FEWER_PASSES = 999;
// The contour integral is tried before the run only when its modelled time
// is at most this share of the passes', and never longer than a plan should
// keep the user waiting before the run starts.
constexpr double CONTOUR_TRIAL_SHARE = 1.0 / 8;
constexpr double CONTOUR_TRIAL_SECONDS = 30;

// How a face asks for the exact method with `passes` passes.
std::string exact_with_passes(Face face, int64_t passes) {
    const std::string n = std::to_string(passes);
    if (face == Face::r) return "passes = " + n + ", exact = TRUE";
    if (face == Face::python) return "passes=" + n + ", exact=True";
    return "-n " + n + " --exact";
}

// On a deep table the passes may cost far more than the exact method, which
// answers each column's p-values itself: when it answers every column
// without an approximation (exactly, or within the bound it certifies) and
// the passes asked for are long, the plan says so and what is enough.
void weigh_passes_against_exact(const Analysis& analysis, const RunOptions& options, RunPlan& plan) {
    const int64_t passes = passes_drawn(options);
    if (passes == 0 || !(options.report || options.figure) || !(plan.passes.seconds > LONG_PASSES_SECONDS)) return;
    const ExactEstimate exact = plan.uses_exact && plan.exact_request.columns
                                    ? plan.exact
                                    : analysis.estimate_exact(plan.exact_threads, ExactRequest{});
    // Clearly sooner, beyond the factor of a few that either estimate may
    // miss by, even were every missing side to spend its whole budget.
    const double exact_at_most = exact.seconds + missing_side_seconds_at_most() *
                                                     static_cast<double>(exact.missing_sides) /
                                                     static_cast<double>(std::max(plan.exact_threads, 1));
    if (!(EXACT_SOONER_BY * exact_at_most < plan.passes.seconds)) return;
    // The columns beyond the stages are exact where the contour integral
    // resolves them, which only running it tells: it runs here when that is
    // short beside the passes, and the run finds the same.
    if (exact.beyond_stages > 0) {
        const std::optional<int32_t> left = columns_left_to_saddlepoint(
            analysis.data().species_abundances, column_sizes(analysis.data()), analysis.data().observed_richness,
            plan.exact_threads, std::min(CONTOUR_TRIAL_SHARE * plan.passes.seconds, CONTOUR_TRIAL_SECONDS),
            options.cancel);
        if (!left || *left > 0) return;
    }
    const std::string exact_time = exact_at_most < 0.5 ? "under a second" : "about " + rough_duration(exact_at_most);
    std::string warning =
        "the exact method answers every column of this table exactly or within the bound it "
        "certifies, in " +
        exact_time + ", while the " + std::to_string(passes) + " passes take about " +
        rough_duration(plan.passes.seconds) + ": " + exact_with_passes(options.face, 0) +
        " gives the exact p-values alone";
    if (passes > FEWER_PASSES)
        warning +=
            ", and " + exact_with_passes(options.face, FEWER_PASSES) +
            " adds the joint tests (p_fwer) and the global test with passes of about " +
            rough_duration(plan.passes.seconds * static_cast<double>(FEWER_PASSES) / static_cast<double>(passes));
    plan.warnings.push_back(warning);
}

void report_progress(const RunOptions& options, RunStage stage, int64_t done, int64_t total) {
    if (options.progress) options.progress(stage, done, total);
}

bool cancelled(const RunOptions& options) {
    return options.cancel != nullptr && options.cancel->load();
}

// Passes in blocks of about SECONDS_PER_BLOCK (and at least one pass a
// thread), each handed to the sink or kept; false when cancelled or stopped by the sink.
bool draw_all_passes(Analysis& work, const RunOptions& options, const RunPlan& plan, RunResult& result) {
    const int64_t total = passes_drawn(options);
    const double seconds_per_pass = plan.passes.seconds / static_cast<double>(std::max<int64_t>(total, 1));
    int64_t block = PASSES_PER_BLOCK;
    // At least a pass for every thread: a block of one slow pass would leave
    // the other threads idle.
    const int64_t fewest = std::max<int64_t>(1, plan.pass_threads);
    if (seconds_per_pass > 0)
        block = std::clamp<int64_t>(std::llround(SECONDS_PER_BLOCK / seconds_per_pass), fewest, block);
    const auto columns = static_cast<size_t>(work.data().n_columns());
    if (options.keep_rows) result.rows.reserve(static_cast<size_t>(total) * columns);
    if (options.given_rows) {
        block = PASSES_PER_BLOCK;
        work.start_counting();
    } else {
        work.start_passes(plan.method, plan.seed, plan.pass_threads,
                          options.report || options.figure || options.global || options.summary, options.first_pass);
    }
    report_progress(options, RunStage::passes, 0, total);
    std::vector<int32_t> rows;
    for (int64_t done = 0; done < total;) {
        const int64_t passes = std::min(block, total - done);
        if (options.given_rows) {
            if (cancelled(options)) return false;
            const int32_t* given = options.given_rows->data() + static_cast<size_t>(done) * columns;
            work.count_passes(given, passes);
            if (options.rows_sink || options.keep_rows)
                rows.assign(given, given + static_cast<size_t>(passes) * columns);
        } else if (!work.draw_passes(passes, &rows, options.cancel)) {
            return false;
        }
        if (options.rows_sink && !options.rows_sink(rows.data(), passes)) return false;
        if (options.keep_rows) result.rows.insert(result.rows.end(), rows.begin(), rows.end());
        done += passes;
        result.passes = done;
        report_progress(options, RunStage::passes, done, total);
    }
    return true;
}

// The answers asked for, from the exact distribution and the counted passes.
void collect_answers(const Analysis& work, const RunOptions& options, const RunPlan& plan, RunResult& result) {
    if (options.report || options.figure) result.report = work.report();
    if (options.distribution) result.distribution = work.distribution();
    if (options.global) result.global = work.global_test();
    if (options.summary) result.summary_csv = work.summary_csv();
    if (options.curve) work.curve(plan.exact_threads, options.cancel, result.curve);
}

}  // namespace

std::string rough_duration(double seconds) {
    char text[48];
    if (seconds < 90)
        std::snprintf(text, sizeof text, "%.0f s", seconds);
    else if (seconds < 90 * 60)
        std::snprintf(text, sizeof text, "%.0f min", seconds / 60);
    else if (seconds < 10 * 3600)
        std::snprintf(text, sizeof text, "%.1f h", seconds / 3600);
    else if (seconds < 48 * 3600)
        std::snprintf(text, sizeof text, "%.0f h", seconds / 3600);
    else
        std::snprintf(text, sizeof text, "%.0f days", seconds / 86400);
    return text;
}

int64_t passes_drawn(const RunOptions& options) {
    return options.passes ? *options.passes : uses_passes(options) ? DEFAULT_PASSES : 0;
}

std::string check_run(const RunOptions& options) {
    const Spelling& spelling = words(options.face);
    if (options.passes && (*options.passes < 0 || *options.passes > MOST_PASSES))
        return range_problem(spelling.passes_name, *options.passes, 0, "2^40");
    if (options.threads < 0 || options.threads > MOST_THREADS)
        return range_problem(spelling.threads_name, options.threads, 1, "1024");
    if (options.method && options.method != NullMethod::shuffle && options.method != NullMethod::rejection &&
        options.method != NullMethod::cells && options.method != NullMethod::presence &&
        options.method != NullMethod::scatter)
        return "not a method: " + std::to_string(static_cast<int>(*options.method));
    if (options.alternative != Alternative::two_sided && options.alternative != Alternative::less &&
        options.alternative != Alternative::greater)
        return std::string(spelling.alternative) +
               ": not an alternative: " + std::to_string(static_cast<int>(options.alternative));
    if (std::string problem = curve_sizes_problem(options, spelling); !problem.empty()) return problem;
    if (std::string problem = split_problem(options); !problem.empty()) return problem;
    return passes_problem(options, spelling);
}

RunPlan plan_run(const Analysis& analysis, const RunOptions& options) {
    if (std::string problem = check_run(options); !problem.empty()) throw Error(ErrorCode::invalid_argument, problem);
    RunPlan plan;
    plan.budget = options.budget ? *options.budget : memory_budget();
    plan.seed = options.seed ? *options.seed : random_seed();
    // No more threads than cores, whatever is asked: more would only add
    // their arrays and stacks.
    plan.exact_threads = std::min(available_cores(), options.threads > 0 ? options.threads : available_cores());
    std::string problem = curve_total_problem(analysis, options);
    if (problem.empty()) problem = given_rows_problem(analysis, options);
    if (!problem.empty()) {
        plan.problem = problem;
        plan.problem_code = ErrorCode::invalid_argument;
        return plan;
    }
    plan_passes(analysis, options, plan);
    plan_exact(analysis, options, plan);
    if (plan.problem.empty() && options.advise) weigh_passes_against_exact(analysis, options, plan);
    if (std::string warning = unused_passes_warning(options); !warning.empty()) plan.warnings.push_back(warning);
    if (passes_drawn(options) > 0 && !options.given_rows && plan.method == NullMethod::rejection && plan.seed > -1)
        plan.warnings.push_back("with the rejection method every seed from -1 up gives the stream of seed -1; seed " +
                                std::to_string(plan.seed) + " repeats it. Use seeds below -1 for distinct streams");
    return plan;
}

RunResult run(const Analysis& analysis, const RunOptions& options) {
    return run(analysis, options, plan_run(analysis, options));
}

namespace {

// How often the exact stage's progress is told while it runs.
constexpr auto EXACT_PROGRESS_INTERVAL = std::chrono::milliseconds(100);

// The exact distribution on a thread of its own, while this one tells how
// far it has come as a share of the plan's distributions (the work counts
// distinct sizes, the plan every column).
bool compute_exact_watched(Analysis& work, const RunOptions& options, const RunPlan& plan) {
    const int64_t distributions = plan.exact.distributions;
    ExactProgress progress;
    ExactRequest request = plan.exact_request;
    request.progress = &progress;
    auto computing = start_async([&] { return work.compute_exact(plan.exact_threads, options.cancel, request); });
    int64_t told = 0;
    while (computing.wait_for(EXACT_PROGRESS_INTERVAL) != std::future_status::ready) {
        const int64_t begun = progress.total.load(std::memory_order_relaxed);
        const int64_t done = progress.done.load(std::memory_order_relaxed);
        const int64_t share = begun > 0 ? std::min(distributions, distributions * done / begun) : 0;
        // The total grows as later steps begin: the share is told only
        // when it has come further, and the end only once it is there.
        if (share <= told || share >= distributions) continue;
        told = share;
        report_progress(options, RunStage::exact, share, distributions);
    }
    return computing.get();
}

// The exact distribution, its progress told on the calling thread.
bool compute_exact_telling(Analysis& work, const RunOptions& options, const RunPlan& plan) {
    const int64_t distributions = plan.exact.distributions;
    report_progress(options, RunStage::exact, 0, distributions);
    const bool finished = options.progress ? compute_exact_watched(work, options, plan)
                                           : work.compute_exact(plan.exact_threads, options.cancel, plan.exact_request);
    if (finished) report_progress(options, RunStage::exact, distributions, distributions);
    return finished;
}

}  // namespace

RunResult run(const Analysis& analysis, const RunOptions& options, const RunPlan& plan) {
    if (!plan.problem.empty()) throw Error(plan.problem_code, plan.problem);
    RunResult result;
    result.plan = plan;
    Analysis work(analysis.data());
    work.set_alternative(options.alternative);
    // The exact distribution first, once: the joint tests take their
    // statistics from it when the passes start, and the report, the
    // distribution's rows and the curve all read it.
    if (plan.uses_exact && !compute_exact_telling(work, options, plan)) return result;
    if (passes_drawn(options) > 0 && !draw_all_passes(work, options, plan, result)) return result;
    if (cancelled(options)) return result;
    collect_answers(work, options, plan, result);
    result.finished = !cancelled(options);
    return result;
}

}  // namespace nullrich
