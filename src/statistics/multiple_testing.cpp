// clang-format off
#include "unfused_arithmetic.h"  // first: before any code, that of the headers too
#include "multiple_testing.h"
// clang-format on

#include <algorithm>
#include <cmath>
#include <numeric>

#include "community_data.h"
#include "exact_distribution.h"
#include "nullrich/error.h"
#include "summary.h"

namespace nullrich {

// Adjusts p-values for many simultaneous tests, either from the p-values alone (Holm,
// Benjamini-Hochberg) or from joint passes by the Westfall-Young step-down. For the latter,
// start_fwer_for_columns gives each column a statistic and start_fwer ranks the columns of each
// family by their observed values. add_fwer_passes can then be called repeatedly to update the
// counts, and fwer_adjusted turns them into p-values. Counts and observed statistics are stored by
// rank, while pass statistics and results are stored by column; ranked_columns links the two.
const char* alternative_name(Alternative alternative) {
    switch (alternative) {
        case Alternative::two_sided:
            return "two.sided";
        case Alternative::less:
            return "less";
        case Alternative::greater:
            return "greater";
    }
    return "unknown";
}

// Accepts both spellings of the two-sided test, though alternative_name writes only "two.sided".
// The match is case-sensitive, and other names throw.
Alternative alternative_named(const std::string& name) {
    if (name == "two.sided" || name == "two-sided") return Alternative::two_sided;
    if (name == "less") return Alternative::less;
    if (name == "greater") return Alternative::greater;
    throw Error(ErrorCode::invalid_argument,
                "alternative \"" + name + "\" is not one of two.sided (or two-sided), less and greater");
}

namespace {

// The indices of the entries that are not NaN, ordered by p as R's order()
// orders them: stably, ascending or descending.
std::vector<size_t> order_of_present(const std::vector<double>& p, bool decreasing) {
    // Holds positions rather than values, so that callers can write each result back to its place
    // in the input. Dropping NaN first also keeps the comparison a valid ordering for the sort.
    std::vector<size_t> order;
    for (size_t i = 0; i < p.size(); ++i)
        if (!std::isnan(p[i])) order.push_back(i);
    std::stable_sort(order.begin(), order.end(),
                     [&p, decreasing](size_t a, size_t b) { return decreasing ? p[a] > p[b] : p[a] < p[b]; });
    return order;
}

}  // namespace

// p.adjust: pmin(1, cummax((n - i + 1) * p[o]))[ro], o = order(p).
std::vector<double> p_adjust_holm(const std::vector<double>& p) {
    // Starts as NaN, and entries missing from the order are never written, so they stay NaN.
    std::vector<double> adjusted(p.size(), NAN);
    const std::vector<size_t> order = order_of_present(p, false);
    const auto n = static_cast<double>(order.size());
    double running_max = -INFINITY;
    for (size_t i = 0; i < order.size(); ++i) {
        // The smallest p is multiplied by n, the next by n - 1, and the running maximum keeps the
        // results from falling. For 0.01, 0.04, 0.03 the products in order of p are 0.03, 0.06 and
        // 0.04, which give 0.03, 0.06, 0.06 in input order.
        running_max = std::max(running_max, (n - static_cast<double>(i)) * p[order[i]]);
        adjusted[order[i]] = std::min(1.0, running_max);
    }
    return adjusted;
}

// p.adjust: pmin(1, cummin(n / i * p[o]))[ro], i = n..1, o = order(p, decreasing = TRUE).
std::vector<double> p_adjust_bh(const std::vector<double>& p) {
    std::vector<double> adjusted(p.size(), NAN);
    const std::vector<size_t> order = order_of_present(p, true);
    const auto n = static_cast<double>(order.size());
    double running_min = INFINITY;
    for (size_t k = 0; k < order.size(); ++k) {
        // The ascending rank of the k-th largest p, so the walk runs from rank n down to rank 1.
        const auto i = static_cast<double>(order.size() - k);
        // The division comes before the product, as in R's expression; another order could change
        // the last bit. For 0.01, 0.04, 0.03 the walk meets 0.04, then 0.045 held down to 0.04,
        // then 0.03, giving 0.03, 0.04, 0.04 in input order.
        running_min = std::min(running_min, n / i * p[order[k]]);
        adjusted[order[k]] = std::min(1.0, running_min);
    }
    return adjusted;
}

namespace {

// The sign is chosen so that larger always means more extreme. With expected 20 and SD 2, a
// richness of 15 gives 2.5 for two-sided and for less, but -2.5 for greater.
double closed_form_at(double expected, double expected_sd, Alternative alternative, int32_t richness) {
    // Also catches a NaN SD. The column then scores 0 for its observed value and in each pass, so
    // every pass ties with it and its adjusted p is 1.
    if (!(expected_sd > 0)) return 0;
    const double distance = static_cast<double>(richness) - expected;
    return alternative == Alternative::two_sided ? std::abs(distance) / expected_sd
           : alternative == Alternative::less    ? -distance / expected_sd
                                                 : distance / expected_sd;
}

}  // namespace

double fwer_statistic(const FwerStatistic& statistic, int32_t richness) {
    const std::vector<double>& table = statistic.table;
    // An empty table is the signal for the closed form, so a column meant to use a table must have
    // at least one entry.
    if (table.empty()) return closed_form_at(statistic.mean, statistic.sd, statistic.alternative, richness);
    const auto last = static_cast<int32_t>(table.size()) - 1;
    return table[static_cast<size_t>(std::clamp(richness, 0, last))];
}

FwerAccumulator start_fwer(std::vector<FwerStatistic> statistic_of_richness, const std::vector<int32_t>& observed,
                           const std::vector<int32_t>& family_of_column) {
    FwerAccumulator accumulator;
    // Both sizes must be read before the vector is moved into the accumulator below.
    accumulator.n_columns = static_cast<int32_t>(statistic_of_richness.size());
    accumulator.pass_statistic.assign(statistic_of_richness.size(), 0);
    accumulator.statistic_of_richness = std::move(statistic_of_richness);
    // Families are numbered from 0, so the largest number plus one is their count; a number that
    // no column uses leaves an empty family. Each column needs an entry here and in `observed`.
    const int32_t families =
        family_of_column.empty() ? 0 : *std::max_element(family_of_column.begin(), family_of_column.end()) + 1;
    accumulator.ranked_columns.resize(static_cast<size_t>(families));
    for (int32_t c = 0; c < accumulator.n_columns; ++c)
        accumulator.ranked_columns[static_cast<size_t>(family_of_column[static_cast<size_t>(c)])].push_back(c);
    for (std::vector<int32_t>& ranked : accumulator.ranked_columns) {
        std::vector<double> statistic;
        // Scored by the same function as the passes, so an equal richness in the same column gives
        // an identical double and counts as a tie.
        for (int32_t c : ranked) statistic.push_back(fwer_statistic(accumulator.statistic_of_richness[c], observed[c]));
        std::vector<size_t> order(ranked.size());
        std::iota(order.begin(), order.end(), 0);
        // Sorts positions within the family, not column numbers, most extreme first; ties keep
        // their column order.
        std::stable_sort(order.begin(), order.end(),
                         [&statistic](size_t a, size_t b) { return statistic[a] > statistic[b]; });
        std::vector<int32_t> columns;
        std::vector<double> in_rank_order;
        for (size_t i : order) {
            columns.push_back(ranked[i]);
            in_rank_order.push_back(statistic[i]);
        }
        // `ranked` refers into the accumulator, so this replaces the column list by its ranked
        // version. From here on, the columns, observed statistics and counts of a family share one
        // index, the rank.
        ranked = columns;
        accumulator.observed_statistic.push_back(in_rank_order);
        accumulator.at_least_as_extreme.emplace_back(ranked.size(), 0);
    }
    return accumulator;
}

void add_fwer_passes(FwerAccumulator& accumulator, const int32_t* rows, int64_t passes) {
    const auto columns = static_cast<size_t>(accumulator.n_columns);
    for (int64_t b = 0; b < passes; ++b) {
        const int32_t* row = rows + static_cast<size_t>(b) * columns;
        // All the columns are scored before any family is walked, because the walk visits them in
        // rank order. The scratch vector is reused for each pass.
        for (size_t c = 0; c < columns; ++c)
            accumulator.pass_statistic[c] = fwer_statistic(accumulator.statistic_of_richness[c], row[c]);
        for (size_t f = 0; f < accumulator.ranked_columns.size(); ++f) {
            const std::vector<int32_t>& ranked = accumulator.ranked_columns[f];
            const std::vector<double>& observed = accumulator.observed_statistic[f];
            std::vector<uint64_t>& counts = accumulator.at_least_as_extreme[f];
            // The successive maxima, from the least extreme rank up.
            double successive_max = -INFINITY;
            // Counts down with an unsigned index: the test happens before the decrement, so rank 0
            // is still visited and an empty family is skipped.
            for (size_t j = ranked.size(); j-- > 0;) {
                successive_max = std::max(successive_max, accumulator.pass_statistic[ranked[j]]);
                // Ties count as extreme. With observed statistics 3, 2, 1 and a pass of 1.5, 2.5,
                // 0.5 in rank order, the maxima from the last rank up are 0.5, 2.5, 2.5, so only
                // the middle rank is counted.
                if (successive_max >= observed[j]) ++counts[j];
            }
        }
    }
    // Added once per call, for all families together, because each pass covers every column.
    accumulator.passes += static_cast<uint64_t>(passes);
}

std::vector<double> fwer_adjusted(const FwerAccumulator& accumulator, const std::vector<double>& raw_p) {
    std::vector<double> adjusted(static_cast<size_t>(accumulator.n_columns), NAN);
    if (accumulator.passes == 0) return adjusted;
    const double passes_and_one = static_cast<double>(accumulator.passes) + 1.0;
    for (size_t f = 0; f < accumulator.ranked_columns.size(); ++f) {
        // Starts afresh for each family, so sites and groups do not raise each other's values.
        double running_max = 0;
        for (size_t j = 0; j < accumulator.ranked_columns[f].size(); ++j) {
            const auto column = static_cast<size_t>(accumulator.ranked_columns[f][j]);
            // The added one counts the observed table among the passes: 4 extreme passes out of 99
            // give 5 / 100 = 0.05. The count cannot exceed the passes, so this p is at most 1.
            const double p = (static_cast<double>(accumulator.at_least_as_extreme[f][j]) + 1.0) / passes_and_one;
            running_max = std::max(running_max, p);
            // std::max keeps running_max when the raw p is NaN.
            if (column < raw_p.size()) running_max = std::max(running_max, raw_p[column]);
            // Carries the maximum on to less extreme ranks. With step-down values 0.01 and 0.05
            // and raw values 0.02 and 0.03, the adjusted values are 0.02 and 0.05.
            adjusted[column] = running_max;
        }
    }
    return adjusted;
}

std::vector<double> exact_statistic(const std::vector<double>& probability, int32_t max_richness,
                                    Alternative alternative) {
    if (probability.empty()) return std::vector<double>(static_cast<size_t>(max_richness) + 1, 0.0);
    // Past the support both tails are certain or empty: the last entry holds.
    const size_t reach = std::min(static_cast<size_t>(max_richness), probability.size());
    // For a distribution over 0 to 10 and a max_richness of 500 this makes 12 entries, 0 to 11.
    // Entry 11 stands for every richness beyond the support, because fwer_statistic clamps larger
    // values to it.
    std::vector<double> statistic(reach + 1, 0.0);
    const ExactTails tails = exact_tails(probability);
    for (size_t r = 0; r < statistic.size(); ++r) {
        // A richness the distribution does not reach has a tail of 0 on its side.
        const double at_most = r < tails.at_most.size() ? tails.at_most[r] : 1.0;
        const double at_least = r < tails.at_least.size() ? tails.at_least[r] : 0.0;
        // The p-value is negated so that a smaller p gives a larger statistic. Tails of 0.02 at
        // most and 0.99 at least give -0.04 two-sided, -0.02 for less and -0.99 for greater.
        switch (alternative) {
            case Alternative::two_sided:
                statistic[r] = -std::min(1.0, 2 * std::min(at_most, at_least));
                break;
            case Alternative::less:
                statistic[r] = -at_most;
                break;
            case Alternative::greater:
                statistic[r] = -at_least;
                break;
        }
    }
    return statistic;
}

std::vector<double> closed_form_statistic(double expected, double expected_sd, int32_t max_richness,
                                          Alternative alternative) {
    std::vector<double> statistic(static_cast<size_t>(max_richness) + 1, 0.0);
    // Uses the same formula as fwer_statistic without a table, so the two agree for each richness
    // from 0 to max_richness.
    for (size_t r = 0; r < statistic.size(); ++r)
        statistic[r] = closed_form_at(expected, expected_sd, alternative, static_cast<int32_t>(r));
    return statistic;
}

FwerAccumulator start_fwer_for_columns(const CommunityData& data, const std::vector<std::vector<double>>& exact,
                                       Alternative alternative, const std::vector<ExpectedRichness>* given_expected) {
    const std::vector<ExpectedRichness> expected =
        given_expected != nullptr ? *given_expected : expected_for_columns(data);
    std::vector<FwerStatistic> statistic(expected.size());
    std::vector<int32_t> family(expected.size());
    for (size_t c = 0; c < expected.size(); ++c) {
        statistic[c].alternative = alternative;
        // Decided once for all the columns, so that a family never ranks negated p-values against
        // standardized distances. Here the table is left empty, which makes fwer_statistic compute
        // the closed form from mean and sd.
        if (exact.empty()) {
            statistic[c].mean = expected[c].mean;
            statistic[c].sd = expected[c].sd;
        } else {
            statistic[c].table = exact_statistic(exact[c], data.n_species(), alternative);
        }
        // Columns up to the number of samples are sites and the rest are groups. Without groups
        // the largest family number is 0, and start_fwer makes a single family.
        family[c] = c < static_cast<size_t>(data.n_samples()) ? 0 : 1;
    }
    return start_fwer(std::move(statistic), data.observed_richness, family);
}

}  // namespace nullrich
