// clang-format off
#include "unfused_arithmetic.h"  // first: before any code, that of the headers too
#include "whole_number.h"
// clang-format on

#include <algorithm>

namespace nullrich {

namespace {

// Beyond any exponent that can matter (every value here is below 10^18),
// and far from overflowing when the digits' own place is added.
constexpr int64_t EXPONENT_CAP = 1'000'000'000'000;
constexpr int64_t MOST_DIGITS = 18;

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The exponent's digits, capped as they are read: one pass whatever their number.
bool read_exponent(std::string_view text, int64_t& exponent) {
    size_t i = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) ++i;
    if (i == text.size()) return false;
    exponent = 0;
    for (; i < text.size(); ++i) {
        if (!is_digit(text[i])) return false;
        exponent = std::min(EXPONENT_CAP, exponent * 10 + (text[i] - '0'));
    }
    if (negative) exponent = -exponent;
    return true;
}

}  // namespace

WholeNumber read_whole_number(std::string_view text) {
    WholeNumber number;
    size_t i = 0;
    bool minus = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) minus = text[i++] == '-';
    // The value is 0.D x 10^point, D the significant digits: from the first
    // non-zero digit to the last non-zero one.
    size_t first_significant = 0, last_significant = 0;  // positions in `text`, last one past the end
    int64_t point = 0, significant_digits = 0, zeros_pending = 0;
    bool any_digit = false, seen_point = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '.' && !seen_point) {
            seen_point = true;
            continue;
        }
        if (!is_digit(c)) break;
        any_digit = true;
        if (significant_digits == 0 && c == '0') {
            if (seen_point) --point;
            continue;
        }
        if (significant_digits == 0) first_significant = i;
        if (!seen_point) ++point;
        if (c == '0') {
            ++zeros_pending;
            continue;
        }
        significant_digits += zeros_pending + 1;
        zeros_pending = 0;
        last_significant = i + 1;
    }
    if (!any_digit) return number;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        int64_t exponent = 0;
        if (!read_exponent(text.substr(i + 1), exponent)) return number;
        point += exponent;
    } else if (i != text.size()) {
        return number;
    }
    if (significant_digits == 0) {
        number.kind = WholeNumber::whole;
        return number;
    }
    number.negative = minus;
    if (significant_digits > point) {
        number.kind = WholeNumber::fraction;
        return number;
    }
    if (point > MOST_DIGITS) {
        number.kind = WholeNumber::too_large;
        return number;
    }
    int64_t value = 0;
    for (size_t at = first_significant; at < last_significant; ++at)
        if (text[at] != '.') value = value * 10 + (text[at] - '0');
    for (int64_t place = significant_digits; place < point; ++place) value *= 10;
    number.kind = WholeNumber::whole;
    number.value = minus ? -value : value;
    return number;
}

}  // namespace nullrich
