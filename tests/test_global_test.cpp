// The test over all the sites at once, against the closed form and against
// its statistics counted naively over a stored matrix of real passes.
#include <gtest/gtest.h>

#include <cmath>

#include "community_counts.h"
#include "csv_text.h"
#include "exact_distribution.h"
#include "expected_richness.h"
#include "global_test.h"
#include "null_passes.h"
#include "report.h"

using namespace nullrich;

namespace {

// Five sites, one of them a clump of one species; one group. Observed
// richness 1, 5, 4, 4, 3.
CommunityData fixture() {
    CommunityTable table;
    table.site_names = {"a", "b", "c", "d", "e"};
    table.species_names = {"s1", "s2", "s3", "s4", "s5", "s6"};
    // Counts run site by site, six species to a row, so the first row puts all five of site a's
    // individuals in s1. That gives the clump a richness of 1.
    table.counts = {5, 0, 0, 0, 0, 0,  //
                    1, 1, 1, 1, 1, 0,  //
                    0, 2, 2, 0, 1, 1,  //
                    2, 0, 1, 1, 0, 3,  //
                    0, 1, 0, 2, 2, 0};
    SiteGroups groups;
    groups.group_names = {"g"};
    // There is one group name but two values here: 0 leaves a and b outside any group, and 1 puts
    // c, d and e in "g".
    groups.group_of_site = {0, 0, 1, 1, 1};
    CommunityData data;
    community_data_from_table(table, groups, data);
    return data;
}

// The brace return in naive fills these by position, so the field order must match it.
struct Naive {
    double observed, mean, sd, p_lower, p_upper, p_two_sided;
};

// oecosimu's statistics of one whole-number statistic over the passes.
Naive naive(const std::vector<double>& values, double observed) {
    const auto n = static_cast<double>(values.size());
    double sum = 0, squares = 0, at_most = 0, at_least = 0;
    for (double v : values) sum += v;
    for (double v : values) {
        // This needs the finished sum, hence the second loop. A value equal to the observed one
        // counts in both at_most and at_least.
        squares += (v - sum / n) * (v - sum / n);
        at_most += v <= observed;
        at_least += v >= observed;
    }
    // The added 1 counts the observed table as one more pass, so no p-value is 0. Ties can push
    // the two-sided value over 1: if all 600 passes equal the observed value it would be 1201/601,
    // which the min caps at 1.
    return {observed,
            sum / n,
            std::sqrt(squares / (n - 1)),
            (at_most + 1) / (n + 1),
            (at_least + 1) / (n + 1),
            std::min(1.0, (2 * std::min(at_most, at_least) + 1) / (n + 1))};
}

TEST(GlobalTest, EachStatisticAgainstItsNaiveCountOverThePasses) {
    const CommunityData data = fixture();
    const int64_t passes = 600;
    const int32_t columns = data.n_columns(), sites = data.n_samples();
    NullSampler sampler;
    prepare_null_sampler(sampler, data, NullMethod::shuffle, 3, 2);
    // One row per pass and one column per site, then per group, so pass b starts at b * columns.
    std::vector<int32_t> rows(static_cast<size_t>(passes * columns));
    draw_null_passes(sampler, passes, rows.data(), nullptr);
    std::vector<std::vector<double>> exact;
    exact_richness_distributions(data.species_abundances, column_sizes(data), 1, nullptr, exact);

    for (bool with_exact : {false, true}) {
        const std::vector<std::vector<double>> given = with_exact ? exact : std::vector<std::vector<double>>{};
        GlobalAccumulator accumulator = start_global_test(data, given);
        // The passes go in as blocks of 250 and 350, so the accumulator has to carry its state
        // across calls, while the naive side reads the whole matrix at once.
        add_global_passes(accumulator, rows.data(), 250, columns);
        add_global_passes(accumulator, rows.data() + 250 * columns, passes - 250, columns);
        const std::vector<GlobalRow> got = global_test_rows(accumulator, data, given);
        ASSERT_EQ(got.size(), 3u);

        // The thresholds, recomputed: exact quantiles, or expected -/+ 1.96 SD.
        std::vector<double> low(sites), high(sites);
        double expected_mean = 0, expected_below = 0, expected_above = 0;
        for (int32_t s = 0; s < sites; ++s) {
            const ExpectedRichness closed = expected_richness(data.species_abundances, data.sample_sizes[s]);
            expected_mean += closed.mean / sites;
            low[s] = closed.mean - 1.959963984540054 * closed.sd;
            high[s] = closed.mean + 1.959963984540054 * closed.sd;
            if (!with_exact) continue;
            double cumulative = 0;
            // The exact case replaces the normal thresholds. Richness is never negative, so -1 can
            // mark a quantile not yet reached.
            low[s] = high[s] = -1;
            for (size_t r = 0; r < exact[s].size(); ++r) {
                cumulative += exact[s][r];
                // The quantile is the smallest richness whose cumulative probability reaches the
                // level: probabilities 0.01, 0.03, ... give a low threshold of 1.
                if (low[s] < 0 && cumulative >= 0.025) low[s] = static_cast<double>(r);
                if (high[s] < 0 && cumulative >= 0.975) high[s] = static_cast<double>(r);
            }
            // The tails need both final thresholds, so they take a second loop. The comparisons
            // are strict, leaving out richness equal to a threshold, as count does below.
            for (size_t r = 0; r < exact[s].size(); ++r) {
                expected_below += r < low[s] ? exact[s][r] : 0;
                expected_above += r > high[s] ? exact[s][r] : 0;
            }
        }
        // Reads only the leading site columns, so the group column never counts. The same rule
        // serves the passes and the observed richness.
        const auto count = [&](const int32_t* richness, int side) {
            double n = 0;
            for (int32_t s = 0; s < sites; ++s) n += side < 0 ? richness[s] < low[s] : richness[s] > high[s];
            return n;
        };
        std::vector<double> mean_richness, below, above;
        for (int64_t b = 0; b < passes; ++b) {
            const int32_t* row = rows.data() + b * columns;
            double sum = 0;
            for (int32_t s = 0; s < sites; ++s) sum += row[s];
            mean_richness.push_back(sum / sites);
            below.push_back(count(row, -1));
            above.push_back(count(row, 1));
        }
        // The observed sum is 17, giving 17 / 5 = 3.4. Passes divide a whole-number sum by the
        // same count, so equal sums tie exactly in naive.
        double observed_sum = 0;
        for (int32_t s = 0; s < sites; ++s) observed_sum += data.observed_richness[s];
        // The order here, in names and in the returned rows must agree, since the loop pairs them
        // by index.
        const Naive expected[] = {naive(mean_richness, observed_sum / sites),
                                  naive(below, count(data.observed_richness.data(), -1)),
                                  naive(above, count(data.observed_richness.data(), 1))};
        const char* const names[] = {"mean_site_richness", "sites_below_q025", "sites_above_q975"};
        for (size_t i = 0; i < 3; ++i) {
            const GlobalRow& row = got[i];
            const Naive& e = expected[i];
            EXPECT_EQ(row.statistic, names[i]);
            EXPECT_NEAR(row.observed, e.observed, 1e-12) << names[i];
            EXPECT_NEAR(row.mean, e.mean, 1e-12) << names[i];
            EXPECT_NEAR(row.sd, e.sd, 1e-12) << names[i];
            // Dividing by the SD can magnify rounding differences, hence a looser tolerance than
            // for the mean and SD.
            EXPECT_NEAR(row.ses, (e.observed - e.mean) / e.sd, 1e-9) << names[i];
            // P-values come from whole-number counts, so they are compared exactly.
            EXPECT_EQ(row.p_lower, e.p_lower) << names[i];
            EXPECT_EQ(row.p_upper, e.p_upper) << names[i];
            EXPECT_EQ(row.p_two_sided, e.p_two_sided) << names[i];
        }
        EXPECT_NEAR(got[0].expected, expected_mean, 1e-12);
        if (with_exact) {
            EXPECT_NEAR(got[1].expected, expected_below, 1e-12);
            EXPECT_NEAR(got[2].expected, expected_above, 1e-12);
            EXPECT_GE(got[1].observed, 1) << "the clump is below its 2.5% quantile";
        } else {
            // Expected counts beyond the thresholds need the exact distribution; the expected mean
            // comes from the closed form in both cases.
            EXPECT_TRUE(std::isnan(got[1].expected) && std::isnan(got[2].expected));
        }
    }
}

TEST(GlobalTest, CsvWithoutPassesLeavesTheirFieldsEmpty) {
    const CommunityData data = fixture();
    // No passes are added, so only the observed values and the expected mean can be filled in.
    const GlobalAccumulator accumulator = start_global_test(data, {});
    const std::string csv = global_csv(global_test_rows(accumulator, data, {}));
    double expected_mean = 0;
    for (int32_t size : data.sample_sizes) expected_mean += expected_richness(data.species_abundances, size).mean / 5;
    // Observed richness 1, 5, 4, 4, 3: mean 3.4, and only the clump below its threshold; nothing from passes, and
    // no expected counts without the exact distribution.
    EXPECT_EQ(csv,
              "statistic,observed,mean,sd,ses,p_lower,p_upper,p_two_sided,expected\n"
              "mean_site_richness,3.4,,,,,,," +
                  csv_number(expected_mean) +
                  "\n"
                  "sites_below_q025,1,,,,,,,\n"
                  "sites_above_q975,0,,,,,,,\n");
}

}  // namespace
