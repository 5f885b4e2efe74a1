// The figures' layout as data: what is marked, clipped and blocked, the
// words, the caption's wrapping, and where the group names go on the curve
// of a deep sequencing table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "../bench/sequencing_shape.h"
#include "community_data.h"
#include "curve_figure.h"
#include "figure.h"
#include "nullrich/analysis.h"
#include "nullrich/community.h"
#include "svg_drawing.h"

using namespace nullrich;

namespace {

FigureRow row(const std::string& name, bool is_group, double p, double ses) {
    FigureRow r;
    r.name = name;
    r.is_group = is_group;
    r.observed = 10;
    r.low = 8;
    r.high = 14;
    r.mean = 11;
    r.ses = ses;
    r.p_two_sided = p;
    return r;
}

FigureCaption caption_of(const std::string& data_file) {
    FigureCaption caption;
    caption.data_file = data_file;
    caption.passes = 999;
    caption.seed = "-3";
    caption.method = "shuffle";
    return caption;
}

// Row by row: flagged at the threshold and below only, the SES at the axis's end
// with its value when far out, n/a without one.
TEST(FigureLayout, RowsAreFlaggedClippedAndLabelledByOneRule) {
    struct Case {
        FigureRow row;
        bool flagged, beyond;
        std::string ses_value;
    };
    const std::vector<Case> cases = {
        {row("p below", false, 0.0499, -1.5), true, false, ""},
        {row("p at the threshold", false, 0.05, 2.1), true, false, ""},
        {row("p just above it", false, 0.0500001, 2.1), false, false, ""},
        {row("no p", false, NAN, 0.3), false, false, ""},
        {row("far low", false, 1e-6, -22), true, true, "\u221222"},
        {row("far high", false, 1e-6, 3.5e7), true, true, "3.5e+07"},
        {row("no SES", false, 0.5, NAN), false, false, ""},
        {row(std::string(80, 'w'), false, 0.5, 1), false, false, ""},
        {row("group", true, 0.01, -0.5), true, false, ""},
    };
    std::vector<FigureRow> rows;
    for (const Case& c : cases) rows.push_back(c.row);
    // The bulk of the SES values, so that the far-out ones are far out.
    for (int i = 0; i < 8; ++i) rows.insert(rows.begin(), row("bulk " + std::to_string(i), false, 0.5, i * 0.5 - 2));
    const RichnessFigureLayout layout = richness_figure_layout(rows, caption_of("plots.csv"));
    EXPECT_EQ(layout.significance, 0.05);
    ASSERT_EQ(layout.rows.size(), rows.size());
    EXPECT_LT(layout.ses.low, -2);
    EXPECT_LT(layout.ses.high, 10);
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const RichnessLayoutRow& shown = layout.rows[i + 8];
        SCOPED_TRACE(c.row.name);
        EXPECT_EQ(shown.flagged, c.flagged);
        EXPECT_EQ(shown.ses_beyond, c.beyond);
        EXPECT_EQ(shown.ses_value, c.ses_value);
        if (std::isnan(c.row.ses)) {
            EXPECT_TRUE(std::isnan(shown.ses_at));
        } else {
            EXPECT_EQ(shown.ses_at, std::clamp(c.row.ses, layout.ses.low, layout.ses.high));
        }
        if (c.row.name.size() > 40) {
            EXPECT_EQ(shown.label.substr(shown.label.size() - 3), "\u2026");
            EXPECT_LE(estimated_text_width(shown.label, svg::kFont), 45.0);
        } else {
            EXPECT_EQ(shown.label, c.row.name);
        }
        EXPECT_EQ(shown.summary.rfind(c.row.name + ": observed 10", 0), 0u);
    }
    // The far-out values are named in the legend; the caption is the SVG's.
    EXPECT_EQ(layout.legend.back().key, "beyond");
    EXPECT_EQ(layout.caption,
              "Data: plots.csv \u00B7 null model: random placement of individuals \u00B7 999 passes \u00B7 shuffle "
              "method \u00B7 seed -3");
    EXPECT_NE(richness_figure_svg(rows, caption_of("plots.csv")).find(layout.caption_lines.front()), std::string::npos);
}

// The sites, then the groups, each block with a richness axis that holds
// its values; a group before any site stays in the sites' block.
TEST(FigureLayout, BlocksAndTheirAxes) {
    struct Case {
        std::vector<FigureRow> rows;
        std::vector<size_t> ends;  // of each block
    };
    FigureRow big = row("big group", true, 0.5, 0);
    big.observed = 250;
    big.low = 200;
    big.high = 300;
    big.mean = 260;
    const std::vector<Case> cases = {
        {{row("a", false, 0.5, 0), row("b", false, 0.5, 0)}, {2}},
        {{row("a", false, 0.5, 0), big}, {1, 2}},
        {{big, row("a", false, 0.5, 0)}, {2}},
        {{}, {0}},
    };
    for (const Case& c : cases) {
        const RichnessFigureLayout layout = richness_figure_layout(c.rows, caption_of(""));
        ASSERT_EQ(layout.blocks.size(), c.ends.size());
        for (size_t b = 0; b < c.ends.size(); ++b) {
            const RichnessLayoutBlock& block = layout.blocks[b];
            EXPECT_EQ(block.end, c.ends[b]);
            EXPECT_EQ(block.groups, b == 1);
            ASSERT_EQ(block.richness.ticks.size(), block.richness.tick_labels.size());
            ASSERT_GE(block.richness.ticks.size(), 2u);
            for (size_t r = block.first; r < block.end; ++r) {
                const FigureRow& values = c.rows[r];
                for (double v : {static_cast<double>(values.observed), values.low, values.high}) {
                    EXPECT_GE(v, block.richness.low);
                    EXPECT_LE(v, block.richness.high);
                }
            }
            for (double tick : block.richness.ticks) EXPECT_EQ(tick, std::round(tick));  // counts
        }
    }
}

// Wrapped lines joined by a space give the text back, whatever the width:
// no space is lost where a line breaks, and none is added.
TEST(FigureLayout, WrappingKeepsEverySpace) {
    const std::string text =
        "Data: census.csv \u00B7 null model: random placement of individuals \u00B7 expected richness: closed form "
        "\u00B7 band: 2.5% and 97.5% quantiles of the null distribution, through the sizes computed; exact for 29 "
        "of 130 sizes";
    // From the width where no word is broken (longer than half a line).
    for (double width = 40; width <= 200; width += 0.37) {
        const std::vector<std::string> lines = svg::wrap_text(text, width);
        std::string joined;
        for (const std::string& line : lines) joined += (joined.empty() ? "" : " ") + line;
        ASSERT_EQ(joined, text) << "width " << width;
        for (const std::string& line : lines) {
            EXPECT_LE(estimated_text_width(line, svg::kFont), width + 1e-9) << line;
            EXPECT_FALSE(line.front() == ' ' || line.back() == ' ') << "'" << line << "'";
        }
    }
}

// The 16S census's shape: 26 samples in 9 habitats, thinned so that the
// exact curve is quick; on a log axis the groups crowd as on the full one.
CommunityData census_data() {
    const SequencingTable table = thinned(make_sequencing_table(20260101), 60000, 7);
    const char* names[] = {"Feces", "Freshwater (creek)", "Mock",  "Ocean", "Sediment (estuary)", "Skin",
                           "Soil",  "Freshwater",         "Tongue"};
    CountTable counts;
    for (int32_t s = 0; s < table.samples; ++s) {
        counts.site_names.push_back("S" + std::to_string(s + 1));
        counts.group_of_site.push_back(names[table.group_of_site[static_cast<size_t>(s)]]);
    }
    std::vector<int32_t> kept;
    for (int32_t t = 0; t < table.taxa; ++t) {
        int64_t total = 0;
        for (int32_t s = 0; s < table.samples; ++s) total += table.counts[static_cast<size_t>(s) * table.taxa + t];
        if (total > 0) kept.push_back(t);
    }
    for (int32_t t : kept) counts.species_names.push_back("OTU" + std::to_string(t));
    for (int32_t s = 0; s < table.samples; ++s)
        for (int32_t t : kept) counts.counts.push_back(table.counts[static_cast<size_t>(s) * table.taxa + t]);
    return community_from_counts(counts);
}

struct Box {
    double left, right, top, bottom;
};

bool overlap(const Box& a, const Box& b) {
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

double attribute_after(const std::string& text, size_t from, const std::string& name) {
    const size_t at = text.find(name + "=\"", from);
    return std::stod(text.substr(at + name.size() + 2));
}

// On the census's curve every group is named once, inside the plot, and no
// name's box covers another name or any point's mark.
TEST(FigureLayout, CensusGroupNamesCoverNoNameAndNoPoint) {
    const Analysis analysis(census_data());
    std::vector<CurvePoint> curve;
    ASSERT_TRUE(analysis.curve(2, nullptr, curve));
    const std::vector<CurveFigurePoint> points = curve_figure_points(analysis.data());
    const std::string svg = curve_figure_svg(curve, points, caption_of("census.csv"));
    std::vector<Box> names, marks;
    for (size_t at = svg.find("class=\"group-label\""); at != std::string::npos;
         at = svg.find("class=\"group-label\"", at + 1)) {
        const size_t open = svg.rfind("<text", at);
        const size_t text_start = svg.find('>', at) + 1;
        const std::string label = svg.substr(text_start, svg.find('<', text_start) - text_start);
        const double x = attribute_after(svg, open, "x"), y = attribute_after(svg, open, "y");
        names.push_back({x, x + estimated_text_width(label, svg::kFont), y - svg::kFont * 0.8, y + 0.3});
    }
    ASSERT_EQ(names.size(), 9u);
    for (size_t at = svg.find("class=\"point "); at != std::string::npos; at = svg.find("class=\"point ", at + 1)) {
        const size_t open = svg.rfind('<', at);
        double x = 0, y = 0;
        if (svg.compare(open, 7, "<circle") == 0) {
            x = attribute_after(svg, open, "cx");
            y = attribute_after(svg, open, "cy");
        } else if (svg.compare(open, 5, "<rect") == 0) {
            x = attribute_after(svg, open, "x") + 1.05;
            y = attribute_after(svg, open, "y") + 1.05;
        } else {  // a diamond: its top corner first
            std::istringstream corners(svg.substr(svg.find("points=\"", open) + 8));
            char comma = 0;
            corners >> x >> comma >> y;
            y += svg::kDiamondHalf;
        }
        marks.push_back({x - 1, x + 1, y - 1, y + 1});
    }
    ASSERT_EQ(marks.size(), 26u + 9u);
    const size_t frame = svg.find("class=\"frame\"");
    const size_t frame_open = svg.rfind("<rect", frame);
    const double left = attribute_after(svg, frame_open, "x"), top = attribute_after(svg, frame_open, "y");
    const Box plot{left, left + attribute_after(svg, frame_open, "width"), top,
                   top + attribute_after(svg, frame_open, "height")};
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_TRUE(names[i].left >= plot.left && names[i].right <= plot.right && names[i].top >= plot.top &&
                    names[i].bottom <= plot.bottom)
            << "name " << i << " leaves the plot";
        for (size_t j = i + 1; j < names.size(); ++j) EXPECT_FALSE(overlap(names[i], names[j])) << i << " and " << j;
        for (const Box& mark : marks) EXPECT_FALSE(overlap(names[i], mark)) << "name " << i << " covers a point";
    }
}

// The placement itself: crowded points all get places, apart.
TEST(FigureLayout, LabelsOfCrowdedPointsGetPlacesApart) {
    std::vector<LabelRequest> labels;
    std::vector<LabelBox> marks;
    for (int i = 0; i < 12; ++i) {
        const double x = 50 + (i % 3) * 0.8, y = 40 + i * 0.6;
        labels.push_back({x, y, 18, 3.2});
        marks.push_back({x - 1.4, x + 1.4, y - 1.4, y + 1.4});
    }
    const LabelBox plot{0, 120, 0, 90};
    const std::vector<PlacedLabel> placed = place_labels(labels, marks, {{0, 45, 120, 45}}, plot, 1.8);
    ASSERT_EQ(placed.size(), labels.size());
    for (size_t i = 0; i < placed.size(); ++i) {
        const LabelBox& a = placed[i].box;
        EXPECT_NEAR(a.right - a.left, 18, 1e-9);
        EXPECT_TRUE(a.left >= plot.left && a.right <= plot.right && a.top >= plot.top && a.bottom <= plot.bottom);
        for (const LabelBox& mark : marks)
            EXPECT_FALSE(overlap({a.left, a.right, a.top, a.bottom}, {mark.left, mark.right, mark.top, mark.bottom}));
        for (size_t j = i + 1; j < placed.size(); ++j) {
            const LabelBox& b = placed[j].box;
            EXPECT_FALSE(overlap({a.left, a.right, a.top, a.bottom}, {b.left, b.right, b.top, b.bottom}));
        }
    }
}

// The curve's layout: decades on a log axis with raised powers past 1000,
// and the band's widening said in the caption when it hides a width.
TEST(FigureLayout, CurveAxisAndWidenedBand) {
    std::vector<CurvePoint> curve;
    for (int64_t size : {int64_t{1}, int64_t{10}, int64_t{1000}, int64_t{100000}, int64_t{3000000}})
        curve.push_back({size, 500.0 * std::log10(static_cast<double>(size)) + 1, 1,
                         500.0 * std::log10(static_cast<double>(size)),
                         500.0 * std::log10(static_cast<double>(size)) + 3});
    const CurveFigureLayout layout = curve_figure_layout(curve, {{"deep", true, 100000, 2400}}, caption_of(""));
    const std::vector<std::string> labels = {"1", "10", "100", "1000", "10^4", "10^5", "10^6"};
    EXPECT_EQ(layout.x.tick_labels, labels);
    EXPECT_EQ(layout.x.ticks.size(), labels.size());
    // 2 to 9 in each decade, then those of the last below the axis's end.
    EXPECT_GE(layout.x.minor_ticks.size(), 6u * 8u + 2u);
    EXPECT_LE(layout.x.minor_ticks.size(), 6u * 8u + 8u);
    for (double tick : layout.x.minor_ticks) EXPECT_LE(tick, layout.x.high);
    EXPECT_GT(std::log10(3e6) + 0.02, layout.x.minor_ticks.back() - 0.2);
    EXPECT_TRUE(layout.band_widened);
    EXPECT_NE(layout.caption.find("drawn at least 1.6 mm wide"), std::string::npos);
    ASSERT_EQ(layout.marks.size(), 1u);
    EXPECT_EQ(layout.marks[0].label, "deep");
    EXPECT_TRUE(layout.marks[0].flagged);
}

}  // namespace
