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
#include "summary.h"

struct ReportRow {
    std::string column;
    bool is_group = false;  // the type column: site or group
    int64_t size = 0;
    int32_t observed = 0;
    bool has_passes = false;  // NaN fields below stay empty in the CSV
    double mean = NAN, sd = NAN, ses = NAN, q025 = NAN, median = NAN, q975 = NAN;
    double p_lower = NAN, p_upper = NAN, p_two_sided = NAN;
    double expected = NAN, expected_sd = NAN;
    // The two-sided p-value (exact when the exact distribution is there,
    // else from the passes) adjusted among the sites, or among the groups:
    // Benjamini-Hochberg, Holm, and Westfall-Young from the joint passes.
    double p_bh = NAN, p_holm = NAN, p_fwer = NAN;
    bool has_exact = false;
    ExactSummary exact{NAN, NAN, NAN, NAN, NAN, NAN, NAN, NAN, NAN};
    std::string exact_method;  // exact_method_name() of how `exact` was found
};

// One row per column. `histograms` is empty when no pass ran, `exact` when
// the exact distribution was not asked for, `p_fwer` (one per column, see
// multiple_testing.h) when it was not computed; `exact_methods` says how each
// column's exact distribution was found (all exact when empty). The data must
// hold observed richness (a community table).
std::vector<ReportRow> build_report(const CommunityData& data, const std::vector<RichnessHistogram>& histograms,
                                    const std::vector<std::vector<double>>& exact,
                                    const std::vector<double>& p_fwer = {},
                                    const std::vector<ExactMethod>& exact_methods = {});

// p-values as vegan's oecosimu gives them, from the number of passes at or
// below and at or above the observed value: (k + 1) / (passes + 1).
struct PassPValues {
    double lower = NAN, upper = NAN, two_sided = NAN;
};
PassPValues pass_p_values(const RichnessHistogram& histogram, int32_t observed);

std::string report_csv(const std::vector<ReportRow>& rows, bool with_exact);

// column,richness,probability,p_at_most,p_at_least: one row for every
// richness with a probability above 0.
std::string distribution_csv(const CommunityData& data, const std::vector<std::vector<double>>& exact);
