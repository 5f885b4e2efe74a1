// The SVG figure: observed richness against its null. Its layout is
// decided first, as data (richness_figure_layout), and drawn from it.
// clang-format off
#include "unfused_arithmetic.h"  // first: before any code, that of the headers too
#include "figure.h"
// clang-format on

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "exactness.h"
#include "report.h"
#include "svg_drawing.h"

namespace nullrich {

namespace {

using namespace svg;

constexpr double kWidth = kPageWidth;
constexpr double kMaxLabelWidth = 45;
constexpr double kMinLabelWidth = 12;

const std::string kReferenceLine = "class=\"reference\" stroke=\"#666666\" stroke-width=\"0.25\"";

struct PanelBox {
    double top = 0, bottom = 0;
};

// ---- Layout ---------------------------------------------------------------

// In a table too tall to see whole, the tick labels come again every so
// many rows, so that a row far from both axes can still be read.
constexpr size_t kRowsBetweenTickLabels = 50;
constexpr size_t kFewestRowsAfterTickLabels = 10;  // nearer the block's end, no strip
constexpr double kTickStrip = kPitch * 1.5;
// Between the sites and the groups: a divider, the heading and the groups'
// own tick labels.
constexpr double kGroupGap = 11;

// The sites, then the groups: each block has a richness axis of its own,
// since a group holds more species than its sites and one axis for both
// would squeeze the sites' intervals into a corner. The SES axis is shared:
// SES is on one scale whatever the size.
struct Block {
    size_t first = 0, end = 0;  // rows [first, end)
    Axis richness;
    PanelBox box;
    bool groups = false;
    const FigureAxis* ticks = nullptr;  // the richness axis's ticks and labels
};

// The page's geometry of a RichnessFigureLayout.
struct Layout {
    double label_right = 0;
    Axis ses;
    const FigureAxis* ses_ticks = nullptr;
    std::vector<Block> blocks;        // one, or the sites and then the groups
    PanelBox box;                     // from the first block's top to the last one's bottom
    double first_row_y = 0;           // centre of row 0
    size_t first_group = SIZE_MAX;    // the row after the gap that sets the groups apart
    std::vector<size_t> tick_strips;  // rows that have a strip of tick labels above them
};

// Significance comes from the report's p-value, never from the SES: on a
// discrete, skewed null an SES beyond 1.96 may have a p-value well above
// 0.05, and an observed value just outside the 95% interval too.
bool flagged_row(const FigureRow& row) {
    return significant(row.p_two_sided);
}

double widest_label(const std::vector<FigureRow>& rows) {
    double widest = estimated_text_width("Groups", kFont);
    for (const FigureRow& row : rows) widest = std::max(widest, estimated_text_width(row.name, kFont));
    return std::clamp(widest, kMinLabelWidth, kMaxLabelWidth);
}

Axis richness_axis(const std::vector<FigureRow>& rows, size_t first, size_t end, double left, double right) {
    double lowest = INFINITY, highest = -INFINITY;
    for (size_t i = first; i < end; ++i) {
        const FigureRow& row = rows[i];
        for (double value : {static_cast<double>(row.observed), row.low, row.high, row.mean}) {
            if (!std::isfinite(value)) continue;
            lowest = std::min(lowest, value);
            highest = std::max(highest, value);
        }
    }
    return make_axis(lowest, highest, left, right, true);
}

// R's quantile type 7 of sorted values.
double quantile_of(const std::vector<double>& sorted, double probability) {
    const double at = probability * static_cast<double>(sorted.size() - 1);
    const auto below = static_cast<size_t>(std::floor(at));
    const size_t above = std::min(below + 1, sorted.size() - 1);
    return sorted[below] + (at - static_cast<double>(below)) * (sorted[above] - sorted[below]);
}

// The SES axis spans the values that are not far out, by Tukey's rule (more
// than 3 interquartile ranges beyond the quartiles): one SES of -22 among
// values from -4 to 2 would otherwise squeeze every other point against 0.
// The far-out values sit at the axis's edge with their value beside them.
constexpr double kFarOut = 3;

Axis ses_axis(const std::vector<FigureRow>& rows, double left, double right) {
    std::vector<double> values;
    for (const FigureRow& row : rows)
        if (std::isfinite(row.ses)) values.push_back(row.ses);
    std::sort(values.begin(), values.end());
    // A scale that does not magnify small SES values into apparent effects.
    double lowest = -2.5, highest = 2.5;
    if (!values.empty()) {
        const double q1 = quantile_of(values, 0.25), q3 = quantile_of(values, 0.75);
        const double fence_low = q1 - kFarOut * (q3 - q1), fence_high = q3 + kFarOut * (q3 - q1);
        for (double value : values) {
            if (value < fence_low || value > fence_high) continue;
            lowest = std::min(lowest, value);
            highest = std::max(highest, value);
        }
    }
    return make_axis(lowest, highest, left, right, false);
}

bool beyond_axis(const Axis& axis, double value) {
    return value < axis.low || value > axis.high;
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
    const double gap = index >= layout.first_group ? kGroupGap : 0;
    return layout.first_row_y + static_cast<double>(index) * kPitch + strips * kTickStrip + gap;
}

// Every kRowsBetweenTickLabels rows of a block, except near its end, where
// the next block's labels or the bottom axis are near anyway.
std::vector<size_t> tick_strip_rows(const std::vector<Block>& blocks) {
    std::vector<size_t> strips;
    for (const Block& block : blocks)
        for (size_t next = block.first + kRowsBetweenTickLabels; next + kFewestRowsAfterTickLabels <= block.end;
             next += kRowsBetweenTickLabels)
            strips.push_back(next);
    return strips;
}

const Block& block_of(const Layout& layout, size_t row) {
    return row >= layout.first_group ? layout.blocks.back() : layout.blocks.front();
}

// ---- Axes -----------------------------------------------------------------

void add_tick_labels(Svg& svg, const Axis& axis, const FigureAxis& ticks, double baseline) {
    for (size_t t = 0; t < ticks.ticks.size(); ++t) {
        add_text(svg, to_page(axis, ticks.ticks[t]), baseline, "middle", ticks.tick_labels[t], "class=\"tick\"");
    }
}

// Grid lines and tick marks over one block; tick labels above it when it
// is the first or comes after the divider, below it when it is the last.
void add_block_axis(Svg& svg, const Axis& axis, const FigureAxis& ticks, const Block& block, bool labels_above,
                    bool labels_below) {
    svg.out += std::string("<g class=\"") + (block.groups ? "groups" : "sites") + "\">\n";
    for (double tick : ticks.ticks) {
        const double x = to_page(axis, tick);
        add_line(svg, x, block.box.top, x, block.box.bottom, "class=\"grid\" stroke=\"#DDDDDD\" stroke-width=\"0.2\"");
        add_line(svg, x, block.box.top - 1, x, block.box.top, "stroke=\"#333333\" stroke-width=\"0.25\"");
        add_line(svg, x, block.box.bottom, x, block.box.bottom + 1, "stroke=\"#333333\" stroke-width=\"0.25\"");
    }
    if (labels_above) add_tick_labels(svg, axis, ticks, block.box.top - 1.6);
    if (labels_below) add_tick_labels(svg, axis, ticks, block.box.bottom + 1.4 + kFont * 0.75);
    svg.out += "</g>\n";
}

// One panel: the richness panel when `ses` is null, with each block's own
// axis; else the SES panel, one axis for every block.
void add_panel_axes(Svg& svg, const Layout& layout, const Axis* ses, const std::string& title) {
    svg.out += "<g class=\"axis\">\n";
    for (size_t b = 0; b < layout.blocks.size(); ++b) {
        const Block& block = layout.blocks[b];
        add_block_axis(svg, ses ? *ses : block.richness, ses ? *layout.ses_ticks : *block.ticks, block, true,
                       b + 1 == layout.blocks.size());
    }
    const Axis& any = ses ? *ses : layout.blocks.front().richness;
    const double centre = (any.left + any.right) / 2;
    const std::string heading = "class=\"axis-title\" font-size=\"" + number(kHeadingFont) + "\"";
    add_text(svg, centre, layout.box.top - 2.6 - kFont, "middle", title, heading);
    add_text(svg, centre, layout.box.bottom + 3.2 + kFont + kHeadingFont * 0.75, "middle", title, heading);
    svg.out += "</g>\n";
}

void add_frames(Svg& svg, const Layout& layout) {
    for (const Block& block : layout.blocks)
        for (const Axis* axis : {&block.richness, &layout.ses})
            add_rect(svg, axis->left, block.box.top, axis->right - axis->left, block.box.bottom - block.box.top,
                     "class=\"frame\" fill=\"none\" stroke=\"#333333\" stroke-width=\"0.25\"");
}

// ---- Legend and caption ---------------------------------------------------

// The rows whose marks come from the exact distribution.
Exactness figure_exactness(const std::vector<FigureRow>& rows) {
    Exactness exactness;
    for (const FigureRow& row : rows) {
        count_answer(exactness, row.approximate, row.error_bound);
        exactness.any_group = exactness.any_group || row.is_group;
    }
    return exactness;
}

// "two-sided p", or the one-sided p of the alternative in its place.
std::string sided(std::string label, Alternative alternative) {
    const std::string two_sided = "two-sided";
    const size_t at = label.find(two_sided);
    if (alternative == Alternative::two_sided || at == std::string::npos) return label;
    return label.replace(at, two_sided.size(),
                         alternative == Alternative::less ? "one-sided (less)" : "one-sided (greater)");
}

// With the exact distribution, the p-value says whether it is exact.
std::vector<LegendItem> legend_items(bool exact, const Exactness& exactness, bool any_beyond, Alternative alternative) {
    const std::string p = sided(exact ? p_label(exactness) : "two-sided p", alternative);
    std::vector<LegendItem> items = {{"interval", "null 95% interval"},
                                     {"mean", "null mean"},
                                     {"inside", "observed, " + not_significant_words(p)},
                                     {"outside", "observed, " + significant_words(p)}};
    if (any_beyond) items.push_back({"beyond", "SES beyond the axis: at its edge, with its value"});
    return items;
}

// Keys: interval, mean, inside, outside, beyond.
void add_key(Svg& svg, const std::string& key, double x, double y) {
    const double centre = x + kKeyWidth / 2;
    if (key == "interval") add_interval(svg, x, x + kKeyWidth, y, "key");
    if (key == "mean") add_mean(svg, centre, y, "key");
    if (key == "inside") add_point(svg, centre, y, false, "key");
    if (key == "outside") add_point(svg, centre, y, true, "key");
    if (key == "beyond") {
        add_line(svg, x + 0.6, y - 2, x + 0.6, y + 2, "class=\"key\" stroke=\"#333333\" stroke-width=\"0.25\"");
        add_point(svg, x + 0.6, y, false, "key");
    }
}

double add_legend(Svg& svg, double top, const std::vector<LegendItem>& items) {
    return add_legend_items(svg, top, items, add_key);
}

// What the exact distribution gave the marks: exact, approximate, or
// exact for some rows only, with the bound on the approximation's error.
std::string null_source_text(const Exactness& exactness) {
    if (exactness.approximate == 0) return "exact: the interval, mean and SES are exact";
    if (exactness.exact == 0)
        return "approximate: the interval, mean and SES come from an approximate null distribution (" +
               bound_phrase(exactness) + ")";
    return "null distribution " + exactness_phrase(exactness, rows_noun(exactness)) +
           ", and the interval, mean and SES with it";
}

std::string caption_text(const FigureCaption& caption, const Exactness& exactness) {
    if (!caption.text.empty()) return caption.text;
    const std::string separator = " \u00B7 ";
    std::string text = caption_opening(caption.data_file);
    if (caption.exact) {
        text += separator + null_source_text(exactness);
    } else {
        text += separator + std::to_string(caption.passes) + (caption.passes == 1 ? " pass" : " passes");
    }
    if (!caption.method.empty()) text += separator + caption.method + " method";
    if (!caption.seed.empty()) text += separator + "seed " + caption.seed;
    return text;
}

// ---- The figure -----------------------------------------------------------

struct Panels {
    double richness_left = 0, richness_right = 0, ses_left = 0, ses_right = 0;
};

Panels panel_columns(double label_right) {
    const double panels_left = label_right + 2.5;
    const double panels_right = kWidth - kMargin - 2;  // room for half a tick label
    const double gap = 9;
    const double richness_width = (panels_right - panels_left - gap) * 0.55;
    return {panels_left, panels_left + richness_width, panels_left + richness_width + gap, panels_right};
}

std::string row_summary(const FigureRow& row, Alternative alternative) {
    std::string text = row.name + ": observed " + std::to_string(row.observed);
    if (std::isfinite(row.mean)) text += "; null mean " + whole_value(row.mean);
    if (std::isfinite(row.low) && std::isfinite(row.high)) {
        text += "; null 95% interval " + whole_value(row.low) + " to " + whole_value(row.high);
    }
    text += "; SES " + (std::isfinite(row.ses) ? whole_value(row.ses) : std::string("n/a"));
    if (!std::isnan(row.p_two_sided)) text += "; " + sided("two-sided p ", alternative) + whole_value(row.p_two_sided);
    if (row.approximate) text += " (approximate)";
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
    const double zero = to_page(layout.ses, 0);
    for (const Block& block : layout.blocks) add_line(svg, zero, block.box.top, zero, block.box.bottom, kReferenceLine);
}

// A strip of tick labels between rows of a block: it cuts each panel in
// two, with the labels on white between the parts.
void add_tick_strips(Svg& svg, const Layout& layout) {
    if (layout.tick_strips.empty()) return;
    svg.out += "<g class=\"tick-strips\">\n";
    for (size_t next : layout.tick_strips) {
        const double top = row_centre(layout, next - 1) + kPitch / 2;
        const Block& block = block_of(layout, next);
        for (bool ses : {false, true}) {
            const Axis* axis = ses ? &layout.ses : &block.richness;
            add_rect(svg, axis->left - 0.5, top, axis->right - axis->left + 1, kTickStrip, "fill=\"#FFFFFF\"");
            for (double y : {top, top + kTickStrip}) {
                add_line(svg, axis->left, y, axis->right, y, "stroke=\"#333333\" stroke-width=\"0.25\"");
            }
            add_tick_labels(svg, *axis, ses ? *layout.ses_ticks : *block.ticks, top + kTickStrip / 2 + kFont * 0.35);
        }
    }
    svg.out += "</g>\n";
}

void add_group_heading(Svg& svg, const Layout& layout, const std::string& heading) {
    if (layout.blocks.size() < 2) return;
    const PanelBox& sites = layout.blocks.front().box;
    const PanelBox& groups = layout.blocks.back().box;
    const double divider = sites.bottom + 2.3;
    add_line(svg, kMargin, divider, layout.ses.right, divider,
             "class=\"divider\" stroke=\"#333333\" stroke-width=\"0.3\"");
    add_text(svg, layout.label_right, groups.top - 1.6, "end", heading, "class=\"heading\" font-weight=\"bold\"");
}

// A value shown beside a point at the axis's edge: short, as typeset.
std::string edge_value(double value) {
    if (std::abs(value) < 1e5) return readable(value, 1);
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 3);
    std::string text(buffer, result.ptr);
    if (text[0] == '-') text = kMinus + text.substr(1);
    return text;
}

void add_ses_mark(Svg& svg, const RichnessLayoutRow& row, double y, const Layout& layout) {
    const Axis& axis = layout.ses;
    if (std::isnan(row.ses_at)) {
        add_text(svg, to_page(axis, 0) + 1.2, y + kFont * 0.35, "start", "n/a", "class=\"ses na\" fill=\"#555555\"");
        return;
    }
    const std::string css_class = row.flagged ? "ses flagged" : "ses";
    const double x = to_page(axis, row.ses_at);
    if (!row.ses_beyond) {
        add_point(svg, x, y, row.flagged, css_class);
        return;
    }
    add_point(svg, x, y, row.flagged, css_class + " beyond");
    const bool left = row.values.ses < axis.low;
    const double offset = kDiamondHalf + 0.8;
    add_text(svg, left ? x + offset : x - offset, y + kFont * 0.35, left ? "start" : "end", row.ses_value,
             "class=\"beyond-value\" fill=\"#333333\"");
}

void add_row(Svg& svg, const RichnessLayoutRow& layout_row, double y, const Layout& layout, const Axis& richness) {
    const FigureRow& row = layout_row.values;
    const bool flagged = layout_row.flagged;
    svg.out += "<g class=\"row\">\n";
    svg.out += "<g class=\"" + std::string(row.is_group ? "label group" : "label") + "\"><title>" +
               xml_escape(row.name) + "</title>";
    add_text(svg, layout.label_right, y + kFont * 0.35, "end", layout_row.label);
    svg.out += "</g>\n<g class=\"marks\"><title>" + xml_escape(layout_row.summary) + "</title>\n";
    if (std::isfinite(row.low) && std::isfinite(row.high)) {
        add_interval(svg, to_page(richness, row.low), to_page(richness, row.high), y, "interval");
    }
    if (std::isfinite(row.mean)) add_mean(svg, to_page(richness, row.mean), y, "mean");
    add_point(svg, to_page(richness, row.observed), y, flagged, flagged ? "observed flagged" : "observed");
    add_ses_mark(svg, layout_row, y, layout);
    svg.out += "</g>\n</g>\n";
}

bool any_beyond(const std::vector<FigureRow>& rows, const Axis& ses) {
    return std::any_of(rows.begin(), rows.end(),
                       [&ses](const FigureRow& row) { return std::isfinite(row.ses) && beyond_axis(ses, row.ses); });
}

double widest_label(const std::vector<RichnessLayoutRow>& rows) {
    double widest = estimated_text_width("Groups", kFont);
    for (const RichnessLayoutRow& row : rows) widest = std::max(widest, estimated_text_width(row.values.name, kFont));
    return std::clamp(widest, kMinLabelWidth, kMaxLabelWidth);
}

// The layout's rows and blocks on the page, from `rows_top` down.
Layout page_layout(const RichnessFigureLayout& figure, double rows_top) {
    Layout layout;
    layout.label_right = kMargin + widest_label(figure.rows);
    const Panels panels = panel_columns(layout.label_right);
    layout.ses = page_axis(figure.ses, panels.ses_left, panels.ses_right);
    layout.ses_ticks = &figure.ses;
    for (const RichnessLayoutBlock& block : figure.blocks) {
        layout.blocks.push_back({block.first,
                                 block.end,
                                 page_axis(block.richness, panels.richness_left, panels.richness_right),
                                 {},
                                 block.groups,
                                 &block.richness});
        if (block.groups) layout.first_group = block.first;
    }
    layout.first_row_y = rows_top + 1 + kPitch / 2;
    layout.tick_strips = tick_strip_rows(layout.blocks);
    for (Block& block : layout.blocks) {
        const size_t last = std::max(block.end, block.first + 1) - 1;  // an empty table keeps one slot
        block.box.top = row_centre(layout, block.first) - kPitch / 2 - 1;
        block.box.bottom = row_centre(layout, last) + kPitch / 2 + 1;
    }
    layout.box = {layout.blocks.front().box.top, layout.blocks.back().box.bottom};
    return layout;
}

}  // namespace

bool significant(double p) {
    return p <= kSignificance;
}

std::string significant_words(const std::string& p) {
    return p + " \u2264 0.05";
}

std::string not_significant_words(const std::string& p) {
    return p + " > 0.05";
}

RichnessFigureLayout richness_figure_layout(const std::vector<FigureRow>& rows, const FigureCaption& caption) {
    RichnessFigureLayout layout;
    layout.significance = kSignificance;
    const Panels panels = panel_columns(kMargin + widest_label(rows));
    const Axis ses = ses_axis(rows, panels.ses_left, panels.ses_right);
    layout.ses = figure_axis(ses);
    const size_t split = std::min(first_group_after_sites(rows), rows.size());
    layout.blocks.push_back({false, 0, split, {}});
    if (split < rows.size()) layout.blocks.push_back({true, split, rows.size(), {}});
    for (RichnessLayoutBlock& block : layout.blocks)
        block.richness =
            figure_axis(richness_axis(rows, block.first, block.end, panels.richness_left, panels.richness_right));
    for (const FigureRow& row : rows) {
        RichnessLayoutRow shown;
        shown.values = row;
        shown.label = fit_text(row.name, kFont, kMaxLabelWidth);
        shown.flagged = flagged_row(row);
        if (std::isfinite(row.ses)) {
            shown.ses_beyond = beyond_axis(ses, row.ses);
            shown.ses_at = std::clamp(row.ses, ses.low, ses.high);
            if (shown.ses_beyond) shown.ses_value = edge_value(row.ses);
        }
        shown.summary = row_summary(row, caption.alternative);
        layout.rows.push_back(std::move(shown));
    }
    const Exactness exactness = figure_exactness(rows);
    layout.legend = legend_items(caption.exact, exactness, any_beyond(rows, ses), caption.alternative);
    layout.title = caption.title;
    if (!caption.title.empty()) layout.title_lines = wrap_text(caption.title, (kWidth - 2 * kMargin) / kTitleScale);
    layout.caption = caption_text(caption, exactness);
    layout.caption_lines = wrap_text(layout.caption, kWidth - 2 * kMargin);
    return layout;
}

std::string richness_figure_svg(const std::vector<FigureRow>& rows, const FigureCaption& caption) {
    // Heights are known before anything is written: title, legend, headings
    // and top ticks, the rows, bottom ticks and titles, the caption.
    const RichnessFigureLayout figure = richness_figure_layout(rows, caption);
    Svg legend_part;
    const double title_bottom = add_title(legend_part, figure.title_lines, kMargin);
    const double legend_bottom = add_legend(legend_part, title_bottom, figure.legend);
    const double rows_top = legend_bottom + 3 + kHeadingFont + kFont + 2.6;
    const Layout layout = page_layout(figure, rows_top);
    const double caption_top = layout.box.bottom + 4.5 + kFont + kHeadingFont;
    const double height = std::ceil(caption_top + static_cast<double>(figure.caption_lines.size()) * kPitch + kMargin);

    Svg svg;
    open_svg(svg, kWidth, height, "Observed species richness against its null under random placement");
    svg.out += legend_part.out;
    add_bands(svg, rows.size(), layout);
    add_panel_axes(svg, layout, nullptr, figure.richness_title);
    add_panel_axes(svg, layout, &layout.ses, figure.ses_title);
    add_ses_references(svg, layout);
    add_frames(svg, layout);
    add_tick_strips(svg, layout);
    add_group_heading(svg, layout, figure.groups_heading);
    for (size_t i = 0; i < rows.size(); ++i)
        add_row(svg, figure.rows[i], row_centre(layout, i), layout, block_of(layout, i).richness);
    add_caption(svg, figure.caption_lines, caption_top);
    svg.out += "</svg>\n";
    return svg.out;
}

// Per row: its group, the label's group, title and text, the marks' group
// and title, interval, mean, observed point, and an SES point with its value
// beside it. A band for every second row. A strip of tick labels every
// kRowsBetweenTickLabels rows, with, in each of the two panels, a white
// rectangle, two lines and at most kMostTicks labels. Everything else does
// not grow with the rows (legend, axes, frames, headings), but the title and
// caption, wrapped into at most one line a byte.
int64_t richness_figure_elements_at_most(int64_t sites, int64_t groups, const FigureCaption& caption) {
    constexpr int64_t kPerRow = 11, kPerStrip = 2 * (3 + kMostTicks), kRest = 400;
    const int64_t rows = sites + groups;
    const int64_t strips = rows / static_cast<int64_t>(kRowsBetweenTickLabels) + 1;
    const auto text_lines =
        static_cast<int64_t>(caption.title.size() + caption_text(caption, wordiest_exactness()).size()) + 2;
    return kPerRow * rows + (rows + 1) / 2 + kPerStrip * strips + kRest + text_lines;
}

std::vector<FigureRow> figure_rows(const std::vector<ReportRow>& rows, Alternative alternative) {
    std::vector<FigureRow> figure;
    for (const ReportRow& row : rows) {
        FigureRow mark;
        mark.name = row.column;
        mark.is_group = row.is_group;
        mark.observed = row.observed;
        if (row.has_exact) {
            mark.low = row.exact.q025;
            mark.high = row.exact.q975;
            mark.mean = row.exact.mean;
            mark.ses = row.exact.ses;
            mark.p_two_sided = raw_p(row, alternative);
            mark.approximate = is_approximate(row);
            mark.error_bound = stated_error_bound(row);
        } else {
            mark.low = row.q025;
            mark.high = row.q975;
            mark.mean = row.mean;
            mark.ses = row.ses;
            mark.p_two_sided = raw_p(row, alternative);
        }
        figure.push_back(mark);
    }
    return figure;
}

std::string caption_opening(const std::string& data_file) {
    const std::string model = "null model: random placement of individuals";
    // A binding's data frame has no file to name.
    return data_file.empty() ? model : "Data: " + base_name(data_file) + " \u00B7 " + model;
}

}  // namespace nullrich
