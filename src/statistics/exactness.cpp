// clang-format off
#include "unfused_arithmetic.h"  // first: before any code, that of the headers too
#include "exactness.h"
// clang-format on

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace nullrich {

// Sorts answers into exact and approximate, and turns the tally into the wording of captions and
// notes. Report rows, curve points and distribution rows all pass through count_answer, which
// keeps the counters and the largest stated bound consistent. The phrase functions then only read
// the finished tally: exactness_phrase chooses the form of the sentence and takes the bound's text
// from bound_phrase. The note functions join both halves and return an empty string when nothing
// is approximate.
void count_answer(Exactness& exactness, bool approximate, double error_bound) {
    if (!approximate) {
        ++exactness.exact;
        return;
    }
    ++exactness.approximate;
    // Written as a negated test so that NaN, which fails every comparison, lands here with
    // negative and infinite bounds. Such an answer is still counted in approximate, so unbounded
    // never exceeds it.
    if (!(error_bound >= 0 && std::isfinite(error_bound))) {
        ++exactness.unbounded;
    } else if (error_bound > exactness.largest_bound) {
        exactness.largest_bound = error_bound;
    }
}

Exactness wordiest_exactness() {
    Exactness exactness;
    // Ten digits each, and their sum, 2,000,000,000, still fits in int32_t when exactness_phrase
    // adds them.
    exactness.exact = exactness.approximate = 1'000'000'000;
    // A three-digit exponent makes the longest number. unbounded stays 0 because the phrase that
    // states a bound is longer than the one that states none.
    exactness.largest_bound = 1.1e-300;
    exactness.any_group = true;
    return exactness;
}

double stated_error_bound(const ReportRow& row) {
    return row.exact.error_bound;
}

// A row is exact when its method is, and its tail at the observed value is
// known to the rounding of an exact computation: a tail that only an
// approximation reached (an infinite bound) makes the row approximate.
bool is_approximate(const ReportRow& row) {
    if (!row.has_exact || row.exact_method.empty()) return false;
    // The negated comparison makes a NaN bound approximate too; count_answer then files it under
    // unbounded.
    return row.exact_method != exact_method_name(ExactMethod::exact) || !(row.exact.error_bound <= EXACT_ERROR_LIMIT);
}

Exactness report_exactness(const std::vector<ReportRow>& rows) {
    Exactness exactness;
    for (const ReportRow& row : rows) {
        // Rows without an exact summary count on neither side and cannot switch the noun to "sites
        // and groups".
        if (!row.has_exact) continue;
        count_answer(exactness, is_approximate(row), stated_error_bound(row));
        exactness.any_group = exactness.any_group || row.is_group;
    }
    return exactness;
}

Exactness curve_exactness(const std::vector<CurvePoint>& curve) {
    Exactness exactness;
    // Sizes below 1 and points whose band has a NaN or infinite end are left out, so the total in
    // the phrase counts drawn sizes only.
    for (const CurvePoint& point : curve)
        if (point.size >= 1 && std::isfinite(point.q025) && std::isfinite(point.q975))
            count_answer(exactness, point.approximate, point.error_bound);
    return exactness;
}

namespace {

// Two significant digits, never below `value`: a bound rounded down would
// claim more than was shown.
std::string rounded_up(double value) {
    // One unit of the second significant digit: 0.000314 has a logarithm of about -3.5, floored to
    // -4, so the step is 1e-5 and the value rounds up to 32 steps, 3.2e-04.
    const double step = std::pow(10.0, std::floor(std::log10(value)) - 1);
    double up = std::ceil(value / step) * step;
    char text[32];
    std::snprintf(text, sizeof text, "%.1e", up);
    // The power, the product and the printing each round, so the text may still read back below
    // the value. Parsing the text itself checks what the reader will see, and another step is
    // added until it holds.
    while (std::strtod(text, nullptr) < value) {
        up += step;
        std::snprintf(text, sizeof text, "%.1e", up);
    }
    return text;
}

}  // namespace

std::string bound_phrase(const Exactness& exactness) {
    // One answer without a bound is enough to withhold the number, since largest_bound covers only
    // the answers that state one.
    if (exactness.unbounded > 0) return "no bound on its error stated";
    return "relative error of the tail \u2264 " + rounded_up(exactness.largest_bound);
}

std::string exactness_phrase(const Exactness& exactness, const std::string& noun) {
    if (exactness.approximate == 0) return "exact";
    const std::string bound = " (" + bound_phrase(exactness) + ")";
    if (exactness.exact == 0) return "approximate" + bound;
    return "exact for " + std::to_string(exactness.exact) + " of " +
           std::to_string(exactness.exact + exactness.approximate) + " " + noun + "; approximate for " +
           std::to_string(exactness.approximate) + bound;
}

std::string rows_noun(const Exactness& exactness) {
    return exactness.any_group ? "sites and groups" : "sites";
}

std::string p_label(const Exactness& exactness) {
    // Tested first, because an empty tally also has approximate == 0 and would otherwise be
    // labelled exact.
    if (exactness.exact + exactness.approximate == 0) return "two-sided p";
    if (exactness.approximate == 0) return "exact two-sided p";
    if (exactness.exact == 0) return "approximate two-sided p";
    return "exact or approximate two-sided p";
}

std::string approximation_note(const std::vector<ReportRow>& rows) {
    const Exactness exactness = report_exactness(rows);
    if (exactness.approximate == 0) return "";
    return "the null distribution in the exact_* columns is " + exactness_phrase(exactness, rows_noun(exactness)) +
           "; exact_method names the approximation";
}

std::string distribution_approximation_note(const std::vector<DistributionRow>& rows) {
    // These rows are judged by their bound alone; one that is NaN or above the limit counts as
    // approximate.
    Exactness exactness;
    for (const DistributionRow& row : rows)
        count_answer(exactness, !(row.error_bound <= EXACT_ERROR_LIMIT), row.error_bound);
    if (exactness.approximate == 0) return "";
    return "the rows of the exact distribution are " + exactness_phrase(exactness, "rows") +
           "; error_bound gives each row's bound";
}

std::string curve_approximation_note(const std::vector<CurvePoint>& curve) {
    const Exactness band = curve_exactness(curve);
    if (band.approximate == 0) return "";
    return "the curve's 95% band is " + exactness_phrase(band, "sizes");
}

}  // namespace nullrich
