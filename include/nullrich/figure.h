// The SVG figure: observed richness against its null.
//
// One self-contained SVG file, about 180 mm wide so that it fits a journal
// page, and as tall as its rows need. Each row (a site, then each group) has
// its label, a richness panel (null 95% interval, null mean, observed) and a
// panel of its standardized effect size. A row whose two-sided p-value is
// below 0.05 is marked the same way in both panels. The groups form a second
// block with a richness axis of their own; the SES axis, shared, keeps to the
// values that are not far out, and the others sit at its edge with their
// value. Every mark carries a class attribute (interval, mean, observed,
// observed flagged, ses, ses flagged, ses beyond, ses na, beyond-value) so
// that readers and tests can find them.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "nullrich/analysis.h"

namespace nullrich {

struct FigureRow {
    std::string name;       // any UTF-8; escaped and, when long, shortened on the page
    bool is_group = false;  // groups come after the sites, set apart
    int32_t observed = 0;
    double low = NAN, high = NAN;  // null 95% interval (q025, q975)
    double mean = NAN;             // null mean
    double ses = NAN;              // NaN when the null SD is 0: the SES panel then says n/a
    // The p-value that marks the row: the report's two-sided one (exact with
    // --exact, else from the passes), or with a one-sided alternative that
    // side's p_lower or p_upper (figure_rows).
    double p_two_sided = NAN;
    // The exact distribution's marks came from an approximation, with this
    // bound on the relative error of its tail (NaN: none stated).
    bool approximate = false;
    double error_bound = NAN;
};

struct FigureCaption {
    std::string data_file;  // shown by its base name: a full path tells readers of a paper nothing
    int64_t passes = 0;     // 0 with exact
    bool exact = false;     // interval, mean and SES come from the exact null distribution
    std::string seed;       // empty when no simulation ran
    std::string method;     // the sampler that drew the passes; empty when none ran
    std::string title;      // above the legend when not empty
    std::string text;       // replaces the caption made from the fields above when not empty
    // The side of the p-value that marks the rows, as the legend and the
    // rows' tooltips name it.
    Alternative alternative = Alternative::two_sided;
};

std::string richness_figure_svg(const std::vector<FigureRow>& rows, const FigureCaption& caption);

// ---- The figures' layout, as data ----------------------------------------
//
// What the figures show is decided here, once: which rows are marked, the
// axes' ranges and ticks, the SES values that sit at the axis's edge, the
// blocks, the shortened labels, the legend's and the caption's words. The
// SVG writer draws from it, and so does any other face (R's plot() in base
// graphics), so that every figure follows the same rules. Axes are in the
// values' own units and chosen for the SVG's page, 180 mm wide.

struct FigureAxis {
    double low = 0, high = 1;  // the range drawn; a value beyond it sits at its end
    std::vector<double> ticks;
    std::vector<std::string> tick_labels;  // as typeset: a real minus sign; "10^5" for a raised power
    // Ticks between the labelled ones (the log axis's 2, 3, ... 9), with a
    // label or an empty one.
    std::vector<double> minor_ticks;
    std::vector<std::string> minor_labels;
};

// Keys of the richness figure: interval, mean, inside, outside, beyond; of
// the curve: band, expected, site, group, outside.
struct FigureLegendItem {
    std::string key;
    std::string text;
};

struct RichnessLayoutRow {
    FigureRow values;
    std::string label;  // the name, shortened with an ellipsis when long
    bool flagged = false;
    double ses_at = NAN;  // where the SES point sits: its value, or the axis's end; NaN: n/a
    bool ses_beyond = false;
    std::string ses_value;  // written beside a point at the axis's end
    std::string summary;    // every value of the row, for a tooltip
};

struct RichnessLayoutBlock {
    bool groups = false;
    size_t first = 0, end = 0;  // rows [first, end)
    FigureAxis richness;        // each block its own: a group holds more species than its sites
};

struct RichnessFigureLayout {
    double significance = 0.05;  // a row is flagged when its p-value is at most this
    std::vector<RichnessLayoutRow> rows;
    std::vector<RichnessLayoutBlock> blocks;  // the sites, then the groups
    FigureAxis ses;                           // one for every block: SES is on one scale
    std::vector<FigureLegendItem> legend;
    std::string title, caption;
    std::vector<std::string> title_lines, caption_lines;  // wrapped to the page
    std::string richness_title = "Species richness", ses_title = "Standardized effect size (SES)";
    std::string groups_heading = "Groups";
};

RichnessFigureLayout richness_figure_layout(const std::vector<FigureRow>& rows, const FigureCaption& caption);

// The figure's rows from the report's: the exact distribution's interval,
// mean, SES and p-value where the row has them, else the passes'; the
// p-value of `alternative` (give the figure's caption the same).
std::vector<FigureRow> figure_rows(const std::vector<ReportRow>& rows,
                                   Alternative alternative = Alternative::two_sided);

// The figure of Coleman's curve with the sites and groups of `data` on it.
std::string curve_figure_svg(const std::vector<CurvePoint>& curve, const CommunityData& data,
                             const FigureCaption& caption);

struct CurveFigurePoint {
    std::string name;
    bool is_group = false;  // groups are squares when inside the band, and named
    int64_t size = 0;       // a size of 0 has no place on a log axis and is left out
    int32_t observed = 0;
};

struct CurveLayoutMark {
    CurveFigurePoint point;
    std::string label;     // a group's name, shortened when long; empty for a site
    bool flagged = false;  // outside the band at its own size
    std::string summary;   // for a tooltip
};

struct CurveFigureLayout {
    FigureAxis x;                        // log10 of the number of individuals
    FigureAxis y;                        // richness, from 0
    std::vector<CurvePoint> curve;       // as given: sorted by size
    std::vector<CurveLayoutMark> marks;  // the points with a place on the axis, sites first
    std::vector<FigureLegendItem> legend;
    // The band is drawn at least this wide (mm, on any device), and is
    // narrower than that somewhere, which the caption then says.
    double band_least_width = 0;
    bool band_widened = false;
    std::string title, caption;
    std::vector<std::string> title_lines, caption_lines;
    std::string x_title = "Individuals (log scale)", y_title = "Species richness";
};

// `curve` as Analysis::curve() gives it, sorted by size and holding every
// point's size.
CurveFigureLayout curve_figure_layout(const std::vector<CurvePoint>& curve, const std::vector<CurveFigurePoint>& points,
                                      const FigureCaption& caption);

// Where point labels go: each beside its point or, where that is taken,
// as near as is free, off the other labels, the marks and the lines drawn,
// inside the plot. Any unit of length, y growing downwards (a page's).
struct LabelBox {
    double left = 0, right = 0, top = 0, bottom = 0;
};
struct LabelRequest {
    double x = 0, y = 0;           // the point
    double width = 0, height = 0;  // the label's
};
struct PlacedLabel {
    LabelBox box;
    bool leader = false;  // placed away from its point: draw a line from the point to it
};
// `marks`: boxes no label may cover (the points, their own included);
// `lines`: polylines a label avoids where it can (x0, y0, x1, y1, ...);
// `gap`: the space between a point's mark and its label.
std::vector<PlacedLabel> place_labels(const std::vector<LabelRequest>& labels, const std::vector<LabelBox>& marks,
                                      const std::vector<std::vector<double>>& lines, const LabelBox& plot, double gap);

// At most how many XML elements richness_figure_svg() writes for this many
// site and group rows and this caption, whatever their values: known before
// the rows are, so that a renderer's limit can be checked before the work.
int64_t richness_figure_elements_at_most(int64_t sites, int64_t groups, const FigureCaption& caption);

// At most how many XML elements curve_figure_svg() writes for this many
// sites and groups and this caption, whatever the curve.
int64_t curve_figure_elements_at_most(int64_t sites, int64_t groups, const FigureCaption& caption);

}  // namespace nullrich
