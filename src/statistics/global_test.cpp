// clang-format off
#include "unfused_arithmetic.h"  // first: before any code, that of the headers too
#include "global_test.h"
// clang-format on

#include <cmath>

#include "csv_text.h"
#include "exact_distribution.h"
#include "report.h"

namespace nullrich {

namespace {

// qnorm(0.975) to the last bit of a double.
constexpr double NORMAL_QUANTILE_975 = 1.959963984540054;

// Tests the table as a whole by counting the observed richness and every pass against the same
// fixed thresholds. start_global_test sets a low and a high threshold per site, add_global_passes
// may then be called repeatedly to fill three histograms, and global_test_rows compares the
// observed counts with them. The start and the final rows need the same data and the same exact
// distributions, because the stored thresholds are read back as indices into those distributions.
// Values stay whole numbers until tested scales them for display.
struct SiteCounts {
    int32_t richness_sum = 0, below = 0, above = 0;
};

// Both comparisons are strict: with thresholds 3 and 8, a richness of 2 is below, 9 is above, and
// 3 and 8 themselves count on neither side. `richness` must hold at least n_sites values, sites
// first.
SiteCounts count_sites(const GlobalAccumulator& accumulator, const int32_t* richness) {
    SiteCounts counts;
    for (int32_t s = 0; s < accumulator.n_sites; ++s) {
        const int32_t r = richness[s];
        counts.richness_sum += r;
        counts.below += r < accumulator.low[static_cast<size_t>(s)] ? 1 : 0;
        counts.above += r > accumulator.high[static_cast<size_t>(s)] ? 1 : 0;
    }
    return counts;
}

}  // namespace

GlobalAccumulator start_global_test(const CommunityData& data, const std::vector<std::vector<double>>& exact,
                                    const std::vector<ExpectedRichness>* given_expected) {
    GlobalAccumulator accumulator;
    accumulator.n_sites = data.n_samples();
    const std::vector<ExpectedRichness> expected =
        given_expected != nullptr ? *given_expected : expected_for_columns(data);
    for (int32_t s = 0; s < data.n_samples(); ++s) {
        const auto c = static_cast<size_t>(s);
        // The choice is made for the whole table: either every site takes its thresholds from its
        // exact distribution or every site uses the normal approximation.
        if (!exact.empty()) {
            const ExactSummary summary = summarize_exact(exact[c], 0);
            accumulator.low.push_back(summary.q025);
            accumulator.high.push_back(summary.q975);
        } else {
            // NaN thresholds, where the SD is NaN, count no site.
            accumulator.low.push_back(expected[c].mean - NORMAL_QUANTILE_975 * expected[c].sd);
            // With mean 20 and SD 2 the thresholds are about 16.08 and 23.92, so 16 is below and
            // 24 is above.
            accumulator.high.push_back(expected[c].mean + NORMAL_QUANTILE_975 * expected[c].sd);
        }
    }
    return accumulator;
}

void add_global_passes(GlobalAccumulator& accumulator, const int32_t* rows, int64_t passes, int32_t n_columns) {
    for (int64_t b = 0; b < passes; ++b) {
        // The stride is n_columns, not n_sites, since a row may go on past its sites. The offset
        // is computed in size_t so that many passes do not overflow 32 bits.
        const SiteCounts counts =
            count_sites(accumulator, rows + static_cast<size_t>(b) * static_cast<size_t>(n_columns));
        add_value(accumulator.richness_sum, counts.richness_sum);
        add_value(accumulator.below, counts.below);
        add_value(accumulator.above, counts.above);
    }
}

namespace {

// A statistic held as a whole number, shown divided by `scale`.
GlobalRow tested(const std::string& name, const RichnessHistogram& passes, int32_t observed, double scale,
                 double expected) {
    GlobalRow row;
    row.statistic = name;
    row.observed = observed / scale;
    row.expected = expected;
    // Without passes there is nothing to test against: the row keeps its observed and expected
    // values, and the other fields stay at their defaults.
    if (passes.total == 0) return row;
    const ColumnStatistics statistics = column_statistics(passes);
    row.mean = statistics.mean / scale;
    row.sd = statistics.sd / scale;
    // Not divided by scale, because it cancels: (110 - 100) / 5 and (11 - 10) / 0.5 are both 2. A
    // spread of zero or NaN gives NaN.
    row.ses = statistics.sd > 0 ? (observed - statistics.mean) / statistics.sd : NAN;
    // Compares unscaled whole numbers, so ties with the observed value are not disturbed by a
    // division.
    const PassPValues p = pass_p_values(passes, observed);
    row.p_lower = p.lower;
    row.p_upper = p.upper;
    row.p_two_sided = p.two_sided;
    return row;
}

// The exact chance that a site falls below its lower threshold, or above its upper one, summed over the sites.
void expected_counts(const GlobalAccumulator& accumulator, const std::vector<std::vector<double>>& exact, double& below,
                     double& above) {
    below = above = 0;
    for (int32_t s = 0; s < accumulator.n_sites; ++s) {
        const std::vector<double>& probability = exact[static_cast<size_t>(s)];
        if (probability.empty()) continue;  // a size beyond the total: no placement, no threshold
        // Valid as indices only because exact quantiles are whole richness values; the closed-form
        // thresholds are fractions, and the caller skips this function for them.
        const auto low = static_cast<size_t>(accumulator.low[static_cast<size_t>(s)]);
        const auto high = static_cast<size_t>(accumulator.high[static_cast<size_t>(s)]);
        const ExactTails tails = exact_tails(probability);
        // P(R < low) is P(R <= low - 1): a low of 3 reads at_most[2], and a low of 0 leaves
        // nothing below it.
        below += low > 0 ? tails.at_most[low - 1] : 0.0;
        // Likewise P(R > high) is P(R >= high + 1), which is 0 when high is the last richness of
        // the distribution.
        above += high + 1 < tails.at_least.size() ? tails.at_least[high + 1] : 0.0;
    }
}

}  // namespace

std::vector<GlobalRow> global_test_rows(const GlobalAccumulator& accumulator, const CommunityData& data,
                                        const std::vector<std::vector<double>>& exact,
                                        const std::vector<ExpectedRichness>* given_expected) {
    // The observed table goes through the same count as the passes, which is what makes the two
    // comparable.
    const SiteCounts observed = count_sites(accumulator, data.observed_richness.data());
    const std::vector<ExpectedRichness> expected =
        given_expected != nullptr ? *given_expected : expected_for_columns(data);
    double expected_mean = 0;
    for (int32_t s = 0; s < accumulator.n_sites; ++s) expected_mean += expected[static_cast<size_t>(s)].mean;
    // Divided by the number of sites, as the observed sum is through `scale`: a sum of 150 over 10
    // sites is shown as 15.
    expected_mean /= accumulator.n_sites;
    // Without exact distributions there are no chances to sum, so the expected counts stay NaN.
    double expected_below = NAN, expected_above = NAN;
    if (!exact.empty()) expected_counts(accumulator, exact, expected_below, expected_above);
    return {tested("mean_site_richness", accumulator.richness_sum, observed.richness_sum, accumulator.n_sites,
                   expected_mean),
            tested("sites_below_q025", accumulator.below, observed.below, 1, expected_below),
            tested("sites_above_q975", accumulator.above, observed.above, 1, expected_above)};
}

std::string global_csv(const std::vector<GlobalRow>& rows) {
    // The names must keep the order of the value list in the loop below, which is written out by
    // position.
    std::string csv = "statistic,observed,mean,sd,ses,p_lower,p_upper,p_two_sided,expected\n";
    for (const GlobalRow& row : rows) {
        csv += csv_field(row.statistic);
        for (double value :
             {row.observed, row.mean, row.sd, row.ses, row.p_lower, row.p_upper, row.p_two_sided, row.expected})
            csv += ',' + csv_number(value);
        csv += '\n';
    }
    return csv;
}

}  // namespace nullrich
