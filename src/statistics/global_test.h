// One answer for the whole table: statistics over all the sites at once,
// each tested against its distribution over the joint passes with
// oecosimu's convention, p = (k + 1) / (passes + 1).
//
//   mean_site_richness  the mean richness of the sites
//   sites_below_q025    the sites whose richness is below their null 2.5% quantile
//   sites_above_q975    the sites whose richness is above their null 97.5% quantile
//
// The quantiles are fixed before the passes, and each pass counts its own
// sites against the same thresholds, so that the test holds whichever
// threshold is used. With the exact distribution, a site's thresholds are
// its exact quantiles (the smallest r with P(R <= r) >= q, as in the
// report), and "below" is R < q025; without it, they are the closed-form
// expected -/+ 1.959964 expected_sd. Groups take no part: they repeat their
// sites.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "community_data.h"
#include "nullrich/analysis.h"
#include "summary.h"

namespace nullrich {

struct GlobalAccumulator {
    int32_t n_sites = 0;
    std::vector<double> low, high;  // per site: below when R < low, above when R > high
    // The statistics as whole numbers (the richness summed over the sites,
    // and the counts), counted over the passes.
    RichnessHistogram richness_sum, below, above;
};

// `exact` holds a distribution per column (samples first), or is empty;
// `expected`, when given, is expected_for_columns(data).
struct ExpectedRichness;
GlobalAccumulator start_global_test(const CommunityData& data, const std::vector<std::vector<double>>& exact,
                                    const std::vector<ExpectedRichness>* expected = nullptr);

// `passes` rows of n_columns values each, row after row; only the sites are read.
void add_global_passes(GlobalAccumulator& accumulator, const int32_t* rows, int64_t passes, int32_t n_columns);

// The data must hold observed richness (a community table).
std::vector<GlobalRow> global_test_rows(const GlobalAccumulator& accumulator, const CommunityData& data,
                                        const std::vector<std::vector<double>>& exact,
                                        const std::vector<ExpectedRichness>* expected = nullptr);

// statistic,observed,mean,sd,ses,p_lower,p_upper,p_two_sided,expected

}  // namespace nullrich
