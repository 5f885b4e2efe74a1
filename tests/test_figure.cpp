// The SVG figure: read back with an XML parser (marks per row, flags,
// escaping, geometry against the axes, size and text size) and rendered by a
// real browser.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "curve_figure.h"
#include "figure.h"
#include "figure_render.h"
#include "process_runner.h"

using namespace nullrich;

namespace {

// ---- Reading the SVG back ---------------------------------------------------

using Document = std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)>;

// Returns an owning handle that frees the tree with xmlFreeDoc. The xmlNode pointers the other
// helpers return point into that tree, so the Document must stay in scope while they are used. On
// a parse error it records a failure that does not stop the test and returns a null Document,
// which is why callers follow up with ASSERT_TRUE(doc). NOERROR and NOWARNING keep libxml2 from
// printing to stderr; the message is fetched from xmlGetLastError instead.
Document parse_svg(const std::string& svg) {
    xmlDoc* doc = xmlReadMemory(svg.data(), static_cast<int>(svg.size()), "figure.svg", nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (doc == nullptr) {
        const xmlError* error = xmlGetLastError();
        ADD_FAILURE() << "the SVG does not parse: " << (error ? error->message : "no message") << " at line "
                      << (error ? error->line : 0);
    }
    return Document(doc, xmlFreeDoc);
}

// An absent attribute and an empty one both read as "". coordinates() and the search for elements
// with a font-size rely on this to pass over elements that lack the attribute. xmlGetProp hands
// back an allocated copy, so it is copied into a string and then freed with xmlFree.
std::string attribute(const xmlNode* node, const char* name) {
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    if (value == nullptr) return "";
    std::string text(reinterpret_cast<char*>(value));
    xmlFree(value);
    return text;
}

// stod reads the leading number and throws when there is none, so a missing coordinate ends the
// test with an exception instead of passing as 0. Call it on attributes the element must have, or
// check attribute() for "" first.
double number_attribute(const xmlNode* node, const char* name) {
    return std::stod(attribute(node, name));
}

// The content is the text of all descendants run together with entities resolved, so "&amp;" in
// the file reads as "&" here. For a whole group such as the legend it gives one string in which
// the tests look for a phrase.
std::string text_of(const xmlNode* node) {
    xmlChar* content = xmlNodeGetContent(node);
    std::string text(reinterpret_cast<char*>(content));
    xmlFree(content);
    return text;
}

// The type is checked before the name because libxml2 calls its character data nodes "text" too,
// and those must not be taken for SVG <text> elements.
bool is_element(const xmlNode* node, const char* name) {
    return node->type == XML_ELEMENT_NODE && std::string(reinterpret_cast<const char*>(node->name)) == name;
}

// Compares whole words of the class list, not substrings: a mark of class "beyond" must not be
// confused with its label "beyond-value", nor "group" with "group-label".
bool has_class(const xmlNode* node, const std::string& token) {
    std::istringstream classes(attribute(node, "class"));
    std::string word;
    while (classes >> word) {
        if (word == token) return true;
    }
    return false;
}

// Walks depth first and appends matches in document order, descending into matches as well. The
// tests depend on that order when they pair the i-th "row" or "label" with the i-th input row. The
// starting node itself is not tested, only what lies below it.
void collect(xmlNode* node, const std::function<bool(const xmlNode*)>& wanted, std::vector<xmlNode*>& found) {
    for (xmlNode* child = node->children; child != nullptr; child = child->next) {
        if (child->type != XML_ELEMENT_NODE) continue;
        if (wanted(child)) found.push_back(child);
        collect(child, wanted, found);
    }
}

std::vector<xmlNode*> with_class(xmlNode* root, const std::string& token) {
    std::vector<xmlNode*> found;
    collect(
        root, [&](const xmlNode* node) { return has_class(node, token); }, found);
    return found;
}

std::vector<xmlNode*> elements(xmlNode* root, const char* name) {
    std::vector<xmlNode*> found;
    collect(
        root, [&](const xmlNode* node) { return is_element(node, name); }, found);
    return found;
}

// Looks below the node it is given, so passing a row's group restricts the search to that row. A
// count other than one is recorded with the class name; the caller then gets the first match, or
// null when there is none.
xmlNode* only(xmlNode* root, const std::string& token) {
    const std::vector<xmlNode*> found = with_class(root, token);
    EXPECT_EQ(found.size(), 1u) << "class " << token;
    return found.empty() ? nullptr : found[0];
}

// The caption's lines joined again.
std::string caption_text(const Document& doc) {
    // The caption is wrapped over several text elements. Joining them with a single space lets a
    // test search for a phrase that happens to be broken across two lines.
    std::string text;
    for (xmlNode* line : elements(only(xmlDocGetRootElement(doc.get()), "caption"), "text")) {
        if (!text.empty()) text += ' ';
        text += text_of(line);
    }
    return text;
}

// The x of a point: a circle's centre, or the top corner of a diamond.
double point_x(const xmlNode* mark) {
    // A polygon's points attribute begins "x,y", and stod stops at the comma, so the first
    // corner's x is returned. The top corner lies straight above the middle, which makes its x
    // comparable with a circle's cx.
    if (is_element(mark, "circle")) return number_attribute(mark, "cx");
    return std::stod(attribute(mark, "points"));
}

// ---- Fixture ----------------------------------------------------------------

struct RowCase {
    // flagged and outside are stated separately because the first follows the p-value and the
    // second the interval. The row "just outside, p 0.07" has observed 6 under a low bound of 7,
    // yet keeps the open circle.
    FigureRow row;
    bool flagged;  // two-sided p of at most 0.05
    bool outside;  // observed outside its interval
};

const double kNan = NAN;

// Inside, on both bounds, below, above, a null SD of 0, no null at all, and
// two groups; and the cases where the interval and the p-value disagree, as
// they can on a discrete null: an SES past 1.96 with p above 0.05, a value
// just outside the interval with p above 0.05.
const std::vector<RowCase>& row_cases() {
    // The values are name, is_group, observed, low, high, mean, ses and p_two_sided. Several tests
    // depend on this table: three flagged rows, eleven rows in total, "inside" first, sites before
    // groups, and distinct observed values within the sites, within the groups and among the SES
    // values. MarksAgreeWithTheAxes demands strictly rising positions, so a repeated value would
    // fail there.
    static const std::vector<RowCase> cases = {
        {{"inside", false, 10, 8, 12, 10, 0.0, 1.0}, false, false},
        {{"on the low bound", false, 8, 8, 12, 10, -1.0, 0.3}, false, false},
        {{"on the high bound", false, 12, 8, 12, 10, 1.0, 0.3}, false, false},
        {{"below", false, 5, 8, 12, 10, -2.5, 0.004}, true, true},
        {{"above", false, 15, 8, 12, 10, 2.5, 0.01}, true, true},
        {{"SES 2.02, p 0.101", false, 13, 8, 13, 10, 2.02, 0.101}, false, false},
        {{"just outside, p 0.07", false, 6, 7, 12, 10, -1.8, 0.07}, false, true},
        {{"null SD of 0", false, 7, 7, 7, 7, kNan, 1.0}, false, false},
        {{"no null", false, 3, kNan, kNan, kNan, kNan, kNan}, false, false},
        {{"group above", true, 30, 20, 25, 22, 3.1, 1e-5}, true, true},
        {{"group inside", true, 22, 20, 25, 22.5, -0.2, 0.9}, false, false},
    };
    return cases;
}

// A fresh copy on each call, so that a test may mark rows approximate or erase the groups without
// changing the shared table.
std::vector<FigureRow> fixture_rows() {
    std::vector<FigureRow> rows;
    for (const RowCase& c : row_cases()) rows.push_back(c.row);
    return rows;
}

// The fields in order are data file, passes, exact, seed, method, title and text. With exact false
// the figure describes a simulation; an empty title and an empty text mean no title and the
// generated caption.
FigureCaption simulation_caption() {
    return {"plots.txt", 10000, false, "42", "shuffle", "", ""};
}

// `count` sites with names "Site 1".., every seventh outside its interval
// with p < 0.05,
// then three groups.
std::vector<FigureRow> many_rows(int count) {
    std::vector<FigureRow> rows;
    // The loop index runs on through the three groups, so for a count of 60 the names go from
    // "Site 1" to "Site 60" and then "Group 61" to "Group 63".
    for (int i = 0; i < count + 3; ++i) {
        FigureRow row;
        row.is_group = i >= count;
        row.name = (row.is_group ? "Group " : "Site ") + std::to_string(i + 1);
        row.mean = row.is_group ? 60 : 10 + i % 9;
        row.low = row.mean - 4;
        row.high = row.mean + 4;
        // Rows with i % 7 == 3 get mean + 6, past their high bound of mean + 4, for an SES of 3;
        // the others stay within 1 of the mean, for an SES between -0.5 and 0.5. With a count of
        // 60 the nine indices 3, 10, ... 59 are outside, and all nine are sites.
        row.observed = static_cast<int32_t>(row.mean) + (i % 7 == 3 ? 6 : i % 3 - 1);
        row.ses = (row.observed - row.mean) / 2;
        row.p_two_sided = i % 7 == 3 ? 0.002 : 0.5;
        rows.push_back(row);
    }
    return rows;
}

struct Size {
    double width = 0, height = 0;
};

// Width and height in mm, checked against the viewBox.
Size svg_size(xmlNode* root) {
    // A viewBox equal to the size in mm makes one user unit one millimetre. The other tests rely
    // on that when they compare raw coordinates with lengths in mm or with this size. stod reads
    // "180mm" as 180 because it stops at the unit.
    const std::string width = attribute(root, "width");
    const std::string height = attribute(root, "height");
    EXPECT_TRUE(width.ends_with("mm")) << width;
    EXPECT_TRUE(height.ends_with("mm")) << height;
    const Size size{std::stod(width), std::stod(height)};
    std::ostringstream view_box;
    view_box << "0 0 " << size.width << " " << size.height;
    EXPECT_EQ(attribute(root, "viewBox"), view_box.str());
    return size;
}

// ---- Marks --------------------------------------------------------------------

TEST(Figure, OneSetOfMarksPerRowFlaggedByPValueInBothPanels) {
    const Document doc = parse_svg(richness_figure_svg(fixture_rows(), simulation_caption()));
    ASSERT_TRUE(doc);
    xmlNode* root = xmlDocGetRootElement(doc.get());
    const std::vector<xmlNode*> row_groups = with_class(root, "row");
    ASSERT_EQ(row_groups.size(), row_cases().size());
    EXPECT_EQ(with_class(root, "observed").size(), row_cases().size());
    EXPECT_EQ(with_class(root, "ses").size(), row_cases().size());
    // Three fixture rows have p of at most 0.05: "below", "above" and "group above". Each carries
    // the class on its observed mark and on its SES mark, which makes six. The search covers the
    // whole figure, so the class on a legend key would break the count.
    EXPECT_EQ(with_class(root, "flagged").size(), 2 * 3u);
    for (size_t i = 0; i < row_cases().size(); ++i) {
        const RowCase& c = row_cases()[i];
        SCOPED_TRACE(c.row.name);
        xmlNode* row = row_groups[i];
        // A label group holds a <title>, the tooltip with the whole name, and a <text>, the name
        // as drawn. The fixture's names are short enough that both must match the input.
        xmlNode* label = only(row, "label");
        EXPECT_EQ(text_of(elements(label, "title").at(0)), c.row.name);
        EXPECT_EQ(text_of(elements(label, "text").at(0)), c.row.name);
        EXPECT_EQ(has_class(label, "group"), c.row.is_group);
        EXPECT_EQ(has_class(only(row, "observed"), "flagged"), c.flagged);
        // The same mark in both panels: a filled diamond, or an open circle.
        const char* shape = c.flagged ? "polygon" : "circle";
        EXPECT_TRUE(is_element(only(row, "observed"), shape));
        // A row without a usable SES still has one element of class "ses", the text "n/a", so the
        // count above matches the number of rows. It has no shape to compare, which is why the
        // shape is checked for finite values.
        if (std::isfinite(c.row.ses)) {
            EXPECT_TRUE(is_element(only(row, "ses"), shape));
            EXPECT_EQ(has_class(only(row, "ses"), "flagged"), c.flagged);
        }
        // The interval depends on finite bounds, not on its width: the row "null SD of 0", with
        // both bounds at 7, must still have one bar and one mean line, while "no null" has
        // neither.
        EXPECT_EQ(with_class(row, "interval").size(), std::isfinite(c.row.low) ? 1u : 0u);
        EXPECT_EQ(with_class(row, "mean").size(), std::isfinite(c.row.mean) ? 1u : 0u);
        xmlNode* ses = only(row, "ses");
        EXPECT_EQ(has_class(ses, "na"), std::isnan(c.row.ses));
        if (std::isnan(c.row.ses)) {
            EXPECT_EQ(text_of(ses), "n/a");
        }
    }
}

// Marks sit where the axes say: the observed point is inside its interval
// bar exactly when it lies in the interval, positions rise with the values
// within the sites and within the groups (each has its own richness axis),
// and the tick labels and the line at 0 sit at their values.
TEST(Figure, MarksAgreeWithTheAxes) {
    const Document doc = parse_svg(richness_figure_svg(fixture_rows(), simulation_caption()));
    ASSERT_TRUE(doc);
    xmlNode* root = xmlDocGetRootElement(doc.get());
    const std::vector<xmlNode*> row_groups = with_class(root, "row");
    ASSERT_EQ(row_groups.size(), row_cases().size());
    // Two coordinates that are each rounded to 0.01 can be off by 0.005 either way, so equal
    // positions may differ by 0.01. The extra 0.001 absorbs floating-point error.
    const double rounding = 0.011;                                // coordinates are written to 0.01 mm
    std::vector<std::pair<double, double>> observed_x[2], ses_x;  // [0] sites, [1] groups
    for (size_t i = 0; i < row_cases().size(); ++i) {
        const RowCase& c = row_cases()[i];
        SCOPED_TRACE(c.row.name);
        const double x = point_x(only(row_groups[i], "observed"));
        // The bool picks the list, 0 for sites and 1 for groups, because the two blocks have
        // separate richness scales and their positions cannot be compared. SES values go into one
        // list, which requires both blocks to share the SES scale.
        observed_x[c.row.is_group].emplace_back(c.row.observed, x);
        if (std::isfinite(c.row.ses)) ses_x.emplace_back(c.row.ses, point_x(only(row_groups[i], "ses")));
        // Rows without an interval, and the one whose bounds coincide, leave here: a mean line
        // cannot lie strictly inside a bar of no width. Their positions are already stored, so the
        // ordering check below still covers them.
        if (!std::isfinite(c.row.low) || c.row.low == c.row.high) continue;
        xmlNode* bar = only(row_groups[i], "interval");
        const double left = number_attribute(bar, "x");
        const double right = left + number_attribute(bar, "width");
        const bool inside = x >= left - rounding && x <= right + rounding;
        // The tolerance matters for "on the low bound" and "on the high bound", whose observed 8
        // and 12 sit exactly on the ends of the bar and count as inside.
        EXPECT_EQ(inside, !c.outside) << x << " against " << left << " to " << right;
        const double mean_x = number_attribute(only(row_groups[i], "mean"), "x1");
        EXPECT_TRUE(mean_x > left && mean_x < right);
    }
    // After sorting by value, each x must be strictly greater than the one before. This catches a
    // reversed axis, marks swapped between rows, and values squeezed onto one spot.
    for (auto* pairs : {&observed_x[0], &observed_x[1], &ses_x}) {
        std::sort(pairs->begin(), pairs->end());
        for (size_t i = 1; i < pairs->size(); ++i) EXPECT_LT((*pairs)[i - 1].second, (*pairs)[i].second);
    }
    // Tick labels: richness axis first, then SES; each label at its value,
    // the sites' and the groups' on their own axes.
    const std::vector<xmlNode*> axes = with_class(root, "axis");
    ASSERT_EQ(axes.size(), 2u);
    for (int block = 0; block < 2; ++block) {
        // Tick labels are compared where their number equals an observed value in the same block.
        // The counter makes the test fail if no label happens to match, since otherwise the loop
        // could pass without checking anything.
        int ticks_checked = 0;
        for (xmlNode* tick : with_class(only(axes[0], block == 0 ? "sites" : "groups"), "tick")) {
            const double value = std::stod(text_of(tick));
            for (const auto& [observed, x] : observed_x[block]) {
                if (observed != value) continue;
                EXPECT_NEAR(number_attribute(tick, "x"), x, rounding) << "tick " << value;
                ++ticks_checked;
            }
        }
        EXPECT_GT(ticks_checked, 0) << (block == 0 ? "sites" : "groups");
    }
    // 0 only, once per block: no line claims to be a 5% boundary.
    const std::vector<xmlNode*> references = with_class(root, "reference");
    ASSERT_EQ(references.size(), 2u);
    // Both blocks draw their own line at 0, and the two must have the same x because the SES scale
    // is common to sites and groups. The "inside" row, with an SES of 0, ties the line to a mark,
    // and the tick labelled "0" ties it to the axis.
    const double zero = number_attribute(references[0], "x1");
    EXPECT_EQ(number_attribute(references[1], "x1"), zero);
    for (const auto& [ses, x] : ses_x) {
        if (ses == 0) {
            EXPECT_NEAR(x, zero, rounding);
        }
    }
    for (xmlNode* tick : with_class(axes[1], "tick")) {
        if (text_of(tick) == "0") {
            EXPECT_NEAR(number_attribute(tick, "x"), zero, rounding);
        }
    }
}

// The panel's frames, block by block: richness, then SES.
struct Frame {
    double left, right, top, bottom;
};

// Frames come back in document order, and callers index them by it: 0 is the sites' richness, 1
// the sites' SES, 2 the groups' richness, 3 the groups' SES. Hence panel_frames[2 * block] is the
// richness frame of a block.
std::vector<Frame> frames(xmlNode* root) {
    std::vector<Frame> found;
    for (xmlNode* rect : with_class(root, "frame")) {
        const double x = number_attribute(rect, "x"), y = number_attribute(rect, "y");
        found.push_back({x, x + number_attribute(rect, "width"), y, y + number_attribute(rect, "height")});
    }
    return found;
}

// Sites of 80 to 125 species and groups of 120 to 210, as in a real survey:
// each block's intervals span most of the panel's width, and the groups'
// tick labels sit between the divider and the first group.
TEST(Figure, SitesAndGroupsEachGetTheRichnessAxisThatFitsThem) {
    std::vector<FigureRow> rows;
    for (int i = 0; i < 8; ++i) {
        // The site intervals run from 80 to 125 and the group intervals from 122 to 208. They
        // overlap slightly, so the two axes cannot be told apart merely by having no values in
        // common.
        const double mean = 85 + 5 * i;
        rows.push_back(
            {"site " + std::to_string(i), false, static_cast<int32_t>(mean) - 2, mean - 5, mean + 5, mean, -0.4, 0.6});
    }
    for (int i = 0; i < 3; ++i) {
        const double mean = 130 + 35 * i;
        rows.push_back(
            {"group " + std::to_string(i), true, static_cast<int32_t>(mean) + 3, mean - 8, mean + 8, mean, 0.4, 0.6});
    }
    const Document doc = parse_svg(richness_figure_svg(rows, simulation_caption()));
    ASSERT_TRUE(doc);
    xmlNode* root = xmlDocGetRootElement(doc.get());
    const std::vector<Frame> panel_frames = frames(root);
    ASSERT_EQ(panel_frames.size(), 4u);  // sites: richness, SES; groups: richness, SES
    const std::vector<xmlNode*> bars = with_class(root, "interval");
    ASSERT_EQ(bars.size(), rows.size());
    for (int block = 0; block < 2; ++block) {
        SCOPED_TRACE(block == 0 ? "sites" : "groups");
        const Frame& frame = panel_frames[2 * block];
        // Starting from the infinities lets the first bar of the block set both ends. bars[i]
        // belongs to rows[i] because each row here has an interval and the bars come in row order.
        double left = INFINITY, right = -INFINITY;
        for (size_t i = 0; i < rows.size(); ++i) {
            if (rows[i].is_group != (block == 1)) continue;
            const double x = number_attribute(bars[i], "x");
            left = std::min(left, x);
            right = std::max(right, x + number_attribute(bars[i], "width"));
            const double y = number_attribute(bars[i], "y");
            EXPECT_TRUE(y > frame.top && y < frame.bottom);
        }
        // This is what a shared axis would fail: drawn from 80 to 208, the sites would cover 45 of
        // 128, about 0.35 of the width, and the groups 86 of 128, about 0.67. Both are under 0.7.
        EXPECT_GT((right - left) / (frame.right - frame.left), 0.7);
    }
    EXPECT_LT(panel_frames[0].bottom, panel_frames[2].top);
    const std::vector<xmlNode*> axes = with_class(root, "axis");
    ASSERT_EQ(axes.size(), 2u);
    const double divider = number_attribute(only(root, "divider"), "y1");
    for (xmlNode* axis : axes) {
        const std::vector<xmlNode*> group_ticks = with_class(only(axis, "groups"), "tick");
        EXPECT_FALSE(group_ticks.empty());
        for (xmlNode* tick : group_ticks) {
            const double y = number_attribute(tick, "y");
            // The groups' tick labels appear in two places, above their first row and under the
            // last one. The lower ones are passed over here; the upper ones must fit in the gap
            // between the divider and the groups' frame.
            if (y > panel_frames[2].bottom) continue;  // the bottom axis
            EXPECT_TRUE(y > divider && y < panel_frames[2].top) << y;
        }
    }
    // The groups' axis labels never read as the sites' values.
    for (xmlNode* tick : with_class(only(axes[0], "groups"), "tick")) EXPECT_GE(std::stod(text_of(tick)), 110);
    for (xmlNode* tick : with_class(only(axes[0], "sites"), "tick")) EXPECT_LE(std::stod(text_of(tick)), 130);
}

// One SES of -22 and one of 40 among values from -3 to 2: the axis keeps to
// the bulk, which spreads over the panel; the two sit at the edges, flagged
// as beyond, with their values beside them, and the legend says so. Without
// them, nothing is beyond and the axis still reaches past ±2.5.
TEST(Figure, ExtremeSesValuesSitAtTheEdgeWithTheirValues) {
    std::vector<FigureRow> rows;
    for (int i = 0; i < 20; ++i) {
        // Twenty evenly spaced values from -3 to 2, about 0.26 apart, with p at 0.5 so that none
        // is flagged. They form the bulk that should decide the axis range.
        const double ses = -3 + 5.0 * i / 19;
        rows.push_back({"site " + std::to_string(i), false, 10, 8, 12, 10, ses, 0.5});
    }
    std::vector<FigureRow> with_extremes = rows;
    // The extremes are appended after the bulk, so the first rows.size() entries are the same in
    // both cases and the loops below can treat the two parts by index. One is a site and the other
    // a group, so both blocks are tried.
    with_extremes.push_back({"very low", false, 1, 8, 12, 10, -22, 1e-6});
    with_extremes.push_back({"very high", true, 30, 8, 12, 10, 40.26, 1e-6});
    struct SesCase {
        std::vector<FigureRow> rows;
        std::vector<std::string> beyond_values;
    };
    // The expected texts use the typographic minus sign U+2212 and drop needless digits: -22
    // becomes a minus and 22, and 40.26 becomes 40.3.
    const std::vector<SesCase> cases = {{rows, {}}, {with_extremes, {"\u221222", "40.3"}}};
    for (const SesCase& c : cases) {
        SCOPED_TRACE(c.rows.size());
        const Document doc = parse_svg(richness_figure_svg(c.rows, simulation_caption()));
        ASSERT_TRUE(doc);
        xmlNode* root = xmlDocGetRootElement(doc.get());
        // Index 1 is the sites' SES frame. The group row "very high" is also compared with its
        // right edge, which works because the sites' and the groups' SES panels share their
        // horizontal extent.
        const Frame ses_frame = frames(root).at(1);
        const std::vector<xmlNode*> row_groups = with_class(root, "row");
        ASSERT_EQ(row_groups.size(), c.rows.size());
        double left = INFINITY, right = -INFINITY;
        for (size_t i = 0; i < rows.size(); ++i) {
            const double x = point_x(only(row_groups[i], "ses"));
            left = std::min(left, x);
            right = std::max(right, x);
            EXPECT_TRUE(with_class(row_groups[i], "beyond").empty());
        }
        // The bulk spans 5 units, so a share above 0.6 means the panel covers less than about 8.3
        // units. An axis stretched from -22 to 40.26 would leave the bulk about 0.08 of the width.
        EXPECT_GT((right - left) / (ses_frame.right - ses_frame.left), 0.6);
        double lowest_tick = INFINITY, highest_tick = -INFINITY;
        for (xmlNode* tick : with_class(with_class(root, "axis").at(1), "tick")) {
            std::string text = text_of(tick);
            // U+2212 takes three bytes in UTF-8 and stod does not accept it as a sign, so it is
            // replaced by an ASCII hyphen before the label is read as a number.
            if (text.starts_with("\u2212")) text.replace(0, 3, "-");
            lowest_tick = std::min(lowest_tick, std::stod(text));
            highest_tick = std::max(highest_tick, std::stod(text));
        }
        EXPECT_LE(lowest_tick, -3);
        EXPECT_GE(highest_tick, 2.5);
        EXPECT_GT(lowest_tick, -10);
        EXPECT_LT(highest_tick, 10);
        // Runs for the appended rows, so not at all in the first case. beyond_values is indexed
        // from the end of the bulk: i - rows.size() is 0 for "very low" and 1 for "very high".
        for (size_t i = rows.size(); i < c.rows.size(); ++i) {
            SCOPED_TRACE(c.rows[i].name);
            xmlNode* mark = only(row_groups[i], "ses");
            EXPECT_TRUE(has_class(mark, "beyond"));
            EXPECT_TRUE(has_class(mark, "flagged"));
            const double edge = c.rows[i].ses < 0 ? ses_frame.left : ses_frame.right;
            EXPECT_NEAR(point_x(mark), edge, 0.011);
            EXPECT_EQ(text_of(only(row_groups[i], "beyond-value")), c.beyond_values[i - rows.size()]);
            // The tooltip keeps every digit.
            EXPECT_NE(text_of(elements(only(row_groups[i], "marks"), "title").at(0)).find("SES"), std::string::npos);
        }
        const std::string legend = text_of(only(root, "legend"));
        // The legend entry must appear exactly when some value lies beyond the axis, so the first
        // case also proves that it is left out when nothing needs it.
        EXPECT_EQ(legend.find("beyond the axis") != std::string::npos, !c.beyond_values.empty()) << legend;
        EXPECT_EQ(with_class(root, "beyond-value").size(), c.beyond_values.size());
    }
}

// Every coordinate of every element, polygon corners included.
std::vector<std::pair<char, double>> coordinates(xmlNode* root) {
    std::vector<std::pair<char, double>> found;
    std::vector<xmlNode*> all;
    // A predicate that accepts everything lists all elements below the root, whatever their class,
    // so marks, text, lines and legend keys are all covered by the page check.
    collect(
        root, [](const xmlNode*) { return true; }, all);
    for (xmlNode* node : all) {
        for (const char* name : {"x", "x1", "x2", "cx"}) {
            if (!attribute(node, name).empty()) found.emplace_back('x', number_attribute(node, name));
        }
        for (const char* name : {"y", "y1", "y2", "cy"}) {
            if (!attribute(node, name).empty()) found.emplace_back('y', number_attribute(node, name));
        }
        std::istringstream points(attribute(node, "points"));
        double x = 0, y = 0;
        char comma = 0;
        // Reads pairs such as "12.5,40 13,41": the stream skips the spaces and the char takes the
        // comma. An element without points gives an empty stream and the loop does not start.
        while (points >> x >> comma >> y) {
            found.emplace_back('x', x);
            found.emplace_back('y', y);
        }
    }
    return found;
}

// Values no real table gives (an SES from an SD near 0, a huge count) keep
// every mark on the page.
TEST(Figure, ExtremeValuesStayOnThePage) {
    // The first three SES values are huge but finite, so they must be drawn as marks. The last row
    // has infinite bounds, mean and SES, and is the one expected to show "n/a". The observed
    // counts reach 2000000000, near the top of a 32-bit integer.
    const std::vector<FigureRow> rows = {
        {"huge SES", false, 2000000000, 0, 1, 0.5, 1e300},
        {"tiny SES", false, 0, 1, 2000000000, 1e9, -1e300},
        {"largest", false, 5, 4, 6, 5, std::numeric_limits<double>::max()},
        {"infinite bounds", false, 5, -INFINITY, INFINITY, INFINITY, -INFINITY},
    };
    const Document doc = parse_svg(richness_figure_svg(rows, simulation_caption()));
    ASSERT_TRUE(doc);
    xmlNode* root = xmlDocGetRootElement(doc.get());
    const Size size = svg_size(root);
    for (const auto& [axis, value] : coordinates(root)) {
        // A coordinate that reads as NaN fails as well, because it compares false with both
        // limits.
        EXPECT_TRUE(value >= 0 && value <= (axis == 'x' ? size.width : size.height)) << axis << " = " << value;
    }
    EXPECT_EQ(with_class(root, "observed").size(), rows.size());
    EXPECT_EQ(with_class(root, "na").size(), 1u);  // the infinite SES
}

// With no values to derive a range from, both axes must still be drawn and the file must still
// parse.
TEST(Figure, NoRowsStillMakesAFigure) {
    const Document doc = parse_svg(richness_figure_svg({}, simulation_caption()));
    ASSERT_TRUE(doc);
    xmlNode* root = xmlDocGetRootElement(doc.get());
    EXPECT_TRUE(with_class(root, "row").empty());
    EXPECT_EQ(with_class(root, "axis").size(), 2u);
}

// ---- Text ---------------------------------------------------------------------

// Names and file names are untrusted: markup characters read back as
// themselves, and bytes that are not UTF-8 or not allowed in XML cannot
// break the file.
TEST(Figure, NamesReadBackAsGiven) {
    struct NameCase {
        std::string name, read_back;
    };
    // The first four names must survive unchanged, so escaping has to be undone exactly by the
    // parser: "&amp;" typed in a name comes back as those five characters, not as "&". In the last
    // three, each unusable byte becomes one U+FFFD. "cut" ends in the first two bytes of a
    // three-byte character and so gets two of them; a bell is valid UTF-8 but not allowed in XML
    // 1.0.
    const std::vector<NameCase> cases = {
        {"Oak & <Beech>", "Oak & <Beech>"},
        {"\"quoted\" and 'apostrophes'", "\"quoted\" and 'apostrophes'"},
        {"]]> <!-- &amp; -->", "]]> <!-- &amp; -->"},
        {"Z\xC3\xBCrich \xE5\x8C\x97\xE4\xBA\xAC", "Z\xC3\xBCrich \xE5\x8C\x97\xE4\xBA\xAC"},
        {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},
        {"cut \xE5\x8C", "cut \xEF\xBF\xBD\xEF\xBF\xBD"},
        {"bell\x07 and nul", "bell\xEF\xBF\xBD and nul"},
    };
    std::vector<FigureRow> rows;
    for (const NameCase& c : cases) rows.push_back({c.name, false, 5, 4, 6, 5, 0.5});
    const FigureCaption caption{"data & <more> \"it's\".txt", 100, false, "7", "shuffle", "", ""};
    const Document doc = parse_svg(richness_figure_svg(rows, caption));
    ASSERT_TRUE(doc);
    xmlNode* root = xmlDocGetRootElement(doc.get());
    const std::vector<xmlNode*> labels = with_class(root, "label");
    ASSERT_EQ(labels.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        // The name is written twice, as tooltip and as drawn text, and both places have to be
        // escaped and repaired in the same way.
        EXPECT_EQ(text_of(elements(labels[i], "title").at(0)), cases[i].read_back);
        EXPECT_EQ(text_of(elements(labels[i], "text").at(0)), cases[i].read_back);
    }
    EXPECT_NE(caption_text(doc).find("data & <more> \"it's\".txt"), std::string::npos);
}

// A long name is shortened to fit its column with an ellipsis, whole in
// the tooltip, cut between characters, never inside one.
TEST(Figure, LongNamesAreShortenedWithTheWholeNameInTheTooltip) {
    std::string long_name;
    // Four characters in six bytes per round, 240 bytes in all. Since é takes two bytes, a cut
    // made at an arbitrary byte count could land in the middle of one.
    for (int i = 0; i < 40; ++i) long_name += "\xC3\xA9t\xC3\xA9 ";  // "été "
    const std::vector<FigureRow> rows = {{long_name, false, 5, 4, 6, 5, 0.5}, {"short", false, 5, 4, 6, 5, 0}};
    const Document doc = parse_svg(richness_figure_svg(rows, simulation_caption()));
    ASSERT_TRUE(doc);
    const std::vector<xmlNode*> labels = with_class(xmlDocGetRootElement(doc.get()), "label");
    ASSERT_EQ(labels.size(), 2u);
    EXPECT_EQ(text_of(elements(labels[0], "title").at(0)), long_name);
    xmlNode* shown = elements(labels[0], "text").at(0);
    const std::string text = text_of(shown);
    const std::string ellipsis = "\xE2\x80\xA6";
    ASSERT_TRUE(text.ends_with(ellipsis)) << text;
    // What remains without the ellipsis must be a true prefix of the name. A cut inside é would
    // leave a lone 0xC3: either the parser rejects it, or a replacement character stands there and
    // the prefix no longer matches. The length check guards against shortening to almost nothing.
    const std::string head = text.substr(0, text.size() - ellipsis.size());
    EXPECT_GT(head.size(), 20u);
    EXPECT_TRUE(long_name.starts_with(head));
    // Right-aligned at x: the shortened label must end inside the page.
    EXPECT_LE(estimated_text_width(text, 2.9), number_attribute(shown, "x"));
    EXPECT_LE(estimated_text_width(text, 2.9), 45.0);
    EXPECT_EQ(text_of(elements(labels[1], "text").at(0)), "short");
}

// The data file by its base name (a path tells a paper's reader nothing),
// or the caption given instead.
TEST(Figure, CaptionNamesFilePassesOrExactMethodAndSeed) {
    struct CaptionCase {
        FigureCaption caption;
        std::vector<std::string> present, absent;
    };
    // The second case has one pass and expects the singular. The third is exact, so passes, seed
    // and method must all be absent, as must the folders of the path. "-" stands for standard
    // input. With an empty file name the whole part is dropped with its separator, so two middle
    // dots in a row must not occur. A text given by the caller replaces the generated caption
    // completely.
    const std::vector<CaptionCase> cases = {
        {{"plots.txt", 10000, false, "42", "shuffle", "", ""},
         {"plots.txt", "10000 passes", "shuffle method", "seed 42"},
         {"exact", "cells"}},
        {{"plots.txt", 1, false, "9", "cells", "", ""},
         {"1 pass", "cells method", "seed 9"},
         {"passes", "exact", "shuffle"}},
        {{"/home/me/dir/x.txt", 0, true, "", "", "", ""},
         {"Data: x.txt", "exact", "interval, mean and SES are exact"},
         {"pass", "seed", "dir/", "home", "method"}},
        {{"-", 10, false, "3", "shuffle", "", ""}, {"Data: standard input"}, {"Data: -"}},
        // A binding's table has no file: no "Data:" with an empty name.
        {{"", 10, false, "3", "shuffle", "", ""}, {"null model", "seed 3"}, {"Data:", "\u00B7 \u00B7"}},
        {{"/data/plots.txt", 10, false, "3", "shuffle", "", "Figure 2. Plots of the survey."},
         {"Figure 2. Plots of the survey."},
         {"plots.txt", "seed", "passes"}},
    };
    for (const CaptionCase& c : cases) {
        const Document doc = parse_svg(richness_figure_svg(fixture_rows(), c.caption));
        ASSERT_TRUE(doc);
        const std::string text = caption_text(doc);
        for (const std::string& part : c.present)
            EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
        for (const std::string& part : c.absent)
            EXPECT_EQ(text.find(part), std::string::npos) << part << " in " << text;
    }
}

// Marks from an approximate null distribution are called approximate in the
// caption, the legend and the row's tooltip, with the largest stated bound
// rounded up to two digits; a mix says how many of each. The bound texts
// are checked against their doubles: never below the bound.
TEST(Figure, ApproximateNullDistributionsAreCalledSo) {
    // NaN in error_bound means that no bound on the error is known. The caption must then say so,
    // even when another approximate row does have a bound, as in the second case.
    constexpr double kUnbounded = NAN;
    struct ExactnessCase {
        const char* name;
        std::vector<std::pair<bool, double>> approximate;  // per row, from the first; the rest exact
        std::string caption, legend;
    };
    // The bounds are rounded up, not to nearest: 3.21e-5 is written 3.3e-05, because 3.2e-05 would
    // understate it. 9.96e-5 carries over to 1.0e-04. 2.5e-3 already has two digits and its text
    // reads back as the same double, so it stays 2.5e-03. In "one, bounded" the first row is exact
    // and its NaN must not count. The vectors of 11 match the number of fixture rows.
    const std::vector<ExactnessCase> cases = {
        {"all exact", {}, "exact: the interval, mean and SES are exact", "observed, exact two-sided p"},
        {"two of eleven, unbounded",
         {{true, kUnbounded}, {true, 1e-6}},
         "null distribution exact for 9 of 11 sites and groups; approximate for 2 (no bound on its error stated), "
         "and the interval, mean and SES with it",
         "observed, exact or approximate two-sided p"},
        {"one, bounded",
         {{false, kUnbounded}, {true, 3.21e-5}},
         "exact for 10 of 11 sites and groups; approximate for 1 (relative error of the tail \u2264 3.3e-05)",
         "observed, exact or approximate two-sided p"},
        {"all, bounded", std::vector<std::pair<bool, double>>(11, {true, 9.96e-5}),
         "approximate: the interval, mean and SES come from an approximate null distribution (relative error of "
         "the tail \u2264 1.0e-04)",
         "observed, approximate two-sided p"},
        {"all, one exactly on two digits", std::vector<std::pair<bool, double>>(11, {true, 2.5e-3}),
         "(relative error of the tail \u2264 2.5e-03)", "observed, approximate two-sided p"},
    };
    for (const ExactnessCase& c : cases) {
        std::vector<FigureRow> rows = fixture_rows();
        // Rows past the end of the list keep the FigureRow defaults, which count as exact: two
        // entries leave 9 of 11 exact.
        for (size_t i = 0; i < c.approximate.size(); ++i) {
            rows[i].approximate = c.approximate[i].first;
            rows[i].error_bound = c.approximate[i].second;
        }
        const Document doc = parse_svg(richness_figure_svg(rows, {"x.txt", 0, true, "", "", "", ""}));
        ASSERT_TRUE(doc) << c.name;
        xmlNode* root = xmlDocGetRootElement(doc.get());
        const std::string caption = caption_text(doc);
        EXPECT_NE(caption.find(c.caption), std::string::npos) << c.name << ": " << caption;
        // "are exact" is in the caption's wording when all rows are exact. One approximate row is
        // enough to forbid it.
        EXPECT_EQ(caption.find("are exact") == std::string::npos, !c.approximate.empty()) << c.name;
        const std::string legend = text_of(only(root, "legend"));
        EXPECT_NE(legend.find(c.legend), std::string::npos) << c.name << ": " << legend;
        std::string tooltip;  // the first row's
        // Two titles belong to the first row: the label's, which is the bare name, and the marks',
        // which continues with ": observed". The longer prefix picks the second.
        for (xmlNode* title : elements(root, "title"))
            if (text_of(title).starts_with("inside: observed")) tooltip = text_of(title);
        const bool first_approximate = !c.approximate.empty() && c.approximate[0].first;
        EXPECT_EQ(tooltip.find("(approximate)") != std::string::npos, first_approximate) << c.name << ": " << tooltip;
    }
    // From the passes, nothing is called exact or approximate.
    std::vector<FigureRow> rows = fixture_rows();
    // An approximate row under a caption that is not exact: the flag must have no effect, since
    // the values then come from the simulation.
    rows[0].approximate = true;
    const Document doc = parse_svg(richness_figure_svg(rows, simulation_caption()));
    const std::string legend = text_of(only(xmlDocGetRootElement(doc.get()), "legend"));
    EXPECT_EQ(legend.find("exact"), std::string::npos) << legend;
    EXPECT_EQ(legend.find("approximate"), std::string::npos) << legend;
}

TEST(Figure, TitleAboveTheLegendWhenGiven) {
    FigureCaption caption = simulation_caption();
    // The untitled figure is the baseline: no element of class "figure-title", and a smaller
    // height than the titled one, so the title gets room of its own rather than being drawn over
    // the legend.
    const Document plain = parse_svg(richness_figure_svg(fixture_rows(), caption));
    ASSERT_TRUE(plain);
    EXPECT_TRUE(with_class(xmlDocGetRootElement(plain.get()), "figure-title").empty());
    caption.title = "Tree species in <ten> plots & three habitats";
    const Document doc = parse_svg(richness_figure_svg(fixture_rows(), caption));
    ASSERT_TRUE(doc);
    xmlNode* root = xmlDocGetRootElement(doc.get());
    xmlNode* title = only(root, "figure-title");
    EXPECT_EQ(text_of(elements(title, "text").at(0)), caption.title);
    const double legend_y = number_attribute(elements(only(root, "legend"), "text").at(0), "y");
    // y grows downwards, so a smaller y is higher on the page. The title's baseline has to be more
    // than 3 mm above the first line of the legend.
    EXPECT_LT(number_attribute(elements(title, "text").at(0), "y"), legend_y - 3);
    EXPECT_GT(svg_size(root).height, svg_size(xmlDocGetRootElement(plain.get())).height);
}

// ---- Page -----------------------------------------------------------------

// Self-contained: nothing a viewer would fetch or run.
TEST(Figure, RefersToNothingOutside) {
    const std::string svg = richness_figure_svg(many_rows(20), simulation_caption());
    const Document doc = parse_svg(svg);
    ASSERT_TRUE(doc);
    xmlNode* root = xmlDocGetRootElement(doc.get());
    // Two passes over the same figure: element names are looked up in the parsed tree, while
    // references that could hide in an attribute or a style are searched for in the raw text.
    // "href" also finds the xlink:href form.
    for (const char* name : {"script", "image", "a", "use", "foreignObject", "style", "link"}) {
        EXPECT_TRUE(elements(root, name).empty()) << name;
    }
    for (const char* text : {"href", "url(", "@import", "@font-face"}) {
        EXPECT_EQ(svg.find(text), std::string::npos) << text;
    }
    // With no font embedded or fetched, the list has to end in the generic family, which gives a
    // viewer a fallback when the named fonts are not installed.
    EXPECT_TRUE(attribute(root, "font-family").ends_with("sans-serif"));
}

// A journal page's width; height grows by at least a text line per row;
// no text under 8 pt; rows never overlap; groups come after the sites with
// a gap and a divider.
TEST(Figure, SizeAndTextStayReadableFromTenToFiveHundredRows) {
    // A point is 1/72 inch, so 8 pt is about 2.82 mm, in the figure's own units.
    const double eight_points = 8 * 25.4 / 72;  // mm
    double height_of_50 = 0;
    // The order matters: the height at 50 rows is stored in that round and used in the round for
    // 500. Both figures have three groups, so the difference divided by 450 is the height that one
    // more site adds, which must be at least 3.5 mm.
    for (int count : {10, 50, 500}) {
        SCOPED_TRACE(count);
        const Document doc = parse_svg(richness_figure_svg(many_rows(count), simulation_caption()));
        ASSERT_TRUE(doc);
        xmlNode* root = xmlDocGetRootElement(doc.get());
        const Size size = svg_size(root);
        EXPECT_NEAR(size.width, 180, 5);
        if (count == 50) height_of_50 = size.height;
        if (count == 500) {
            EXPECT_GE((size.height - height_of_50) / 450, 3.5);
        }
        std::vector<xmlNode*> sized;
        collect(
            root, [](const xmlNode* node) { return !attribute(node, "font-size").empty(); }, sized);
        for (xmlNode* node : sized) EXPECT_GE(number_attribute(node, "font-size"), eight_points);
        const std::vector<xmlNode*> labels = with_class(root, "label");
        ASSERT_EQ(labels.size(), static_cast<size_t>(count + 3));
        // Starting at 0 also makes the first label keep a text line's distance from the top of the
        // page. From then on each label is compared with the one before it, in document order.
        double previous_y = 0;
        double last_site_y = 0, first_group_y = 0;
        for (xmlNode* label : labels) {
            const double y = number_attribute(elements(label, "text").at(0), "y");
            EXPECT_GE(y - previous_y, eight_points);
            EXPECT_LE(y, size.height);
            if (!has_class(label, "group")) last_site_y = y;
            if (has_class(label, "group") && first_group_y == 0) first_group_y = y;
            previous_y = y;
        }
        // The last site and the first group must be about 7.9 mm apart (2 * 2.82 * 1.4), room for
        // the divider and for the groups' tick labels.
        EXPECT_GT(first_group_y - last_site_y, 2 * eight_points * 1.4);
        // Tall tables repeat the tick labels between rows, never on one.
        std::vector<xmlNode*> repeated;
        for (xmlNode* strip : with_class(root, "tick-strips")) {
            for (xmlNode* text : elements(strip, "text")) repeated.push_back(text);
        }
        // Of the three sizes, 10 and 50 must have no repeated tick labels and 500 must have some,
        // so the comparison with the row labels below cannot be empty in the last round.
        EXPECT_EQ(repeated.empty(), count < 100);
        for (xmlNode* text : repeated) {
            const double y = number_attribute(text, "y");
            for (xmlNode* label : labels) {
                EXPECT_GE(std::abs(number_attribute(elements(label, "text").at(0), "y") - y), eight_points);
            }
        }
        const std::vector<xmlNode*> dividers = with_class(root, "divider");
        ASSERT_EQ(dividers.size(), 1u);
        const double divider_y = number_attribute(dividers[0], "y1");
        // The divider must clear the first group's label by a full text line, and not just lie
        // somewhere between the two blocks.
        EXPECT_TRUE(divider_y > last_site_y && divider_y < first_group_y - eight_points);
        for (xmlNode* circle : elements(root, "circle")) {
            EXPECT_TRUE(number_attribute(circle, "cx") > 0 && number_attribute(circle, "cx") < size.width);
            EXPECT_TRUE(number_attribute(circle, "cy") > 0 && number_attribute(circle, "cy") < size.height);
        }
    }
}

TEST(Figure, OnlySitesHaveNoGroupDivider) {
    // The rows are filtered down to sites, which leaves nothing to divide, so no divider may be
    // drawn.
    std::vector<FigureRow> rows = fixture_rows();
    std::erase_if(rows, [](const FigureRow& row) { return row.is_group; });
    const Document doc = parse_svg(richness_figure_svg(rows, simulation_caption()));
    ASSERT_TRUE(doc);
    EXPECT_TRUE(with_class(xmlDocGetRootElement(doc.get()), "divider").empty());
}

// ---- Coleman's curve ---------------------------------------------------------

// A curve on a log grid from 1 to 1000 with a band of ±2 around the
// expected richness, and points inside, below and above it, a group of
// each kind, and a site of size 0 that has no place on a log axis.
std::vector<CurvePoint> test_curve() {
    std::vector<CurvePoint> curve;
    for (int64_t size : {1, 2, 5, 10, 20, 50, 100, 200, 500, 1000}) {
        // The expected richness grows by 4 per decade: 1 at size 1, 5 at 10, 9 at 100. The band
        // widens to whole species: at 100 it is 7 to 11, and at 20, where the expected value is
        // about 6.2, it is 4 to 9. The lower edge is held at 1 or more, since floor(1) - 2 would
        // be negative at size 1.
        const double expected = 4 * std::log10(static_cast<double>(size)) + 1;
        curve.push_back({size, expected, 1, std::max(1.0, std::floor(expected) - 2), std::ceil(expected) + 2});
    }
    return curve;
}

struct CurvePointCase {
    CurveFigurePoint point;
    bool flagged;
};

const std::vector<CurvePointCase>& curve_point_cases() {
    // The sizes are taken from test_curve, so the flags can be checked by hand: at size 100 the
    // band starts at 7, so 7 is inside and 6 is below; at 20 it ends at 9, so 10 is above. Three
    // points are flagged. The empty site must come out with no mark at all.
    static const std::vector<CurvePointCase> cases = {
        {{"inside", false, 10, 5}, false},        {{"on the low edge", false, 100, 7}, false},
        {{"below", false, 100, 6}, true},         {{"above", false, 20, 10}, true},
        {{"group inside", true, 500, 12}, false}, {{"group below", true, 1000, 2}, true},
        {{"empty site", false, 0, 0}, false},
    };
    return cases;
}

std::vector<CurveFigurePoint> curve_points() {
    std::vector<CurveFigurePoint> points;
    for (const CurvePointCase& c : curve_point_cases()) points.push_back(c.point);
    return points;
}

// The y of a mark: a circle's or square's centre, or a diamond's middle.
double point_y(const xmlNode* mark) {
    if (is_element(mark, "circle")) return number_attribute(mark, "cy");
    if (is_element(mark, "rect")) return number_attribute(mark, "y") + number_attribute(mark, "height") / 2;
    // The corners come as top, side, bottom. The second corner's y is read into bottom and then
    // overwritten by the third's, so the mean of top and bottom is the height of the diamond's
    // middle.
    std::istringstream points(attribute(mark, "points"));
    double x = 0, top = 0, bottom = 0;
    char comma = 0;
    points >> x >> comma >> top >> x >> comma >> bottom >> x >> comma >> bottom;
    return (top + bottom) / 2;
}

// A square is given by its corner and so needs half its width added; circles and diamonds already
// give their middle through point_x.
double mark_x(const xmlNode* mark) {
    if (is_element(mark, "rect")) return number_attribute(mark, "x") + number_attribute(mark, "width") / 2;
    return point_x(mark);
}

// Sites are circles and groups squares; outside the band at their own size
// either is the richness figure's filled diamond. Positions follow a log
// axis of individuals and a linear one of richness, read from the tick
// labels; the band and the expected curve pass through every size.
TEST(CurveFigure, PointsOutsideTheBandAreMarkedAndPlacedOnTheAxes) {
    const std::vector<CurvePoint> curve = test_curve();
    const Document doc = parse_svg(curve_figure_svg(curve, curve_points(), simulation_caption()));
    ASSERT_TRUE(doc);
    xmlNode* root = xmlDocGetRootElement(doc.get());
    // The marks follow the order of the input points, without the empty site. The loop below keeps
    // a separate index m for them, because the case index runs ahead once a case is skipped.
    const std::vector<xmlNode*> marks = with_class(root, "point");
    ASSERT_EQ(marks.size(), curve_point_cases().size() - 1);  // not the empty site
    // Tick labels: powers of ten on x, richness on y.
    std::map<std::string, double> x_ticks, y_ticks;
    for (xmlNode* tick : with_class(only(root, "x"), "tick")) x_ticks[text_of(tick)] = number_attribute(tick, "x");
    for (xmlNode* tick : with_class(only(root, "y"), "tick"))
        y_ticks[text_of(tick)] = number_attribute(tick, "y") - 2.9 * 0.35;
    for (const char* power : {"1", "10", "100", "1000"}) ASSERT_TRUE(x_ticks.count(power)) << power;
    const double decade = x_ticks["10"] - x_ticks["1"];
    // Equal distances from 1 to 10 and from 100 to 1000 are what makes the axis logarithmic.
    EXPECT_NEAR(x_ticks["1000"] - x_ticks["100"], decade, 0.02);
    ASSERT_TRUE(y_ticks.count("0") && y_ticks.count("10"));
    // Millimetres per species. The label "0" is lower on the page and so has the larger y, which
    // makes this positive; heights are then computed as the y of "0" minus this times the
    // richness.
    const double per_species = (y_ticks["0"] - y_ticks["10"]) / 10;
    size_t m = 0;
    for (const CurvePointCase& c : curve_point_cases()) {
        if (c.point.size == 0) continue;
        SCOPED_TRACE(c.point.name);
        xmlNode* mark = marks[m++];
        EXPECT_EQ(has_class(mark, "flagged"), c.flagged);
        EXPECT_EQ(has_class(mark, "group"), c.point.is_group);
        const char* shape = c.flagged ? "polygon" : c.point.is_group ? "rect" : "circle";
        EXPECT_TRUE(is_element(mark, shape));
        if (c.flagged) {
            EXPECT_NE(attribute(mark, "fill"), "#FFFFFF");
        }
        // Positions count decades from the label "1": size 100 lies two decades to its right, size
        // 20 about 1.3.
        const double expected_x = x_ticks["1"] + decade * std::log10(static_cast<double>(c.point.size));
        EXPECT_NEAR(mark_x(mark), expected_x, 0.02);
        EXPECT_NEAR(point_y(mark), y_ticks["0"] - per_species * c.point.observed, 0.02);
        // rfind with position 0 can match nowhere but at the start, so this tests that the tooltip
        // begins with the name and the size. The title is a child of the mark's parent, not of the
        // mark itself.
        EXPECT_EQ(text_of(elements(mark->parent, "title").at(0))
                      .rfind(c.point.name + ": " + std::to_string(c.point.size) + " individuals", 0),
                  0u);
    }
    // The band: the lower edge forwards, the upper edge back, one corner per size.
    std::istringstream band(attribute(only(root, "band"), "points"));
    std::vector<std::pair<double, double>> corners;
    double x = 0, y = 0;
    char comma = 0;
    while (band >> x >> comma >> y) corners.emplace_back(x, y);
    ASSERT_EQ(corners.size(), 2 * curve.size());
    // With ten sizes there are twenty corners: size i has its lower edge at corner i and its upper
    // edge at corner 19 - i, because the outline returns from right to left.
    for (size_t i = 0; i < curve.size(); ++i) {
        const auto& low = corners[i];
        const auto& high = corners[corners.size() - 1 - i];
        EXPECT_NEAR(low.first, x_ticks["1"] + decade * std::log10(static_cast<double>(curve[i].size)), 0.02);
        EXPECT_NEAR(low.second, y_ticks["0"] - per_species * curve[i].q025, 0.02);
        EXPECT_NEAR(high.second, y_ticks["0"] - per_species * curve[i].q975, 0.02);
    }
    std::istringstream line(attribute(only(root, "expected"), "points"));
    size_t vertices = 0;
    while (line >> x >> comma >> y) {
        EXPECT_NEAR(y, y_ticks["0"] - per_species * curve[vertices].expected, 0.02);
        ++vertices;
    }
    EXPECT_EQ(vertices, curve.size());
    // Every group is named, and no two names overlap.
    const std::vector<xmlNode*> labels = with_class(root, "group-label");
    ASSERT_EQ(labels.size(), 2u);
    EXPECT_EQ(text_of(labels[0]), "group inside");
}

TEST(CurveFigure, GroupsOfEqualSizeAndRichnessGetNamesApart) {
    std::vector<CurveFigurePoint> points;
    for (const char* name : {"ridge", "valley", "slope"}) points.push_back({name, true, 500, 12});
    const Document doc = parse_svg(curve_figure_svg(test_curve(), points, simulation_caption()));
    ASSERT_TRUE(doc);
    const std::vector<xmlNode*> labels = with_class(xmlDocGetRootElement(doc.get()), "group-label");
    ASSERT_EQ(labels.size(), 3u);
    for (size_t i = 0; i < labels.size(); ++i)
        for (size_t j = i + 1; j < labels.size(); ++j) {
            // All three names belong to one spot, 500 individuals and 12 species. Two names count
            // as apart when their baselines differ by 2.9 or more, or when their anchors differ
            // and they therefore extend from the mark in different ways.
            const bool apart_vertically =
                std::abs(number_attribute(labels[i], "y") - number_attribute(labels[j], "y")) >= 2.9;
            const bool apart_sideways = attribute(labels[i], "text-anchor") != attribute(labels[j], "text-anchor");
            EXPECT_TRUE(apart_vertically || apart_sideways) << text_of(labels[i]) << " and " << text_of(labels[j]);
        }
}

// A band from an approximate distribution at some sizes says so in the
// legend, the caption and the tooltips of the points at those sizes.
TEST(CurveFigure, ApproximateBandsAreCalledSo) {
    const FigureCaption caption{"plots.csv", 0, true, "", "", "", ""};
    struct BandCase {
        const char* name;
        std::vector<int64_t> approximate_sizes;
        std::string legend, caption;
    };
    // The mixed case marks two of the ten curve sizes and includes 100, the one size with two
    // fixture points. The third lists all sizes of test_curve, so a size added there must be added
    // here as well.
    const std::vector<BandCase> cases = {
        {"exact", {}, "exact 95% band", "quantiles of the exact distribution"},
        {"mixed",
         {100, 200},
         "95% band (exact or approximate)",
         "exact for 8 of 10 sizes; approximate for 2 (no bound"},
        {"approximate", {1, 2, 5, 10, 20, 50, 100, 200, 500, 1000}, "approximate 95% band", "approximate (no bound"},
    };
    for (const BandCase& c : cases) {
        std::vector<CurvePoint> curve = test_curve();
        // The flag is set by size, so a point of the figure takes its wording from the curve entry
        // at its own size and not from the curve as a whole.
        for (CurvePoint& point : curve)
            point.approximate = std::find(c.approximate_sizes.begin(), c.approximate_sizes.end(), point.size) !=
                                c.approximate_sizes.end();
        const Document doc = parse_svg(curve_figure_svg(curve, curve_points(), caption));
        ASSERT_TRUE(doc) << c.name;
        xmlNode* root = xmlDocGetRootElement(doc.get());
        const std::string legend = text_of(only(root, "legend"));
        EXPECT_NE(legend.find(c.legend), std::string::npos) << c.name << ": " << legend;
        // The phrase is also the end of "exact or approximate two-sided p", so one search covers
        // both the mixed and the approximate wording.
        EXPECT_EQ(legend.find("approximate two-sided p") != std::string::npos, !c.approximate_sizes.empty())
            << c.name << ": " << legend;
        const std::string text = caption_text(doc);
        EXPECT_NE(text.find(c.caption), std::string::npos) << c.name << ": " << text;
        // The points at size 100 ("on the low edge", "below") carry their band's word.
        const bool at_100 = c.approximate_sizes.size() > 1;
        int tooltips_at_100 = 0;
        for (xmlNode* title : elements(root, "title")) {
            const std::string tooltip = text_of(title);
            // The leading ": " and the space after the number keep sizes such as 1000 from
            // matching.
            if (tooltip.find(": 100 individuals") == std::string::npos) continue;
            ++tooltips_at_100;
            EXPECT_NE(tooltip.find(at_100 ? "; approximate 95% band" : "; exact 95% band"), std::string::npos)
                << c.name << ": " << tooltip;
        }
        EXPECT_EQ(tooltips_at_100, 2) << c.name;
    }
}

// The caption names the data file by its base name, or is the one given;
// a title goes above; a curve without a band (no exact distribution) or
// without points still makes a figure.
TEST(CurveFigure, CaptionTitleAndMissingParts) {
    FigureCaption caption{"/home/me/plots.csv", 0, true, "", "", "Coleman's curve & <more>", ""};
    const Document doc = parse_svg(curve_figure_svg(test_curve(), curve_points(), caption));
    ASSERT_TRUE(doc);
    xmlNode* root = xmlDocGetRootElement(doc.get());
    EXPECT_EQ(text_of(elements(only(root, "figure-title"), "text").at(0)), caption.title);
    const std::string text = caption_text(doc);
    EXPECT_NE(text.find("Data: plots.csv"), std::string::npos) << text;
    EXPECT_EQ(text.find("/home"), std::string::npos) << text;
    // A given text takes the place of the generated caption, while the title is left as it is. The
    // Document in the next line is a temporary, which lives until the whole expression has been
    // evaluated, so reading from it there is fine.
    caption.text = "Figure 3.";
    EXPECT_EQ(caption_text(parse_svg(curve_figure_svg(test_curve(), curve_points(), caption))), "Figure 3.");
    std::vector<CurvePoint> no_band = test_curve();
    // NaN quantiles are how a curve says that it has no band. The expected line must still be
    // drawn, exactly once.
    for (CurvePoint& point : no_band) point.q025 = point.q975 = NAN;
    const Document bare = parse_svg(curve_figure_svg(no_band, std::vector<CurveFigurePoint>{}, caption));
    ASSERT_TRUE(bare);
    xmlNode* bare_root = xmlDocGetRootElement(bare.get());
    EXPECT_TRUE(with_class(bare_root, "band").empty());
    EXPECT_TRUE(with_class(bare_root, "point").empty());
    EXPECT_EQ(with_class(bare_root, "expected").size(), 1u);
    // The same with one individual in all: the axis still spans a decade.
    const Document single = parse_svg(curve_figure_svg({{1, 1, 0, 1, 1}}, {{"only", false, 1, 1}}, caption));
    ASSERT_TRUE(single);
    const Size size = svg_size(xmlDocGetRootElement(single.get()));
    // With a single size of 1, the smallest and the largest logarithm are both 0. Checking all
    // coordinates shows that positions stay finite and on the page even so.
    for (const auto& [axis, value] : coordinates(xmlDocGetRootElement(single.get())))
        EXPECT_TRUE(value >= 0 && value <= (axis == 'x' ? size.width : size.height)) << axis << " = " << value;
}

// ---- In a browser -------------------------------------------------------------

std::string find_in_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        const std::string candidate = folder + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

struct Picture {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
    // Pixels are stored row by row from the top with three bytes each and no padding. Pixel (2, 1)
    // of a picture 10 wide starts at byte (1 * 10 + 2) * 3 = 36. The cast comes before the
    // multiplication so that large pictures do not overflow an int. x and y are not checked.
    const unsigned char* at(int x, int y) const { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
};

// Returns "" on success and libpng's message otherwise; the picture is usable after success.
std::string read_png(const std::string& path, Picture& picture) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return image.message;
    // Asking for RGB makes libpng convert whatever the file holds, palette or alpha included. It
    // has to be set between the two calls, and before PNG_IMAGE_SIZE, which works out the buffer
    // from the format. The row stride of 0 in the final call means tightly packed rows, as
    // Picture::at expects.
    image.format = PNG_FORMAT_RGB;
    picture.width = static_cast<int>(image.width);
    picture.height = static_cast<int>(image.height);
    picture.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr)) return image.message;
    return "";
}

// Chromium as root, with its profile, caches and home in `folder`; a
// browser that hangs is stopped after two minutes and counts as one that
// cannot start.
std::vector<std::string> screenshot_command(const std::string& chromium, const TempFolder& folder, int width,
                                            int height) {
    // Chromium will not run as root with its sandbox on, hence --no-sandbox. A scale factor of 1
    // makes one CSS pixel one pixel of the screenshot, and hidden scrollbars matter because their
    // pixels would not be magenta and would be measured as part of the figure.
    const std::string home = folder / "home";
    return {"/usr/bin/env",
            "HOME=" + home,
            "XDG_CONFIG_HOME=" + home,
            "XDG_CACHE_HOME=" + home,
            "timeout",
            "120",
            chromium,
            "--headless",
            "--no-sandbox",
            "--disable-gpu",
            "--disable-quic",
            "--no-first-run",
            "--disable-background-networking",
            "--disable-component-update",
            "--disable-sync",
            "--hide-scrollbars",
            "--force-device-scale-factor=1",
            "--user-data-dir=" + (folder / "profile"),
            "--screenshot=" + (folder / "shot.png"),
            "--window-size=" + std::to_string(width) + "," + std::to_string(height),
            "file://" + (folder / "page.html")};
}

ProcessOptions browser_options(const std::string& folder) {
    ProcessOptions options;
    options.working_folder = folder;
    options.close_stdin = true;
    return options;
}

// Each channel may differ by the tolerance. The unsigned bytes are promoted to int before the
// subtraction, so a difference below zero is handled by abs.
bool near_colour(const unsigned char* pixel, int red, int green, int blue, int tolerance) {
    return std::abs(pixel[0] - red) <= tolerance && std::abs(pixel[1] - green) <= tolerance &&
           std::abs(pixel[2] - blue) <= tolerance;
}

// Chromium shows the figure as an image on a magenta page, so the figure's
// own size can be measured in the screenshot; as an image, the SVG also
// gets no scripts and no outside resources.
TEST(Figure, ChromiumRendersTheFigureAtItsSize) {
    const std::string chromium = find_in_path("chromium");
    if (chromium.empty()) GTEST_SKIP() << "chromium is not installed (scripts/install-deps installs it)";
    TempFolder folder;
    const std::vector<FigureRow> rows = many_rows(60);
    const std::string svg = richness_figure_svg(rows, simulation_caption());
    const Document doc = parse_svg(svg);
    ASSERT_TRUE(doc);
    const Size size = svg_size(xmlDocGetRootElement(doc.get()));
    // The page refers to the image by a relative name, so both files have to be in the same
    // folder.
    write_file(folder / "figure.svg", svg);
    write_file(folder / "page.html",
               "<!DOCTYPE html><html><body style=\"margin:0;background:#FF00FF\">"
               "<img style=\"display:block\" src=\"figure.svg\"></body></html>");
    // CSS defines 96 pixels to the inch: a width of 180 mm becomes 680 pixels.
    const double pixels_per_mm = 96 / 25.4;
    const int figure_width = static_cast<int>(std::lround(size.width * pixels_per_mm));
    const int figure_height = static_cast<int>(std::lround(size.height * pixels_per_mm));
    // The 40 extra pixels leave a strip of page visible to the right and below. Without it, a
    // figure drawn too large would be cut off by the window and seem to have the right size.
    const int window_width = figure_width + 40, window_height = figure_height + 40;
    const ProcessResult run =
        run_process(screenshot_command(chromium, folder, window_width, window_height), browser_options(folder.path));
    Picture shot;
    const std::string png_error = read_png(folder / "shot.png", shot);
    // The test is skipped when the browser failed and also left no readable picture. A failure
    // status with a picture still goes on to the checks, and a clean exit without a picture fails
    // at the assertion below.
    if (run.status != 0 && !png_error.empty()) {
        GTEST_SKIP() << "chromium cannot start here (status " << run.status
                     << "): " << run.err.substr(run.err.size() > 600 ? run.err.size() - 600 : 0);
    }
    ASSERT_EQ(png_error, "");
    ASSERT_EQ(shot.width, window_width);
    ASSERT_EQ(shot.height, window_height);
    // The figure: everything that is not the magenta page, from the top left.
    int right = 0, bottom = 0;
    for (int y = 0; y < shot.height; ++y) {
        for (int x = 0; x < shot.width; ++x) {
            if (near_colour(shot.at(x, y), 255, 0, 255, 8)) continue;
            // The + 1 turns the last coloured pixel's index into a length: a figure covering
            // columns 0 to 679 measures 680.
            right = std::max(right, x + 1);
            bottom = std::max(bottom, y + 1);
        }
    }
    EXPECT_NEAR(right, figure_width, 1);
    EXPECT_NEAR(bottom, figure_height, 1);
    // Not blank: text and outlines in black, intervals in sky blue, flagged
    // points in vermillion; labels in the left column.
    int dark = 0, sky_blue = 0, vermillion = 0, dark_in_labels = 0;
    for (int y = 0; y < std::min(bottom, shot.height); ++y) {
        for (int x = 0; x < std::min(right, shot.width); ++x) {
            const unsigned char* pixel = shot.at(x, y);
            if (pixel[0] < 90 && pixel[1] < 90 && pixel[2] < 90) {
                ++dark;
                // 30 mm are about 113 pixels, an area taken up by the row labels. Counting dark
                // pixels there separately shows missing fonts, which the lines and outlines
                // elsewhere would otherwise hide.
                if (x < 30 * pixels_per_mm) ++dark_in_labels;
            }
            if (near_colour(pixel, 0x56, 0xB4, 0xE9, 16)) ++sky_blue;
            if (near_colour(pixel, 0xD5, 0x5E, 0x00, 16)) ++vermillion;
        }
    }
    // many_rows flags rows by putting them above their interval, so counting observed > high gives
    // the number of flagged rows: nine of the 63 here.
    const auto flagged = static_cast<int>(
        std::count_if(rows.begin(), rows.end(), [](const FigureRow& r) { return r.observed > r.high; }));
    ASSERT_GT(flagged, 0);
    // The limits grow with the number of rows, 1260 dark pixels for 63 rows. They are set to tell
    // a drawn figure from a blank one, and not to fix how thick the strokes are.
    EXPECT_GT(dark, 20 * static_cast<int>(rows.size()));
    EXPECT_GT(dark_in_labels, 10 * static_cast<int>(rows.size())) << "no row labels drawn: fonts missing?";
    EXPECT_GT(sky_blue, 20 * static_cast<int>(rows.size()));
    EXPECT_GT(vermillion, 5 * 2 * flagged);  // a diamond in each panel
}

// The curve figure too: shown at its size, with its band, its curve and the
// flagged points in their colours.
TEST(Figure, ChromiumRendersTheCurveFigureAtItsSize) {
    const std::string chromium = find_in_path("chromium");
    if (chromium.empty()) GTEST_SKIP() << "chromium is not installed (scripts/install-deps installs it)";
    TempFolder folder;
    const std::string svg = curve_figure_svg(test_curve(), curve_points(), simulation_caption());
    const Document doc = parse_svg(svg);
    ASSERT_TRUE(doc);
    const Size size = svg_size(xmlDocGetRootElement(doc.get()));
    write_file(folder / "figure.svg", svg);
    write_file(folder / "page.html",
               "<!DOCTYPE html><html><body style=\"margin:0;background:#FF00FF\">"
               "<img style=\"display:block\" src=\"figure.svg\"></body></html>");
    const double pixels_per_mm = 96 / 25.4;
    const int figure_width = static_cast<int>(std::lround(size.width * pixels_per_mm));
    const int figure_height = static_cast<int>(std::lround(size.height * pixels_per_mm));
    const ProcessResult run = run_process(screenshot_command(chromium, folder, figure_width + 40, figure_height + 40),
                                          browser_options(folder.path));
    Picture shot;
    const std::string png_error = read_png(folder / "shot.png", shot);
    if (run.status != 0 && !png_error.empty()) {
        GTEST_SKIP() << "chromium cannot start here (status " << run.status
                     << "): " << run.err.substr(run.err.size() > 600 ? run.err.size() - 600 : 0);
    }
    ASSERT_EQ(png_error, "");
    // One pass measures the extent and counts the colours. Page pixels are skipped first, so what
    // remains belongs to the figure. The band colour is matched where nothing is drawn over it,
    // and the curve has a wider tolerance since a thin line is largely blended at its edges.
    int right = 0, bottom = 0, band = 0, curve = 0, vermillion = 0;
    for (int y = 0; y < shot.height; ++y) {
        for (int x = 0; x < shot.width; ++x) {
            const unsigned char* pixel = shot.at(x, y);
            if (near_colour(pixel, 255, 0, 255, 8)) continue;
            right = std::max(right, x + 1);
            bottom = std::max(bottom, y + 1);
            if (near_colour(pixel, 0xA2, 0xD6, 0xF3, 12)) ++band;
            if (near_colour(pixel, 0x00, 0x72, 0xB2, 24)) ++curve;
            if (near_colour(pixel, 0xD5, 0x5E, 0x00, 16)) ++vermillion;
        }
    }
    EXPECT_NEAR(right, figure_width, 1);
    EXPECT_NEAR(bottom, figure_height, 1);
    EXPECT_GT(band, 5000);
    EXPECT_GT(curve, 300);
    EXPECT_GT(vermillion, 3 * 20);  // three flagged points and the legend's key
}

// ---- Files from nullrich-batch ----------------------------------------------

const std::string kBatch = NULLRICH_BATCH_EXE;

// Six sites and two groups; "poor" holds one species in 20 individuals, far
// below its band.
const char* const kTable =
    "site,a,b,c,d,e,f,g,h\n"
    "north,5,3,2,1,1,1,0,0\n"
    "south,4,4,1,2,0,1,1,0\n"
    "east,6,2,2,1,1,0,0,1\n"
    "west,3,3,3,1,1,1,1,0\n"
    "middle,5,2,2,2,1,0,1,0\n"
    "poor,20,0,0,0,0,0,0,0\n";
// "middle" and "poor" belong to no group, so there are two groups of two sites. Each of the four
// grouped sites has 13 individuals, which gives both groups a size of 26; the curve figure thus
// has points at 13, 20 and 26.
const char* const kGroups = "site,group\nnorth,upland\nsouth,upland\neast,lowland\nwest,lowland\n";

struct BatchRun {
    // The folder is a member so that the files a run wrote can be read through file() as long as
    // the object exists. Each run gets its own folder and cannot pick up the output of another.
    TempFolder folder;
    ProcessResult result;
    explicit BatchRun(std::vector<std::string> arguments) {
        write_file(folder / "table.csv", kTable);
        write_file(folder / "groups.csv", kGroups);
        // Callers give the options alone; the program goes in front and the table at the end. The
        // status is not checked here, because some tests expect a refusal.
        arguments.insert(arguments.begin(), kBatch);
        arguments.push_back("table.csv");
        ProcessOptions options;
        options.working_folder = folder.path;
        result = run_process(arguments, options);
    }
    std::string file(const std::string& name) const { return read_file(folder / name); }
};

// Each point of the curve figure is flagged exactly when its observed
// richness lies outside [q025, q975] of --curve at its size.
TEST(FigureFiles, CurveFigureFlagsAgreeWithTheCurveTable) {
    const BatchRun run({"-n", "0", "--groups", "groups.csv", "--curve", "curve.csv", "--plot-curve", "curve.svg"});
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    std::map<int64_t, std::pair<double, double>> band;
    std::istringstream csv(run.file("curve.csv"));
    std::string line;
    // Drops the header line. Of the five columns, the first is the size and the last two are the
    // bounds of the band.
    std::getline(csv, line);
    while (std::getline(csv, line)) {
        std::vector<std::string> fields;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, ',');) fields.push_back(cell);
        ASSERT_EQ(fields.size(), 5u) << line;
        band[std::stoll(fields[0])] = {std::stod(fields[3]), std::stod(fields[4])};
    }
    const Document doc = parse_svg(run.file("curve.svg"));
    ASSERT_TRUE(doc);
    const std::vector<xmlNode*> marks = with_class(xmlDocGetRootElement(doc.get()), "point");
    ASSERT_EQ(marks.size(), 6u + 2u);
    int flagged = 0;
    for (xmlNode* mark : marks) {
        // "name: N individuals, observed R; ..."
        const std::string title = text_of(elements(mark->parent, "title").at(0));
        SCOPED_TRACE(title);
        // From "poor: 20 individuals, observed 1; ..." the number after ": " is the size and the
        // one after "observed ", nine characters long, is the richness. This needs names without
        // ": " in them, which holds for the table used here.
        const size_t colon = title.find(": ");
        const int64_t size = std::stoll(title.substr(colon + 2));
        const int observed = std::stoi(title.substr(title.find("observed ") + 9));
        // Has to come before band[size], which would otherwise insert a band of 0 to 0 for an
        // unknown size and compare against that.
        ASSERT_TRUE(band.count(size));
        const bool outside = observed < band[size].first || observed > band[size].second;
        EXPECT_EQ(has_class(mark, "flagged"), outside);
        flagged += outside;
    }
    EXPECT_GE(flagged, 1);  // the poor site
}

// The extension picks the format, in any case; one that names no format we
// write is refused before anything runs, and a file of that name is left
// as it was.
TEST(FigureFiles, AnUnknownExtensionIsRefused) {
    struct RefusalCase {
        std::string option, name;
    };
    for (const RefusalCase& c : std::vector<RefusalCase>{{"--plot", "figure.jpg"}, {"--plot-curve", "curve.eps"}}) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        // A file of the requested name exists beforehand, so the last check can show that the
        // refusal came before the output was opened for writing.
        write_file(folder / c.name, "kept");
        write_file(folder / "table.csv", kTable);
        ProcessOptions options;
        options.working_folder = folder.path;
        const ProcessResult result =
            run_process({kBatch, "-n", "0", "--exact", c.option, c.name, "table.csv"}, options);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.err, "nullrich-batch: " + c.option + " " + c.name +
                                  ": the file's extension picks the format: .svg, .pdf or .png\n");
        EXPECT_EQ(read_file(folder / c.name), "kept");
    }
}

TEST(FigureFiles, WithoutLibrsvgPdfAndPngAreRefused) {
    if (figure_rendering_available()) GTEST_SKIP() << "this build renders PDF and PNG (librsvg and cairo found)";
    const BatchRun run({"-n", "0", "--exact", "--plot", "f.pdf"});
    EXPECT_EQ(run.result.status, 2);
    EXPECT_NE(run.result.err.find("--plot f.pdf: this nullrich-batch was built without librsvg and cairo"),
              std::string::npos)
        << run.result.err;
}

struct PngFile {
    uint32_t width = 0, height = 0;
    uint32_t per_metre_x = 0, per_metre_y = 0;
    // A value that libpng does not use as a unit. png_get_pHYs leaves its arguments alone when the
    // chunk is absent, so -1 still standing after the read means that the file states no
    // resolution.
    int unit = -1;
    std::string error;
};

// The header and the pHYs chunk, read by libpng.
PngFile read_png_header(const std::string& path) {
    PngFile found;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return {0, 0, 0, 0, -1, "cannot open " + path};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back to this point with a nonzero value, so the first
    // branch is the error path. Both branches then reach the same cleanup, which releases the two
    // structs and the file.
    if (setjmp(png_jmpbuf(png))) {
        found.error = "libpng cannot read " + path;
    } else {
        png_init_io(png, file);
        png_read_info(png, info);
        found.width = png_get_image_width(png, info);
        found.height = png_get_image_height(png, info);
        png_get_pHYs(png, info, &found.per_metre_x, &found.per_metre_y, &found.unit);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return found;
}

// A nonzero status is recorded together with the program's stderr, but the output is returned all
// the same, so the caller's own checks still run and show what was printed.
std::string program_output(const std::vector<std::string>& argv, const std::string& folder) {
    ProcessOptions options;
    options.working_folder = folder;
    const ProcessResult result = run_process(argv, options);
    EXPECT_EQ(result.status, 0) << result.err;
    return result.out;
}

// Both figures as SVG, PDF and PNG from one run each: the PNG is the SVG's
// size at 300 dpi and says so, with the flagged points in vermillion; the
// PDF is the SVG's size in points and holds its text.
TEST(FigureFiles, PdfAndPngAreTheSvgRendered) {
    if (!figure_rendering_available())
        GTEST_SKIP() << "this build has no librsvg and cairo (scripts/install-deps installs librsvg2-dev and "
                        "libcairo2-dev)";
    for (const std::string figure : {"--plot", "--plot-curve"}) {
        SCOPED_TRACE(figure);
        std::vector<std::string> arguments = {"-s", "5", "-n", "200", "--exact", "--groups", "groups.csv"};
        // Each name is added with its option, run, and taken off again by the resize, so the next
        // one starts from the same options. "f.PDF" in capitals shows that the case of the
        // extension does not matter.
        for (const char* name : {"f.svg", "f.PDF", "f.png"}) {
            arguments.push_back(figure);
            arguments.push_back(name);
            const BatchRun run(arguments);
            ASSERT_EQ(run.result.status, 0) << run.result.err;
            arguments.resize(arguments.size() - 2);
        }
        const BatchRun run({"-s", "5", "-n", "200", "--exact", "--groups", "groups.csv", figure, "f.svg"});
        const Document doc = parse_svg(run.file("f.svg"));
        ASSERT_TRUE(doc);
        // The SVG is the reference for the sizes below. The PNG and PDF runs repeat the same
        // options and the same seed, so the three show the same figure.
        const Size size = svg_size(xmlDocGetRootElement(doc.get()));
        const BatchRun png_run({"-s", "5", "-n", "200", "--exact", "--groups", "groups.csv", figure, "f.png"});
        const PngFile png = read_png_header(png_run.folder / "f.png");
        ASSERT_EQ(png.error, "");
        // Inches times 300, rounded up so that nothing is cut off: 180 mm is 2125.98 and gives
        // 2126 pixels. The 1e-9 keeps a size that is a whole number of pixels from gaining one
        // through floating-point error.
        EXPECT_EQ(png.width, static_cast<uint32_t>(std::ceil(size.width / 25.4 * 300 - 1e-9)));
        EXPECT_EQ(png.height, static_cast<uint32_t>(std::ceil(size.height / 25.4 * 300 - 1e-9)));
        EXPECT_EQ(png.unit, PNG_RESOLUTION_METER);
        // The file states pixels per metre as an integer: 300 / 0.0254 is 11811.02.
        EXPECT_EQ(png.per_metre_x, 11811u);  // 300 dpi
        EXPECT_EQ(png.per_metre_y, 11811u);
        Picture picture;
        ASSERT_EQ(read_png(png_run.folder / "f.png", picture), "");
        int vermillion = 0, sky_blue = 0;
        for (int y = 0; y < picture.height; ++y)
            for (int x = 0; x < picture.width; ++x) {
                if (near_colour(picture.at(x, y), 0xD5, 0x5E, 0x00, 16)) ++vermillion;
                // The richness figure is judged by the colour of its intervals and the curve
                // figure by the lighter colour of its band.
                if (figure == "--plot" ? near_colour(picture.at(x, y), 0x56, 0xB4, 0xE9, 16)
                                       : near_colour(picture.at(x, y), 0xA2, 0xD6, 0xF3, 16))
                    ++sky_blue;
            }
        EXPECT_GT(vermillion, 500);  // a diamond is about 24 by 24 pixels
        EXPECT_GT(sky_blue, 5000);

        const BatchRun pdf_run({"-s", "5", "-n", "200", "--exact", "--groups", "groups.csv", figure, "f.PDF"});
        EXPECT_TRUE(pdf_run.file("f.PDF").starts_with("%PDF-"));
        const std::string pdfinfo = find_in_path("pdfinfo"), pdftotext = find_in_path("pdftotext");
        // Uses continue and not GTEST_SKIP, which would leave the test function and so drop the
        // checks of the second figure.
        if (pdfinfo.empty() || pdftotext.empty()) {
            std::cout << "[  SKIPPED ] the PDF is not read back: poppler-utils (pdfinfo, pdftotext) is not installed\n";
            continue;
        }
        const std::string info = program_output({pdfinfo, "f.PDF"}, pdf_run.folder.path);
        char expected_size[64];
        // A PDF point is 1/72 inch, so 180 mm would read 510.236. The string copies pdfinfo's
        // layout, spaces included, because it is searched for literally.
        std::snprintf(expected_size, sizeof expected_size, "Page size:       %.3f x %.3f pts", size.width / 25.4 * 72,
                      size.height / 25.4 * 72);
        EXPECT_NE(info.find(expected_size), std::string::npos) << info << "\nwanted: " << expected_size;
        EXPECT_NE(info.find("Pages:           1"), std::string::npos) << info;
        const std::string text = program_output({pdftotext, "f.PDF", "-"}, pdf_run.folder.path);
        // Finding the words with pdftotext shows that the PDF holds real text and not just drawn
        // outlines. Site names are looked for in the richness figure alone; the curve figure puts
        // names on its groups.
        for (const char* word : {"upland", "lowland", "Species richness", "Data: table.csv"}) {
            EXPECT_NE(text.find(word), std::string::npos) << word << " in\n" << text;
        }
        if (figure == "--plot") {
            for (const char* word : {"north", "poor", "Standardized effect size"}) {
                EXPECT_NE(text.find(word), std::string::npos) << word << " in\n" << text;
            }
        }
    }
}

// A figure taller than a PNG can hold at 300 dpi is written at the
// resolution that fits, with a warning that says so.
int64_t count_elements(const std::string& svg) {
    int64_t count = 0;
    // Counts opening tags: a '<' followed by a letter. Closing tags, comments and the XML
    // declaration have another character there, and a '<' inside a name is escaped in the file, so
    // none of these is counted.
    for (size_t at = svg.find('<'); at != std::string::npos; at = svg.find('<', at + 1))
        count += at + 1 < svg.size() && std::isalpha(static_cast<unsigned char>(svg[at + 1]));
    return count;
}

// The bounds that refuse a figure before the work hold for every shape of
// rows (flagged, beyond the SES axis, without a null, at tick strips), with
// long titles and captions; and they are close enough not to refuse much
// that librsvg would read.
TEST(FigureFiles, ElementBoundsHoldAndAreClose) {
    // A single word of 2000 letters offers no space to break at, which puts the wrapping of titles
    // and captions, and so their number of lines, to a hard test.
    const std::string long_text(2000, 'w');
    for (int sites : {0, 1, 2, 49, 50, 51, 60, 61, 999, 4003})
        for (int shape = 0; shape < 4; ++shape) {
            SCOPED_TRACE(std::to_string(sites) + " sites, shape " + std::to_string(shape));
            std::vector<FigureRow> rows = many_rows(sites);  // and three groups
            for (size_t i = 0; i < rows.size(); ++i) {
                FigureRow& row = rows[i];
                // This replaces the whole row, is_group included. The last line of the loop sets
                // is_group again from the position, so that the figure has exactly the number of
                // sites and the three groups that the bound is asked about.
                if (shape == 1) row = row_cases()[i % row_cases().size()].row;         // every kind of row
                if (shape == 2) row.ses = i % 2 ? 1e6 : -1e6, row.p_two_sided = 1e-9;  // beyond, flagged
                if (shape == 3) row.low = row.high = row.mean = row.ses = row.p_two_sided = NAN;
                row.is_group = i >= static_cast<size_t>(sites);
            }
            FigureCaption caption = simulation_caption();
            if (shape == 1) caption.title = long_text + " " + long_text;
            if (shape == 2) caption.text = long_text;
            // The bound is computed from the two counts and the caption alone, with no rows at
            // hand, which is why it can be used before any work is done and why it has to hold for
            // all four shapes.
            const int64_t bound = richness_figure_elements_at_most(sites, 3, caption);
            const int64_t count = count_elements(richness_figure_svg(rows, caption));
            EXPECT_LE(count, bound);
            // The closeness is checked on a large table, where the elements per row dominate; the
            // allowance is 12 percent over the real count.
            if (sites >= 4000 && shape == 0) {
                EXPECT_LE(static_cast<double>(bound), 1.12 * static_cast<double>(count));
            }

            std::vector<CurveFigurePoint> points;
            // The row's index, found from its address, is spread over the sizes 1 to 1000 that
            // test_curve covers: index 0 gives 1, index 999 gives 1000, and index 1000 starts over
            // at 1.
            for (const FigureRow& row : rows)
                points.push_back({long_text.substr(0, 40), row.is_group, 1 + (&row - rows.data()) % 1000, 3});
            const int64_t curve_bound = curve_figure_elements_at_most(sites, 3, caption);
            const int64_t curve_count = count_elements(curve_figure_svg(test_curve(), points, caption));
            EXPECT_LE(curve_count, curve_bound);
            if (sites >= 4000 && shape == 0) {
                EXPECT_LE(static_cast<double>(curve_bound), 1.12 * static_cast<double>(curve_count));
            }
        }
}

// A PDF or PNG figure past librsvg's limit is refused before the passes, at
// once, with nothing written. (The curve figure needs three times the
// sites; its bound is checked above.)
TEST(FigureFiles, FigureTooLargeForLibrsvgIsRefusedBeforeTheWork) {
    if (!figure_rendering_available()) GTEST_SKIP() << "this build has no librsvg and cairo";
    TempFolder folder;
    // 100000 sites with two species each. The shape also sets off the warning that rows and
    // columns may be swapped, so that warning is part of the expected stderr, even under -q.
    std::string table = ",a,b\n";
    for (int site = 1; site <= 100000; ++site)
        table += "s" + std::to_string(site) + ",1," + std::to_string(site % 3) + "\n";
    write_file(folder / "big.csv", table);
    ProcessOptions options;
    options.working_folder = folder.path;
    // A million passes are requested, so a refusal that came after them would make this test very
    // slow.
    for (const std::string name : {"big.png", "big.pdf"}) {
        const ProcessResult result =
            run_process({kBatch, "-q", "-s", "1", "-n", "1000000", "--plot", name, "--exact", "big.csv"}, options);
        EXPECT_EQ(result.status, 2);
        // The expected number comes from the same function that is compared with real figures
        // above, given 100000 sites, no groups and the file's name. The message is compared in
        // full.
        FigureCaption caption;
        caption.data_file = "big.csv";
        EXPECT_EQ(result.err,
                  "nullrich-batch: warning: big.csv: 100000 sites but only 2 species: are the taxa the "
                  "rows, read as sites? If so, give --species-rows\n"
                  "nullrich-batch: --plot " +
                      name + ": the figure would have up to " +
                      std::to_string(richness_figure_elements_at_most(100000, 0, caption)) +
                      " XML elements, more than the 1000000 that librsvg reads to make a PDF or PNG; "
                      "write it as .svg, which has no such limit\n");
        EXPECT_FALSE(std::filesystem::exists(folder / name));
    }
}

TEST(FigureFiles, TallPngIsWrittenAtTheResolutionThatFits) {
    if (!figure_rendering_available()) GTEST_SKIP() << "this build has no librsvg and cairo";
    // 3000 mm at 300 dpi would be 35434 pixels high. At 277 dpi it is 32717, which is the
    // resolution the note must name.
    const std::string svg =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10mm\" height=\"3000mm\" viewBox=\"0 0 10 3000\">"
        "<rect width=\"10\" height=\"3000\" fill=\"#FFFFFF\"/></svg>";
    RenderedFigure rendered;
    ASSERT_EQ(render_figure(svg, FigureFormat::png, rendered), "");
    EXPECT_NE(rendered.note.find("written at 277 dpi"), std::string::npos) << rendered.note;
    TempFolder folder;
    write_file(folder / "tall.png", rendered.bytes);
    const PngFile png = read_png_header(folder / "tall.png");
    ASSERT_EQ(png.error, "");
    EXPECT_LE(png.height, static_cast<uint32_t>(kLargestPngSide));
    EXPECT_EQ(png.height, static_cast<uint32_t>(std::ceil(3000 / 25.4 * 277)));
    // The stated resolution has to follow the lowered one, 277 / 0.0254 rounded to 10906 per
    // metre. With 11811 left in the file, the image would claim to be shorter than 3000 mm.
    EXPECT_EQ(png.per_metre_y, static_cast<uint32_t>(std::lround(277 / 0.0254)));
}

}  // namespace
