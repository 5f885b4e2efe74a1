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

// The figure's rows from the report's: the exact distribution's interval,
// mean, SES and p-value where the row has them, else the passes'; the
// p-value of `alternative` (give the figure's caption the same).
std::vector<FigureRow> figure_rows(const std::vector<ReportRow>& rows,
                                   Alternative alternative = Alternative::two_sided);

// The figure of Coleman's curve with the sites and groups of `data` on it.
std::string curve_figure_svg(const std::vector<CurvePoint>& curve, const CommunityData& data,
                             const FigureCaption& caption);

// At most how many XML elements richness_figure_svg() writes for this many
// site and group rows and this caption, whatever their values: known before
// the rows are, so that a renderer's limit can be checked before the work.
int64_t richness_figure_elements_at_most(int64_t sites, int64_t groups, const FigureCaption& caption);

// At most how many XML elements curve_figure_svg() writes for this many
// sites and groups and this caption, whatever the curve.
int64_t curve_figure_elements_at_most(int64_t sites, int64_t groups, const FigureCaption& caption);

}  // namespace nullrich
