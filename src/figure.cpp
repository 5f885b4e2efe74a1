// The SVG figure: observed richness against its null.
#include "figure.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "svg_drawing.h"

namespace {

using namespace svg;

// Lengths here are in millimetres: open_svg writes the same numbers as the page size in mm and as
// the viewBox, so one drawing unit is 1 mm.
constexpr double kWidth = kPageWidth;
// Together with the minimum below, this bounds the column of row names. add_row cuts a longer name
// with this same limit, so the two uses must stay in step.
constexpr double kMaxLabelWidth = 45;
constexpr double kMinLabelWidth = 12;

const std::string kReferenceLine = "class=\"reference\" stroke=\"#666666\" stroke-width=\"0.25\"";

// The vertical extent both panels share; their left and right edges come from each panel's own
// Axis.
struct PanelBox {
    double top = 0, bottom = 0;
};

// Serves the labels above and below the panels and those in the tick strips, so a column of labels
// lines up down the page.
void add_tick_labels(Svg& svg, const Axis& axis, double baseline) {
    for (double tick : tick_values(axis)) {
        add_text(svg, to_page(axis, tick), baseline, "middle", readable(tick, axis.decimals), "class=\"tick\"");
    }
}

// The offsets beyond the box must fit the room richness_figure_svg leaves: rows_top allows for the
// title and labels above, caption_top for those below. Moving a label or title outwards means
// widening that room too, or it runs into the legend or the caption.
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

// Unfilled, because it is drawn over the bands and grid lines and must leave them visible.
void add_frame(Svg& svg, const Axis& axis, const PanelBox& box) {
    add_rect(svg, axis.left, box.top, axis.right - axis.left, box.bottom - box.top,
             "class=\"frame\" fill=\"none\" stroke=\"#333333\" stroke-width=\"0.25\"");
}

// ---- Layout ---------------------------------------------------------------

// In a table too tall to see whole, the tick labels come again every so
// many rows, so that a row far from both axes can still be read.
constexpr size_t kRowsBetweenTickLabels = 50;
constexpr size_t kFewestRowsAfterTickLabels = 10;  // nearer the bottom axis, no strip
// Extra height put in above a row that has a strip, one and a half rows. row_centre and
// make_layout both add it, so the rows and the bottom of the box move together.
constexpr double kTickStrip = kPitch * 1.5;

// Computed once by make_layout and only read afterwards. The drawing functions take a row's y from
// row_centre, which is what keeps bands, strips, heading and marks aligned.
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

// A NaN p-value compares false, so a row without a p-value is drawn as not significant.
bool significant(const FigureRow& row) {
    return row.p_two_sided < kSignificance;
}

// The heading "Groups" is measured along with the names because add_group_heading sets it in the
// same column.
double widest_label(const std::vector<FigureRow>& rows) {
    double widest = estimated_text_width("Groups", kFont);
    for (const FigureRow& row : rows) widest = std::max(widest, estimated_text_width(row.name, kFont));
    return std::clamp(widest, kMinLabelWidth, kMaxLabelWidth);
}

Axis richness_axis(const std::vector<FigureRow>& rows, double left, double right) {
    double lowest = INFINITY, highest = -INFINITY;
    for (const FigureRow& row : rows) {
        // The interval ends and the mean count as well as the observed value, since they are drawn
        // on this axis too; a NaN or infinite one is left out and cannot spoil the range.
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
    // Values can only widen the range: a largest SES of 4.1 moves the upper end to 4.1 and leaves
    // the lower at -2.5. So 0 is always inside, which the reference line and the "n/a" text rely
    // on.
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
    // With a group in row 0 there is no site to set it apart from, and without groups there is
    // nothing to set apart. SIZE_MAX is above any row index, so row_centre then adds no gap.
    if (group == rows.begin() || group == rows.end()) return SIZE_MAX;
    return static_cast<size_t>(group - rows.begin());
}

// Counts the strips above a row, its own included, which is why this is upper_bound. With strips
// at 50 and 100, row 49 gives 0, row 50 gives 1 and row 100 gives 2. The list must be ascending,
// as tick_strip_rows builds it.
size_t tick_strips_before(const Layout& layout, size_t index) {
    const auto& strips = layout.tick_strips;
    return static_cast<size_t>(std::upper_bound(strips.begin(), strips.end(), index) - strips.begin());
}

// The one place that turns a row index into a y. Row 50 with one strip above it and no group gap
// lies 50 + 1.5 = 51.5 pitches below row 0. Rows from first_group on shift by the gap, even a site
// that comes after a group.
double row_centre(const Layout& layout, size_t index) {
    const auto strips = static_cast<double>(tick_strips_before(layout, index));
    const double gap = index >= layout.first_group ? layout.group_gap : 0;
    return layout.first_row_y + static_cast<double>(index) * kPitch + strips * kTickStrip + gap;
}

// Every kRowsBetweenTickLabels rows, except where the groups' gap or the
// bottom axis is near anyway.
std::vector<size_t> tick_strip_rows(size_t row_count, size_t first_group) {
    std::vector<size_t> strips;
    // A strip needs at least 10 rows from its own row to the end: 59 rows get none, 60 get one
    // above row 50, and 110 get them above rows 50 and 100.
    for (size_t next = kRowsBetweenTickLabels; next + kFewestRowsAfterTickLabels <= row_count;
         next += kRowsBetweenTickLabels) {
        // Only a strip on the very row that opens the groups is dropped, so a strip and the gap
        // never share a place. add_tick_strips and add_group_heading both count on that when they
        // work out where the space begins.
        if (next != first_group) strips.push_back(next);
    }
    return strips;
}

// ---- Legend and caption ---------------------------------------------------

struct LegendItem {
    // Must be one of the strings add_key tests for; with any other the text would stand without a
    // symbol.
    std::string key;  // interval, mean, inside, outside
    std::string text;
};

// The 0.05 is written out in these texts, so a change of kSignificance has to be made here as
// well.
std::vector<LegendItem> legend_items(bool exact) {
    const std::string p = exact ? "exact two-sided p" : "two-sided p";
    return {{"interval", "null 95% interval"},
            {"mean", "null mean"},
            {"inside", "observed, " + p + " \u2265 0.05"},
            {"outside", "observed, " + p + " < 0.05"}};
}

constexpr double kKeyWidth = 5;

// Uses the same drawing functions as add_row, so the legend's symbols follow any change to the
// marks. x is the key's left edge and y its centre line.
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
        // The first test keeps an item that is wider than the page on the line it starts, instead
        // of leaving an empty line above it.
        if (x > kMargin && x + width > kWidth - kMargin) {
            x = kMargin;
            y += kPitch;
        }
        add_key(svg, item.key, x, y);
        // Text is placed by its baseline; lowering that by about a third of the font size centres
        // the letters on y. The row labels do the same.
        add_text(svg, x + kKeyWidth + 1.2, y + kFont * 0.35, "start", item.text);
        x += width + 4;
    }
    svg.out += "</g>\n";
    // y is the centre of the last line, so half a pitch more is its lower edge.
    return y + kPitch / 2;
}

std::string caption_text(const FigureCaption& caption) {
    // A caption given by the caller replaces the whole generated one, seed and method included.
    if (!caption.text.empty()) return caption.text;
    const std::string separator = " \u00B7 ";
    std::string text =
        "Data: " + base_name(caption.data_file) + separator + "null model: random placement of individuals";
    // An exact null has no passes to report, so this phrase stands in place of their number.
    // Method and seed follow in either case, if they are given.
    if (caption.exact) {
        text += separator + "exact: the interval, mean and SES are exact";
    } else {
        text += separator + std::to_string(caption.passes) + (caption.passes == 1 ? " pass" : " passes");
    }
    if (!caption.method.empty()) text += separator + caption.method + " method";
    if (!caption.seed.empty()) text += separator + "seed " + caption.seed;
    return text;
}

// ---- The figure -----------------------------------------------------------

Layout make_layout(const std::vector<FigureRow>& rows, double rows_top) {
    Layout layout;
    layout.label_right = kMargin + widest_label(rows);
    const double panels_left = layout.label_right + 2.5;
    const double panels_right = kWidth - kMargin - 2;  // room for half a tick label
    const double gap = 9;
    // Of the width left after the label column and the gap, richness gets 55% and SES 45%: 100 mm
    // would split into 55 and 45.
    const double richness_width = (panels_right - panels_left - gap) * 0.55;
    layout.richness = richness_axis(rows, panels_left, panels_left + richness_width);
    layout.ses = ses_axis(rows, panels_left + richness_width + gap, panels_right);
    layout.box.top = rows_top;
    layout.first_group = first_group_after_sites(rows);
    // Two rows' height, which holds the divider and the "Groups" heading.
    layout.group_gap = layout.first_group == SIZE_MAX ? 0 : kPitch * 2;
    // Leaves 1 mm between the frame and the first row. The 2 in box.bottom below is this 1 mm and
    // another under the last row.
    layout.first_row_y = rows_top + 1 + kPitch / 2;
    layout.tick_strips = tick_strip_rows(rows.size(), layout.first_group);
    // An empty table still gets the height of one row, so the panels do not collapse.
    const auto slots = static_cast<double>(std::max<size_t>(rows.size(), 1));
    const auto strips = static_cast<double>(layout.tick_strips.size());
    layout.box.bottom = rows_top + 2 + slots * kPitch + strips * kTickStrip + layout.group_gap;
    return layout;
}

// The text of the row's title element, which viewers commonly show as a tooltip. A mean, interval
// or p-value that is missing is left out, whereas a missing SES is spelled out as "n/a", as in the
// panel.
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

// Shades rows 1, 3, 5 and so on, from the left margin to the end of the SES panel, so the eye can
// follow a name across both panels. These are opaque and must come before the grid and the marks.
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
        // The strip starts at the lower edge of the row before it. Going by the row after would
        // mean subtracting the strip's height again.
        const double top = row_centre(layout, next - 1) + kPitch / 2;
        for (const Axis* axis : {&layout.richness, &layout.ses}) {
            // Half a millimetre wider than the panel on both sides, so that the white also covers
            // the frame's vertical lines. This works only after the grid, the reference line and
            // the frame are drawn.
            add_rect(svg, axis->left - 0.5, top, axis->right - axis->left + 1, kTickStrip, "fill=\"#FFFFFF\"");
            // These two lines close the panel's upper part and open its lower one, where the white
            // has cut the frame.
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
    // row_centre already includes the gap for this row, so taking off half a row and then the gap
    // gives the lower edge of the row above.
    const double gap_top = row_centre(layout, layout.first_group) - kPitch / 2 - layout.group_gap;
    add_line(svg, kMargin, gap_top + 2, layout.ses.right, gap_top + 2,
             "class=\"divider\" stroke=\"#333333\" stroke-width=\"0.3\"");
    add_text(svg, layout.label_right, gap_top + 3 + kFont * 0.8, "end", "Groups",
             "class=\"heading\" font-weight=\"bold\"");
}

// Label and marks are separate groups, each with its own title: the label's holds the full name,
// which the visible text may cut short, and the marks' holds the numbers. The observed point comes
// after the interval and mean so that it lies on top of them.
void add_row(Svg& svg, const FigureRow& row, double y, const Layout& layout) {
    // One flag for both panels, so a row's richness point and SES point can never disagree about
    // significance.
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
        // Set just right of the line at 0, so an SES that could not be computed is not mistaken
        // for one that was overlooked.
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
    // Without a title no space is taken and the legend starts at the top margin.
    if (lines.empty()) return top;
    const double font = kFont * kTitleScale, pitch = kPitch * kTitleScale;
    // The font size is set on the group and passes down to the lines in it, which do not state
    // their own.
    svg.out += "<g class=\"figure-title\" font-size=\"" + number(font) + "\" font-weight=\"bold\">\n";
    for (size_t i = 0; i < lines.size(); ++i) {
        add_text(svg, kMargin, top + font + static_cast<double>(i) * pitch, "start", lines[i]);
    }
    svg.out += "</g>\n";
    return top + static_cast<double>(lines.size()) * pitch + 1;
}

// Leaves the svg element open; richness_figure_svg writes the closing tag. The font and black fill
// set here are inherited by text that sets none, and the white background has to be the first
// shape or it would cover the rest.
void open_svg(Svg& svg, double height) {
    svg.out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    svg.out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(kWidth) + "mm\" height=\"" +
               number(height) + "mm\" viewBox=\"0 0 " + number(kWidth) + " " + number(height) + "\" font-family=\"" +
               kFontFamily + "\" font-size=\"" + number(kFont) + "\" fill=\"#000000\">\n";
    svg.out += "<title>Observed species richness against its null under random placement</title>\n";
    add_rect(svg, 0, 0, kWidth, height, "class=\"background\" fill=\"#FFFFFF\"");
}

}  // namespace

// Works in two passes. Title and legend are first drawn into a buffer of their own, because the
// number of lines they wrap to decides where the rows start; the layout and caption follow from
// that and give the page height. Only then can the opening tag, which states the height, be
// written and the buffer added after it.
std::string richness_figure_svg(const std::vector<FigureRow>& rows, const FigureCaption& caption) {
    // Heights are known before anything is written: title, legend, headings
    // and top ticks, the rows, bottom ticks and titles, the caption.
    Svg legend_part;
    // The title is set larger by kTitleScale, so the width to wrap at is divided by it: a line
    // that fits the narrower width at the normal size fits the page when enlarged.
    const std::vector<std::string> title_lines = caption.title.empty()
                                                     ? std::vector<std::string>{}
                                                     : wrap_text(caption.title, (kWidth - 2 * kMargin) / kTitleScale);
    const double title_bottom = add_title(legend_part, title_lines, kMargin);
    const double legend_bottom = add_legend(legend_part, title_bottom, caption.exact);
    // Room between legend and panels for the upper axis title and tick labels, matching the
    // offsets in add_axis.
    const double rows_top = legend_bottom + 3 + kHeadingFont + kFont + 2.6;
    const Layout layout = make_layout(rows, rows_top);
    const double caption_top = layout.box.bottom + 4.5 + kFont + kHeadingFont;
    const std::vector<std::string> caption_lines = wrap_text(caption_text(caption), kWidth - 2 * kMargin);
    // Rounded up to a whole millimetre, so the bottom margin is never cut: 123.2 becomes 124.
    const double height = std::ceil(caption_top + static_cast<double>(caption_lines.size()) * kPitch + kMargin);

    Svg svg;
    open_svg(svg, height);
    svg.out += legend_part.out;
    // From here the order of calls is the order of painting, later shapes covering earlier ones.
    // Bands go under the grid, the strips blank out grid, reference line and frame, and the rows
    // come after the strips so that no mark is hidden.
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
