// clang-format off
#include "unfused_arithmetic.h"  // first: before any code, that of the headers too
#include "report.h"
// clang-format on

#include <algorithm>
#include <cmath>
#include <limits>

#include "csv_text.h"
#include "multiple_testing.h"
#include "nullrich/error.h"

namespace nullrich {

// Turns null distributions, counted in passes or computed exactly, into report rows per column,
// distribution rows per richness value, and the CSV text of both. A report row is filled from the
// histogram, the closed form and the exact distribution in turn; the p-values are adjusted only
// once all rows stand, because an adjustment needs its whole family. Two tables of member pointers
// drive the report's names, values and setters. Distribution rows pair each probability and tail
// in doubles with its logarithm, and take an error bound from two sweeps over the support. The
// functions keep no state between calls.
PassPValues pass_p_values(const RichnessHistogram& histogram, int32_t observed) {
    // Without passes the p-values stay NaN; going on would give (0 + 1) / (0 + 1) = 1, which reads
    // as a result.
    if (histogram.total == 0) return {};
    uint64_t at_most = 0, at_least = 0;
    for (size_t i = 0; i < histogram.counts.size(); ++i) {
        const int64_t value = histogram.lowest + static_cast<int64_t>(i);
        // A pass equal to the observed value counts in both tails, so at_most + at_least exceeds
        // the total by the number of ties.
        if (value <= observed) at_most += histogram.counts[i];
        if (value >= observed) at_least += histogram.counts[i];
    }
    const auto passes_and_one = static_cast<double>(histogram.total) + 1.0;
    const auto lower = static_cast<double>(at_most) + 1.0, upper = static_cast<double>(at_least) + 1.0;
    // The smaller count is doubled and one added once, so this is not twice the one-sided p-value.
    // With 999 passes, 4 at or below and 996 at or above, lower is 5 / 1000 = 0.005 and two_sided
    // is (2 * 4 + 1) / 1000 = 0.009.
    const double two_sided = (2.0 * static_cast<double>(std::min(at_most, at_least)) + 1.0) / passes_and_one;
    // Ties can push the doubled count past the total: if all of 9 passes equal the observed value,
    // two_sided is 19 / 10 before it is cut to 1.
    return {lower / passes_and_one, upper / passes_and_one, std::min(1.0, two_sided)};
}

double raw_two_sided_p(const ReportRow& row) {
    return row.has_exact ? row.exact.p_two_sided : row.p_two_sided;
}

double raw_p(const ReportRow& row, Alternative alternative) {
    switch (alternative) {
        case Alternative::less:
            return row.has_exact ? row.exact.p_lower : row.p_lower;
        case Alternative::greater:
            return row.has_exact ? row.exact.p_upper : row.p_upper;
        // The two-sided case leaves the switch for the shared return below, so that its choice
        // between exact and passes is made in raw_two_sided_p alone.
        case Alternative::two_sided:
            break;
    }
    return raw_two_sided_p(row);
}

namespace {

// Needs row.observed to be set already: the SES and the p-values both read it.
void fill_from_passes(ReportRow& row, const RichnessHistogram& histogram) {
    const ColumnStatistics statistics = column_statistics(histogram);
    row.has_passes = true;
    row.mean = statistics.mean;
    row.sd = statistics.sd;
    row.q025 = statistics.q025;
    row.median = statistics.median;
    row.q975 = statistics.q975;
    // A null without spread has no standardized effect. The comparison is false for an sd of 0 and
    // for NaN, so both give NaN and nothing is divided by zero.
    row.ses = statistics.sd > 0 ? (row.observed - statistics.mean) / statistics.sd : NAN;
    const PassPValues p = pass_p_values(histogram, row.observed);
    row.p_lower = p.lower;
    row.p_upper = p.upper;
    row.p_two_sided = p.two_sided;
}

// Holm and Benjamini-Hochberg within each type: the sites are one family of
// tests, the groups another.
void adjust_within_types(std::vector<ReportRow>& rows, Alternative alternative) {
    for (bool groups : {false, true}) {
        // The p-values are gathered afresh for each type, so the number of groups never changes
        // how strongly the sites are adjusted, nor the reverse.
        std::vector<double> p;
        for (const ReportRow& row : rows)
            if (row.is_group == groups) p.push_back(raw_p(row, alternative));
        const std::vector<double> holm = p_adjust_holm(p), bh = p_adjust_bh(p);
        // Walks the rows in the same order and with the same filter as the gathering loop, so the
        // i-th adjusted value belongs to the i-th row of this type.
        size_t i = 0;
        for (ReportRow& row : rows)
            if (row.is_group == groups) {
                row.p_holm = holm[i];
                row.p_bh = bh[i];
                ++i;
            }
    }
}

}  // namespace

// All vectors are indexed by column, sites first and then groups. `histograms`, `exact` and
// `given_expected` are read without a length check, so when they are given they must cover every
// column; the other optional vectors may be shorter, and the columns past their end get defaults.
std::vector<ReportRow> build_report(const CommunityData& data, const std::vector<RichnessHistogram>& histograms,
                                    const std::vector<std::vector<double>>& exact, const std::vector<double>& p_fwer,
                                    const std::vector<ExactMethod>& exact_methods,
                                    const std::vector<std::vector<double>>& exact_logs,
                                    const std::vector<ExactBound>& exact_bounds, Alternative alternative,
                                    const std::vector<ExpectedRichness>* given_expected) {
    const std::vector<std::string> names = column_names(data);
    const std::vector<int64_t> sizes = column_sizes(data);
    const std::vector<ExpectedRichness> expected =
        given_expected != nullptr ? *given_expected : expected_for_columns(data);
    std::vector<ReportRow> rows(names.size());
    for (size_t c = 0; c < rows.size(); ++c) {
        ReportRow& row = rows[c];
        row.column = names[c];
        // With 5 sites and 2 groups, columns 0 to 4 are sites and columns 5 and 6 are groups.
        row.is_group = c >= static_cast<size_t>(data.n_samples());
        row.size = sizes[c];
        row.observed = data.observed_richness[c];
        // Comes after row.observed is set, which fill_from_passes reads.
        if (!histograms.empty()) fill_from_passes(row, histograms[c]);
        row.expected = expected[c].mean;
        row.expected_sd = expected[c].sd;
        if (!exact.empty()) {
            row.has_exact = true;
            // A column without logs or bounds hands over an empty vector or a default ExactBound,
            // so the summary can still be made from the probabilities alone.
            row.exact =
                summarize_exact(exact[c], row.observed, c < exact_logs.size() ? exact_logs[c] : std::vector<double>{},
                                c < exact_bounds.size() ? exact_bounds[c] : ExactBound{});
            row.exact_method = exact_method_name(c < exact_methods.size() ? exact_methods[c] : ExactMethod::exact);
        }
        if (c < p_fwer.size()) row.p_fwer = p_fwer[c];
    }
    // Must follow the loop: Holm and Benjamini-Hochberg depend on the number and the ranks of all
    // p-values of a type, and raw_p prefers the exact ones, which the loop fills in.
    adjust_within_types(rows, alternative);
    return rows;
}

namespace {

// The report's numeric columns, in the CSV's order: one list for the names,
// the values and setting them back, so that none can drift from the others.
struct PassField {
    const char* name;
    // A pointer to member, so one entry serves both to read the value from a row and to write it
    // back.
    double ReportRow::*field;
};

struct ExactField {
    const char* name;
    double ExactSummary::*field;
};

// An entry added here becomes a CSV column at that place and a name that set_report_value accepts.
// Moving one reorders the header and the values together.
constexpr PassField PASS_FIELDS[] = {{"mean", &ReportRow::mean},
                                     {"sd", &ReportRow::sd},
                                     {"ses", &ReportRow::ses},
                                     {"q025", &ReportRow::q025},
                                     {"median", &ReportRow::median},
                                     {"q975", &ReportRow::q975},
                                     {"p_lower", &ReportRow::p_lower},
                                     {"p_upper", &ReportRow::p_upper},
                                     {"p_two_sided", &ReportRow::p_two_sided},
                                     {"expected", &ReportRow::expected},
                                     {"expected_sd", &ReportRow::expected_sd},
                                     {"p_bh", &ReportRow::p_bh},
                                     {"p_holm", &ReportRow::p_holm},
                                     {"p_fwer", &ReportRow::p_fwer}};

// Kept apart from PASS_FIELDS because these members belong to the nested ExactSummary, reached
// through row.exact, and because callers can leave them out as a whole.
constexpr ExactField EXACT_FIELDS[] = {{"exact_mean", &ExactSummary::mean},
                                       {"exact_sd", &ExactSummary::sd},
                                       {"exact_q025", &ExactSummary::q025},
                                       {"exact_median", &ExactSummary::median},
                                       {"exact_q975", &ExactSummary::q975},
                                       {"exact_ses", &ExactSummary::ses},
                                       {"exact_p_lower", &ExactSummary::p_lower},
                                       {"exact_p_upper", &ExactSummary::p_upper},
                                       {"exact_p_two_sided", &ExactSummary::p_two_sided},
                                       {"exact_log10_p_lower", &ExactSummary::log10_p_lower},
                                       {"exact_log10_p_upper", &ExactSummary::log10_p_upper},
                                       {"exact_log10_p_two_sided", &ExactSummary::log10_p_two_sided},
                                       {"exact_error_bound", &ExactSummary::error_bound}};

// Sets the field named `name`, if the row has one.
void set_report_value(ReportRow& row, const std::string& name, double value) {
    // A name found in neither table falls through both loops and is ignored without an error.
    for (const PassField& field : PASS_FIELDS)
        if (name == field.name) {
            row.*field.field = value;
            // The flag is inferred from the value: a NaN mean means that no passes were counted.
            // It is only ever raised here, so setting NaN later does not clear it.
            if (name == "mean" && !std::isnan(value)) row.has_passes = true;
            return;
        }
    for (const ExactField& field : EXACT_FIELDS)
        if (name == field.name) {
            row.exact.*field.field = value;
            // One exact value that is not NaN is enough to raise the flag, and from then on raw_p
            // reads the row's exact p-values in place of those from the passes.
            if (!std::isnan(value)) row.has_exact = true;
            return;
        }
}

}  // namespace

// Matches report_values position by position, provided both are called with the same `with_exact`.
std::vector<std::string> report_value_names(bool with_exact) {
    std::vector<std::string> names;
    for (const PassField& field : PASS_FIELDS) names.emplace_back(field.name);
    if (with_exact)
        for (const ExactField& field : EXACT_FIELDS) names.emplace_back(field.name);
    return names;
}

std::vector<double> report_values(const ReportRow& row, bool with_exact) {
    std::vector<double> values;
    for (const PassField& field : PASS_FIELDS) values.push_back(row.*field.field);
    if (with_exact)
        for (const ExactField& field : EXACT_FIELDS) values.push_back(row.exact.*field.field);
    return values;
}

void set_report_values(ReportRow& row, const std::vector<std::string>& names, const std::vector<double>& values) {
    // Checked before the first value is set, so a mismatch leaves the row as it was.
    if (names.size() != values.size())
        throw Error(ErrorCode::invalid_argument, std::to_string(names.size()) + " report columns named but " +
                                                     std::to_string(values.size()) + " values given");
    for (size_t i = 0; i < names.size(); ++i) set_report_value(row, names[i], values[i]);
}

std::string report_csv(const std::vector<ReportRow>& rows, bool with_exact) {
    std::string csv = "column,type,size,observed";
    // The header and the rows below take the same `with_exact`, which keeps names and values in
    // step; exact_method is text, so it stands outside the tables and is appended last in both.
    for (const std::string& name : report_value_names(with_exact)) csv += ',' + name;
    if (with_exact) csv += ",exact_method";
    csv += '\n';
    for (const ReportRow& row : rows) {
        csv += csv_field(row.column) + (row.is_group ? ",group," : ",site,") + std::to_string(row.size) + ',' +
               std::to_string(row.observed);
        for (double value : report_values(row, with_exact)) csv += ',' + csv_number(value);
        if (with_exact) csv += ',' + row.exact_method;
        csv += '\n';
    }
    return csv;
}

namespace {

// Gives log(e^x + e^y) without leaving logs, so that sums of probabilities too small for a double
// keep their value. For log 0.3 and log 0.1 it is log 0.3 + log1p(1/3) = log 0.4.
double log_sum(double x, double y) {
    // With the larger term in x, exp(y - x) is at most 1 and cannot overflow.
    if (x < y) std::swap(x, y);
    // A term of minus infinity adds nothing. The test also covers two such terms, whose difference
    // would be NaN.
    return y == -std::numeric_limits<double>::infinity() ? x : x + std::log1p(std::exp(y - x));
}

// The bound of each row: of its probability and of each tail, the tails'
// from the bounds b_i of the values q_i they sum, sum b_i q_i / sum q_i (in
// logs), plus the rounding of the sum: in doubles, or in logs where the
// tail is that small (scaled_log_tails' own bound). Values without a bound
// count by what they may hold at most: on each side of the mode, their
// estimates and `far`'s bound on their true mass.
std::vector<double> row_bounds(const std::vector<double>& log_probability, const std::vector<double>& errors,
                               const FarMass& far, const ScaledLogTails& scaled) {
    const ExactTails& log_tails = scaled.tails;
    constexpr double minus_infinity = -std::numeric_limits<double>::infinity();
    const size_t count = log_probability.size();
    const size_t mode = mode_of(log_probability);
    // Both sweeps raise these by maximum, so a row ends with the worst of its two tails and its
    // own value. Richness values without probability keep 0.
    std::vector<double> bounds(count, 0.0);
    // A sum of doubles rounds each partial sum after the first by a unit: its
    // error is at most u / (1 - u) times the sum of those partial sums (their
    // logs the log tails, to far better than the margin taken).
    constexpr double unit = std::numeric_limits<double>::epsilon() / 2;
    constexpr double per_partial = unit / (1 - unit) * (1 + 1e-3);
    // Walks the support once in the direction in which the tail grows, carrying the sums along, so
    // each tail's bound follows from the one before without summing again.
    auto sweep = [&](bool up, const std::vector<double>& log_tail, const std::vector<double>& rounding) {
        // The log of the sum of the partial sums after the first, and the
        // last value the sweep meets: its tail holds the whole support, and
        // is set to 1, never summed.
        double log_partials = minus_infinity;
        bool first = true;
        size_t last = count;
        // Overwritten at each value with positive probability, so it ends on the last one in the
        // direction of the sweep.
        for (size_t k = 0; k < count; ++k)
            if (const size_t r = up ? k : count - 1 - k; log_probability[r] > minus_infinity) last = r;
        double weighted = minus_infinity;  // log sum b_i q_i
        double unbounded[2] = {minus_infinity,
                               minus_infinity};  // log sum q_i of those without, below and above the mode
        for (size_t k = 0; k < count; ++k) {
            const size_t r = up ? k : count - 1 - k;
            const double log_q = log_probability[r];
            if (!(log_q > minus_infinity)) continue;
            // The first tail is a single value and involves no addition. If the tails run 0.1,
            // 0.3, 0.6, log_partials at the third is log(0.3 + 0.6).
            if (!first) log_partials = log_sum(log_partials, log_tail[r]);
            first = false;
            // NaN marks a value without a bound; as infinity it takes the branch below and also
            // makes this row's own bound infinite.
            const double error = std::isnan(errors[r]) ? INFINITY : errors[r];
            if (std::isinf(error))
                unbounded[r < mode ? 0 : 1] = log_sum(unbounded[r < mode ? 0 : 1], log_q);
            else if (error > 0)
                weighted = log_sum(weighted, std::log(error) + log_q);
            double log_error = weighted;
            // The far mass of a side is charged only once the sweep has met a value without a
            // bound there; tails that hold none stay clear of it.
            for (int side = 0; side < 2; ++side)
                if (unbounded[side] > minus_infinity)
                    log_error = log_sum(log_error, log_sum(unbounded[side], side == 0 ? far.log_lower : far.log_upper));
            // Dividing by the tail makes the bound relative. Values 0.1 and 0.3 with bounds 1e-10
            // and 2e-10 give (1e-11 + 6e-11) / 0.4 = 1.75e-10.
            double tail_bound = log_error > minus_infinity ? std::exp(log_error - log_tail[r]) : 0.0;
            if (log_tail[r] < std::log(TRUSTED_PROBABILITY))
                tail_bound += rounding[r];
            else if (r != last)  // summed in doubles
                tail_bound += per_partial * std::exp(log_partials - log_tail[r]);
            // Includes the value's own error, since one error_bound has to cover the probability
            // and both tails of the row.
            bounds[r] = std::max({bounds[r], tail_bound, error});
        }
    };
    sweep(true, log_tails.at_most, scaled.at_most_rounding);
    sweep(false, log_tails.at_least, scaled.at_least_rounding);
    return bounds;
}

// The values a row states: each probability of at least TRUSTED_PROBABILITY
// as computed, the smaller ones from their logs, so that a tail summed from
// them holds the far values beside it too (where a column's probabilities
// stop short of its far tails, those tails are in the logs alone).
std::vector<double> stated_values(const std::vector<double>& probability, const std::vector<double>& log_probability) {
    // Both inputs must have the same length, one entry per richness.
    std::vector<double> values(probability.size());
    for (size_t r = 0; r < probability.size(); ++r)
        values[r] = probability[r] >= TRUSTED_PROBABILITY ? probability[r] : std::exp(log_probability[r]);
    return values;
}

}  // namespace

std::vector<DistributionRow> distribution_rows(const CommunityData& data, const std::vector<std::vector<double>>& exact,
                                               const std::vector<std::vector<double>>& logs,
                                               const std::vector<std::vector<double>>& errors,
                                               const std::vector<FarMass>& far) {
    std::vector<DistributionRow> rows;
    const std::vector<std::string> names = column_names(data);
    // Stops at the shorter of the two, so surplus distributions or columns give no rows.
    for (size_t c = 0; c < exact.size() && c < names.size(); ++c) {
        const std::vector<double>& probability = exact[c];
        // Logs count only when they match the column's length; otherwise the whole column falls
        // back to the logs of its doubles, where a probability of 0 becomes minus infinity.
        const bool with_logs = c < logs.size() && logs[c].size() == probability.size();
        // Without logs, those of the doubles: NaN marks nothing unknown here.
        std::vector<double> log_probability(probability.size());
        for (size_t r = 0; r < probability.size(); ++r)
            log_probability[r] = with_logs ? logs[c][r] : std::log(probability[r]);
        const std::vector<double> values = stated_values(probability, log_probability);
        // Summed from the stated values, not from the raw probabilities, and then rounded near
        // certainty before any row reads them.
        ExactTails tails = exact_tails(values);
        round_near_certain_tails(tails);
        const ScaledLogTails scaled = scaled_log_tails(log_probability);
        const ExactTails& log_tails = scaled.tails;
        // NaN says that no bound is known, which differs from a bound of 0. Errors of another
        // length than the column are treated as absent.
        const std::vector<double> bounds =
            c < errors.size() && errors[c].size() == probability.size()
                ? row_bounds(log_probability, errors[c], c < far.size() ? far[c] : FarMass{}, scaled)
                : std::vector<double>(probability.size(), NAN);
        for (size_t r = 0; r < probability.size(); ++r) {
            // With logs, a value too small for a double still gets its row: a log of -800
            // underflows to a probability of 0 but is about -347 in log10. Without logs such a
            // value cannot be told from an impossible one and is left out.
            if (!(with_logs ? log_probability[r] > -INFINITY : probability[r] > 0)) continue;
            DistributionRow row;
            row.column = names[c];
            // The index into the distribution is the richness itself, so the skipped values leave
            // gaps in this column and do not shift it.
            row.richness = static_cast<int32_t>(r);
            row.probability = shown_probability(probability[r], log_probability[r]);
            row.p_at_most = shown_probability(tails.at_most[r], log_tails.at_most[r]);
            row.p_at_least = shown_probability(tails.at_least[r], log_tails.at_least[r]);
            row.log10_probability = log10_probability(probability[r], log_probability[r]);
            row.log10_p_at_most = log10_probability(tails.at_most[r], log_tails.at_most[r]);
            row.log10_p_at_least = log10_probability(tails.at_least[r], log_tails.at_least[r]);
            row.error_bound = bounds[r];
            rows.push_back(row);
        }
    }
    return rows;
}

// The order must match distribution_values below: distribution_csv writes the two side by side,
// and nothing checks one against the other.
std::vector<std::string> distribution_value_names() {
    return {"probability",     "p_at_most",        "p_at_least", "log10_probability",
            "log10_p_at_most", "log10_p_at_least", "error_bound"};
}

std::vector<double> distribution_values(const DistributionRow& row) {
    return {row.probability,     row.p_at_most,        row.p_at_least, row.log10_probability,
            row.log10_p_at_most, row.log10_p_at_least, row.error_bound};
}

std::string distribution_csv(const std::vector<DistributionRow>& rows) {
    std::string csv = "column,richness";
    for (const std::string& name : distribution_value_names()) csv += ',' + name;
    csv += '\n';
    for (const DistributionRow& row : rows) {
        csv += csv_field(row.column) + ',' + std::to_string(row.richness);
        for (double value : distribution_values(row)) csv += ',' + csv_number(value);
        csv += '\n';
    }
    return csv;
}

// Passes no far masses, so row_bounds works with a default FarMass for each column that has
// errors.
std::string distribution_csv(const CommunityData& data, const std::vector<std::vector<double>>& exact,
                             const std::vector<std::vector<double>>& logs,
                             const std::vector<std::vector<double>>& errors) {
    return distribution_csv(distribution_rows(data, exact, logs, errors, {}));
}

}  // namespace nullrich
