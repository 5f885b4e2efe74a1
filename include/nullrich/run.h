// A whole run on one data set, as every face asks for it: what is wanted
// (RunOptions), whether the options make sense together (check_run), what
// it will take and whether that fits (plan_run), and the run itself (run),
// whose result holds every answer asked for. The order of the steps is kept
// here: the exact distribution, computed once, comes before the passes
// whose joint tests take their statistics from it, and serves the report,
// the distribution's rows and the curve alike.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "nullrich/analysis.h"
#include "nullrich/error.h"

namespace nullrich {

// The most passes a run may ask for, and the most threads.
constexpr int64_t MOST_PASSES = int64_t{1} << 40;
constexpr int32_t MOST_THREADS = 1024;

// The stage that a progress report is about.
enum class RunStage { exact, passes };

// The passes drawn when none are given and an answer asked for uses them.
constexpr int64_t DEFAULT_PASSES = 10000;

struct RunOptions {
    // 0 .. MOST_PASSES. None: DEFAULT_PASSES when an answer asked for uses
    // passes (the report, figure, global test, summary, kept rows or a rows'
    // sink), else none at all, as the curve and the exact distribution need
    // none. Given passes are drawn even when nothing uses them, with a warning.
    std::optional<int64_t> passes;
    // The exact distribution of every column, in the report and the joint
    // tests.
    bool exact = false;
    std::optional<NullMethod> method;  // none: the faster for the data
    // 0: every core, and for the passes no more threads than fit in memory;
    // 1 .. MOST_THREADS: at most that many (never more than the cores).
    int32_t threads = 0;
    std::optional<int32_t> seed;  // none: random_seed()
    // The number of the first pass drawn (0 .. MOST_PASSES): a worker's
    // share of a run split over machines draws passes first_pass ..
    // first_pass + passes - 1, whose rows are those of one run from pass 0
    // with the same seed and method there. Not for the rejection method,
    // whose stream runs through the passes in turn.
    int64_t first_pass = 0;
    // Rows drawn elsewhere, in pass order from pass 0 (passes x n_columns
    // values; `passes` must be given and say how many): counted in place of
    // drawing, so the answers are those of the run that drew them with
    // this seed and method, which the plan records. Checked as
    // Analysis::count_passes checks them. They must outlive the run.
    std::optional<std::span<const int32_t>> given_rows;

    // The answers wanted.
    bool report = false;        // the report's rows
    bool figure = false;        // the figure of the report (needs its rows, which the result holds)
    bool distribution = false;  // the exact distribution's rows (computes the exact distribution)
    bool global = false;        // the global test over the sites
    bool summary = false;       // the passes' summary, as CSV text
    bool curve = false;         // Coleman's curve, with its exact quantiles
    bool keep_rows = false;     // every pass's row, in the result

    // The side of the tests that p_bh, p_holm, p_fwer and the figure's marks
    // take (Analysis::set_alternative).
    Alternative alternative = Alternative::two_sided;
    // The curve's sizes, each from 1 to the table's total (sorted and each
    // once in the curve); empty: every size of a site or group and a log grid.
    std::vector<int64_t> curve_sizes;

    // Each block of rows as it is drawn (n_columns values a row), before
    // the next is drawn; false stops the run. Rows handed here are not kept.
    std::function<bool(const int32_t* rows, int64_t passes)> rows_sink;
    // Called at the start and end of each stage, after each block of
    // passes, and while the exact stage runs, about ten times a second
    // when it has come further (its `done` a share of its `total`, the
    // plan's exact distributions), always on the thread that called run().
    std::function<void(RunStage stage, int64_t done, int64_t total)> progress;
    const std::atomic<bool>* cancel = nullptr;  // read between passes and slices of the exact work

    Face face = Face::cli;
    // Whether the plan weighs long passes against the exact method and says
    // so (RunPlan::warnings). On a deep table that runs the contour integral
    // of its columns first, a few seconds: a face that planned the same
    // options before and showed the warnings may leave it out of the run's plan.
    bool advise = true;
    // The memory the plan may use; none: memory_budget(), what this
    // process may still take.
    std::optional<MemoryBudget> budget;
};

// A time estimate as precise as it deserves: "40 s", "2 min", "3.5 h", "12 days".
std::string rough_duration(double seconds);

// The passes a run on these options draws (see RunOptions::passes).
int64_t passes_drawn(const RunOptions& options);

// "" when the options can work together, else why not in the face's words.
// Needs no data: a face may call it before reading any.
std::string check_run(const RunOptions& options);

// What a run will take. `problem` is "" when it fits and may run; else the
// refusal, with the estimate and what to change, and `problem_code` its kind
// (invalid_argument for a method that cannot draw the data,
// out_of_memory for work beyond the budget).
struct RunPlan {
    NullMethod method = NullMethod::shuffle;  // that of the passes
    int32_t seed = 0;                         // options.seed, or random_seed()
    int32_t pass_threads = 1;
    int32_t exact_threads = 1;
    PassEstimate passes;      // the passes' time
    int64_t pass_bytes = 0;   // the passes' memory: sampler, a block of rows, kept rows
    bool uses_exact = false;  // the exact distribution is computed
    ExactRequest exact_request;
    ExactEstimate exact;     // its estimate, when uses_exact
    double exact_bytes = 0;  // its memory with the answers made of it and the threads' stacks
    MemoryBudget budget;
    // Said before the run: the rejection method's seed; passes given that no
    // answer uses; on a deep table, passes far longer than the exact method
    // that answers every column, and what is enough.
    std::vector<std::string> warnings;
    std::string problem;
    ErrorCode problem_code = ErrorCode::invalid_argument;
};

// Checks the options (check_run) and plans the run on this data set. Throws
// Error (invalid_argument) when the options fail check_run.
RunPlan plan_run(const Analysis& analysis, const RunOptions& options);

// Every answer asked for, and how it was found.
struct RunResult {
    bool finished = false;  // false: cancelled, or the rows' sink stopped it
    RunPlan plan;           // the method, seed, threads and estimates used
    int64_t passes = 0;
    std::vector<ReportRow> report;
    std::vector<DistributionRow> distribution;
    std::vector<GlobalRow> global;
    std::string summary_csv;
    std::vector<CurvePoint> curve;
    std::vector<int32_t> rows;  // passes x n_columns, with keep_rows
};

// The run: plans it (plan_run), throws Error with the plan's problem when it
// may not run, else computes what was asked, the exact distribution once.
// The run works on its own copy of the data set (sizes and names, never
// the counts): the passes and exact distribution of `analysis`, if any, are
// neither used nor changed, so one Analysis serves any number of runs.
RunResult run(const Analysis& analysis, const RunOptions& options);
// The same with a plan the caller made by plan_run() on the same options,
// e.g. to show the seed and the estimates first.
RunResult run(const Analysis& analysis, const RunOptions& options, const RunPlan& plan);

}  // namespace nullrich
