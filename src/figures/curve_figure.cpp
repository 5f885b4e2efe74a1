// Coleman's curve as a figure, drawn with the richness figure's primitives
// from its layout (curve_figure_layout).
// clang-format off
#include "unfused_arithmetic.h"  // first: before any code, that of the headers too
#include "curve_figure.h"
// clang-format on

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "exactness.h"
#include "nullrich/error.h"
#include "svg_drawing.h"

namespace nullrich {

namespace {

using namespace svg;

constexpr double kWidth = kPageWidth;
constexpr double kPlotHeight = 95;
constexpr double kGroupLabelWidth = 30;
constexpr double kSquareHalf = 1.05;
// Sky blue at 55% on white, solid: a band with transparency can print
// unlike the screen, and some journals' PDF checks refuse it.
constexpr const char* kBandColour = "#A2D6F3";
constexpr double kBandLeastWidth = 1.6;

const std::string kTickLine = "stroke=\"#333333\" stroke-width=\"0.25\"";
const std::string kGridLine = "class=\"grid\" stroke=\"#DDDDDD\" stroke-width=\"0.2\"";

struct Plot {
    double left = 0, right = 0, top = 0, bottom = 0;
    Axis x;  // over log10 of the number of individuals
    Axis y;  // richness, from 0 on the page's bottom edge up
    const FigureAxis* x_ticks = nullptr;
    const FigureAxis* y_ticks = nullptr;
};

double page_x(const Plot& plot, double individuals) {
    return to_page(plot.x, std::log10(individuals));
}

double page_y(const Plot& plot, double richness) {
    return plot.bottom - to_page(plot.y, richness);
}

bool drawable(const CurvePoint& point) {
    return point.size >= 1 && std::isfinite(point.expected);
}

bool has_band(const CurvePoint& point) {
    return drawable(point) && std::isfinite(point.q025) && std::isfinite(point.q975);
}

// The curve's point at `size`, or null.
const CurvePoint* curve_at(const std::vector<CurvePoint>& curve, int64_t size) {
    const auto found = std::lower_bound(curve.begin(), curve.end(), size,
                                        [](const CurvePoint& point, int64_t value) { return point.size < value; });
    return found != curve.end() && found->size == size ? &*found : nullptr;
}

// Outside the exact band at its own size: below the 2.5% quantile or above
// the 97.5% one.
bool outside_band(const std::vector<CurvePoint>& curve, const CurveFigurePoint& point) {
    const CurvePoint* at = curve_at(curve, point.size);
    if (at == nullptr || !has_band(*at)) return false;
    return point.observed < at->q025 || point.observed > at->q975;
}

// ---- Axes ----

// Decades on the log axis, with a margin so that a point at either end
// stays off the frame.
Axis log_axis(const std::vector<CurvePoint>& curve, double left, double right) {
    int64_t largest = 1;
    for (const CurvePoint& point : curve)
        if (drawable(point)) largest = std::max(largest, point.size);
    const double top = std::log10(static_cast<double>(largest));
    const double span = std::max(top, 1.0);
    Axis axis;
    axis.low = -0.03 * span;
    axis.high = std::max(top, 1.0) + 0.03 * span;
    axis.step = 1;
    axis.left = left;
    axis.right = right;
    return axis;
}

Axis richness_axis(const std::vector<CurvePoint>& curve, const std::vector<CurveFigurePoint>& points, double height) {
    double highest = 1;
    for (const CurvePoint& point : curve) {
        if (!drawable(point)) continue;
        highest = std::max(highest, point.expected);
        if (has_band(point)) highest = std::max(highest, point.q975);
    }
    for (const CurveFigurePoint& point : points)
        if (point.size >= 1) highest = std::max(highest, static_cast<double>(point.observed));
    return make_axis(0, highest, 0, height, true);
}

// 1, 10, 100, 1000, then 10 with the power raised: ten thousand and more in
// digits would collide on an axis of many decades.
std::string power_label(int power) {
    if (power <= 3) return std::string("1") + std::string(static_cast<size_t>(power), '0');
    return "10^" + std::to_string(power);
}

void add_power_label(Svg& svg, double x, double baseline, const std::string& label) {
    const size_t raised = label.find('^');
    if (raised == std::string::npos) {
        add_text(svg, x, baseline, "middle", label, "class=\"tick\"");
        return;
    }
    svg.out += "<text x=\"" + number(x) + "\" y=\"" + number(baseline) + "\" text-anchor=\"middle\" class=\"tick\">" +
               xml_escape(label.substr(0, raised)) + "<tspan dy=\"-1.1\" font-size=\"2.2\">" +
               xml_escape(label.substr(raised + 1)) + "</tspan></text>\n";
}

// The decades, labelled, and the multiples 2 to 9 between them, labelled
// 2 and 5 only on an axis of few decades.
FigureAxis log_ticks(const Axis& axis) {
    FigureAxis ticks;
    ticks.low = axis.low;
    ticks.high = axis.high;
    const auto decades = static_cast<int>(std::floor(axis.high));
    const bool few_decades = axis.high < 2.5;
    for (int power = 0; power <= decades; ++power) {
        for (int multiple = 1; multiple <= 9; ++multiple) {
            const double value = std::log10(multiple) + power;
            if (value > axis.high) break;
            if (multiple == 1) {
                ticks.ticks.push_back(value);
                ticks.tick_labels.push_back(power_label(power));
                continue;
            }
            ticks.minor_ticks.push_back(value);
            ticks.minor_labels.push_back(few_decades && (multiple == 2 || multiple == 5)
                                             ? std::to_string(multiple * static_cast<int>(std::pow(10, power)))
                                             : std::string());
        }
    }
    return ticks;
}

void add_x_tick(Svg& svg, const Plot& plot, double value, const std::string& label, bool major) {
    const double x = to_page(plot.x, value);
    add_line(svg, x, plot.top, x, plot.bottom,
             major ? kGridLine : "class=\"grid minor\" stroke=\"#EEEEEE\" stroke-width=\"0.15\"");
    add_line(svg, x, plot.bottom, x, plot.bottom + (major ? 1.2 : 0.7), kTickLine);
    const double baseline = plot.bottom + 1.6 + kFont * 0.75;
    if (major) add_power_label(svg, x, baseline, label);
    if (!major && !label.empty()) add_text(svg, x, baseline, "middle", label, "class=\"tick\"");
}

void add_x_axis(Svg& svg, const Plot& plot, const std::string& title) {
    svg.out += "<g class=\"axis x\">\n";
    // Major and minor ticks in the order of their values.
    const FigureAxis& ticks = *plot.x_ticks;
    size_t major = 0, minor = 0;
    while (major < ticks.ticks.size() || minor < ticks.minor_ticks.size()) {
        if (minor == ticks.minor_ticks.size() ||
            (major < ticks.ticks.size() && ticks.ticks[major] < ticks.minor_ticks[minor])) {
            add_x_tick(svg, plot, ticks.ticks[major], ticks.tick_labels[major], true);
            ++major;
        } else {
            add_x_tick(svg, plot, ticks.minor_ticks[minor], ticks.minor_labels[minor], false);
            ++minor;
        }
    }
    const std::string heading = "class=\"axis-title\" font-size=\"" + number(kHeadingFont) + "\"";
    add_text(svg, (plot.left + plot.right) / 2, plot.bottom + 3.4 + kFont + kHeadingFont * 0.75, "middle", title,
             heading);
    svg.out += "</g>\n";
}

double widest_richness_label(const FigureAxis& axis) {
    double widest = 0;
    for (const std::string& label : axis.tick_labels) widest = std::max(widest, estimated_text_width(label, kFont));
    return widest;
}

void add_y_axis(Svg& svg, const Plot& plot, const std::string& title) {
    svg.out += "<g class=\"axis y\">\n";
    const FigureAxis& ticks = *plot.y_ticks;
    for (size_t t = 0; t < ticks.ticks.size(); ++t) {
        const double y = page_y(plot, ticks.ticks[t]);
        add_line(svg, plot.left, y, plot.right, y, kGridLine);
        add_line(svg, plot.left - 1.2, y, plot.left, y, kTickLine);
        add_text(svg, plot.left - 1.8, y + kFont * 0.35, "end", ticks.tick_labels[t], "class=\"tick\"");
    }
    const double x = kMargin + kHeadingFont * 0.8, y = (plot.top + plot.bottom) / 2;
    add_text(svg, x, y, "middle", title,
             "class=\"axis-title\" font-size=\"" + number(kHeadingFont) + "\" transform=\"rotate(-90 " + number(x) +
                 " " + number(y) + ")\"");
    svg.out += "</g>\n";
}

// ---- Curve and points ----

// Where the band is narrower than kBandLeastWidth on the page, it is drawn
// that wide about its middle: on a deep table it is a fraction of a
// millimetre and would not be seen at all.
void add_band(Svg& svg, const Plot& plot, const std::vector<CurvePoint>& curve) {
    std::string lower, upper;
    for (const CurvePoint& point : curve) {
        if (!has_band(point)) continue;
        const std::string x = number(page_x(plot, static_cast<double>(point.size)));
        double low = page_y(plot, point.q025), high = page_y(plot, point.q975);
        if (low - high < kBandLeastWidth) {
            const double middle = (low + high) / 2;
            low = middle + kBandLeastWidth / 2;
            high = middle - kBandLeastWidth / 2;
        }
        lower += x + "," + number(low) + " ";
        upper = x + "," + number(high) + " " + upper;
    }
    if (lower.empty()) return;
    std::string points = lower + upper;
    points.pop_back();
    svg.out += "<polygon class=\"band\" points=\"" + points + "\" fill=\"" + kBandColour + "\" stroke=\"none\"/>\n";
}

void add_expected(Svg& svg, const Plot& plot, const std::vector<CurvePoint>& curve) {
    std::string points;
    for (const CurvePoint& point : curve) {
        if (!drawable(point)) continue;
        if (!points.empty()) points += ' ';
        points += number(page_x(plot, static_cast<double>(point.size))) + "," + number(page_y(plot, point.expected));
    }
    if (points.empty()) return;
    svg.out += "<polyline class=\"expected\" points=\"" + points + "\" fill=\"none\" stroke=\"" + kBlue +
               "\" stroke-width=\"0.5\" stroke-linejoin=\"round\"/>\n";
}

void add_square(Svg& svg, double x, double y, const std::string& css_class) {
    add_rect(svg, x - kSquareHalf, y - kSquareHalf, 2 * kSquareHalf, 2 * kSquareHalf,
             "class=\"" + css_class + "\" fill=\"#FFFFFF\" stroke=\"#000000\" stroke-width=\"0.35\"");
}

// Sites are circles and groups squares; outside the band either is a filled
// diamond, as in the richness figure.
// `role` is "point" on the plot, "key" in the legend.
void add_mark(Svg& svg, double x, double y, bool is_group, bool flagged, const std::string& role) {
    const std::string kind = role + (is_group ? " group" : " site");
    if (is_group && !flagged) {
        add_square(svg, x, y, kind);
    } else {
        add_point(svg, x, y, flagged, flagged ? kind + " flagged" : kind);
    }
}

std::string point_summary(const CurveFigurePoint& point, const CurvePoint* at) {
    std::string text =
        point.name + ": " + std::to_string(point.size) + " individuals, observed " + std::to_string(point.observed);
    if (at != nullptr) {
        text += "; expected " + whole_value(at->expected);
        if (has_band(*at))
            text += std::string(at->approximate ? "; approximate" : "; exact") + " 95% band " + whole_value(at->q025) +
                    " to " + whole_value(at->q975);
    }
    return text;
}

// The marks' boxes on the page: no label covers them.
std::vector<LabelBox> mark_boxes(const Plot& plot, const CurveFigureLayout& figure) {
    std::vector<LabelBox> boxes;
    for (const CurveLayoutMark& mark : figure.marks) {
        const double x = page_x(plot, static_cast<double>(mark.point.size));
        const double y = page_y(plot, mark.point.observed);
        boxes.push_back({x - kDiamondHalf, x + kDiamondHalf, y - kDiamondHalf, y + kDiamondHalf});
    }
    return boxes;
}

// The expected curve and the band's edges on the page: labels keep off
// them where they can.
std::vector<std::vector<double>> curve_lines(const Plot& plot, const std::vector<CurvePoint>& curve) {
    std::vector<std::vector<double>> lines(3);
    for (const CurvePoint& point : curve) {
        if (!drawable(point)) continue;
        const double x = page_x(plot, static_cast<double>(point.size));
        lines[0].insert(lines[0].end(), {x, page_y(plot, point.expected)});
        if (!has_band(point)) continue;
        lines[1].insert(lines[1].end(), {x, page_y(plot, point.q025)});
        lines[2].insert(lines[2].end(), {x, page_y(plot, point.q975)});
    }
    return lines;
}

// Each group's name beside its point, or as near as is free, with a line
// to its point when it had to go further (place_labels).
void add_group_labels(Svg& svg, const Plot& plot, const CurveFigureLayout& figure) {
    std::vector<LabelRequest> requests;
    std::vector<const CurveLayoutMark*> named;
    for (const CurveLayoutMark& mark : figure.marks) {
        if (!mark.point.is_group) continue;
        const double x = page_x(plot, static_cast<double>(mark.point.size));
        const double y = page_y(plot, mark.point.observed);
        requests.push_back({x, y, estimated_text_width(mark.label, kFont), kFont * 1.1});
        named.push_back(&mark);
    }
    if (requests.empty()) return;
    const LabelBox inner{plot.left + 0.5, plot.right - 0.5, plot.top + 0.5, plot.bottom - 0.5};
    const std::vector<PlacedLabel> placed =
        place_labels(requests, mark_boxes(plot, figure), curve_lines(plot, figure.curve), inner, 1.8);
    svg.out += "<g class=\"group-labels\">\n";
    for (size_t i = 0; i < placed.size(); ++i) {
        const LabelBox& box = placed[i].box;
        svg.out += "<g><title>" + xml_escape(named[i]->point.name) + "</title>";
        if (placed[i].leader) {
            const double x = requests[i].x, y = requests[i].y;
            add_line(svg, x, y, std::clamp(x, box.left, box.right), std::clamp(y, box.top, box.bottom),
                     "class=\"leader\" stroke=\"#555555\" stroke-width=\"0.2\"");
        }
        add_text(svg, box.left, box.bottom - kFont * 0.28, "start", named[i]->label, "class=\"group-label\"");
        svg.out += "</g>\n";
    }
    svg.out += "</g>\n";
}

void add_points(Svg& svg, const Plot& plot, const CurveFigureLayout& figure) {
    svg.out += "<g class=\"points\">\n";
    for (const CurveLayoutMark& mark : figure.marks) {
        const CurveFigurePoint& point = mark.point;
        const double x = page_x(plot, static_cast<double>(point.size));
        const double y = page_y(plot, point.observed);
        svg.out += "<g><title>" + xml_escape(mark.summary) + "</title>";
        add_mark(svg, x, y, point.is_group, mark.flagged, "point");
        svg.out += "</g>\n";
    }
    svg.out += "</g>\n";
    add_group_labels(svg, plot, figure);
}

// ---- Legend and caption ----

// Keys: band, expected, site, group, outside.
void add_key(Svg& svg, const std::string& key, double x, double y) {
    const double centre = x + kKeyWidth / 2;
    if (key == "band")
        add_rect(svg, x, y - 1.4, kKeyWidth, 2.8, "class=\"key\" fill=\"" + std::string(kBandColour) + "\"");
    if (key == "expected")
        add_line(svg, x, y, x + kKeyWidth, y,
                 "class=\"key\" stroke=\"" + std::string(kBlue) + "\" stroke-width=\"0.5\"");
    if (key == "site") add_mark(svg, centre, y, false, false, "key");
    if (key == "group") add_mark(svg, centre, y, true, false, "key");
    if (key == "outside") add_mark(svg, centre, y, false, true, "key");
}

// "exact 95% band", "approximate 95% band", or for a band exact at some
// sizes only, "95% band (exact or approximate)": the caption says where.
std::string band_label(const Exactness& exactness) {
    if (exactness.approximate == 0) return "exact 95% band";
    if (exactness.exact == 0) return "approximate 95% band";
    return "95% band (exact or approximate)";
}

std::vector<LegendItem> legend_items(bool any_groups, const Exactness& exactness) {
    std::vector<LegendItem> items = {
        {"band", band_label(exactness)}, {"expected", "expected richness"}, {"site", "site inside the band"}};
    if (any_groups) items.push_back({"group", "group inside the band"});
    items.push_back({"outside", "outside the band (" + significant_words(p_label(exactness)) + ")"});
    return items;
}

const std::string kWidenedPhrase = "; the band is drawn at least 1.6 mm wide, wider than it is at some sizes";

std::string caption_text(const FigureCaption& caption, const Exactness& exactness, bool widened) {
    if (!caption.text.empty()) return caption.text;
    const std::string separator = " \u00B7 ";
    std::string text = caption_opening(caption.data_file) + separator + "expected richness: closed form" + separator;
    if (exactness.approximate == 0) {
        text += "band: 2.5% and 97.5% quantiles of the exact distribution, through the sizes computed";
    } else {
        text += "band: 2.5% and 97.5% quantiles of the null distribution, through the sizes computed; " +
                exactness_phrase(exactness, "sizes");
    }
    return widened ? text + kWidenedPhrase : text;
}

// Whether the band is narrower than kBandLeastWidth on the page anywhere
// that it is not a single value: there, it is drawn wider than it is.
bool band_widened(const std::vector<CurvePoint>& curve, const Axis& richness) {
    const double per_unit = (richness.right - richness.left) / (richness.high - richness.low);
    return std::any_of(curve.begin(), curve.end(), [&](const CurvePoint& point) {
        return has_band(point) && point.q975 > point.q025 && (point.q975 - point.q025) * per_unit < kBandLeastWidth;
    });
}

}  // namespace

CurveFigureLayout curve_figure_layout(const std::vector<CurvePoint>& curve, const std::vector<CurveFigurePoint>& points,
                                      const FigureCaption& caption) {
    CurveFigureLayout layout;
    const Exactness exactness = curve_exactness(curve);
    const Axis y = richness_axis(curve, points, kPlotHeight);
    layout.y = figure_axis(y);
    const double left = kMargin + kHeadingFont + 2 + widest_richness_label(layout.y) + 2;
    layout.x = log_ticks(log_axis(curve, left, kWidth - kMargin - 4));
    layout.curve = curve;
    // Groups last, so that their labels and marks stay on top.
    for (bool groups : {false, true}) {
        for (const CurveFigurePoint& point : points) {
            if (point.is_group != groups || point.size < 1) continue;
            CurveLayoutMark mark;
            mark.point = point;
            if (point.is_group) mark.label = fit_text(point.name, kFont, kGroupLabelWidth);
            mark.flagged = outside_band(curve, point);
            mark.summary = point_summary(point, curve_at(curve, point.size));
            layout.marks.push_back(std::move(mark));
        }
    }
    const bool any_groups =
        std::any_of(points.begin(), points.end(), [](const CurveFigurePoint& point) { return point.is_group; });
    layout.legend = legend_items(any_groups, exactness);
    layout.title = caption.title;
    if (!caption.title.empty()) layout.title_lines = wrap_text(caption.title, (kWidth - 2 * kMargin) / kTitleScale);
    layout.band_least_width = kBandLeastWidth;
    layout.band_widened = band_widened(curve, y);
    layout.caption = caption_text(caption, exactness, layout.band_widened);
    layout.caption_lines = wrap_text(layout.caption, kWidth - 2 * kMargin);
    return layout;
}

std::string curve_figure_svg(const std::vector<CurvePoint>& curve, const std::vector<CurveFigurePoint>& points,
                             const FigureCaption& caption) {
    const CurveFigureLayout figure = curve_figure_layout(curve, points, caption);
    Svg top_part;
    const double legend_bottom =
        add_legend_items(top_part, add_title(top_part, figure.title_lines, kMargin), figure.legend, add_key);

    Plot plot;
    plot.y = page_axis(figure.y, 0, kPlotHeight);
    plot.y_ticks = &figure.y;
    plot.left = kMargin + kHeadingFont + 2 + widest_richness_label(figure.y) + 2;
    plot.right = kWidth - kMargin - 4;  // room for half a tick label
    plot.top = legend_bottom + 4;
    plot.bottom = plot.top + kPlotHeight;
    plot.x = page_axis(figure.x, plot.left, plot.right);
    plot.x_ticks = &figure.x;
    const double caption_top = plot.bottom + 5 + kFont + kHeadingFont;
    const double height = std::ceil(caption_top + static_cast<double>(figure.caption_lines.size()) * kPitch + kMargin);

    Svg svg;
    open_svg(svg, kWidth, height, "Coleman's curve: species richness expected under random placement");
    svg.out += top_part.out;
    add_x_axis(svg, plot, figure.x_title);
    add_y_axis(svg, plot, figure.y_title);
    add_band(svg, plot, curve);
    add_expected(svg, plot, curve);
    add_rect(svg, plot.left, plot.top, plot.right - plot.left, plot.bottom - plot.top,
             "class=\"frame\" fill=\"none\" stroke=\"#333333\" stroke-width=\"0.25\"");
    add_points(svg, plot, figure);
    add_caption(svg, figure.caption_lines, caption_top);
    svg.out += "</svg>\n";
    return svg.out;
}

// Per site its group, title and mark; a group adds its name, in a group
// with its title and a leader line, and the names have a group. The log axis
// has at most 19 decades (sizes are below 2^63), each of 9 ticks with two
// lines and a label of at most two elements. Everything else does not grow
// with the points but the title and caption, at most one line a byte.
int64_t curve_figure_elements_at_most(int64_t sites, int64_t groups, const FigureCaption& caption) {
    constexpr int64_t kPerSite = 3, kPerGroup = 7, kAxes = 19 * 9 * 4 + 2 * (3 * kMostTicks), kRest = 200;
    const auto text_lines =
        static_cast<int64_t>(caption.title.size() + caption_text(caption, wordiest_exactness(), true).size()) + 2;
    return kPerSite * sites + kPerGroup * groups + kAxes + kRest + text_lines;
}

// The sites and groups at their sizes; none for a data file, which holds no
// observed richness.
std::vector<CurveFigurePoint> curve_figure_points(const CommunityData& data) {
    std::vector<CurveFigurePoint> points;
    if (data.observed_richness.empty()) return points;
    const std::vector<std::string> names = column_names(data);
    const std::vector<int64_t> sizes = column_sizes(data);
    for (size_t c = 0; c < sizes.size(); ++c)
        points.push_back({names[c], c >= static_cast<size_t>(data.n_samples()), sizes[c], data.observed_richness[c]});
    return points;
}

std::string curve_figure_svg(const std::vector<CurvePoint>& curve, const CommunityData& data,
                             const FigureCaption& caption) {
    if (const std::string problem = community_problem(data); !problem.empty())
        throw Error(ErrorCode::invalid_argument, problem);
    return curve_figure_svg(curve, curve_figure_points(data), caption);
}

}  // namespace nullrich
