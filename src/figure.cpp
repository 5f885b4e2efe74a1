// The SVG figure: observed richness against its null.
//
// The SVG is written by hand rather than through a plotting or XML library:
// the figure is a few hundred lines of text with a fixed layout, and a
// dependency would buy nothing but weight. Text cannot be measured without a
// font engine, so widths come from a per-character table that bounds the
// sans-serif faces viewers are likely to pick.
#include "figure.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "csv_text.h"

namespace {

// Lengths are in mm: the viewBox has one unit per mm.
constexpr double kWidth = 180;
constexpr double kMargin = 3;
constexpr double kFont = 2.9;         // 8.2 pt
constexpr double kHeadingFont = 3.2;  // 9.1 pt
constexpr double kTitleScale = 1.4;   // the title's font and line pitch against the body's
constexpr double kPitch = 4.0;        // one row
constexpr double kMaxLabelWidth = 45;
constexpr double kMinLabelWidth = 12;

// Okabe & Ito (2008), safe for the common colour-vision deficiencies.
constexpr const char* kSkyBlue = "#56B4E9";
constexpr const char* kBlue = "#0072B2";
constexpr const char* kVermillion = "#D55E00";

constexpr const char* kFontFamily = "Helvetica, Arial, 'Liberation Sans', sans-serif";
constexpr const char* kMinus = "\u2212";
constexpr const char* kEllipsis = "\u2026";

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

bool allowed_in_xml(char32_t code) {
    if (code < 0x20) return code == '\t' || code == '\n' || code == '\r';
    return code != 0xFFFE && code != 0xFFFF;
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

bool is_wide(char32_t code) {
    return (code >= 0x1100 && code <= 0x115F) || (code >= 0x2E80 && code <= 0xA4CF) ||
           (code >= 0xAC00 && code <= 0xD7A3) || (code >= 0xF900 && code <= 0xFAFF) ||
           (code >= 0xFE30 && code <= 0xFE4F) || (code >= 0xFF00 && code <= 0xFF60) ||
           (code >= 0xFFE0 && code <= 0xFFE6) || code >= 0x1F300;
}

bool is_combining(char32_t code) {
    return (code >= 0x300 && code <= 0x36F) || code == 0x200B;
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
std::string number(double value, int decimals = 2) {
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

struct Svg {
    std::string out;
};

void add_text(Svg& svg, double x, double y, const std::string& anchor, const std::string& text,
              const std::string& attributes = "") {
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

constexpr double kPointRadius = 1.0;
constexpr double kDiamondHalf = 1.4;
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

const std::string kReferenceLine = "class=\"reference\" stroke=\"#666666\" stroke-width=\"0.25\"";

// ---- Axes -----------------------------------------------------------------

struct Axis {
    double low = 0, high = 1;  // the panel's range: the outer ticks and a margin
    double step = 1;
    double left = 0, right = 1;  // on the page
    int decimals = 0;
};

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

struct PanelBox {
    double top = 0, bottom = 0;
};

void add_tick_labels(Svg& svg, const Axis& axis, double baseline) {
    for (double tick : tick_values(axis)) {
        add_text(svg, to_page(axis, tick), baseline, "middle", readable(tick, axis.decimals), "class=\"tick\"");
    }
}

void add_axis(Svg& svg, const Axis& axis, const PanelBox& box, const std::string& title) {
    svg.out += "<g class=\"axis\">\n";
    for (double tick : tick_values(axis)) {
        const double x = to_page(axis, tick);
        add_line(svg, x, box.top, x, box.bottom, "class=\"grid\" stroke=\"#DDDDDD\" stroke-width=\"0.2\"");
        add_line(svg, x, box.top - 1, x, box.top, "stroke=\"#333333\" stroke-width=\"0.25\"");
        add_line(svg, x, box.bottom, x, box.bottom + 1, "stroke=\"#333333\" stroke-width=\"0.25\"");
    }
    add_tick_labels(svg, axis, box.top - 1.6);
    add_tick_labels(svg, axis, box.bottom + 1.4 + kFont * 0.75);
    const double centre = (axis.left + axis.right) / 2;
    const std::string heading = "class=\"axis-title\" font-size=\"" + number(kHeadingFont) + "\"";
    add_text(svg, centre, box.top - 2.6 - kFont, "middle", title, heading);
    add_text(svg, centre, box.bottom + 3.2 + kFont + kHeadingFont * 0.75, "middle", title, heading);
    svg.out += "</g>\n";
}

void add_frame(Svg& svg, const Axis& axis, const PanelBox& box) {
    add_rect(svg, axis.left, box.top, axis.right - axis.left, box.bottom - box.top,
             "class=\"frame\" fill=\"none\" stroke=\"#333333\" stroke-width=\"0.25\"");
}

// ---- Layout ---------------------------------------------------------------

// In a table too tall to see whole, the tick labels come again every so
// many rows, so that a row far from both axes can still be read.
constexpr size_t kRowsBetweenTickLabels = 50;
constexpr size_t kFewestRowsAfterTickLabels = 10;  // nearer the bottom axis, no strip
constexpr double kTickStrip = kPitch * 1.5;

struct Layout {
    double label_right = 0;
    Axis richness, ses;
    PanelBox box;
    double first_row_y = 0;           // centre of row 0
    size_t first_group = SIZE_MAX;    // the row after the gap that sets the groups apart
    double group_gap = 0;             // 0 when there are not both sites and groups
    std::vector<size_t> tick_strips;  // rows that have a strip of tick labels above them
};

// Significance comes from the report's p-value, never from the SES: on a
// discrete, skewed null an SES beyond 1.96 may have a p-value well above
// 0.05, and an observed value just outside the 95% interval too.
constexpr double kSignificance = 0.05;

bool significant(const FigureRow& row) {
    return row.p_two_sided < kSignificance;
}

double widest_label(const std::vector<FigureRow>& rows) {
    double widest = estimated_text_width("Groups", kFont);
    for (const FigureRow& row : rows) widest = std::max(widest, estimated_text_width(row.name, kFont));
    return std::clamp(widest, kMinLabelWidth, kMaxLabelWidth);
}

Axis richness_axis(const std::vector<FigureRow>& rows, double left, double right) {
    double lowest = INFINITY, highest = -INFINITY;
    for (const FigureRow& row : rows) {
        for (double value : {static_cast<double>(row.observed), row.low, row.high, row.mean}) {
            if (!std::isfinite(value)) continue;
            lowest = std::min(lowest, value);
            highest = std::max(highest, value);
        }
    }
    return make_axis(lowest, highest, left, right, true);
}

Axis ses_axis(const std::vector<FigureRow>& rows, double left, double right) {
    // A scale that does not magnify small SES values into apparent effects.
    double lowest = -2.5, highest = 2.5;
    for (const FigureRow& row : rows) {
        if (!std::isfinite(row.ses)) continue;
        lowest = std::min(lowest, row.ses);
        highest = std::max(highest, row.ses);
    }
    return make_axis(lowest, highest, left, right, false);
}

// The first group after at least one site, or SIZE_MAX; rows keep their
// given order, so a group out of place still gets a row of its own.
size_t first_group_after_sites(const std::vector<FigureRow>& rows) {
    const auto group = std::find_if(rows.begin(), rows.end(), [](const FigureRow& r) { return r.is_group; });
    if (group == rows.begin() || group == rows.end()) return SIZE_MAX;
    return static_cast<size_t>(group - rows.begin());
}

size_t tick_strips_before(const Layout& layout, size_t index) {
    const auto& strips = layout.tick_strips;
    return static_cast<size_t>(std::upper_bound(strips.begin(), strips.end(), index) - strips.begin());
}

double row_centre(const Layout& layout, size_t index) {
    const auto strips = static_cast<double>(tick_strips_before(layout, index));
    const double gap = index >= layout.first_group ? layout.group_gap : 0;
    return layout.first_row_y + static_cast<double>(index) * kPitch + strips * kTickStrip + gap;
}

// Every kRowsBetweenTickLabels rows, except where the groups' gap or the
// bottom axis is near anyway.
std::vector<size_t> tick_strip_rows(size_t row_count, size_t first_group) {
    std::vector<size_t> strips;
    for (size_t next = kRowsBetweenTickLabels; next + kFewestRowsAfterTickLabels <= row_count;
         next += kRowsBetweenTickLabels) {
        if (next != first_group) strips.push_back(next);
    }
    return strips;
}

// ---- Legend and caption ---------------------------------------------------

struct LegendItem {
    std::string key;  // interval, mean, inside, outside
    std::string text;
};

std::vector<LegendItem> legend_items(bool exact) {
    const std::string p = exact ? "exact two-sided p" : "two-sided p";
    return {{"interval", "null 95% interval"},
            {"mean", "null mean"},
            {"inside", "observed, " + p + " \u2265 0.05"},
            {"outside", "observed, " + p + " < 0.05"}};
}

constexpr double kKeyWidth = 5;

void add_key(Svg& svg, const std::string& key, double x, double y) {
    const double centre = x + kKeyWidth / 2;
    if (key == "interval") add_interval(svg, x, x + kKeyWidth, y, "key");
    if (key == "mean") add_mean(svg, centre, y, "key");
    if (key == "inside") add_point(svg, centre, y, false, "key");
    if (key == "outside") add_point(svg, centre, y, true, "key");
}

// Lays the legend out in as many lines as the width needs, from `top`;
// returns the y below it.
double add_legend(Svg& svg, double top, bool exact) {
    svg.out += "<g class=\"legend\">\n";
    double x = kMargin;
    double y = top + kPitch / 2;
    for (const LegendItem& item : legend_items(exact)) {
        const double width = kKeyWidth + 1.2 + estimated_text_width(item.text, kFont);
        if (x > kMargin && x + width > kWidth - kMargin) {
            x = kMargin;
            y += kPitch;
        }
        add_key(svg, item.key, x, y);
        add_text(svg, x + kKeyWidth + 1.2, y + kFont * 0.35, "start", item.text);
        x += width + 4;
    }
    svg.out += "</g>\n";
    return y + kPitch / 2;
}

// The file's own name, without its folders; standard input has none.
std::string base_name(const std::string& path) {
    if (path == "-") return "standard input";
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos || slash + 1 == path.size() ? path : path.substr(slash + 1);
}

std::string caption_text(const FigureCaption& caption) {
    if (!caption.text.empty()) return caption.text;
    const std::string separator = " \u00B7 ";
    std::string text =
        "Data: " + base_name(caption.data_file) + separator + "null model: random placement of individuals";
    if (caption.exact) {
        text += separator + "exact: the interval, mean and SES are exact";
    } else {
        text += separator + std::to_string(caption.passes) + (caption.passes == 1 ? " pass" : " passes");
    }
    if (!caption.method.empty()) text += separator + caption.method + " method";
    if (!caption.seed.empty()) text += separator + "seed " + caption.seed;
    return text;
}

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
            if (code == ' ') continue;
        }
        if (code == ' ') last_space = line.size();
        append_utf8(line, code);
        used += advance;
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

// ---- The figure -----------------------------------------------------------

Layout make_layout(const std::vector<FigureRow>& rows, double rows_top) {
    Layout layout;
    layout.label_right = kMargin + widest_label(rows);
    const double panels_left = layout.label_right + 2.5;
    const double panels_right = kWidth - kMargin - 2;  // room for half a tick label
    const double gap = 9;
    const double richness_width = (panels_right - panels_left - gap) * 0.55;
    layout.richness = richness_axis(rows, panels_left, panels_left + richness_width);
    layout.ses = ses_axis(rows, panels_left + richness_width + gap, panels_right);
    layout.box.top = rows_top;
    layout.first_group = first_group_after_sites(rows);
    layout.group_gap = layout.first_group == SIZE_MAX ? 0 : kPitch * 2;
    layout.first_row_y = rows_top + 1 + kPitch / 2;
    layout.tick_strips = tick_strip_rows(rows.size(), layout.first_group);
    const auto slots = static_cast<double>(std::max<size_t>(rows.size(), 1));
    const auto strips = static_cast<double>(layout.tick_strips.size());
    layout.box.bottom = rows_top + 2 + slots * kPitch + strips * kTickStrip + layout.group_gap;
    return layout;
}

std::string row_summary(const FigureRow& row) {
    std::string text = row.name + ": observed " + std::to_string(row.observed);
    if (std::isfinite(row.mean)) text += "; null mean " + whole_value(row.mean);
    if (std::isfinite(row.low) && std::isfinite(row.high)) {
        text += "; null 95% interval " + whole_value(row.low) + " to " + whole_value(row.high);
    }
    text += "; SES " + (std::isfinite(row.ses) ? whole_value(row.ses) : std::string("n/a"));
    if (!std::isnan(row.p_two_sided)) text += "; two-sided p " + whole_value(row.p_two_sided);
    return text;
}

void add_bands(Svg& svg, size_t row_count, const Layout& layout) {
    svg.out += "<g class=\"bands\">\n";
    for (size_t i = 1; i < row_count; i += 2) {
        const double y = row_centre(layout, i) - kPitch / 2;
        add_rect(svg, kMargin, y, layout.ses.right - kMargin, kPitch, "class=\"band\" fill=\"#F0F0F0\"");
    }
    svg.out += "</g>\n";
}

// Only the line at 0: lines at ±1.96 would claim a 5% boundary that the
// null, discrete and skewed, does not have.
void add_ses_references(Svg& svg, const Layout& layout) {
    const Axis& axis = layout.ses;
    add_line(svg, to_page(axis, 0), layout.box.top, to_page(axis, 0), layout.box.bottom, kReferenceLine);
}

// A strip of tick labels between blocks of rows: it cuts each panel in
// two, with the labels on white between the parts.
void add_tick_strips(Svg& svg, const Layout& layout) {
    if (layout.tick_strips.empty()) return;
    svg.out += "<g class=\"tick-strips\">\n";
    for (size_t next : layout.tick_strips) {
        const double top = row_centre(layout, next - 1) + kPitch / 2;
        for (const Axis* axis : {&layout.richness, &layout.ses}) {
            add_rect(svg, axis->left - 0.5, top, axis->right - axis->left + 1, kTickStrip, "fill=\"#FFFFFF\"");
            for (double y : {top, top + kTickStrip}) {
                add_line(svg, axis->left, y, axis->right, y, "stroke=\"#333333\" stroke-width=\"0.25\"");
            }
            add_tick_labels(svg, *axis, top + kTickStrip / 2 + kFont * 0.35);
        }
    }
    svg.out += "</g>\n";
}

void add_group_heading(Svg& svg, const Layout& layout) {
    if (layout.first_group == SIZE_MAX) return;
    const double gap_top = row_centre(layout, layout.first_group) - kPitch / 2 - layout.group_gap;
    add_line(svg, kMargin, gap_top + 2, layout.ses.right, gap_top + 2,
             "class=\"divider\" stroke=\"#333333\" stroke-width=\"0.3\"");
    add_text(svg, layout.label_right, gap_top + 3 + kFont * 0.8, "end", "Groups",
             "class=\"heading\" font-weight=\"bold\"");
}

void add_row(Svg& svg, const FigureRow& row, double y, const Layout& layout) {
    const bool flagged = significant(row);
    svg.out += "<g class=\"row\">\n";
    svg.out += "<g class=\"" + std::string(row.is_group ? "label group" : "label") + "\"><title>" +
               xml_escape(row.name) + "</title>";
    add_text(svg, layout.label_right, y + kFont * 0.35, "end", fit_text(row.name, kFont, kMaxLabelWidth));
    svg.out += "</g>\n<g class=\"marks\"><title>" + xml_escape(row_summary(row)) + "</title>\n";
    if (std::isfinite(row.low) && std::isfinite(row.high)) {
        add_interval(svg, to_page(layout.richness, row.low), to_page(layout.richness, row.high), y, "interval");
    }
    if (std::isfinite(row.mean)) add_mean(svg, to_page(layout.richness, row.mean), y, "mean");
    add_point(svg, to_page(layout.richness, row.observed), y, flagged, flagged ? "observed flagged" : "observed");
    if (std::isfinite(row.ses)) {
        add_point(svg, to_page(layout.ses, row.ses), y, flagged, flagged ? "ses flagged" : "ses");
    } else {
        add_text(svg, to_page(layout.ses, 0) + 1.2, y + kFont * 0.35, "start", "n/a",
                 "class=\"ses na\" fill=\"#555555\"");
    }
    svg.out += "</g>\n</g>\n";
}

void add_caption(Svg& svg, const std::vector<std::string>& lines, double top) {
    svg.out += "<g class=\"caption\">\n";
    for (size_t i = 0; i < lines.size(); ++i) {
        add_text(svg, kMargin, top + kFont + static_cast<double>(i) * kPitch, "start", lines[i]);
    }
    svg.out += "</g>\n";
}

// The title, in lines wrapped at the page width; returns the y below it.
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

void open_svg(Svg& svg, double height) {
    svg.out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    svg.out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(kWidth) + "mm\" height=\"" +
               number(height) + "mm\" viewBox=\"0 0 " + number(kWidth) + " " + number(height) + "\" font-family=\"" +
               kFontFamily + "\" font-size=\"" + number(kFont) + "\" fill=\"#000000\">\n";
    svg.out += "<title>Observed species richness against its null under random placement</title>\n";
    add_rect(svg, 0, 0, kWidth, height, "class=\"background\" fill=\"#FFFFFF\"");
}

}  // namespace

double estimated_text_width(const std::string& text, double font_size_mm) {
    return em_width(code_points(text)) * font_size_mm;
}

std::string richness_figure_svg(const std::vector<FigureRow>& rows, const FigureCaption& caption) {
    // Heights are known before anything is written: title, legend, headings
    // and top ticks, the rows, bottom ticks and titles, the caption.
    Svg legend_part;
    const std::vector<std::string> title_lines = caption.title.empty()
                                                     ? std::vector<std::string>{}
                                                     : wrap_text(caption.title, (kWidth - 2 * kMargin) / kTitleScale);
    const double title_bottom = add_title(legend_part, title_lines, kMargin);
    const double legend_bottom = add_legend(legend_part, title_bottom, caption.exact);
    const double rows_top = legend_bottom + 3 + kHeadingFont + kFont + 2.6;
    const Layout layout = make_layout(rows, rows_top);
    const double caption_top = layout.box.bottom + 4.5 + kFont + kHeadingFont;
    const std::vector<std::string> caption_lines = wrap_text(caption_text(caption), kWidth - 2 * kMargin);
    const double height = std::ceil(caption_top + static_cast<double>(caption_lines.size()) * kPitch + kMargin);

    Svg svg;
    open_svg(svg, height);
    svg.out += legend_part.out;
    add_bands(svg, rows.size(), layout);
    add_axis(svg, layout.richness, layout.box, "Species richness");
    add_axis(svg, layout.ses, layout.box, "Standardized effect size (SES)");
    add_ses_references(svg, layout);
    add_frame(svg, layout.richness, layout.box);
    add_frame(svg, layout.ses, layout.box);
    add_tick_strips(svg, layout);
    add_group_heading(svg, layout);
    for (size_t i = 0; i < rows.size(); ++i) add_row(svg, rows[i], row_centre(layout, i), layout);
    add_caption(svg, caption_lines, caption_top);
    svg.out += "</svg>\n";
    return svg.out;
}
