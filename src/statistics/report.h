// The report: per site and group, observed richness against its null, from
// the passes (mean, SD, SES, type-7 quantiles, oecosimu's p-values), the
// closed form, and, when computed, the exact null distribution.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "community_data.h"
#include "exact_distribution.h"
#include "nullrich/analysis.h"
#include "summary.h"

namespace nullrich {

// One row per column. `histograms` is empty when no pass ran, `exact` when
// the exact distribution was not asked for, `p_fwer` (one per column, see
// multiple_testing.h) when it was not computed; `exact_methods` says how each
// column's exact distribution was found (all exact when empty), and
// `exact_logs` holds its log probabilities (see exact_richness_distributions)
// when they were computed. p_bh and p_holm adjust the p-value of
// `alternative` (raw_p).
// `expected`, when given, is expected_for_columns(data), so that it is not
// computed again. The data must hold observed richness (a community table).
std::vector<ReportRow> build_report(const CommunityData& data, const std::vector<RichnessHistogram>& histograms,
                                    const std::vector<std::vector<double>>& exact,
                                    const std::vector<double>& p_fwer = {},
                                    const std::vector<ExactMethod>& exact_methods = {},
                                    const std::vector<std::vector<double>>& exact_logs = {},
                                    const std::vector<ExactBound>& exact_bounds = {},
                                    Alternative alternative = Alternative::two_sided,
                                    const std::vector<ExpectedRichness>* expected = nullptr);

// The two-sided p-value that a row's adjustments start from: the exact one
// when the row has it, else the one from the passes.
double raw_two_sided_p(const ReportRow& row);
// The same for `alternative`: the two-sided p-value, p_lower (less) or
// p_upper (greater), exact when the row has it.
double raw_p(const ReportRow& row, Alternative alternative);

// p-values as vegan's oecosimu gives them, from the number of passes at or
// below and at or above the observed value: (k + 1) / (passes + 1).
struct PassPValues {
    double lower = NAN, upper = NAN, two_sided = NAN;
};
PassPValues pass_p_values(const RichnessHistogram& histogram, int32_t observed);

// column,richness,probability,p_at_most,p_at_least,log10_probability,
// log10_p_at_most,log10_p_at_least,error_bound: one row for every richness
// that has a placement (a finite log probability), or, without `logs`, a
// probability above 0. `errors` holds, per column, the bound of each value
// (ExactBound::values), and `far` what its values without a bound hold at
// most (certify_far_tails); a column without errors gets NaN bounds.
std::vector<DistributionRow> distribution_rows(const CommunityData& data, const std::vector<std::vector<double>>& exact,
                                               const std::vector<std::vector<double>>& logs = {},
                                               const std::vector<std::vector<double>>& errors = {},
                                               const std::vector<FarMass>& far = {});
std::string distribution_csv(const CommunityData& data, const std::vector<std::vector<double>>& exact,
                             const std::vector<std::vector<double>>& logs = {},
                             const std::vector<std::vector<double>>& errors = {});

}  // namespace nullrich
