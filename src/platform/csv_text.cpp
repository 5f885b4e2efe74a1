// clang-format off
#include "unfused_arithmetic.h"  // first: before any code, that of the headers too
#include "csv_text.h"
// clang-format on

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

namespace nullrich {

std::string csv_field(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

namespace {

constexpr int MOST_DIGITS = 17;  // enough for any double; pandas reads no more

// R's read.csv parses a number into a long double and then rounds that to
// a double. Rounding twice misses when the decimal lies within about 1e-19
// (relative) of the midpoint between two doubles, which the shortest text
// often does: it only has to fall inside the interval that rounds to the
// value. True when `text` stays 1/128 of a unit in the last place inside
// that interval: far beyond the double rounding (1/2048 of a unit) and the
// error of R's long-double powers of 10 (below 1/256 of a unit).
bool inside_rounding_interval(std::string_view text, double value) {
    long double decimal = 0;
    std::from_chars(text.data(), text.data() + text.size(), decimal);
    const long double offset = decimal - static_cast<long double>(value);
    if (offset == 0) return true;
    const double neighbour = std::nextafter(
        value, offset > 0 ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity());
    const long double half_gap = std::fabs(static_cast<long double>(neighbour) - value) / 2;
    return std::fabs(offset) <= half_gap * 63 / 64;
}

// pandas' default reader keeps the first 17 digits it meets, leading zeros
// included, so 0.00012345678901234567 loses three; the same number in
// scientific notation keeps them all.
bool too_many_digits_for_pandas(std::string_view text) {
    if (text.find('e') != std::string_view::npos) return false;
    int digits = 0;
    for (char c : text) digits += c >= '0' && c <= '9';
    return digits > MOST_DIGITS;
}

// Digits from the first nonzero one to the last nonzero one: to_chars
// writes no zeros after the point that are not needed, but a whole number
// keeps its zeros before it.
int significant_digits(std::string_view text) {
    std::string digits;
    for (char c : text.substr(0, text.find('e')))
        if (c >= '0' && c <= '9' && !(digits.empty() && c == '0')) digits += c;
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    return static_cast<int>(digits.size());
}

}  // namespace

std::string csv_number(double value) {
    if (std::isnan(value)) return "";
    if (std::isinf(value)) return value > 0 ? "Inf" : "-Inf";
    // to_chars never consults the locale, unlike printf. Without a
    // precision it gives the shortest text that reads back as `value` in a
    // correctly rounding reader; where that text is too near the edge of
    // the value's rounding interval for R, a digit more moves it inward.
    char buffer[48];
    std::string_view text(buffer,
                          static_cast<size_t>(std::to_chars(buffer, buffer + sizeof buffer, value).ptr - buffer));
    for (int digits = significant_digits(text) + 1; digits <= MOST_DIGITS && !inside_rounding_interval(text, value);
         ++digits) {
        const char* end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, digits).ptr;
        text = std::string_view(buffer, static_cast<size_t>(end - buffer));
    }
    if (too_many_digits_for_pandas(text)) {
        const int precision = std::max(significant_digits(text) - 1, 0);
        const char* end =
            std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, precision).ptr;
        text = std::string_view(buffer, static_cast<size_t>(end - buffer));
    }
    return std::string(text);
}

}  // namespace nullrich
