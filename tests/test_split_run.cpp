// A run split over workers: each draws a block of consecutive passes from
// its first pass, and the driver counts the blocks' rows in pass order. The
// rows and every answer made of them must be those of one run, bit for bit;
// rows that no run could draw, and a split of the rejection method's single
// stream, are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "api_fixtures.h"
#include "nullrich/nullrich.h"

using namespace nullrich;

namespace {

// Eight sites in three groups (one site in none), twelve species of uneven
// abundance, some absent from most sites.
CommunityData uneven_data() {
    CountTable table;
    for (int32_t site = 0; site < 8; ++site) table.site_names.push_back("site" + std::to_string(site));
    for (int32_t s = 0; s < 12; ++s) table.species_names.push_back("sp" + std::to_string(s));
    for (int32_t site = 0; site < 8; ++site)
        for (int32_t s = 0; s < 12; ++s) table.counts.push_back((site * 7 + s * 3) % 5 == 0 ? 9 - s % 4 : s % 3);
    table.group_of_site = {"p", "p", "q", "q", "q", "r", "r", ""};
    return community_from_counts(table);
}

RunOptions answers(int64_t passes, int32_t seed, NullMethod method) {
    RunOptions options;
    options.passes = passes;
    options.seed = seed;
    options.method = method;
    options.report = true;
    options.global = true;
    options.summary = true;
    return options;
}

// Passes [first, first + count) drawn as a worker draws them, on its own
// copy of the data set.
std::vector<int32_t> worker_rows(const CommunityData& data, int64_t first, int64_t count, int32_t seed,
                                 NullMethod method, int32_t threads) {
    const Analysis worker(data);
    RunOptions options;
    options.passes = count;
    options.first_pass = first;
    options.seed = seed;
    options.method = method;
    options.threads = threads;
    options.keep_rows = true;
    const RunResult result = run(worker, options);
    EXPECT_TRUE(result.finished);
    return result.rows;
}

RunResult counted_run(const Analysis& analysis, RunOptions options, const std::vector<int32_t>& rows) {
    options.given_rows = std::span<const int32_t>(rows);
    return run(analysis, options);
}

std::string report_text(const RunResult& result, bool exact) {
    return report_csv(result.report, exact) + global_csv(result.global) + result.summary_csv;
}

}  // namespace

// Blocks of uneven size, drawn on different thread counts, counted in
// order: the rows and the report, global test and summary are one run's.
TEST(SplitRun, BlocksCountedInOrderGiveOneRunsAnswers) {
    const struct {
        const char* name;
        CommunityData (*data)();
        NullMethod method;
        bool exact;
        Alternative alternative;
    } cases[] = {
        {"small, shuffle", small_data, NullMethod::shuffle, false, Alternative::two_sided},
        {"small, cells, exact", small_data, NullMethod::cells, true, Alternative::less},
        {"uneven, presence", uneven_data, NullMethod::presence, false, Alternative::greater},
        {"uneven, cells, exact", uneven_data, NullMethod::cells, true, Alternative::two_sided},
    };
    const std::vector<int64_t> blocks = {1, 0, 37, 250, 13, 699};
    const int64_t passes = 1000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Analysis analysis(c.data());
        RunOptions options = answers(passes, -77, c.method);
        options.exact = c.exact;
        options.alternative = c.alternative;
        options.keep_rows = true;
        const RunResult one_machine = run(analysis, options);
        ASSERT_TRUE(one_machine.finished);

        std::vector<int32_t> rows;
        int64_t first = 0;
        for (size_t b = 0; b < blocks.size(); ++b) {
            const std::vector<int32_t> block =
                worker_rows(c.data(), first, blocks[b], -77, c.method, static_cast<int32_t>(1 + b % 2));
            rows.insert(rows.end(), block.begin(), block.end());
            first += blocks[b];
        }
        ASSERT_EQ(first, passes);
        EXPECT_EQ(rows, one_machine.rows);

        const RunResult counted = counted_run(analysis, options, rows);
        ASSERT_TRUE(counted.finished);
        EXPECT_EQ(counted.passes, passes);
        EXPECT_EQ(counted.plan.seed, -77);
        EXPECT_EQ(counted.plan.method, c.method);
        EXPECT_EQ(counted.rows, rows);
        EXPECT_EQ(report_text(counted, c.exact), report_text(one_machine, c.exact));
    }
}

// The same through the Analysis calls: rows counted a block at a time.
TEST(SplitRun, CountedPassesGiveTheDrawnPassesReport) {
    Analysis drawn(uneven_data());
    drawn.start_passes(NullMethod::shuffle, 5, 2);
    std::vector<int32_t> rows;
    ASSERT_TRUE(drawn.draw_passes(300, &rows, nullptr));

    Analysis counted(uneven_data());
    counted.start_counting();
    const size_t columns = static_cast<size_t>(counted.data().n_columns());
    counted.count_passes(rows.data(), 100);
    counted.count_passes(rows.data() + 100 * columns, 200);
    EXPECT_EQ(counted.passes_counted(), 300);
    EXPECT_EQ(report_csv(counted.report(), false), report_csv(drawn.report(), false));
    EXPECT_EQ(global_csv(counted.global_test()), global_csv(drawn.global_test()));
    EXPECT_EQ(counted.summary_csv(), drawn.summary_csv());
}

// What a column can hold is what its exact distribution gives a positive
// probability: the least and the most are accepted, one beyond is refused
// with the pass, the column and the range.
TEST(SplitRun, RowsOutsideWhatAColumnCanHoldAreRefused) {
    for (CommunityData (*make)() : {small_data, uneven_data}) {
        const Analysis analysis(make());
        RunOptions exact;
        exact.passes = 0;
        exact.distribution = true;
        const std::vector<DistributionRow> distribution = run(analysis, exact).distribution;
        const std::vector<std::string> names = column_names(analysis.data());
        const std::vector<int64_t> sizes = column_sizes(analysis.data());
        std::vector<int32_t> least(names.size(), INT32_MAX), most(names.size(), -1);
        for (const DistributionRow& row : distribution) {
            if (!(row.probability > 0)) continue;
            const size_t c = static_cast<size_t>(std::find(names.begin(), names.end(), row.column) - names.begin());
            least[c] = std::min(least[c], row.richness);
            most[c] = std::max(most[c], row.richness);
        }
        RunOptions options = answers(2, 3, NullMethod::cells);
        std::vector<int32_t> rows = least;
        rows.insert(rows.end(), most.begin(), most.end());
        EXPECT_TRUE(counted_run(analysis, options, rows).finished);
        for (size_t c = 0; c < names.size(); ++c) {
            for (const int32_t wrong : {least[c] - 1, most[c] + 1}) {
                std::vector<int32_t> bad = rows;
                bad[names.size() + c] = wrong;
                const std::string expected = "the rows given, pass 1, column \"" + names[c] + "\": richness " +
                                             std::to_string(wrong) + " is not possible there (from " +
                                             std::to_string(least[c]) + " to " + std::to_string(most[c]) +
                                             " species in " + std::to_string(sizes[c]) + " individuals)";
                try {
                    counted_run(analysis, options, bad);
                    ADD_FAILURE() << "accepted " << wrong << " in " << names[c];
                } catch (const Error& error) {
                    EXPECT_EQ(error.code(), ErrorCode::invalid_argument);
                    EXPECT_EQ(std::string(error.what()), expected);
                }
            }
        }
    }
}

// A group holds every species of its sites and none besides: in a pass its
// richness lies from its richest site's to the sum of its sites'. Each value
// below is possible alone; the refused rows are not possible together.
TEST(SplitRun, RowsWhoseGroupsDisagreeWithTheirSitesAreRefused) {
    const Analysis analysis(small_data());  // a, b, c; g = {a, b}, h = {c}
    const struct {
        std::vector<int32_t> row;  // a, b, c, g, h
        std::string refusal;       // "" for accepted
    } cases[] = {
        {{2, 2, 3, 3, 3}, ""},
        {{2, 1, 2, 2, 2}, ""},
        {{1, 1, 2, 3, 2},
         "the rows given, pass 0, column \"g\": richness 3 is not possible beside its sites' in that pass (from 1, "
         "site \"a\"'s, to 2, the sum of its sites')"},
        {{2, 3, 3, 2, 3},
         "the rows given, pass 0, column \"g\": richness 2 is not possible beside its sites' in that pass (from 3, "
         "site \"b\"'s, to 5, the sum of its sites')"},
        {{2, 2, 3, 3, 2},
         "the rows given, pass 0, column \"h\": richness 2 is not possible beside its sites' in that pass (from 3, "
         "site \"c\"'s, to 3, the sum of its sites')"},
    };
    for (const auto& c : cases) {
        try {
            EXPECT_TRUE(counted_run(analysis, answers(1, 3, NullMethod::cells), c.row).finished);
            EXPECT_EQ(c.refusal, "") << "accepted";
        } catch (const Error& error) {
            EXPECT_EQ(error.code(), ErrorCode::invalid_argument);
            EXPECT_EQ(std::string(error.what()), c.refusal);
        }
    }
}

TEST(SplitRun, RowsOfTheWrongShapeAreRefusedBeforeAnyWork) {
    const Analysis analysis(small_data());  // five columns
    const std::vector<int32_t> rows(14, 2);
    RunOptions options = answers(3, 3, NullMethod::cells);
    options.given_rows = std::span<const int32_t>(rows);
    const RunPlan plan = plan_run(analysis, options);
    EXPECT_EQ(plan.problem,
              "the rows given hold 14 values, not 3 passes of the 5 columns (the sites, then the groups)");
    EXPECT_EQ(plan.problem_code, ErrorCode::invalid_argument);
    EXPECT_THROW(run(analysis, options), Error);

    options.passes.reset();
    EXPECT_EQ(check_run(options), "rows given need the number of passes they hold");
    options.passes = 3;
    options.first_pass = 4;
    EXPECT_EQ(check_run(options), "rows given are counted from pass 0: give no first pass with them");

    Analysis by_hand(small_data());
    EXPECT_THROW(by_hand.count_passes(rows.data(), 2), Error);  // not started
}

// The rejection method's ran2 stream runs through the passes in turn: a
// worker cannot start it at a later pass.
TEST(SplitRun, TheRejectionStreamIsNotSplit) {
    RunOptions options;
    options.passes = 10;
    options.keep_rows = true;
    options.method = NullMethod::rejection;
    options.first_pass = 10;
    const std::string expected =
        "the rejection method draws one stream through the passes in turn, so its passes cannot start at pass 10; "
        "split a run by the shuffle, cells or presence method";
    EXPECT_EQ(check_run(options), expected);
    Analysis analysis(small_data());
    try {
        analysis.start_passes(NullMethod::rejection, -5, 1, true, 10);
        ADD_FAILURE() << "the rejection method started at pass 10";
    } catch (const Error& error) {
        EXPECT_EQ(std::string(error.what()), expected);
    }
    options.first_pass = -1;
    EXPECT_EQ(check_run(options), "the first pass: expected a whole number from 0 to 2^40, got -1");
    // From pass 0 it is the whole run, which may be counted elsewhere.
    const std::vector<int32_t> rows = worker_rows(small_data(), 0, 10, -5, NullMethod::rejection, 1);
    const RunOptions report = answers(10, -5, NullMethod::rejection);
    EXPECT_EQ(report_text(counted_run(analysis, report, rows), false), report_text(run(analysis, report), false));
}
