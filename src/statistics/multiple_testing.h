// Many sites and groups tested at once: the adjustments of R's p.adjust
// (Holm, Benjamini-Hochberg), and the Westfall-Young step-down adjustment,
// which takes from the joint passes the dependence between the columns that
// share one placement.
#pragma once

#include <cstdint>
#include <vector>

#include "nullrich/methods.h"

namespace nullrich {

// As R's p.adjust(p, "holm") and p.adjust(p, "BH"), to the last bit: NaN
// entries stay NaN and do not count in the number of tests.
std::vector<double> p_adjust_holm(const std::vector<double>& p);
std::vector<double> p_adjust_bh(const std::vector<double>& p);

// Westfall-Young step-down, one family of columns at a time. Every column
// has a statistic t(R) of its richness, larger meaning further from its
// null, known before the passes (a table over the possible richness values).
// Within a family, the columns are ranked by their observed statistic t_1 >=
// t_2 >= ... >= t_m, and for rank j
//   k_j = #{passes b : max over ranks i >= j of t_i(R_b,i) >= t_j}
//   p_j = (k_j + 1) / (passes + 1)              (oecosimu's +1)
// then p_fwer_j = max(q_1, ..., q_j) with q_i = max(p_i, raw_i), raw_i being
// the p-value of rank i's own row that Holm and BH adjust (two-sided, or
// the one-sided p of the alternative, with a statistic of the same side),
// so that a more extreme column never has a larger adjusted
// p-value and no adjusted p-value is below its raw one. The floor matters:
// minP ranks passes by the doubled exact p, so p_i estimates P(min p(R) <=
// p_obs), which for a single discrete column is P(p(R) <= p_obs), often
// well below p_obs itself. Ties in the observed statistic get one value.
// Each pass is read once and nothing of it is kept: memory goes with the
// columns, not the passes.
//
// A column's statistic is a table over its richness (a richness beyond the
// table counts as its last entry), or, with no table, the closed form of
// closed_form_statistic computed as it is needed: a table for every column
// of a table with many species would take columns x species doubles.
struct FwerStatistic {
    std::vector<double> table;
    double mean = 0, sd = 0;
    Alternative alternative = Alternative::two_sided;
};
double fwer_statistic(const FwerStatistic& statistic, int32_t richness);

struct FwerAccumulator {
    int32_t n_columns = 0;
    std::vector<FwerStatistic> statistic_of_richness;        // per column
    std::vector<std::vector<int32_t>> ranked_columns;        // per family, most extreme observed first
    std::vector<std::vector<double>> observed_statistic;     // per family, in rank order
    std::vector<std::vector<uint64_t>> at_least_as_extreme;  // per family, k_j in rank order
    uint64_t passes = 0;
    std::vector<double> pass_statistic;  // scratch for one pass, per column
};

// family_of_column[c] numbers the family of column c from 0.
FwerAccumulator start_fwer(std::vector<FwerStatistic> statistic_of_richness, const std::vector<int32_t>& observed,
                           const std::vector<int32_t>& family_of_column);

// `passes` rows of n_columns values each, row after row.
void add_fwer_passes(FwerAccumulator& accumulator, const int32_t* rows, int64_t passes);

// p_fwer per column; NaN everywhere when no pass was added. `raw_p` holds
// each column's raw p-value of the alternative (NaN for none), or is empty
// for no floor.
std::vector<double> fwer_adjusted(const FwerAccumulator& accumulator, const std::vector<double>& raw_p);

// The statistic of every possible richness 0..max_richness in a column:
// with its exact distribution, minus the exact p-value of the alternative,
// so that the step-down is minP (the table stops one past the support, where
// it stays constant): two-sided min(1, 2 min(P(R <= r), P(R >=
// r))), less P(R <= r), greater P(R >= r). Else from the closed form
// (maxT), z = (r - expected) / expected_sd: |z| two-sided, -z less, z
// greater; 0 for every r when expected_sd is not above 0.
std::vector<double> exact_statistic(const std::vector<double>& probability, int32_t max_richness,
                                    Alternative alternative = Alternative::two_sided);
std::vector<double> closed_form_statistic(double expected, double expected_sd, int32_t max_richness,
                                          Alternative alternative = Alternative::two_sided);

// The accumulator of a data set with observed richness: its sites are one
// family, its groups another; the statistic is the exact one where `exact`
// holds a distribution per column, else the closed form.
struct CommunityData;
// `expected`, when given, is expected_for_columns(data).
struct ExpectedRichness;
FwerAccumulator start_fwer_for_columns(const CommunityData& data, const std::vector<std::vector<double>>& exact,
                                       Alternative alternative = Alternative::two_sided,
                                       const std::vector<ExpectedRichness>* expected = nullptr);

}  // namespace nullrich
