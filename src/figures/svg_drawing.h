// Drawing SVG by hand, shared by the figures: text that every viewer and
// renderer parses alike, the marks (points, intervals, means) that mean the
// same in every figure, and axes with round ticks whose labels do not collide.
//
// Lengths are in mm: the figures' viewBox has one unit per mm.
#pragma once

#include <string>
#include <vector>

#include "nullrich/figure.h"

namespace nullrich {

namespace svg {

constexpr double kPageWidth = 180;  // fits a journal page
constexpr double kMargin = 3;
constexpr double kFont = 2.9;         // 8.2 pt
constexpr double kHeadingFont = 3.2;  // 9.1 pt
constexpr double kTitleScale = 1.4;   // the title's font and line pitch against the body's
constexpr double kPitch = 4.0;        // one line of text, one row

// Okabe & Ito (2008), safe for the common colour-vision deficiencies.
constexpr const char* kSkyBlue = "#56B4E9";
constexpr const char* kBlue = "#0072B2";
constexpr const char* kVermillion = "#D55E00";

constexpr const char* kFontFamily = "Helvetica, Arial, 'Liberation Sans', sans-serif";
constexpr const char* kMinus = "\u2212";
constexpr const char* kEllipsis = "\u2026";

constexpr double kPointRadius = 1.0;
constexpr double kDiamondHalf = 1.4;

// ---- Text ----

void append_utf8(std::string& out, char32_t code);
// Malformed UTF-8 and characters XML forbids read as U+FFFD.
std::vector<char32_t> code_points(const std::string& text);
std::string clean_text(const std::string& text);
double code_point_em(char32_t code);
double em_width(const std::vector<char32_t>& codes);
// `text` whole when it fits `max_width`, else its longest head that fits
// with an ellipsis after it.
std::string fit_text(const std::string& text, double font_size, double max_width);
std::string xml_escape(const std::string& text);
// A coordinate with at most `decimals` decimals and no trailing zeros; never
// locale-dependent.
std::string number(double value, int decimals = 2);
// A value for reading: a real minus sign, as typeset.
std::string readable(double value, int decimals);
// A value in a tooltip, where a reader may copy it: every digit it has.
std::string whole_value(double value);
// Lines no wider than `width` at the body font.
std::vector<std::string> wrap_text(const std::string& text, double width);
// The file's own name, without its folders; "-" is standard input.
std::string base_name(const std::string& path);

// ---- Elements ----

struct Svg {
    std::string out;
};

void add_text(Svg& svg, double x, double y, const std::string& anchor, const std::string& text,
              const std::string& attributes = "");
void add_line(Svg& svg, double x1, double y1, double x2, double y2, const std::string& attributes);
void add_rect(Svg& svg, double x, double y, double width, double height, const std::string& attributes);
void add_circle(Svg& svg, double x, double y, double radius, const std::string& attributes);
void add_diamond(Svg& svg, double x, double y, double half, const std::string& attributes);

// A legend: keys drawn by the figure's own `draw_key` in a box kKeyWidth wide,
// each followed by its text, in as many lines as the page width needs.
using LegendItem = FigureLegendItem;
constexpr double kKeyWidth = 5;
using DrawKey = void (*)(Svg& svg, const std::string& key, double x, double y);
// Lays the items out from `top`; returns the y below them.
double add_legend_items(Svg& svg, double top, const std::vector<LegendItem>& items, DrawKey draw_key);

// An open circle, or when `flagged` a filled diamond in vermillion: the
// shape differs as well as the colour.
void add_point(Svg& svg, double x, double y, bool flagged, const std::string& css_class);
void add_interval(Svg& svg, double x_low, double x_high, double y, const std::string& css_class);
void add_mean(Svg& svg, double x, double y, const std::string& css_class);

// The caption's lines from `top`, at the left margin.
void add_caption(Svg& svg, const std::vector<std::string>& lines, double top);
// The title, in lines already wrapped; returns the y below it.
double add_title(Svg& svg, const std::vector<std::string>& lines, double top);
// The XML declaration, the root element (size in mm, one viewBox unit per
// mm), the document's title and a white background.
void open_svg(Svg& svg, double width, double height, const std::string& title);

// ---- Axes ----

struct Axis {
    double low = 0, high = 1;  // the panel's range: the outer ticks and a margin
    double step = 1;
    double left = 0, right = 1;  // on the page
    int decimals = 0;
};

// Values beyond the axis sit at its ends.
double to_page(const Axis& axis, double value);
std::vector<double> tick_values(const Axis& axis);
// An axis over [lowest, highest] with round ticks whose labels do not
// collide; `whole_steps` keeps counts from getting fractional ticks.
// It takes at most 6 steps over the range, and the outer ticks may add a
// step at each end: at most 9 ticks.
constexpr int kMostTicks = 9;
Axis make_axis(double lowest, double highest, double left, double right, bool whole_steps);
// The axis as the layout gives it: its range, ticks and their labels.
FigureAxis figure_axis(const Axis& axis);
// The layout's axis on the page, from `left` to `right`.
Axis page_axis(const FigureAxis& axis, double left, double right);

}  // namespace svg

// Width in mm of `text` set in a sans-serif face at `font_size_mm`, from a
// per-character table that bounds Helvetica (Arial) and DejaVu Sans, so that
// text fitted with it fits whichever of them the viewer picks.
double estimated_text_width(const std::string& text, double font_size_mm);

}  // namespace nullrich
