// The run layer: the rules about what may be asked together, stated once in
// each face's words; the plan's refusals with their numbers under a given
// memory budget; one exact computation serving every answer of a run; and
// the answers the same as those of the Analysis calls made by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "api_fixtures.h"
#include "census_counts.h"
#include "nullrich/nullrich.h"

using namespace nullrich;

namespace {

// `sites` sites of `species` species, every site holding each species once
// or twice.
CommunityData wide_data(int32_t sites, int32_t species) {
    CountTable table;
    for (int32_t site = 0; site < sites; ++site) table.site_names.push_back("site" + std::to_string(site));
    for (int32_t s = 0; s < species; ++s) table.species_names.push_back("sp" + std::to_string(s));
    for (int32_t site = 0; site < sites; ++site)
        for (int32_t s = 0; s < species; ++s) table.counts.push_back(1 + (site + s) % 2);
    return community_from_counts(table);
}

RunOptions options_with(void (*set)(RunOptions&), Face face) {
    RunOptions options;
    options.face = face;
    set(options);
    return options;
}

// Every rule of check_run, in each face's words.
TEST(Run, CheckRunStatesEachRuleInEachFacesWords) {
    const struct {
        const char* name;
        void (*set)(RunOptions&);
        const char* cli;
        const char* r;
        const char* python;
    } cases[] = {
        {"report_of_passes", [](RunOptions& o) { o.report = true; }, "", "", ""},
        {"exact_alone", [](RunOptions& o) { o.passes = 0, o.exact = true, o.report = true; }, "", "", ""},
        {"rows_of_no_passes", [](RunOptions& o) { o.passes = 0, o.keep_rows = true; }, "", "", ""},
        {"curve_alone", [](RunOptions& o) { o.passes = 0, o.curve = true; }, "", "", ""},
        {"nothing_drawn", [](RunOptions& o) { o.passes = 0, o.report = true; },
         "--passes 0 draws nothing: give --exact for the exact null distribution alone",
         "passes = 0 draws nothing: give exact = TRUE for the exact null distribution alone",
         "passes=0 draws nothing: give exact=True for the exact null distribution alone"},
        {"summary_of_no_passes", [](RunOptions& o) { o.passes = 0, o.exact = true, o.summary = true; },
         "--summary summarizes passes: give --passes 1 or more",
         "the summary summarizes passes: give passes = 1 or more",
         "the summary summarizes passes: give passes=1 or more"},
        // Without the exact distribution too: the refusal that following it would meet next comes first.
        {"summary_of_nothing", [](RunOptions& o) { o.passes = 0, o.summary = true; },
         "--summary summarizes passes: give --passes 1 or more",
         "the summary summarizes passes: give passes = 1 or more",
         "the summary summarizes passes: give passes=1 or more"},
        {"global_of_nothing", [](RunOptions& o) { o.passes = 0, o.global = true, o.report = true; },
         "--global tests against the passes: give --passes 1 or more",
         "the global test tests against the passes: give passes = 1 or more",
         "the global test tests against the passes: give passes=1 or more"},
        {"global_of_no_passes", [](RunOptions& o) { o.passes = 0, o.distribution = true, o.global = true; },
         "--global tests against the passes: give --passes 1 or more",
         "the global test tests against the passes: give passes = 1 or more",
         "the global test tests against the passes: give passes=1 or more"},
        {"report_without_exact", [](RunOptions& o) { o.passes = 0, o.distribution = true, o.report = true; },
         "--report with --passes 0 needs the exact null distribution: give --exact, or --passes 1 or more",
         "the report with passes = 0 needs the exact null distribution: give exact = TRUE, or passes = 1 or more",
         "the report with passes=0 needs the exact null distribution: give exact=True, or passes=1 or more"},
        {"figure_without_exact", [](RunOptions& o) { o.passes = 0, o.distribution = true, o.figure = true; },
         "--plot with --passes 0 needs the exact null distribution: give --exact, or --passes 1 or more",
         "the figure with passes = 0 needs the exact null distribution: give exact = TRUE, or passes = 1 or more",
         "the figure with passes=0 needs the exact null distribution: give exact=True, or passes=1 or more"},
        {"too_many_passes", [](RunOptions& o) { o.passes = MOST_PASSES + 1; },
         "--passes: expected a whole number from 0 to 2^40, got 1099511627777",
         "passes: expected a whole number from 0 to 2^40, got 1099511627777",
         "passes: expected a whole number from 0 to 2^40, got 1099511627777"},
        {"negative_passes", [](RunOptions& o) { o.passes = -1; },
         "--passes: expected a whole number from 0 to 2^40, got -1",
         "passes: expected a whole number from 0 to 2^40, got -1",
         "passes: expected a whole number from 0 to 2^40, got -1"},
        {"too_many_threads", [](RunOptions& o) { o.threads = 1025; },
         "--threads: expected a whole number from 1 to 1024, got 1025",
         "threads: expected a whole number from 1 to 1024, got 1025",
         "threads: expected a whole number from 1 to 1024, got 1025"},
        {"negative_threads", [](RunOptions& o) { o.threads = -2; },
         "--threads: expected a whole number from 1 to 1024, got -2",
         "threads: expected a whole number from 1 to 1024, got -2",
         "threads: expected a whole number from 1 to 1024, got -2"},
        {"one_sided", [](RunOptions& o) { o.alternative = Alternative::greater, o.report = true; }, "", "", ""},
        {"not_an_alternative", [](RunOptions& o) { o.alternative = static_cast<Alternative>(7); },
         "--alternative: not an alternative: 7", "alternative: not an alternative: 7",
         "alternative: not an alternative: 7"},
        {"chosen_curve_sizes",
         [](RunOptions& o) {
             o.passes = 0, o.curve = true, o.curve_sizes = {1, 5};
         },
         "", "", ""},
        {"curve_sizes_without_curve", [](RunOptions& o) { o.curve_sizes = {3}; },
         "--curve-sizes are the curve's: ask for --curve or --plot-curve", "sizes are the curve's: ask for the curve",
         "sizes are the curve's: ask for the curve"},
        {"curve_size_zero",
         [](RunOptions& o) {
             o.passes = 0, o.curve = true, o.curve_sizes = {4, 0};
         },
         "--curve-sizes: expected whole numbers from 1 to the table's total number of individuals, got 0",
         "sizes: expected whole numbers from 1 to the table's total number of individuals, got 0",
         "sizes: expected whole numbers from 1 to the table's total number of individuals, got 0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(check_run(options_with(c.set, Face::cli)), c.cli) << c.name;
        EXPECT_EQ(check_run(options_with(c.set, Face::r)), c.r) << c.name;
        EXPECT_EQ(check_run(options_with(c.set, Face::python)), c.python) << c.name;
    }
    // plan_run and run refuse them alike, before any work.
    const Analysis analysis(small_data());
    RunOptions refused;
    refused.passes = 0;
    refused.report = true;
    try {
        run(analysis, refused);
        ADD_FAILURE() << "no refusal";
    } catch (const Error& error) {
        EXPECT_EQ(error.code(), ErrorCode::invalid_argument);
        EXPECT_STREQ(error.what(), "--passes 0 draws nothing: give --exact for the exact null distribution alone");
    }
}

// Without a given number, passes are drawn only for the answers that read
// them; given passes are drawn as asked, and said to be unused when no
// answer reads them.
TEST(Run, DefaultPassesOnlyForAnswersThatUseThem) {
    const struct {
        const char* name;
        void (*set)(RunOptions&);
        int64_t drawn;
        bool unused_warning;
    } cases[] = {
        {"curve_alone", [](RunOptions& o) { o.curve = true; }, 0, false},
        {"distribution_alone", [](RunOptions& o) { o.distribution = true; }, 0, false},
        {"curve_and_distribution", [](RunOptions& o) { o.curve = o.distribution = true; }, 0, false},
        {"nothing_asked", [](RunOptions&) {}, 0, false},
        {"report", [](RunOptions& o) { o.report = true, o.curve = true; }, DEFAULT_PASSES, false},
        {"exact_report", [](RunOptions& o) { o.report = o.exact = true; }, DEFAULT_PASSES, false},
        {"figure", [](RunOptions& o) { o.figure = true; }, DEFAULT_PASSES, false},
        {"global", [](RunOptions& o) { o.global = o.distribution = true; }, DEFAULT_PASSES, false},
        {"summary", [](RunOptions& o) { o.summary = true; }, DEFAULT_PASSES, false},
        {"kept_rows", [](RunOptions& o) { o.keep_rows = true; }, DEFAULT_PASSES, false},
        {"rows_sink", [](RunOptions& o) { o.rows_sink = [](const int32_t*, int64_t) { return true; }; }, DEFAULT_PASSES,
         false},
        {"given_for_the_curve", [](RunOptions& o) { o.passes = 50, o.curve = true; }, 50, true},
        {"given_zero_for_the_curve", [](RunOptions& o) { o.passes = 0, o.curve = true; }, 0, false},
        {"given_for_the_rows", [](RunOptions& o) { o.passes = 50, o.curve = o.keep_rows = true; }, 50, false},
    };
    const Analysis analysis(small_data());
    const std::string unused =
        "no output asked for uses the 50 passes (the curve and the exact distribution need none): they are drawn "
        "all the same; leave out --passes to draw none";
    for (const auto& c : cases) {
        const RunOptions options = options_with(c.set, Face::cli);
        EXPECT_EQ(passes_drawn(options), c.drawn) << c.name;
        EXPECT_EQ(check_run(options), "") << c.name;
        RunOptions seeded = options;
        seeded.seed = 5;
        const RunPlan plan = plan_run(analysis, seeded);
        const bool warned = std::find(plan.warnings.begin(), plan.warnings.end(), unused) != plan.warnings.end();
        EXPECT_EQ(warned, c.unused_warning) << c.name;
        const RunResult result = run(analysis, seeded, plan);
        EXPECT_TRUE(result.finished) << c.name;
        EXPECT_EQ(result.passes, c.drawn) << c.name;
    }
    // In R's and Python's words.
    RunOptions r_options = options_with([](RunOptions& o) { o.passes = 50, o.curve = true; }, Face::r);
    EXPECT_EQ(plan_run(analysis, r_options).warnings.back(),
              "no output asked for uses the 50 passes (the curve and the exact distribution need none): they are drawn "
              "all the same; leave out passes to draw none");
}

// The curve alone gives the same numbers whether passes were drawn beside it or not.
TEST(Run, CurveWithoutPassesIsTheCurveWithThem) {
    const Analysis analysis(small_data());
    RunOptions alone;
    alone.curve = true;
    RunOptions with_passes = alone;
    with_passes.passes = 300;
    with_passes.seed = -9;
    const RunResult a = run(analysis, alone), b = run(analysis, with_passes);
    ASSERT_EQ(a.curve.size(), b.curve.size());
    for (size_t i = 0; i < a.curve.size(); ++i) {
        EXPECT_EQ(a.curve[i].size, b.curve[i].size);
        EXPECT_EQ(a.curve[i].expected, b.curve[i].expected);
        EXPECT_EQ(a.curve[i].q975, b.curve[i].q975);
    }
    EXPECT_EQ(a.passes, 0);
    EXPECT_EQ(b.passes, 300);
}

// Seeds drawn at once, with no seed given, are distinct and below -1, so
// that the rejection method's streams are distinct too. Two equal among a
// thousand would happen by chance once in about 4,300 runs, three almost
// never: at most one repeat is allowed.
TEST(Run, DefaultSeedsDrawnAtOnceAreDistinct) {
    const Analysis analysis(small_data());
    RunOptions options;
    options.report = true;
    std::vector<int32_t> seeds;
    for (int i = 0; i < 1000; ++i) seeds.push_back(plan_run(analysis, options).seed);
    for (int32_t seed : seeds) {
        EXPECT_LE(seed, -2);
        EXPECT_GE(seed, -2147483647);
    }
    std::sort(seeds.begin(), seeds.end());
    const auto distinct = std::unique(seeds.begin(), seeds.end()) - seeds.begin();
    EXPECT_GE(distinct, 999);
    // None draws the rejection method's warning of a seed from -1 up.
    options.method = NullMethod::rejection;
    EXPECT_TRUE(plan_run(analysis, options).warnings.empty());
}

// Chosen sizes: the curve at those alone, sorted and each once, with the
// bits of the default curve at the sizes they share; a size beyond the
// table's individuals is refused by the plan, before any work.
TEST(Run, CurveAtChosenSizes) {
    const Analysis analysis(small_data());
    RunOptions options;
    options.passes = 0;
    options.curve = true;
    const RunResult grid = run(analysis, options);
    options.curve_sizes = {13, 1, 7, 7};
    const RunResult chosen = run(analysis, options);
    ASSERT_EQ(chosen.curve.size(), 3U);
    for (size_t i = 0; i < chosen.curve.size(); ++i) {
        const CurvePoint& point = chosen.curve[i];
        EXPECT_EQ(point.size, (std::vector<int64_t>{1, 7, 13})[i]);
        bool found = false;
        for (const CurvePoint& other : grid.curve)
            if (other.size == point.size) {
                found = true;
                EXPECT_EQ(point.expected, other.expected) << point.size;
                EXPECT_EQ(point.sd, other.sd) << point.size;
                EXPECT_EQ(point.q025, other.q025) << point.size;
                EXPECT_EQ(point.q975, other.q975) << point.size;
            }
        EXPECT_TRUE(found) << point.size;
    }
    // The whole table: every species, with certainty.
    EXPECT_EQ(chosen.curve[2].expected, 3);
    EXPECT_EQ(chosen.curve[2].q025, 3);
    for (Face face : {Face::cli, Face::r, Face::python}) {
        options.face = face;
        options.curve_sizes = {2, 14};
        const RunPlan plan = plan_run(analysis, options);
        EXPECT_EQ(plan.problem_code, ErrorCode::invalid_argument);
        EXPECT_EQ(plan.problem, std::string(face == Face::cli ? "--curve-sizes" : "sizes") +
                                    ": 14 is more than the 13 individuals of the table");
        EXPECT_THROW(run(analysis, options), Error);
    }
}

// The seed, the method and the rejection method's warning come from the plan.
TEST(Run, PlanTakesTheSeedAndWarnsOfTheRejectionStream) {
    const Analysis analysis(small_data());
    RunOptions options;
    options.report = true;
    options.method = NullMethod::rejection;
    options.seed = 7;
    const RunPlan plan = plan_run(analysis, options);
    EXPECT_EQ(plan.seed, 7);
    EXPECT_EQ(plan.method, NullMethod::rejection);
    EXPECT_EQ(plan.pass_threads, 1);
    ASSERT_EQ(plan.warnings.size(), 1U);
    EXPECT_EQ(plan.warnings[0],
              "with the rejection method every seed from -1 up gives the stream of seed -1; seed 7 repeats it. "
              "Use seeds below -1 for distinct streams");
    options.seed = -2;
    EXPECT_TRUE(plan_run(analysis, options).warnings.empty());
    options.passes = 0;
    options.exact = true;
    options.seed = 5;
    EXPECT_TRUE(plan_run(analysis, options).warnings.empty());  // no passes, no stream
}

// Under a budget given to the plan: the block of rows is sized from the
// passes asked, kept rows count in full, and a refusal names its numbers
// and what would fit.
TEST(Run, PlanRefusesWhatDoesNotFitWithItsNumbers) {
    const Analysis wide(wide_data(30000, 10));
    RunOptions options;
    options.method = NullMethod::shuffle;
    options.threads = 1;
    options.budget = MemoryBudget{400'000'000, "a test's limit"};
    options.passes = 100;
    RunPlan plan = plan_run(wide, options);
    EXPECT_EQ(plan.problem, "");
    EXPECT_LT(plan.pass_bytes, 60'000'000);  // 100 rows of 30,000 values and their text, and the sampler

    options.passes = 10000;  // a block of 2,048 rows: about 1 GB
    plan = plan_run(wide, options);
    EXPECT_EQ(plan.problem_code, ErrorCode::out_of_memory);
    EXPECT_TRUE(plan.problem.starts_with("the passes need about ")) << plan.problem;
    EXPECT_TRUE(
        plan.problem.ends_with(" MB (shuffle method, 1 thread) but about 382 MB are free under this "
                               "process's memory limits"))
        << plan.problem;

    // Rows kept for a binding: 2^31 - 1 passes of 3 sites and 2 groups.
    const Analysis small(small_data());
    RunOptions kept;
    kept.passes = 2147483647;
    kept.keep_rows = true;
    kept.method = NullMethod::shuffle;
    kept.threads = 1;
    kept.face = Face::r;
    kept.budget = MemoryBudget{1'000'000'000, "a test's limit"};
    plan = plan_run(small, kept);
    EXPECT_EQ(plan.problem_code, ErrorCode::out_of_memory);
    EXPECT_TRUE(plan.problem.starts_with("the passes need about 81921 MB (shuffle method, 1 thread)")) << plan.problem;
    try {
        run(small, kept);
        ADD_FAILURE() << "no refusal";
    } catch (const Error& error) {
        EXPECT_EQ(error.code(), ErrorCode::out_of_memory);
        EXPECT_EQ(error.what(), plan.problem);
    }

    // The exact distribution's rows of many columns count in its estimate.
    const Analysis many(wide_data(100000, 10));
    RunOptions exact;
    exact.passes = 0;
    exact.exact = true;
    exact.threads = 1;
    exact.face = Face::python;
    exact.budget = MemoryBudget{300'000'000, "a test's limit"};
    EXPECT_EQ(plan_run(many, exact).problem, "");
    exact.distribution = true;
    plan = plan_run(many, exact);
    EXPECT_EQ(plan.problem_code, ErrorCode::out_of_memory);
    EXPECT_TRUE(plan.problem.starts_with("the exact distribution needs about ")) << plan.problem;
    EXPECT_TRUE(
        plan.problem.ends_with(" MB, more than the 300 MB of a test's limit; raise the limit, or run "
                               "without the exact distribution, or with fewer columns or species"))
        << plan.problem;
}

// One run computes the exact distribution once for the report, the
// distribution's rows and the curve; each answer has the bits of the run
// that asks for it alone, and of the Analysis calls made by hand.
TEST(Run, OneExactComputationServesEveryAnswer) {
    const Analysis analysis(small_data());
    RunOptions all;
    all.passes = 300;
    all.exact = true;
    all.seed = -5;
    all.method = NullMethod::cells;
    all.threads = 2;
    all.report = all.distribution = all.global = all.summary = all.curve = true;
    int exact_starts = 0;
    int64_t passes_seen = 0;
    all.progress = [&](RunStage stage, int64_t done, int64_t) {
        if (stage == RunStage::exact && done == 0) ++exact_starts;
        if (stage == RunStage::passes) passes_seen = done;
    };
    const RunResult together = run(analysis, all);
    ASSERT_TRUE(together.finished);
    EXPECT_EQ(exact_starts, 1);
    EXPECT_EQ(passes_seen, 300);
    EXPECT_EQ(together.plan.seed, -5);

    // The same bits as the calls made by hand in that order, with the one
    // exact computation for the columns and the curve.
    Analysis by_hand(small_data());
    ExactRequest columns_and_curve;
    columns_and_curve.curve = true;
    by_hand.compute_exact(2, nullptr, columns_and_curve);
    by_hand.start_passes(NullMethod::cells, -5, 2);
    ASSERT_TRUE(by_hand.draw_passes(300, nullptr, nullptr));
    EXPECT_EQ(report_csv(together.report, true), report_csv(by_hand.report(), true));
    EXPECT_EQ(global_csv(together.global), global_csv(by_hand.global_test()));
    EXPECT_EQ(together.summary_csv, by_hand.summary_csv());
    EXPECT_EQ(distribution_csv(together.distribution), distribution_csv(by_hand.distribution()));
    std::vector<CurvePoint> curve;
    ASSERT_TRUE(by_hand.curve(1, nullptr, curve));
    EXPECT_EQ(curve_csv(together.curve), curve_csv(curve));

    // A run of the report alone has the bits of the report computed alone.
    RunOptions report_only = all;
    report_only.distribution = report_only.curve = false;
    report_only.progress = nullptr;
    Analysis report_by_hand(small_data());
    report_by_hand.compute_exact(2, nullptr);
    report_by_hand.start_passes(NullMethod::cells, -5, 2);
    ASSERT_TRUE(report_by_hand.draw_passes(300, nullptr, nullptr));
    EXPECT_EQ(report_csv(run(analysis, report_only).report, true), report_csv(report_by_hand.report(), true));

    // The analysis handed to run() is left as it was.
    EXPECT_FALSE(analysis.has_exact());
    EXPECT_EQ(analysis.passes_counted(), 0);
}

// The rows kept, or handed to a sink, are those of the seed and method; a
// sink that stops the run, or a cancellation, leaves it unfinished.
TEST(Run, RowsAreThoseOfTheSeedWhereverTheyGo) {
    const Analysis analysis(small_data());
    RunOptions options;
    options.passes = 5000;
    options.seed = 11;
    options.method = NullMethod::shuffle;
    options.keep_rows = true;
    const RunResult kept = run(analysis, options);
    ASSERT_TRUE(kept.finished);
    ASSERT_EQ(kept.rows.size(), 5000U * 5);

    Analysis by_hand(small_data());
    by_hand.start_passes(NullMethod::shuffle, 11, 0);
    std::vector<int32_t> expected;
    ASSERT_TRUE(by_hand.draw_passes(5000, &expected, nullptr));
    EXPECT_EQ(kept.rows, expected);

    options.keep_rows = false;
    std::vector<int32_t> sunk;
    options.rows_sink = [&sunk](const int32_t* rows, int64_t passes) {
        sunk.insert(sunk.end(), rows, rows + passes * 5);
        return true;
    };
    EXPECT_TRUE(run(analysis, options).finished);
    EXPECT_EQ(sunk, expected);

    options.rows_sink = [](const int32_t*, int64_t) { return false; };
    EXPECT_FALSE(run(analysis, options).finished);
    options.rows_sink = nullptr;
    const std::atomic<bool> cancel{true};
    options.cancel = &cancel;
    EXPECT_FALSE(run(analysis, options).finished);
}

// The exact distribution for the report after the passes began would not
// be the joint tests': the Analysis refuses that order.
TEST(Run, ExactForTheReportAfterThePassesIsRefused) {
    Analysis analysis(small_data());
    analysis.start_passes(NullMethod::shuffle, 3, 1);
    try {
        analysis.compute_exact(1, nullptr);
        ADD_FAILURE() << "no refusal";
    } catch (const Error& error) {
        EXPECT_EQ(error.code(), ErrorCode::wrong_order);
    }
    ExactRequest rows_only;
    rows_only.in_report = false;
    EXPECT_TRUE(analysis.compute_exact(1, nullptr, rows_only));  // the distribution's rows alone are fine
}

// A 16S census's shape, margins only: 26 samples of about a million reads
// in 9 habitat groups, `taxa` taxa with log-normal abundances (with the
// spread 2.2, a few of hundreds of thousands of reads and thousands with a
// handful), `reads` in all, every column observed with `observed` taxa.
// std::mt19937_64's sequence is fixed by the standard.
CommunityData census_shaped_data(int32_t taxa = 20000, int64_t reads = 28'000'000, double spread = 2.2,
                                 int32_t observed = 100) {
    constexpr int32_t samples = 26;
    constexpr int32_t group_samples[] = {4, 3, 3, 3, 3, 3, 3, 2, 2};
    std::mt19937_64 rng(20270102);
    const auto normal = [&rng] {
        const double u = 1.0 - static_cast<double>(rng() >> 11) * 0x1.0p-53;
        const double v = static_cast<double>(rng() >> 11) * 0x1.0p-53;
        return std::sqrt(-2.0 * std::log(u)) * std::cos(2.0 * std::numbers::pi * v);
    };
    CommunityData data;
    std::vector<double> weight(taxa);
    for (double& w : weight) w = std::exp(spread * normal());
    const double total_weight = std::accumulate(weight.begin(), weight.end(), 0.0);
    for (int32_t t = 0; t < taxa; ++t) {
        data.species_names.push_back("otu" + std::to_string(t));
        data.species_abundances.push_back(
            1 + static_cast<int32_t>(weight[t] / total_weight * static_cast<double>(reads - taxa)));
        data.species_total += data.species_abundances.back();
    }
    std::vector<double> effort(samples);
    for (double& e : effort) e = std::exp(0.5 * normal());
    const double total_effort = std::accumulate(effort.begin(), effort.end(), 0.0);
    for (int32_t i = 0; i < samples; ++i) {
        const int32_t size = i + 1 < samples ? static_cast<int32_t>(effort[i] / total_effort * data.species_total)
                                             : data.species_total - data.sample_total;
        data.sample_names.push_back("sample" + std::to_string(i));
        data.sample_sizes.push_back(size);
        data.sample_total += size;
    }
    for (int32_t g = 0; g < 9; ++g) {
        data.group_names.push_back("habitat" + std::to_string(g));
        data.group_of_sample.insert(data.group_of_sample.end(), group_samples[g], g);
    }
    data.observed_richness.assign(static_cast<size_t>(data.n_columns()), std::min(taxa, observed));
    return data;
}

// A large census of plots, margins only: 2,000 plots of 1,000 individuals
// each, 200 species with log-normal abundances.
CommunityData plots_census_data() {
    constexpr int32_t plots = 2000, species = 200, per_plot = 1000;
    std::mt19937_64 rng(20270103);
    std::vector<double> weight(species);
    for (double& w : weight) w = std::exp(std::normal_distribution<double>(0, 1)(rng));
    const double total_weight = std::accumulate(weight.begin(), weight.end(), 0.0);
    CommunityData data;
    for (int32_t s = 0; s < species; ++s) {
        data.species_names.push_back("sp" + std::to_string(s));
        data.species_abundances.push_back(
            std::max<int64_t>(1, std::llround(weight[s] / total_weight * plots * per_plot)));
        data.species_total += data.species_abundances.back();
    }
    for (int32_t i = 0; i < plots; ++i) {
        const int64_t size = i + 1 < plots ? data.species_total / plots : data.species_total - data.sample_total;
        data.sample_names.push_back("plot" + std::to_string(i));
        data.sample_sizes.push_back(size);
        data.sample_total += size;
        data.group_of_sample.push_back(0);
    }
    data.observed_richness.assign(static_cast<size_t>(data.n_columns()), 50);
    return data;
}

// Before a long run, the plan says that the exact method answers every
// column sooner, and what is enough, in each face's words; a small table, a
// short run, rows alone, a table whose exact columns may take as long as the
// passes, or one with approximate columns get no such warning.
TEST(Run, PlanSaysWhenTheExactMethodAnswersSoonerThanLongPasses) {
    // Every plot's column by the exact stages in well under a second; the
    // passes take minutes.
    const CommunityData census = plots_census_data();
    ASSERT_EQ(community_problem(census), "");
    const Analysis deep(census);
    ASSERT_EQ(deep.estimate_exact(2, ExactRequest{}).beyond_stages, 0);
    const auto warnings_of = [](const Analysis& analysis, int64_t passes, bool exact, bool report, Face face) {
        RunOptions options;
        options.passes = passes;
        options.exact = exact;
        options.report = report;
        options.keep_rows = !report;
        options.face = face;
        options.threads = 2;
        options.seed = -5;
        options.budget = MemoryBudget{int64_t{1} << 40, "a test's limit"};
        return plan_run(analysis, options).warnings;
    };
    const std::string start =
        "the exact method answers every column of this table exactly or within the bound it "
        "certifies, in ";
    const struct {
        Face face;
        const char* alone;
        const char* fewer;
    } faces[] = {
        {Face::cli, ": -n 0 --exact gives the exact p-values alone, and -n 999 --exact adds", "-n 999 --exact"},
        {Face::r,
         ": passes = 0, exact = TRUE gives the exact p-values alone, and passes = 999, exact = TRUE "
         "adds",
         "passes = 999"},
        {Face::python,
         ": passes=0, exact=True gives the exact p-values alone, and passes=999, exact=True "
         "adds",
         "passes=999"}};
    for (const auto& face : faces)
        for (const bool exact : {false, true}) {
            const std::vector<std::string> warnings = warnings_of(deep, 10000, exact, true, face.face);
            ASSERT_EQ(warnings.size(), 1u);
            EXPECT_TRUE(warnings[0].starts_with(start)) << warnings[0];
            EXPECT_NE(warnings[0].find(", while the 10000 passes take about "), std::string::npos) << warnings[0];
            EXPECT_NE(warnings[0].find(face.alone), std::string::npos) << warnings[0];
            EXPECT_NE(warnings[0].find(" the joint tests (p_fwer) and the global test with passes of about "),
                      std::string::npos)
                << warnings[0];
        }
    EXPECT_TRUE(warnings_of(deep, 10000, false, false, Face::cli).empty()) << "rows alone are what the passes give";
    // A 16S census's long tail of rare taxa, every column observed with a
    // richness of 100, far beyond any bound on its tails: no warning.
    const Analysis long_tail(census_shaped_data());
    ASSERT_GT(long_tail.estimate_exact(2, ExactRequest{}).beyond_stages, 0);
    EXPECT_TRUE(warnings_of(long_tail, 10000, false, true, Face::cli).empty());
    // Every taxon in the thousands of reads: each column goes to its missing
    // side, which may spend its whole budget, about as long as the passes.
    const Analysis saturated(census_shaped_data(4000, 28'000'000, 0.6, 3990));
    ASSERT_EQ(saturated.estimate_exact(2, ExactRequest{}).beyond_stages, 0);
    EXPECT_TRUE(warnings_of(saturated, 10000, false, true, Face::cli).empty());
    EXPECT_TRUE(warnings_of(deep, 20, false, true, Face::cli).empty()) << "a short run";
    const Analysis small(small_data());
    EXPECT_TRUE(warnings_of(small, 10000, false, true, Face::cli).empty());
    EXPECT_TRUE(warnings_of(small, 1'000'000, false, true, Face::cli).empty());
}

// A census whose every column lies beyond the stages, each answered exactly
// by the contour integral (which the plan runs to know it), gets the
// warning, word for word (each face's words are those above).
TEST(Run, PlanSaysSoOnACensusThatTheContourIntegralAnswers) {
    const Analysis census(community_from_counts(census_counts_table()));
    RunOptions options;
    options.passes = 10000;
    options.report = true;
    options.threads = 2;
    options.seed = -5;
    options.budget = MemoryBudget{int64_t{1} << 40, "a test's limit"};
    const RunPlan plan = plan_run(census, options);
    const ExactEstimate exact = census.estimate_exact(plan.exact_threads, ExactRequest{});
    ASSERT_EQ(exact.beyond_stages, 26 + 9);
    ASSERT_EQ(exact.missing_sides, 0);
    const std::string expected =
        "the exact method answers every column of this table exactly or within the bound it certifies, in about " +
        rough_duration(exact.seconds) + ", while the 10000 passes take about " + rough_duration(plan.passes.seconds) +
        ": -n 0 --exact gives the exact p-values alone, and -n 999 --exact adds the joint tests (p_fwer) and the "
        "global test with passes of about " +
        rough_duration(plan.passes.seconds * 999 / 10000);
    EXPECT_EQ(plan.warnings, std::vector<std::string>{expected});
    options.advise = false;  // as a face plans the run itself, having shown the advice
    EXPECT_TRUE(plan_run(census, options).warnings.empty());
}

// While the exact stage runs, its progress is told on the thread that
// called run(), never going back, from 0 to the plan's distributions; and
// a run told its progress has the bits of one that is not.
TEST(Run, ExactProgressIsToldOnTheCallingThreadAndOnlyGrows) {
    const Analysis census(census_shaped_data(1000, 20'000));
    RunOptions options;
    options.passes = 0;
    options.exact = true;
    options.report = true;
    options.threads = 2;
    const RunResult quiet = run(census, options);
    ASSERT_TRUE(quiet.finished);
    const std::thread::id caller = std::this_thread::get_id();
    std::vector<std::pair<int64_t, int64_t>> told;
    bool elsewhere = false;
    options.progress = [&](RunStage stage, int64_t done, int64_t total) {
        elsewhere = elsewhere || std::this_thread::get_id() != caller;
        if (stage == RunStage::exact) told.emplace_back(done, total);
    };
    const RunResult watched = run(census, options);
    ASSERT_TRUE(watched.finished);
    EXPECT_FALSE(elsewhere);
    const int64_t distributions = watched.plan.exact.distributions;
    EXPECT_EQ(distributions, census.data().n_columns());
    ASSERT_GE(told.size(), 2u);
    EXPECT_EQ(told.front(), std::make_pair(int64_t{0}, distributions));
    EXPECT_EQ(told.back(), std::make_pair(distributions, distributions));
    for (size_t k = 1; k < told.size(); ++k) {
        EXPECT_LT(told[k - 1].first, told[k].first) << k;
        EXPECT_EQ(told[k].second, distributions) << k;
    }
    EXPECT_EQ(report_csv(watched.report, true), report_csv(quiet.report, true));
}

}  // namespace
