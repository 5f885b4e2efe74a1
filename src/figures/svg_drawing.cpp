// Drawing SVG by hand: text that any viewer parses and shows alike, the
// marks the figures share, and axes with round ticks.
//
// The SVG is written as text rather than through a plotting or XML library:
// the figures are a few hundred lines with a fixed layout, and a dependency
// would buy nothing but weight. Text cannot be measured without a font
// engine, so widths come from a per-character table that bounds the
// sans-serif faces viewers are likely to pick.
// clang-format off
#include "unfused_arithmetic.h"  // first: before any code, that of the headers too
#include "svg_drawing.h"
// clang-format on

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "csv_text.h"

namespace nullrich {

namespace {

// Advance widths in 1/1000 em for the printable ASCII range: for each
// character the larger of Helvetica's (which Arial and Liberation Sans
// share) and DejaVu Sans's, the usual fallback on Linux. Text fitted with
// them fits in either face; in Helvetica it runs about a tenth short.
constexpr std::array<uint16_t, 95> kAsciiWidths = {
    318,  401, 460, 838, 636, 950, 780, 275, 390, 390, 500, 838, 318, 361, 318, 337,  // space to /
    636,  636, 636, 636, 636, 636, 636, 636, 636, 636, 337, 337, 838, 838, 838, 556,  // 0 to ?
    1015, 684, 686, 722, 770, 667, 611, 778, 752, 295, 500, 667, 557, 863, 748, 787,  // @ to O
    667,  787, 722, 667, 611, 732, 684, 989, 685, 667, 685, 390, 337, 390, 838, 556,  // P to _
    500,  613, 635, 532, 635, 567, 352, 635, 634, 278, 278, 579, 278, 974, 634, 556,  // ` to o
    635,  635, 384, 521, 392, 634, 592, 818, 592, 592, 525, 636, 337, 636, 838,       // p to ~
};

// ---- UTF-8 ----------------------------------------------------------------

constexpr char32_t kReplacement = 0xFFFD;

size_t sequence_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// The code point at `at`, advancing `at`; a malformed sequence gives U+FFFD
// and skips one byte.
char32_t next_code_point(const std::string& text, size_t& at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const size_t length = sequence_length(lead);
    if (length == 0 || at + length > text.size()) {
        ++at;
        return kReplacement;
    }
    if (length == 1) {
        ++at;
        return lead;
    }
    char32_t code = lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(text[at + i]);
        if ((byte & 0xC0) != 0x80) {
            ++at;
            return kReplacement;
        }
        code = (code << 6) | (byte & 0x3F);
    }
    static constexpr char32_t kLowest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kLowest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        ++at;
        return kReplacement;
    }
    at += length;
    return code;
}

bool allowed_in_xml(char32_t code) {
    if (code < 0x20) return code == '\t' || code == '\n' || code == '\r';
    return code != 0xFFFE && code != 0xFFFF;
}

bool is_wide(char32_t code) {
    return (code >= 0x1100 && code <= 0x115F) || (code >= 0x2E80 && code <= 0xA4CF) ||
           (code >= 0xAC00 && code <= 0xD7A3) || (code >= 0xF900 && code <= 0xFAFF) ||
           (code >= 0xFE30 && code <= 0xFE4F) || (code >= 0xFF00 && code <= 0xFF60) ||
           (code >= 0xFFE0 && code <= 0xFFE6) || code >= 0x1F300;
}

bool is_combining(char32_t code) {
    return (code >= 0x300 && code <= 0x36F) || code == 0x200B;
}

}  // namespace

namespace svg {

void append_utf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

std::vector<char32_t> code_points(const std::string& text) {
    std::vector<char32_t> codes;
    for (size_t at = 0; at < text.size();) {
        const char32_t code = next_code_point(text, at);
        codes.push_back(allowed_in_xml(code) ? code : kReplacement);
    }
    return codes;
}

// Names come from users' files: malformed UTF-8 and characters XML forbids
// become U+FFFD so that the file always parses.
std::string clean_text(const std::string& text) {
    std::string out;
    for (char32_t code : code_points(text)) append_utf8(out, code);
    return out;
}

double code_point_em(char32_t code) {
    if (code >= 32 && code <= 126) return kAsciiWidths[code - 32] / 1000.0;
    if (is_combining(code)) return 0;
    if (is_wide(code)) return 1.0;
    if (code == 0x2026 || code == 0x2014) return 1.0;
    if (code == 0x2212 || code == 0x00B1) return 0.84;
    if (code == 0x00B7) return 0.32;
    return 0.66;  // accented Latin, Greek, Cyrillic and the rest
}

double em_width(const std::vector<char32_t>& codes) {
    double sum = 0;
    for (char32_t code : codes) sum += code_point_em(code);
    return sum;
}

// `text` whole when it fits `max_width`, else its longest head that fits
// with an ellipsis after it.
std::string fit_text(const std::string& text, double font_size, double max_width) {
    const std::vector<char32_t> codes = code_points(text);
    if (em_width(codes) * font_size <= max_width) return clean_text(text);
    const double budget = max_width / font_size - code_point_em(0x2026);
    std::string head;
    double used = 0;
    for (char32_t code : codes) {
        used += code_point_em(code);
        if (used > budget) break;
        append_utf8(head, code);
    }
    while (!head.empty() && head.back() == ' ') head.pop_back();
    return head + kEllipsis;
}

// ---- SVG text -------------------------------------------------------------

std::string xml_escape(const std::string& text) {
    std::string out;
    for (char c : clean_text(text)) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// A coordinate with at most `decimals` decimals and no trailing zeros; never
// locale-dependent.
std::string number(double value, int decimals) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    std::string text(buffer, result.ptr);
    if (text.find('.') != std::string::npos) {
        while (text.back() == '0') text.pop_back();
        if (text.back() == '.') text.pop_back();
    }
    if (text == "-0") text = "0";
    return text;
}

// A value for reading: a real minus sign, as typeset.
std::string readable(double value, int decimals) {
    std::string text = number(value, decimals);
    if (!text.empty() && text[0] == '-') text = kMinus + text.substr(1);
    return text;
}

// A value in a tooltip, where a reader may copy it: every digit it has, as
// the CSV writes it, with a real minus sign.
std::string whole_value(double value) {
    std::string text = csv_number(value);
    if (!text.empty() && text[0] == '-') text = kMinus + text.substr(1);
    return text;
}

void add_text(Svg& svg, double x, double y, const std::string& anchor, const std::string& text,
              const std::string& attributes) {
    svg.out += "<text x=\"" + number(x) + "\" y=\"" + number(y) + "\"";
    if (anchor != "start") svg.out += " text-anchor=\"" + anchor + "\"";
    if (!attributes.empty()) svg.out += " " + attributes;
    svg.out += '>';
    svg.out += xml_escape(text);
    svg.out += "</text>\n";
}

void add_line(Svg& svg, double x1, double y1, double x2, double y2, const std::string& attributes) {
    svg.out += "<line x1=\"" + number(x1) + "\" y1=\"" + number(y1) + "\" x2=\"" + number(x2) + "\" y2=\"" +
               number(y2) + "\" " + attributes + "/>\n";
}

void add_rect(Svg& svg, double x, double y, double width, double height, const std::string& attributes) {
    svg.out += "<rect x=\"" + number(x) + "\" y=\"" + number(y) + "\" width=\"" + number(width) + "\" height=\"" +
               number(height) + "\" " + attributes + "/>\n";
}

void add_circle(Svg& svg, double x, double y, double radius, const std::string& attributes) {
    svg.out +=
        "<circle cx=\"" + number(x) + "\" cy=\"" + number(y) + "\" r=\"" + number(radius) + "\" " + attributes + "/>\n";
}

void add_diamond(Svg& svg, double x, double y, double half, const std::string& attributes) {
    svg.out += "<polygon points=\"" + number(x) + "," + number(y - half) + " " + number(x + half) + "," + number(y) +
               " " + number(x) + "," + number(y + half) + " " + number(x - half) + "," + number(y) + "\" " +
               attributes + "/>\n";
}

// ---- Marks ----------------------------------------------------------------

const std::string kOpenPoint = "fill=\"#FFFFFF\" stroke=\"#000000\" stroke-width=\"0.35\"";
const std::string kFlaggedPoint = "fill=\"" + std::string(kVermillion) + "\" stroke=\"#000000\" stroke-width=\"0.25\"";

void add_point(Svg& svg, double x, double y, bool flagged, const std::string& css_class) {
    if (flagged) {
        add_diamond(svg, x, y, kDiamondHalf, "class=\"" + css_class + "\" " + kFlaggedPoint);
    } else {
        add_circle(svg, x, y, kPointRadius, "class=\"" + css_class + "\" " + kOpenPoint);
    }
}

void add_interval(Svg& svg, double x_low, double x_high, double y, const std::string& css_class) {
    // A zero-width interval still shows.
    const double width = std::max(x_high - x_low, 0.5);
    const double centre = (x_low + x_high) / 2;
    add_rect(svg, centre - width / 2, y - 0.9, width, 1.8, "class=\"" + css_class + "\" fill=\"" + kSkyBlue + "\"");
}

void add_mean(Svg& svg, double x, double y, const std::string& css_class) {
    add_line(svg, x, y - 1.5, x, y + 1.5, "class=\"" + css_class + "\" stroke=\"" + kBlue + "\" stroke-width=\"0.45\"");
}

// ---- Axes -----------------------------------------------------------------

double to_page(const Axis& axis, double value) {
    const double inside = std::clamp(value, axis.low, axis.high);
    return axis.left + (inside - axis.low) / (axis.high - axis.low) * (axis.right - axis.left);
}

double nice_step(double range, int target_ticks) {
    const double raw = range / target_ticks;
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    const double fraction = raw / magnitude;
    const double nice = fraction <= 1 ? 1 : fraction <= 2 ? 2 : fraction <= 5 ? 5 : 10;
    return nice * magnitude;
}

int decimals_for(double step) {
    return std::max(0, static_cast<int>(-std::floor(std::log10(step) + 1e-9)));
}

std::vector<double> tick_values(const Axis& axis) {
    std::vector<double> ticks;
    const auto first = static_cast<int64_t>(std::ceil(axis.low / axis.step));
    const auto last = static_cast<int64_t>(std::floor(axis.high / axis.step));
    for (int64_t k = first; k <= last; ++k) ticks.push_back(static_cast<double>(k) * axis.step);
    return ticks;
}

bool labels_fit(const Axis& axis) {
    const double spacing = axis.step / (axis.high - axis.low) * (axis.right - axis.left);
    double widest = 0;
    for (double tick : tick_values(axis)) {
        widest = std::max(widest, estimated_text_width(readable(tick, axis.decimals), kFont));
    }
    return widest + 1.5 <= spacing;
}

// An axis over [lowest, highest] with round ticks whose labels do not
// collide; `whole_steps` keeps counts from getting fractional ticks.
Axis make_axis(double lowest, double highest, double left, double right, bool whole_steps) {
    if (!std::isfinite(lowest) || !std::isfinite(highest)) {
        lowest = 0;
        highest = 1;
    }
    // An SES from a nearly vanishing SD can be astronomically large; such
    // points sit at the panel's edge rather than break the axis.
    constexpr double kLargest = 1e9;
    lowest = std::clamp(lowest, -kLargest, kLargest);
    highest = std::clamp(highest, -kLargest, kLargest);
    if (highest - lowest < 1e-9) {
        lowest -= 1;
        highest += 1;
    }
    Axis axis;
    axis.left = left;
    axis.right = right;
    for (int target = 6; target >= 1; --target) {
        axis.step = nice_step(highest - lowest, target);
        if (whole_steps) axis.step = std::max(axis.step, 1.0);
        const double first_tick = std::floor(lowest / axis.step) * axis.step;
        const double last_tick = std::ceil(highest / axis.step) * axis.step;
        // The margin keeps a point on an outer tick off the frame.
        const double margin = (last_tick - first_tick) * 0.03;
        axis.low = first_tick - margin;
        axis.high = last_tick + margin;
        axis.decimals = decimals_for(axis.step);
        if (labels_fit(axis)) break;
    }
    return axis;
}

FigureAxis figure_axis(const Axis& axis) {
    FigureAxis figure;
    figure.low = axis.low;
    figure.high = axis.high;
    figure.ticks = tick_values(axis);
    for (double tick : figure.ticks) figure.tick_labels.push_back(readable(tick, axis.decimals));
    return figure;
}

Axis page_axis(const FigureAxis& axis, double left, double right) {
    Axis page;
    page.low = axis.low;
    page.high = axis.high;
    page.left = left;
    page.right = right;
    return page;
}

// ---- Text blocks ----------------------------------------------------------

// Breaks `text` into lines no wider than `width`, at spaces where it can and
// anywhere inside a word (a long path) where it must.
std::vector<std::string> wrap_text(const std::string& text, double width) {
    std::vector<std::string> lines;
    std::string line;
    double used = 0;
    size_t last_space = std::string::npos;
    for (char32_t code : code_points(text)) {
        const double advance = code_point_em(code) * kFont;
        if (used + advance > width && !line.empty()) {
            std::string rest;
            // A word longer than half a line (a path) is broken where the line ends instead.
            const bool long_word =
                last_space != std::string::npos && estimated_text_width(line.substr(last_space + 1), kFont) > width / 2;
            if (last_space != std::string::npos && !long_word) {
                rest = line.substr(last_space + 1);
                line.erase(last_space);
            }
            lines.push_back(line);
            line = rest;
            used = estimated_text_width(line, kFont);
            last_space = std::string::npos;
            // The space that overflowed starts the next line only when
            // nothing was carried over; else it still parts two words.
            if (code == ' ' && line.empty()) continue;
        }
        if (code == ' ') last_space = line.size();
        append_utf8(line, code);
        used += advance;
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

// The file's own name, without its folders; standard input has none.
std::string base_name(const std::string& path) {
    if (path == "-") return "standard input";
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos || slash + 1 == path.size() ? path : path.substr(slash + 1);
}

void add_caption(Svg& svg, const std::vector<std::string>& lines, double top) {
    svg.out += "<g class=\"caption\">\n";
    for (size_t i = 0; i < lines.size(); ++i) {
        add_text(svg, kMargin, top + kFont + static_cast<double>(i) * kPitch, "start", lines[i]);
    }
    svg.out += "</g>\n";
}

double add_title(Svg& svg, const std::vector<std::string>& lines, double top) {
    if (lines.empty()) return top;
    const double font = kFont * kTitleScale, pitch = kPitch * kTitleScale;
    svg.out += "<g class=\"figure-title\" font-size=\"" + number(font) + "\" font-weight=\"bold\">\n";
    for (size_t i = 0; i < lines.size(); ++i) {
        add_text(svg, kMargin, top + font + static_cast<double>(i) * pitch, "start", lines[i]);
    }
    svg.out += "</g>\n";
    return top + static_cast<double>(lines.size()) * pitch + 1;
}

void open_svg(Svg& svg, double width, double height, const std::string& title) {
    svg.out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    svg.out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(width) + "mm\" height=\"" +
               number(height) + "mm\" viewBox=\"0 0 " + number(width) + " " + number(height) + "\" font-family=\"" +
               kFontFamily + "\" font-size=\"" + number(kFont) + "\" fill=\"#000000\">\n";
    svg.out += "<title>" + xml_escape(title) + "</title>\n";
    add_rect(svg, 0, 0, width, height, "class=\"background\" fill=\"#FFFFFF\"");
}

double add_legend_items(Svg& svg, double top, const std::vector<LegendItem>& items, DrawKey draw_key) {
    svg.out += "<g class=\"legend\">\n";
    double x = kMargin;
    double y = top + kPitch / 2;
    for (const LegendItem& item : items) {
        const double width = kKeyWidth + 1.2 + estimated_text_width(item.text, kFont);
        if (x > kMargin && x + width > kPageWidth - kMargin) {
            x = kMargin;
            y += kPitch;
        }
        draw_key(svg, item.key, x, y);
        add_text(svg, x + kKeyWidth + 1.2, y + kFont * 0.35, "start", item.text);
        x += width + 4;
    }
    svg.out += "</g>\n";
    return y + kPitch / 2;
}

}  // namespace svg

double estimated_text_width(const std::string& text, double font_size_mm) {
    return svg::em_width(svg::code_points(text)) * font_size_mm;
}

}  // namespace nullrich
