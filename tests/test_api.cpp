// The public API as an outside program meets it: only the installed headers,
// every entry point given each kind of bad input (a structured error, never
// undefined behaviour; the sanitizer build runs these too), and the
// promises of the Analysis handle.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "api_fixtures.h"
#include "nullrich/nullrich.h"

using namespace nullrich;

namespace {

// Runs `call` and returns the error it throws; fails when it throws none.
template <typename Call>
Error error_of(Call call) {
    // Only nullrich::Error is caught. Another exception type escapes to the test framework and
    // fails the test there.
    try {
        call();
    } catch (const Error& error) {
        return error;
    }
    ADD_FAILURE() << "no nullrich::Error thrown";
    // ADD_FAILURE does not leave the function, so something must be returned. The test has failed
    // by now whatever the caller finds in this error.
    return Error(ErrorCode::invalid_argument, "");
}

struct TableCase {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture; they change only the
    // table passed to them.
    void (*spoil)(CountTable&);
    ErrorCode code;
    // A fragment to be found within the error's text, not the whole of it.
    const char* message;
};

// The cases start from small_table(): sites a, b and c by three species, with counts stored site
// by site. So counts[4] is row 4 / 3 = 1, column 4 % 3 = 1, which is site "b", species "y", as the
// messages expect.
const TableCase TABLE_CASES[] = {
    {"counts_short", [](CountTable& t) { t.counts.pop_back(); }, ErrorCode::invalid_argument,
     "the table has 8 counts for 3 sites and 3 species"},
    {"labels_short", [](CountTable& t) { t.group_of_site.pop_back(); }, ErrorCode::invalid_argument,
     "the table has 3 sites and 2 group labels"},
    {"no_sites", [](CountTable& t) { t.site_names.clear(), t.counts.clear(), t.group_of_site.clear(); },
     ErrorCode::invalid_data, "the table has no sites"},
    {"no_species", [](CountTable& t) { t.species_names.clear(), t.counts.clear(); }, ErrorCode::invalid_data,
     "the table has no species"},
    {"empty_site_name", [](CountTable& t) { t.site_names[1] = ""; }, ErrorCode::invalid_data,
     "site 2: site name is empty"},
    {"duplicate_species", [](CountTable& t) { t.species_names[2] = "x"; }, ErrorCode::invalid_data,
     "the table names species \"x\" twice (species 1 and 3)"},
    {"control_character", [](CountTable& t) { t.site_names[0] = "a\nb"; }, ErrorCode::invalid_data,
     "site name has a control character"},
    {"written_alike",
     [](CountTable& t) {
         // These names differ as strings, yet must be refused because they would come out the same
         // when written.
         t.site_names = {"a b", "a_b", "c"};
     },
     ErrorCode::invalid_data, "are both written"},
    {"missing_count", [](CountTable& t) { t.counts[4] = NAN; }, ErrorCode::invalid_data,
     "site \"b\", species \"y\": count is missing"},
    {"negative_count", [](CountTable& t) { t.counts[0] = -1; }, ErrorCode::invalid_data,
     "site \"a\", species \"x\": count is negative: -1"},
    {"fraction", [](CountTable& t) { t.counts[8] = 2.5; }, ErrorCode::invalid_data, "count is not a whole number: 2.5"},
    {"infinite", [](CountTable& t) { t.counts[1] = INFINITY; }, ErrorCode::invalid_data, "count is out of range: Inf"},
    {"cell_too_large", [](CountTable& t) { t.counts[4] = 2147483648.0; }, ErrorCode::invalid_data,
     "site \"b\", species \"y\": count is out of range: 2147483648"},
    {"total_too_large",
     [](CountTable& t) {
         // Each cell is the largest int32, so no single cell is refused and only the total can be.
         // The limit is 2^36 - 1: 32 such cells make 2^36 - 32 and still fit, and the 33rd goes
         // over. At 12 cells a site, the 33rd lies in the third site, hence "c" in the message.
         t.species_names.resize(12);
         // resize() adds empty names, which would be refused before the total is. Starting at 3
         // keeps the fixture's own names and gives the nine new ones distinct names, z3 to z11.
         for (size_t s = 3; s < t.species_names.size(); ++s) t.species_names[s] = "z" + std::to_string(s);
         t.counts.assign(3 * 12, 2147483647.0);
     },
     ErrorCode::invalid_data, "site \"c\": the counts add up to more than 68719476735"},
    {"group_named_like_site", [](CountTable& t) { t.group_of_site[2] = "a"; }, ErrorCode::invalid_data,
     "group \"a\" has the name of a site"},
    {"group_control_character", [](CountTable& t) { t.group_of_site[0] = "g\t"; }, ErrorCode::invalid_data,
     "group name has a control character"},
};

class BadTables : public testing::TestWithParam<TableCase> {};

TEST_P(BadTables, AreRefusedWithTheirCause) {
    CountTable table = small_table();
    GetParam().spoil(table);
    const Error error = error_of([&] { community_from_counts(table); });
    // The code's name is printed on a mismatch, so a failure can be read without looking up the
    // enum's numbers.
    EXPECT_EQ(error.code(), GetParam().code) << error_code_name(error.code());
    EXPECT_NE(std::string(error.what()).find(GetParam().message), std::string::npos) << error.what();
}

// The case's name becomes part of the test's name, where GoogleTest takes only letters, digits and
// underscores. Names added to the table must keep to that and be unique.
INSTANTIATE_TEST_SUITE_P(Api, BadTables, testing::ValuesIn(TABLE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ApiTables, MissingValueLabelsPutASiteInNoGroup) {
    CountTable table = small_table();
    table.group_of_site = {"g", "NA", ""};
    const CommunityData data = community_from_counts(table);
    EXPECT_EQ(data.group_names, std::vector<std::string>{"g"});
    // With one group, g, the entry 1 equals the number of groups and means none. Both "NA" and the
    // empty label end there, and neither becomes a group of its own.
    EXPECT_EQ(data.group_of_sample, (std::vector<int32_t>{0, 1, 1}));
    // Observed richness lists the samples first and then the groups: three sites and g make four
    // values.
    EXPECT_EQ(data.observed_richness, (std::vector<int32_t>{2, 2, 2, 2}));  // g is site a alone
}

// Has no error code, unlike TableCase: these cases must give invalid_argument without exception,
// as the caller built the data itself.
struct DataCase {
    const char* name;
    void (*spoil)(CommunityData&);
    const char* message;
};

// These functions damage data that was valid, one property at a time where possible, so that the
// expected message can come only from the check in question.
const DataCase DATA_CASES[] = {
    {"totals_differ",
     [](CommunityData& d) {
         // The abundance and its total rise together, so the species side still adds up. What is
         // left to find is that 13 individuals in the samples do not match 13 + 5 = 18 in the
         // species.
         d.species_abundances[0] += 5;
         d.species_total += 5;
     },
     "the samples hold 13 individuals and the species 18"},
    {"totals_not_set", [](CommunityData& d) { d.sample_total = 0; }, "are not the sums"},
    {"group_out_of_range", [](CommunityData& d) { d.group_of_sample[0] = 7; }, "sample 1 has group number 7"},
    {"group_negative", [](CommunityData& d) { d.group_of_sample[2] = -1; }, "sample 3 has group number -1"},
    {"names_short", [](CommunityData& d) { d.sample_names.pop_back(); }, "2 names"},
    {"species_names_short", [](CommunityData& d) { d.species_names.clear(); }, "0 names"},
    {"negative_size",
     [](CommunityData& d) {
         // Adding 8 to the second size makes up for a first size of 4 turned into -4, so that the
         // sign gives the data away and not the sum.
         d.sample_sizes[0] = -4;
         d.sample_sizes[1] += 8;
     },
     "a sample size is negative"},
    {"sizes_overflow",
     [](CommunityData& d) {
         // The sum is 2 * (2^36 - 1) + 2 = 2^37, far beyond the limit but well within 64 bits.
         // sample_total keeps its old value, so the case also expects the limit to be reported
         // rather than the stale total.
         d.sample_sizes = {TOTAL_LIMIT, TOTAL_LIMIT, 2};
     },
     "the total is more than 68719476735"},
    {"observed_short", [](CommunityData& d) { d.observed_richness.pop_back(); }, "observed richness has 4 values"},
    {"observed_impossible", [](CommunityData& d) { d.observed_richness[0] = 4; }, "is not possible"},
    {"no_samples",
     [](CommunityData& d) {
         // Starts from nothing and adds one species of abundance 0. Both totals are then 0 and
         // agree, which leaves the lack of samples as the problem.
         d = CommunityData{};
         d.species_names = {"x"};
         d.species_abundances = {0};
     },
     "no samples"},
};

class BadData : public testing::TestWithParam<DataCase> {};

// The same check is met twice: community_problem() returns the reason as text, and the Analysis
// constructor throws it word for word. A caller can therefore ask first and expect the same
// answer.
TEST_P(BadData, IsRefusedBeforeAnyWork) {
    CommunityData data = community_from_counts(small_table());
    GetParam().spoil(data);
    EXPECT_NE(community_problem(data).find(GetParam().message), std::string::npos) << community_problem(data);
    const Error error = error_of([&] { Analysis analysis(data); });
    EXPECT_EQ(error.code(), ErrorCode::invalid_argument);
    EXPECT_EQ(std::string(error.what()), community_problem(data));
}

INSTANTIATE_TEST_SUITE_P(Api, BadData, testing::ValuesIn(DATA_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// These functions take the data directly, with no Analysis whose constructor would have checked
// it, so they must refuse bad indices and short arrays themselves.
TEST(ApiData, FunctionsOfTheDataCheckWhatTheyIndex) {
    CommunityData data = community_from_counts(small_table());
    data.group_of_sample[1] = 9;
    EXPECT_EQ(error_of([&] { column_sizes(data); }).code(), ErrorCode::invalid_argument);
    // Built afresh, so that the bad group number above cannot be what causes the second refusal.
    data = community_from_counts(small_table());
    data.observed_richness.resize(1);
    EXPECT_EQ(error_of([&] { curve_figure_svg({}, data, FigureCaption{}); }).code(), ErrorCode::invalid_argument);
}

TEST(ApiReading, RefusalsNameTheFileAndLine) {
    ReadMessages messages;
    const Error error = error_of([&] { read_community("t.csv", "site,x,y\na,1,2\nb,1,-3\n", {}, messages); });
    EXPECT_EQ(error.code(), ErrorCode::invalid_data);
    EXPECT_EQ(std::string(error.what()).rfind("t.csv:3:", 0), 0U) << error.what();
    // Here the table is good and the groups file is at fault, so the error must carry the name
    // g.csv and not t.csv.
    const std::string groups = "site,group\nzz,g\n";
    const Error groups_error =
        error_of([&] { read_community("t.csv", "site,x\na,1\n", {}, messages, &groups, "g.csv"); });
    EXPECT_EQ(std::string(groups_error.what()), "g.csv:2: site \"zz\" is not in the table");
}

// The cases share one analysis on which nothing has been started or computed. They must leave it
// that way, since the later wrong_order cases depend on it; a refused start_passes or
// estimate_passes may not count as a start.
TEST(ApiAnalysis, CallsOutOfOrderOrOutOfRangeAreRefused) {
    Analysis analysis(community_from_counts(small_table()));
    const struct {
        const char* name;
        std::function<void()> call;
        ErrorCode code;
    } cases[] = {
        {"draw_before_start", [&] { analysis.draw_passes(1, nullptr, nullptr); }, ErrorCode::wrong_order},
        {"report_of_nothing", [&] { analysis.report(); }, ErrorCode::wrong_order},
        {"global_without_passes", [&] { analysis.global_test(); }, ErrorCode::wrong_order},
        {"distribution_without_exact", [&] { analysis.distribution(); }, ErrorCode::wrong_order},
        {"unknown_method", [&] { analysis.start_passes(static_cast<NullMethod>(9), 1, 1); },
         ErrorCode::invalid_argument},
        {"negative_estimate", [&] { analysis.estimate_passes(NullMethod::cells, -1, 1); }, ErrorCode::invalid_argument},
        {"method_by_name", [] { null_method_named("fast"); }, ErrorCode::invalid_argument},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(c.call).code(), c.code) << c.name;

    // With passes started, draw_passes is in order, so the refusals below are about the number
    // asked for.
    analysis.start_passes(NullMethod::shuffle, 5, 1);
    EXPECT_EQ(error_of([&] { analysis.draw_passes(-1, nullptr, nullptr); }).code(), ErrorCode::invalid_argument);
    // A count whose rows could never be held must come back as the library's own error, not as
    // std::bad_alloc or an overflowed size.
    EXPECT_EQ(error_of([&] { analysis.draw_passes(std::numeric_limits<int64_t>::max(), nullptr, nullptr); }).code(),
              ErrorCode::out_of_memory);

    // Using the source after the move is deliberate here and below: the handle promises a
    // wrong_order error in that state.
    Analysis moved = std::move(analysis);
    EXPECT_EQ(error_of([&] { analysis.data(); }).code(), ErrorCode::wrong_order);
    EXPECT_EQ(error_of([&] { analysis.report(); }).code(), ErrorCode::wrong_order);
    EXPECT_EQ(moved.data().n_samples(), 3);
}

// Every entry point of a handle that was moved from refuses it alike; none
// reads through the state it no longer has (start_passes did, and crashed).
TEST(ApiAnalysis, AMovedFromHandleIsRefusedByEveryEntryPoint) {
    Analysis analysis(community_from_counts(small_table()));
    // An exact result and counted passes exist before the move. Without them, report() or
    // global_test() would give wrong_order anyway, and the test would prove nothing about the
    // move.
    analysis.compute_exact(1, nullptr);
    analysis.start_passes(NullMethod::cells, 3, 1);
    analysis.draw_passes(5, nullptr, nullptr);
    Analysis moved = std::move(analysis);
    std::vector<CurvePoint> points;
    const struct {
        const char* name;
        std::function<void()> call;
    } cases[] = {
        {"data", [&] { analysis.data(); }},
        {"fastest_method", [&] { analysis.fastest_method(); }},
        {"method_problem", [&] { analysis.method_problem(NullMethod::shuffle); }},
        {"estimate_passes", [&] { analysis.estimate_passes(NullMethod::cells, 10, 1); }},
        {"start_passes shuffle", [&] { analysis.start_passes(NullMethod::shuffle, 1, 1); }},
        {"start_passes cells", [&] { analysis.start_passes(NullMethod::cells, 1, 1, false); }},
        {"draw_passes", [&] { analysis.draw_passes(1, nullptr, nullptr); }},
        {"passes_counted", [&] { analysis.passes_counted(); }},
        {"sampler_bytes", [&] { analysis.sampler_bytes(NullMethod::shuffle, 1); }},
        {"estimate_exact", [&] { analysis.estimate_exact(1); }},
        {"compute_exact", [&] { analysis.compute_exact(1, nullptr); }},
        {"has_exact", [&] { analysis.has_exact(); }},
        {"report", [&] { analysis.report(); }},
        {"distribution", [&] { analysis.distribution(); }},
        {"summary_csv", [&] { analysis.summary_csv(); }},
        {"global_test", [&] { analysis.global_test(); }},
        {"curve", [&] { analysis.curve(1, nullptr, points); }},
    };
    for (const auto& c : cases) {
        const Error error = error_of(c.call);
        EXPECT_EQ(error.code(), ErrorCode::wrong_order) << c.name;
        // The text is compared as well as the code, because wrong_order is also the answer to
        // calls made too early.
        EXPECT_STREQ(error.what(), "this analysis was moved from") << c.name;
    }
    // The handle moved to keeps everything, and a handle assigned anew works again.
    EXPECT_EQ(moved.passes_counted(), 5);
    EXPECT_TRUE(moved.has_exact());
    // Assignment gives the moved-from handle new state; it needs its own start_passes before it
    // can draw.
    analysis = Analysis(community_from_counts(small_table()));
    analysis.start_passes(NullMethod::shuffle, 1, 1);
    EXPECT_TRUE(analysis.draw_passes(2, nullptr, nullptr));
}

TEST(ApiAnalysis, ADataFileGivesPassesAndExactButNoReport) {
    ReadMessages messages;
    // Two samples of 2 and species of 3 and 1 both total 4, so the file is balanced. It holds
    // sizes and abundances but not which species was seen where, so there is no observed richness.
    Analysis analysis(read_community("d.txt", "samples 2\n2 2\ngroups 0\nspecies\nx 3\ny 1\n", {}, messages));
    analysis.compute_exact(1, nullptr);
    // The exact result is there, so the order of calls is right; the data is what falls short,
    // hence invalid_argument and not wrong_order.
    EXPECT_EQ(error_of([&] { analysis.report(); }).code(), ErrorCode::invalid_argument);
    EXPECT_FALSE(analysis.distribution().empty());
    // Passes on it are counted for the summary; the joint tests need what was observed.
    analysis.start_passes(NullMethod::shuffle, 3, 2);
    std::vector<int32_t> rows;
    ASSERT_TRUE(analysis.draw_passes(50, &rows, nullptr));
    EXPECT_EQ(analysis.passes_counted(), 50);
    // Twelve characters are exactly "column,size,". The report's header has a type column between
    // those two.
    EXPECT_EQ(analysis.summary_csv().substr(0, 12), "column,size,");
    EXPECT_EQ(error_of([&] { analysis.global_test(); }).code(), ErrorCode::invalid_argument);
}

TEST(ApiAnalysis, RejectionBeyondItsLimitIsRefusedBeforeItsArrays) {
    CountTable table;
    table.site_names = {"deep"};
    table.species_names = {"x"};
    // A single cell of nine million individuals: valid as a count, but too deep for rejection.
    // group_of_site stays empty, which is accepted as a table without groups.
    table.counts = {9000000};
    Analysis analysis(community_from_counts(table));
    // method_problem() gives the reason as text, empty when the method can be used. start_passes()
    // must throw for the same data.
    EXPECT_FALSE(analysis.method_problem(NullMethod::rejection).empty());
    EXPECT_EQ(error_of([&] { analysis.start_passes(NullMethod::rejection, -3, 1); }).code(),
              ErrorCode::invalid_argument);
}

// The rows of a seed: the same whatever the threads and however the passes
// are split into calls; and margins hold on every pass.
TEST(ApiAnalysis, RowsDependOnTheSeedAndMethodOnly) {
    const CommunityData data = community_from_counts(small_table());
    for (NullMethod method : {NullMethod::shuffle, NullMethod::cells, NullMethod::rejection}) {
        Analysis whole(data), split(data);
        // Same method and seed on both, but one thread against two.
        whole.start_passes(method, -77, 1);
        split.start_passes(method, -77, 2);
        std::vector<int32_t> all, first, second;
        ASSERT_TRUE(whole.draw_passes(40, &all, nullptr));
        ASSERT_TRUE(split.draw_passes(7, &first, nullptr));
        ASSERT_TRUE(split.draw_passes(33, &second, nullptr));
        // 7 + 33 = 40 passes: the second call must go on where the first stopped, so the joined
        // rows equal the single draw.
        first.insert(first.end(), second.begin(), second.end());
        EXPECT_EQ(all, first) << null_method_name(method);
        EXPECT_EQ(whole.passes_counted(), 40);
        for (size_t pass = 0; pass < 40; ++pass) {
            // A row has five values, for sites a, b and c and then groups g and h; the row of pass
            // 2 starts at index 10. No site can exceed the table's 3 species.
            const int32_t* row = &all[pass * 5];
            EXPECT_LE(row[0], 3);
            // A group's richness counts the union of its sites' species, so it is never below that
            // of its richest site.
            EXPECT_GE(row[3], std::max(row[0], row[1]));  // group g holds sites a and b
            EXPECT_EQ(row[4], row[2]);                    // group h is site c alone
        }
    }
}

TEST(ApiAnalysis, ACancelledDrawStopsTheStreamUntilStartedAgain) {
    const CommunityData data = community_from_counts(small_table());
    Analysis analysis(data);
    analysis.start_passes(NullMethod::cells, 12, 1);
    // Set before the draw begins, so the cancellation does not depend on timing.
    const std::atomic<bool> cancel{true};
    std::vector<int32_t> rows;
    EXPECT_FALSE(analysis.draw_passes(100, &rows, &cancel));
    // A cancelled stream may not be continued, as its position would no longer match the rows
    // handed out. Only start_passes() makes it usable again.
    EXPECT_EQ(error_of([&] { analysis.draw_passes(1, nullptr, nullptr); }).code(), ErrorCode::wrong_order);
    analysis.start_passes(NullMethod::cells, 12, 1);
    Analysis fresh(data);
    fresh.start_passes(NullMethod::cells, 12, 1);
    std::vector<int32_t> again, expected;
    analysis.draw_passes(10, &again, nullptr);
    fresh.draw_passes(10, &expected, nullptr);
    // Restarting with the same seed must give the rows of an analysis that was never cancelled,
    // with nothing left over from the broken draw.
    EXPECT_EQ(again, expected);
    // The count starts again too: ten passes, none from before the cancellation.
    EXPECT_EQ(analysis.passes_counted(), 10);
}

TEST(ApiAnalysis, ReportColumnsAreListedOnceForTheCsvAndBindings) {
    Analysis analysis(community_from_counts(small_table()));
    analysis.compute_exact(1, nullptr);
    const std::vector<ReportRow> rows = analysis.report();
    // Three sites and two groups.
    ASSERT_EQ(rows.size(), 5U);
    EXPECT_TRUE(std::isnan(rows[0].mean));  // no passes: the passes' fields are missing
    EXPECT_FALSE(std::isnan(rows[0].exact.p_two_sided));
    std::string header = "column,type,size,observed";
    // The names in the header come from the same list that bindings use. Only the four leading
    // columns and the closing exact_method are spelled out here, so a value added to the list
    // needs no change in this test.
    for (const std::string& name : report_value_names(true)) header += ',' + name;
    const std::string csv = report_csv(rows, true);
    EXPECT_EQ(csv.substr(0, csv.find('\n')), header + ",exact_method");
    // Values and names are matched by position, so their numbers must agree for the same flag.
    for (const ReportRow& row : rows) EXPECT_EQ(report_values(row, true).size(), report_value_names(true).size());
}

// Tails that sum every probability can round past 1 (site a here gave
// 1.0000000000000002): a p-value is at most 1, its log10 at most 0.
TEST(ApiAnalysis, ExactPValuesAreAtMostOne) {
    CountTable table;
    table.site_names = {"a", "b", "c"};
    table.species_names = {"x", "y"};
    // Site by site over two species: a has 3 and 1, b has 0 and 2, c has 1 and 4.
    table.counts = {3, 1, 0, 2, 1, 4};
    Analysis analysis(community_from_counts(table));
    analysis.compute_exact(1, nullptr);
    for (const ReportRow& row : analysis.report()) {
        for (double p : {row.exact.p_lower, row.exact.p_upper, row.exact.p_two_sided}) EXPECT_LE(p, 1.0) << row.column;
        // Checked separately, since the logarithm of a value just above 1 is just above 0. A NaN
        // would fail here as well, because EXPECT_LE is false for it.
        for (double log10_p : {row.exact.log10_p_lower, row.exact.log10_p_upper, row.exact.log10_p_two_sided})
            EXPECT_LE(log10_p, 0.0) << row.column;
    }
}

}  // namespace
