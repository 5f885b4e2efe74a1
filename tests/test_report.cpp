// The report's pieces: observed richness and groups from a table, oecosimu's
// p-values from counted passes, and the CSV texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <charconv>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>

#include "community_counts.h"
#include "community_input.h"
#include "csv_text.h"
#include "figure.h"
#include "nullrich/error.h"
#include "report.h"

using namespace nullrich;

namespace {

// Each value counts as one pass, so a repeated value raises the count of its richness.
RichnessHistogram histogram_of(const std::vector<int32_t>& values) {
    RichnessHistogram histogram;
    for (int32_t value : values) add_value(histogram, value);
    return histogram;
}

// Each tail is the number of passes at or beyond the observed value plus one, over the passes plus
// one. The two-sided value doubles the smaller count before adding one, and is capped at 1. For
// observed 1, one pass is at most 1: lower is 2/8 and two-sided (2 * 1 + 1)/8 = 3/8, not twice
// 2/8. For observed 3 the counts are 6 and 4, and 9/8 becomes 1.
TEST(PassPValues, CountedAsOecosimuCountsThem) {
    struct Case {
        int32_t observed;
        double lower, upper, two_sided;
    };
    // Seven passes: 1 2 2 3 3 3 4.
    const RichnessHistogram histogram = histogram_of({3, 1, 2, 4, 3, 2, 3});
    for (const Case& c :
         {Case{0, 1 / 8.0, 8 / 8.0, 1 / 8.0}, Case{1, 2 / 8.0, 8 / 8.0, 3 / 8.0}, Case{3, 7 / 8.0, 5 / 8.0, 1.0},
          Case{4, 8 / 8.0, 2 / 8.0, 3 / 8.0}, Case{9, 8 / 8.0, 1 / 8.0, 1 / 8.0}}) {
        const PassPValues p = pass_p_values(histogram, c.observed);
        EXPECT_DOUBLE_EQ(p.lower, c.lower) << c.observed;
        EXPECT_DOUBLE_EQ(p.upper, c.upper) << c.observed;
        EXPECT_DOUBLE_EQ(p.two_sided, c.two_sided) << c.observed;
    }
}

// Sites s1..s4 and species a..d; groups east = {s1, s3}, west = {s4}, s2 in none.
CommunityData small_table() {
    CommunityTable table;
    table.site_names = {"s1", "s2", "s3", "s4"};
    table.species_names = {"a", "b", "c", "d"};
    // One row per site, one column per species; s2 is left empty on purpose, for the edge cases of
    // the tests below.
    table.counts = {3, 0, 1, 0,  //
                    0, 0, 0, 0,  //
                    1, 2, 0, 0,  //
                    0, 0, 0, 5};
    SiteGroups groups;
    groups.group_names = {"east", "west"};
    // Indices into group_names. The 2 given to s2 is one past the last group and means no group.
    groups.group_of_site = {0, 2, 0, 1};
    CommunityData data;
    community_data_from_table(table, groups, data);
    return data;
}

TEST(TableData, SizesTotalsAndObservedRichness) {
    const CommunityData data = small_table();
    EXPECT_EQ(data.sample_sizes, (std::vector<int64_t>{4, 0, 3, 5}));
    EXPECT_EQ(data.species_abundances, (std::vector<int64_t>{4, 2, 1, 5}));
    EXPECT_EQ(data.species_total, 12);
    EXPECT_EQ(data.sample_total, 12);
    EXPECT_EQ(column_names(data), (std::vector<std::string>{"s1", "s2", "s3", "s4", "east", "west"}));
    EXPECT_EQ(column_sizes(data), (std::vector<int64_t>{4, 0, 3, 5, 7, 5}));
    EXPECT_EQ(data.observed_richness, (std::vector<int32_t>{2, 0, 2, 1, 3, 1}));
}

TEST(ReportCsv, ColumnsQuotingAndEmptyFields) {
    CommunityData data = small_table();
    // Holds a quote and a comma, so the field must be quoted and its inner quotes doubled.
    data.sample_names[0] = "plot \"A\", north";
    // s2 is empty: every pass gives 0, its SD is 0 and its SES is empty.
    std::vector<RichnessHistogram> histograms = {histogram_of({2, 3}), histogram_of({0, 0}), histogram_of({1, 2}),
                                                 histogram_of({1, 1}), histogram_of({3, 3}), histogram_of({1, 1})};
    const std::string csv = report_csv(build_report(data, histograms, {}), false);
    const std::string header =
        "column,type,size,observed,mean,sd,ses,q025,median,q975,p_lower,p_upper,p_two_sided,expected,expected_sd,"
        "p_bh,p_holm,p_fwer\n";
    ASSERT_EQ(csv.substr(0, header.size()), header);
    // The passes gave 2 and 3, the table 2. The mean is 2.5 and the SD, dividing by n - 1, is
    // sqrt(0.5), so the SES is -0.5 / 0.7071. Quantiles interpolate: 2 + 0.025 * 1 = 2.025. One
    // pass is at most 2 and two are at least 2, giving (1 + 1)/3 and (2 + 1)/3.
    EXPECT_NE(csv.find("\n\"plot \"\"A\"\", north\",site,4,2,2.5,0.7071067811865476,-0.7071067811865475,2.025,2.5,"
                       "2.975,0.6666666666666666,1,1,"),
              std::string::npos)
        << csv;
    EXPECT_NE(csv.find("\ns2,site,0,0,0,0,,0,0,0,1,1,1,0,0,1,1,\n"), std::string::npos) << csv;
}

// Without passes the columns from mean to p_two_sided stay in the row but are empty, so the later
// fields keep their places under the header.
TEST(ReportCsv, NoPassesLeavesThePassColumnsEmpty) {
    const CommunityData data = small_table();
    std::vector<std::vector<double>> exact(6);
    // The position in the vector is the richness: 0, 1 and 2 with these probabilities. There are
    // six vectors, for four sites and two groups.
    for (auto& p : exact) p = {0.25, 0.5, 0.25};
    const std::string csv = report_csv(build_report(data, {}, exact), true);
    EXPECT_NE(csv.find("\ns3,site,3,2,,,,,,,,,,"), std::string::npos) << csv;
    EXPECT_NE(csv.find(",exact_p_two_sided,exact_log10_p_lower,exact_log10_p_upper,exact_log10_p_two_sided,"
                       "exact_error_bound,exact_method\n"),
              std::string::npos);
    // exact part of s3: mean 1, sd sqrt(0.5), q 0 1 2, ses sqrt(2), P(R<=2)=1, P(R>=2)=0.25, 2*0.25,
    // their log10, and a bound of 0: no method said it was approximate
    EXPECT_NE(csv.find(",1,0.7071067811865476,0,1,2,1.414213562373095,1,0.25,0.5,0,-0.6020599913279624,"
                       "-0.3010299956639812,0,exact\n"),
              std::string::npos)
        << csv;
}

// A binding hands the report's values back from a data frame: every field
// must come back to the bit, the exact part's flag with it, and a name that
// is no field (a derived column) must change nothing.
TEST(ReportValues, SetFromTheirNamesGivesTheRowBack) {
    const CommunityData data = small_table();
    std::vector<std::vector<double>> exact(6);
    for (auto& p : exact) p = {0.25, 0.5, 0.25};
    const std::vector<RichnessHistogram> histograms = {histogram_of({2, 3}), histogram_of({0, 0}),
                                                       histogram_of({1, 2}), histogram_of({1, 1}),
                                                       histogram_of({3, 3}), histogram_of({1, 1})};
    const std::vector<std::vector<double>> no_exact;
    for (bool with_exact : {false, true}) {
        const std::vector<ReportRow> rows = build_report(data, histograms, with_exact ? exact : no_exact);
        for (const ReportRow& row : rows) {
            std::vector<std::string> names = report_value_names(with_exact);
            std::vector<double> values = report_values(row, with_exact);
            // The derived column, given along with the real fields. It goes last, so the real
            // values keep the positions compared below.
            names.push_back("log10_p_two_sided");
            values.push_back(-1234.5);
            ReportRow back;
            set_report_values(back, names, values);
            const std::vector<double> again = report_values(back, with_exact);
            // One less than values, which also holds the derived column's number.
            ASSERT_EQ(again.size(), values.size() - 1);
            // Compares bits and not values, because == would fail for a NaN and would take -0 for
            // 0.
            for (size_t i = 0; i < again.size(); ++i)
                EXPECT_EQ(std::bit_cast<uint64_t>(again[i]), std::bit_cast<uint64_t>(values[i])) << names[i];
            // Nothing in this test sets the flags on the new row; set_report_values has to do it
            // from the names it is given.
            EXPECT_EQ(back.has_exact, with_exact);
            EXPECT_TRUE(back.has_passes);
        }
    }
    ReportRow row;
    // Two names with one value can't be paired, which is an error and not a partly filled row.
    EXPECT_THROW(set_report_values(row, {"mean", "sd"}, {1.0}), Error);
}

TEST(DistributionCsv, OneRowPerPossibleRichnessWithBothTails) {
    CommunityData data = small_table();
    std::vector<std::vector<double>> exact = {{0, 0.75, 0.25}, {1}, {0.5, 0, 0.5}, {0, 1}, {0, 0, 0, 1}, {0, 1}};
    data.sample_names[1] = "a,b";
    std::vector<std::vector<double>> errors;
    for (const std::vector<double>& column : exact) errors.emplace_back(column.size(), 0.0);
    const std::string csv = distribution_csv(data, exact, {}, errors);
    EXPECT_EQ(csv.substr(0, csv.find('\n', csv.find("\"a,b\""))),
              "column,richness,probability,p_at_most,p_at_least,log10_probability,log10_p_at_most,"
              "log10_p_at_least,error_bound\n"
              "s1,1,0.75,0.75,1,-1.2493873660829993e-01,-1.2493873660829993e-01,0,0\n"
              "s1,2,0.25,1,0.25,-0.6020599913279624,0,-0.6020599913279624,0\n"
              "\"a,b\",0,1,1,1,0,0,0,0");
    EXPECT_NE(csv.find("s3,0,0.5,0.5,1,-0.3010299956639812,-0.3010299956639812,0,0\n"
                       "s3,2,0.5,1,0.5,-0.3010299956639812,0,-0.3010299956639812,0\n"),
              std::string::npos);
    // Without the values' bounds, none is stated.
    EXPECT_NE(
        distribution_csv(data, exact).find("s1,1,0.75,0.75,1,-1.2493873660829993e-01,-1.2493873660829993e-01,0,\n"),
        std::string::npos);
}

// A row's bound covers its probability and both its tails: a value's own
// bound, weighted by its share of each tail that holds it; a value with no
// bound counts by its estimate and the bound on its side's mass, or, with
// no such bound, makes every tail that holds it unbounded.
TEST(DistributionCsv, EachRowCarriesTheBoundOfItsValuesAndTails) {
    const double far = std::log(1e-300), body = std::log(0.5 - 5e-301);
    // s1 holds 4 individuals in 2 species of a table of 9 in 4 (small_table):
    // richness 1 or 2. Given by hand, r = 0 .. 4: a far value at 0 next to
    // two halves.
    const std::vector<double> probability = {0, 0.5 - 5e-301, 0.5 - 5e-301, 0, 0};
    const std::vector<double> logs = {far, body, body, -INFINITY, -INFINITY};
    struct Case {
        const char* what;
        double far_error, log_far_mass;
        double r0, r1, r2;  // the bounds of the rows
    };
    const double share = 1e-300 / (0.5 + 5e-301);  // the far value's share of P(R <= 1)
    // P(R <= 0) is summed in logs, and its rounding counts: of one value, only
    // the logs' own (a few units of a long double of |log|, as it is stated).
    const double summed = 2 * LDBL_EPSILON * (std::abs(far) + 1);
    // P(R <= 1) and P(R >= 1) are each a sum of two doubles: one rounding
    // (P(R >= 0) and P(R <= 2) are certain, P(R >= 2) one value).
    const double one_rounding = (DBL_EPSILON / 2) / (1 - DBL_EPSILON / 2);
    const std::vector<Case> cases = {
        {"every value exact", 0, INFINITY, summed, one_rounding, 0},
        {"a bounded far value", 1e-6, INFINITY, 1e-6 + summed, 1e-6 * share + one_rounding, 1e-6 * 1e-300},
        {"an unbounded far value with no mass bound", INFINITY, INFINITY, INFINITY, INFINITY, INFINITY},
        {"an unbounded far value within a known mass", INFINITY, std::log(2e-300), INFINITY, 3 * share + one_rounding,
         3e-300},
    };
    CommunityData data = small_table();
    for (const Case& c : cases) {
        const std::vector<std::vector<double>> exact = {probability}, log_columns = {logs},
                                               errors = {{c.far_error, 0, 0, 0, 0}};
        const std::vector<FarMass> far_mass = {{c.log_far_mass, -INFINITY}};
        const std::vector<DistributionRow> rows = distribution_rows(data, exact, log_columns, errors, far_mass);
        ASSERT_EQ(rows.size(), 3u) << c.what;
        const double expected[] = {c.r0, c.r1, c.r2};
        for (size_t r = 0; r < 3; ++r) {
            EXPECT_EQ(rows[r].richness, static_cast<int32_t>(r)) << c.what;
            if (std::isinf(expected[r]) || expected[r] == 0)
                EXPECT_EQ(rows[r].error_bound, expected[r]) << c.what << " at " << r;
            else
                EXPECT_NEAR(rows[r].error_bound, expected[r], 1e-6 * expected[r] + 1e-18) << c.what << " at " << r;
        }
    }
}

// The far tails of the distribution file are summed scaled by their largest
// value: against closed forms of geometric tails (computed apart, in long
// double, from the sum of the series), the error lies within the stated
// rounding, and that rounding stays near a unit of the log however many
// values the tail holds and however far out it lies, where a sum that rounds
// its log at each step (exact_log_tails) would state N units of it.
TEST(DistributionCsv, FarTailsSummedInLogsKeepTheirAccuracy) {
    struct Case {
        double top, step;  // log P(R = r) = top - step (count - 1 - r): rising to `top` at the last
        size_t count;
    };
    const std::vector<Case> cases = {
        // Steps of a binary fraction: every log given is exact, so the
        // closed form is the truth.
        {-700, 0x1p-10, 20000},  {-700, 1, 200}, {-92000, 0x1p-7, 20000}, {-92000, 30, 50}, {-2.3e6, 0.5, 20000},
        {-2.3e6, 0x1p-13, 5000}, {-1e4, 0, 1},
    };
    for (const Case& c : cases) {
        std::vector<double> logs(c.count);
        for (size_t r = 0; r < c.count; ++r) logs[r] = c.top - c.step * static_cast<double>(c.count - 1 - r);
        const ScaledLogTails scaled = scaled_log_tails(logs);
        // sum_{i < k} e^(-step i) = (1 - e^(-k step)) / (1 - e^(-step)), in long double.
        auto log_series = [&](size_t k) -> long double {
            if (c.step == 0) return std::log(static_cast<long double>(k));
            const auto step = static_cast<long double>(c.step);
            return std::log(-std::expm1(-static_cast<long double>(k) * step) / -std::expm1(-step));
        };
        double worst = 0, largest_bound = 0;
        for (size_t r = 0; r + 1 < c.count; ++r) {
            // P(R <= r): values 0 .. r, the largest at r; P(R >= r + 1): r + 1 ..
            // the last, the largest at the last.
            // Each against its largest value, which it lies near: the
            // differences are exact, so the reference adds no rounding of |log|.
            const long double above_most =
                static_cast<long double>(scaled.tails.at_most[r]) - static_cast<long double>(logs[r]);
            const long double above_least =
                static_cast<long double>(scaled.tails.at_least[r + 1]) - static_cast<long double>(c.top);
            const double error_most = static_cast<double>(std::abs(above_most - log_series(r + 1)));
            const double error_least = static_cast<double>(std::abs(above_least - log_series(c.count - 1 - r)));
            EXPECT_LE(error_most, scaled.at_most_rounding[r]) << c.top << " " << c.step << " at " << r;
            EXPECT_LE(error_least, scaled.at_least_rounding[r + 1]) << c.top << " " << c.step << " at " << r;
            worst = std::max({worst, error_most, error_least});
            largest_bound = std::max({largest_bound, scaled.at_most_rounding[r], scaled.at_least_rounding[r + 1]});
        }
        // The log's own unit at the double's size, and a few thousand of a
        // long double's for the sum: 20,000 values at 10^-10^6 stay within 1e-9.
        EXPECT_LE(largest_bound, 2 * DBL_EPSILON * std::abs(c.top) + 1e-14) << c.top << " " << c.step;
        EXPECT_LE(worst, DBL_EPSILON * std::abs(c.top) + 1e-14) << c.top << " " << c.step;
        // A tail that holds the whole support is certain.
        EXPECT_EQ(scaled.tails.at_most.back(), 0.0);
        EXPECT_EQ(scaled.tails.at_least.front(), 0.0);
        EXPECT_EQ(scaled.at_most_rounding.back(), 0.0);
    }
}

// ---- Numbers read back as the doubles written -------------------------------

// The double a CSV reader gets from a field: from_chars reads as R's
// read.csv and pandas' read_csv do (correctly rounded, '.' whatever the
// locale); an empty field is missing.
double read_back(const std::string& field) {
    if (field.empty()) return std::numeric_limits<double>::quiet_NaN();
    double value = 0;
    // The whole field must be used up, so stray characters after a number fail. This is an EXPECT
    // because the ASSERT macros can't be used in a function that returns a value.
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    EXPECT_TRUE(error == std::errc{} && end == field.data() + field.size()) << field;
    return value;
}

// R's read.csv reads into a long double and rounds that to a double.
double read_back_as_r_does(const std::string& field) {
    // Where long double is wider, rounding happens twice, and a text very close to the midpoint of
    // two doubles can end up on the wrong one. Reading straight into a double wouldn't show that.
    long double value = 0;
    std::from_chars(field.data(), field.data() + field.size(), value);
    return static_cast<double>(value);
}

int digit_count(const std::string& text) {
    // Leading zeros count as well: 0.0509 has five digits.
    return static_cast<int>(std::count_if(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }));
}

// Tells -0 from 0, but takes any two NaNs as equal, since an empty field reads back as some NaN
// and not a particular one.
bool same_bits(double a, double b) {
    return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b) || (std::isnan(a) && std::isnan(b));
}

// Rows of fields; the texts tested here quote nothing.
std::vector<std::vector<std::string>> csv_rows(const std::string& csv) {
    std::vector<std::vector<std::string>> rows;
    size_t start = 0;
    while (start < csv.size()) {
        // Relies on each line, the last included, ending in a newline. Without one, end would be
        // npos and end + 1 would wrap round to the start of the text.
        const size_t end = csv.find('\n', start);
        const std::string line = csv.substr(start, end - start);
        std::vector<std::string> fields;
        size_t from = 0;
        for (size_t comma; (comma = line.find(',', from)) != std::string::npos; from = comma + 1)
            fields.push_back(line.substr(from, comma - from));
        // The field after the last comma, added even when empty: "a,,b" gives three fields, and so
        // does "a,b,".
        fields.push_back(line.substr(from));
        rows.push_back(fields);
        start = end + 1;
    }
    return rows;
}

TEST(CsvNumber, ShortestTextThatReadsBackAsTheSameDouble) {
    struct Case {
        double value;
        const char* text;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // The literal 9007199254740993 is no double and is rounded to the even neighbour before
    // csv_number sees it. 0.00012345678901234567 goes to exponent form because its plain form has
    // 21 digits, leading zeros counted, while 0.0509 is short enough to stay plain.
    for (const Case& c :
         {Case{0.1, "0.1"}, Case{1.0 / 3, "0.3333333333333333"}, Case{2.5, "2.5"}, Case{-0.0, "-0"},
          Case{1e-5, "1e-05"}, Case{1.6291614059742136e-29, "1.6291614059742136e-29"}, Case{5e-324, "5e-324"},
          Case{DBL_MAX, "1.7976931348623157e+308"}, Case{9007199254740993.0, "9007199254740992"},
          Case{123456789012345680.0, "1.2345678901234568e+17"}, Case{0.00012345678901234567, "1.2345678901234567e-04"},
          Case{0.0509, "0.0509"},
          // The shortest text, 64.0162700873096, sits so near the midpoint below this double that R
          // reads the double below; the nearest text of one digit more is safe.
          Case{std::bit_cast<double>(uint64_t{0x4050010A'91B13975}), "64.01627008730959"}, Case{inf, "Inf"},
          Case{-inf, "-Inf"}, Case{std::numeric_limits<double>::quiet_NaN(), ""}}) {
        EXPECT_EQ(csv_number(c.value), c.text);
        // Inf and NaN are checked by their text alone.
        if (std::isfinite(c.value)) {
            EXPECT_TRUE(same_bits(read_back(c.text), c.value)) << c.text;
        }
    }
    // Any finite bit pattern, normal or subnormal, and values of every size
    // from 1e-40 to 1e3, as p-values and means are, come back whole.
    std::mt19937_64 bits(20240611);
    std::uniform_real_distribution<double> unit(0, 1);
    for (int i = 0; i < 400000; ++i) {
        const double value = i % 2 ? std::bit_cast<double>(bits()) : unit(bits) * std::pow(10.0, i % 44 - 40);
        // About one random bit pattern in 2048 is an infinity or a NaN, and those have no digits
        // to read back.
        if (!std::isfinite(value)) continue;
        const std::string text = csv_number(value);
        // The same text goes through three readers, rounding once, through the C library, and by
        // way of long double. csv_number has to find a text that suits them all, which may not be
        // the shortest one.
        ASSERT_TRUE(same_bits(read_back(text), value)) << text;
        ASSERT_TRUE(same_bits(std::strtod(text.c_str(), nullptr), value)) << text;
        ASSERT_TRUE(same_bits(read_back_as_r_does(text), value)) << text;
        // pandas' default reader keeps 17 digits, counting leading zeros.
        ASSERT_TRUE(text.find('e') != std::string::npos || digit_count(text) <= 17) << text;
    }
}

// Six sites of uneven sizes over nine species, in two groups: probabilities
// and p-values with all their digits.
CommunityData uneven_table() {
    CommunityTable table;
    table.site_names = {"a1", "a2", "a3", "b1", "b2", "b3"};
    table.species_names = {"s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8", "s9"};
    // Site sizes 16, 13, 6, 9, 10 and 7, so the groups have 35 and 26 of the 61 individuals.
    table.counts = {9, 0, 1, 3, 0, 0, 1, 0, 2,  //
                    4, 1, 0, 0, 0, 7, 0, 1, 0,  //
                    0, 2, 2, 1, 1, 0, 0, 0, 0,  //
                    1, 0, 0, 0, 5, 0, 2, 0, 1,  //
                    6, 3, 1, 0, 0, 0, 0, 0, 0,  //
                    0, 0, 0, 2, 1, 1, 1, 1, 1};
    SiteGroups groups;
    groups.group_names = {"a", "b"};
    groups.group_of_site = {0, 0, 0, 1, 1, 1};
    CommunityData data;
    community_data_from_table(table, groups, data);
    return data;
}

// One distribution per column, sites then groups, in the order of column_sizes. The index within
// each is the richness.
std::vector<std::vector<double>> exact_of(const CommunityData& data) {
    std::vector<std::vector<double>> exact;
    EXPECT_TRUE(exact_richness_distributions(data.species_abundances, column_sizes(data), 1, nullptr, exact));
    return exact;
}

TEST(CsvNumber, ReportAndDistributionReadBackBitForBit) {
    const CommunityData data = uneven_table();
    const std::vector<std::vector<double>> exact = exact_of(data);
    const std::vector<ReportRow> report = build_report(data, {}, exact);
    // Row 0 is the header, so the report's row c is found at c + 1.
    const auto rows = csv_rows(report_csv(report, true));
    ASSERT_EQ(rows.size(), report.size() + 1);
    for (size_t c = 0; c < report.size(); ++c) {
        const std::vector<std::string>& fields = rows[c + 1];
        ASSERT_EQ(fields.size(), rows[0].size());
        const ExactSummary& e = report[c].exact;
        const std::pair<const char*, double> written[] = {{"expected", report[c].expected},
                                                          {"expected_sd", report[c].expected_sd},
                                                          {"exact_mean", e.mean},
                                                          {"exact_sd", e.sd},
                                                          {"exact_q025", e.q025},
                                                          {"exact_median", e.median},
                                                          {"exact_q975", e.q975},
                                                          {"exact_ses", e.ses},
                                                          {"exact_p_lower", e.p_lower},
                                                          {"exact_p_upper", e.p_upper},
                                                          {"exact_p_two_sided", e.p_two_sided}};
        for (const auto& [name, value] : written) {
            // Finds the field by its header name, so the test still holds if columns are moved or
            // added. The position is used only once the name is known to be there.
            const auto at = std::find(rows[0].begin(), rows[0].end(), name);
            ASSERT_NE(at, rows[0].end()) << name;
            const std::string& field = fields[static_cast<size_t>(at - rows[0].begin())];
            EXPECT_TRUE(same_bits(read_back(field), value)) << report[c].column << " " << name << ": " << field;
        }
    }
    // Every probability comes back as computed, so a column's sum stays
    // within rounding of 1.
    std::vector<double> sums(exact.size(), 0);
    const std::vector<std::string> names = column_names(data);
    const auto distribution = csv_rows(distribution_csv(data, exact));
    for (size_t i = 1; i < distribution.size(); ++i) {
        const auto& fields = distribution[i];
        // Turns the column's name back into its index, which needs unique names. A name that isn't
        // found gives names.size(), which the next check stops before it is used as an index.
        const auto c = static_cast<size_t>(std::find(names.begin(), names.end(), fields[0]) - names.begin());
        ASSERT_LT(c, exact.size());
        const double probability = read_back(fields[2]);
        // Field 1 is the richness and so the index of the probability it was written from. Rows
        // left out have probability 0 and take nothing from the sum.
        EXPECT_TRUE(same_bits(probability, exact[c][std::stoul(fields[1])])) << fields[0] << " " << fields[1];
        sums[c] += probability;
    }
    for (size_t c = 0; c < sums.size(); ++c) EXPECT_NEAR(sums[c], 1.0, 1e-15) << names[c];
}

// printf's numbers follow LC_NUMERIC, so a host that calls setlocale with
// a comma-decimal locale would write 2,5 inside a comma-separated file.
class CommaDecimalLocale : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "nl_NL.UTF-8", "es_ES.UTF-8",
                                 "it_IT.UTF-8", "ru_RU.UTF-8", "pt_BR.UTF-8", "de_DE", "fr_FR"}) {
            // setlocale gives null for a locale that isn't installed. One that is installed counts
            // only if its decimal point really is a comma; returning then leaves it in force for
            // the test.
            if (std::setlocale(LC_ALL, name) == nullptr) continue;
            if (std::strcmp(std::localeconv()->decimal_point, ",") == 0) return;
        }
        // The loop may have set a locale without a decimal comma, so the plain one is put back
        // before the test is skipped.
        std::setlocale(LC_ALL, "C");
        GTEST_SKIP() << "no comma-decimal locale is installed (try: localedef -i de_DE -f UTF-8 de_DE.UTF-8)";
    }
    // The locale belongs to the whole process. Left in place it would reach later tests, such as
    // the one reading numbers with strtod, which expects a point.
    void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

struct Texts {
    std::string report, distribution, summary, figure;
};

// Writes each kind of text from the same data, with nothing random in between, so two calls can
// differ only through the locale.
Texts all_texts(const CommunityData& data) {
    const std::vector<std::vector<double>> exact = exact_of(data);
    std::vector<RichnessHistogram> histograms(exact.size());
    // Seven passes per column, shifted by the column's index so that the columns differ: column 0
    // gets 1 to 5, column 2 gets 3 to 7.
    for (size_t c = 0; c < histograms.size(); ++c)
        for (int32_t value : {2, 3, 3, 4, 5, 3, 1}) add_value(histograms[c], value + static_cast<int32_t>(c));
    const std::vector<ReportRow> report = build_report(data, histograms, exact);
    std::vector<FigureRow> figure;
    for (const ReportRow& row : report)
        figure.push_back({row.column, false, row.observed, row.q025, row.q975, row.mean, row.ses, row.p_two_sided});
    return {report_csv(report, true), distribution_csv(data, exact), summary_csv(data, histograms),
            richness_figure_svg(figure, FigureCaption{"plots.csv", 7, false, "12", "shuffle", "", ""})};
}

TEST_F(CommaDecimalLocale, EveryTextIsWrittenAsInTheCLocale) {
    char shown[16];
    // Shows that printf does write a comma here. Without this check the two sets of texts could be
    // equal just because both were made under the same rules.
    std::snprintf(shown, sizeof shown, "%g", 2.5);
    ASSERT_STREQ(shown, "2,5") << "the locale is in force";
    const CommunityData data = uneven_table();
    // Must be made before the locale is set back; the second set is the one to compare with.
    const Texts local = all_texts(data);
    std::setlocale(LC_ALL, "C");
    const Texts plain = all_texts(data);
    EXPECT_EQ(local.report, plain.report);
    EXPECT_EQ(local.distribution, plain.distribution);
    EXPECT_EQ(local.summary, plain.summary);
    EXPECT_EQ(local.figure, plain.figure);
}

// A data file begins with the word samples followed by white space. A byte order mark, line breaks
// and blanks before it are passed over. With a comma after it, the word is only the corner cell of
// a CSV table, and empty text is no data file.
TEST(InputDetection, FirstWordTellsTheFormat) {
    EXPECT_TRUE(is_data_file_text("samples 1\n1\nspecies a 1"));
    EXPECT_TRUE(is_data_file_text("\xEF\xBB\xBF\n  samples\t1"));
    EXPECT_FALSE(is_data_file_text("samples,a,b\ns1,1,2\n"));
    EXPECT_FALSE(is_data_file_text(",a,b\ns1,1,2\n"));
    EXPECT_FALSE(is_data_file_text(""));
}

}  // namespace

// The note on the distribution's rows: none when every row is exact, else
// how many are not, with the largest bound, or none stated.
TEST(DistributionNote, SaysHowManyRowsAreApproximate) {
    struct Case {
        std::vector<double> bounds;
        std::string note;
    };
    const std::vector<Case> cases = {
        {{0, 1e-12, 1e-9}, ""},
        {{0, 3.2e-5, 1e-7},
         "the rows of the exact distribution are exact for 1 of 3 rows; approximate for 2 (relative error of the "
         "tail \u2264 3.2e-05); error_bound gives each row's bound"},
        {{INFINITY, 2e-3},
         "the rows of the exact distribution are approximate (no bound on its error stated); error_bound gives each "
         "row's bound"},
    };
    for (const Case& c : cases) {
        std::vector<DistributionRow> rows;
        for (double bound : c.bounds) rows.push_back({"s1", 0, 0.5, 0.5, 0.5, NAN, NAN, NAN, bound});
        EXPECT_EQ(distribution_approximation_note(rows), c.note);
    }
}
