// Where point labels go (nullrich/figure.h): a greedy search, label by
// label, over places at growing distances from the point. A place is taken
// when it is inside the plot and covers no mark and no label placed before;
// places that also keep off the lines drawn (the curve) and whose leader
// crosses no label, other point or leader are preferred up to a distance,
// then any free place.
// Greedy is enough for the few named points a figure has (its groups).
// clang-format off
#include "unfused_arithmetic.h"  // first: before any code, that of the headers too
#include "nullrich/figure.h"
// clang-format on

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace nullrich {

namespace {

struct Segment {
    double x0, y0, x1, y1;
};

bool boxes_overlap(const LabelBox& a, const LabelBox& b) {
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

bool inside(const LabelBox& box, const LabelBox& plot) {
    return box.left >= plot.left && box.right <= plot.right && box.top >= plot.top && box.bottom <= plot.bottom;
}

// Liang and Barsky's clipping: whether any part of the segment is in the box.
bool segment_meets_box(const Segment& s, const LabelBox& box) {
    const double dx = s.x1 - s.x0, dy = s.y1 - s.y0;
    const std::array<double, 4> p = {-dx, dx, -dy, dy};
    const std::array<double, 4> q = {s.x0 - box.left, box.right - s.x0, s.y0 - box.top, box.bottom - s.y0};
    double enter = 0, leave = 1;
    for (size_t i = 0; i < 4; ++i) {
        if (p[i] == 0) {
            if (q[i] < 0) return false;
            continue;
        }
        const double t = q[i] / p[i];
        if (p[i] < 0) enter = std::max(enter, t);
        if (p[i] > 0) leave = std::min(leave, t);
        if (enter > leave) return false;
    }
    return true;
}

// The point of the box nearest (x, y): where a leader line ends.
void nearest_on_box(const LabelBox& box, double x, double y, double& nx, double& ny) {
    nx = std::clamp(x, box.left, box.right);
    ny = std::clamp(y, box.top, box.bottom);
}

struct Search {
    const std::vector<LabelBox>& marks;
    std::vector<Segment> lines;
    std::vector<Segment> leaders;
    std::vector<LabelBox> placed;
    LabelBox plot;
};

double cross(double ax, double ay, double bx, double by) {
    return ax * by - ay * bx;
}

// Whether two segments cross (touching at an end does not count).
bool segments_cross(const Segment& a, const Segment& b) {
    const double d1 = cross(a.x1 - a.x0, a.y1 - a.y0, b.x0 - a.x0, b.y0 - a.y0);
    const double d2 = cross(a.x1 - a.x0, a.y1 - a.y0, b.x1 - a.x0, b.y1 - a.y0);
    const double d3 = cross(b.x1 - b.x0, b.y1 - b.y0, a.x0 - b.x0, a.y0 - b.y0);
    const double d4 = cross(b.x1 - b.x0, b.y1 - b.y0, a.x1 - b.x0, a.y1 - b.y0);
    return ((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0));
}

bool contains(const LabelBox& box, double x, double y) {
    return x >= box.left && x <= box.right && y >= box.top && y <= box.bottom;
}

// Whether the label may go at `box` for a point at (x, y): `strict` also
// keeps it off the lines, and its leader off the labels placed.
bool free_place(const Search& search, const LabelBox& box, bool leader, double x, double y, bool strict) {
    if (!inside(box, search.plot)) return false;
    const auto covers = [&box](const LabelBox& other) { return boxes_overlap(box, other); };
    if (std::any_of(search.marks.begin(), search.marks.end(), covers)) return false;
    if (std::any_of(search.placed.begin(), search.placed.end(), covers)) return false;
    if (!strict) return true;
    const auto crosses = [&box](const Segment& line) { return segment_meets_box(line, box); };
    if (std::any_of(search.lines.begin(), search.lines.end(), crosses)) return false;
    if (!leader) return true;
    double nx = 0, ny = 0;
    nearest_on_box(box, x, y, nx, ny);
    const Segment to_label{x, y, nx, ny};
    // The leader crosses no label, no other point and no other leader.
    const auto meets = [&to_label](const LabelBox& other) { return segment_meets_box(to_label, other); };
    if (std::any_of(search.placed.begin(), search.placed.end(), meets)) return false;
    if (std::any_of(search.marks.begin(), search.marks.end(),
                    [&](const LabelBox& mark) { return !contains(mark, x, y) && meets(mark); }))
        return false;
    return std::none_of(search.leaders.begin(), search.leaders.end(),
                        [&to_label](const Segment& other) { return segments_cross(to_label, other); });
}

// The label's box with its centre `distance` beyond the adjacent place in
// direction `angle` (0: to the right, growing clockwise on the page).
LabelBox box_at(const LabelRequest& label, double gap, double distance, double angle) {
    const double cx = label.x + std::cos(angle) * (label.width / 2 + gap + distance);
    const double cy = label.y + std::sin(angle) * (label.height / 2 + gap + distance);
    return {cx - label.width / 2, cx + label.width / 2, cy - label.height / 2, cy + label.height / 2};
}

// Right and left first, as a reader expects a name beside its point, then
// above and below, then the diagonals and the directions between.
constexpr std::array<double, 16> kDirections = {0, 8, 4, 12, 14, 2, 10, 6, 15, 1, 7, 9, 13, 3, 11, 5};
constexpr int kRings = 40;
constexpr int kNearRings = 8;  // how far a place that keeps off the lines is preferred to a nearer one

bool try_rings(Search& search, const LabelRequest& label, double gap, int first, int last, bool strict,
               PlacedLabel& found) {
    constexpr double kTurn = 6.283185307179586;
    for (int ring = first; ring < last; ++ring) {
        const double distance = ring * label.height * 0.8;
        for (double direction : kDirections) {
            // The adjacent ring has the 8 main directions only.
            if (ring == 0 && static_cast<int>(direction) % 2 == 1) continue;
            const LabelBox box = box_at(label, gap, distance, direction / 16 * kTurn);
            if (!free_place(search, box, ring > 0, label.x, label.y, strict)) continue;
            found = {box, ring > 0};
            return true;
        }
    }
    return false;
}

}  // namespace

std::vector<PlacedLabel> place_labels(const std::vector<LabelRequest>& labels, const std::vector<LabelBox>& marks,
                                      const std::vector<std::vector<double>>& lines, const LabelBox& plot, double gap) {
    Search search{marks, {}, {}, {}, plot};
    for (const std::vector<double>& line : lines)
        for (size_t i = 0; i + 3 < line.size(); i += 2)
            search.lines.push_back({line[i], line[i + 1], line[i + 2], line[i + 3]});
    std::vector<PlacedLabel> placed;
    for (const LabelRequest& label : labels) {
        PlacedLabel found;
        const bool any = try_rings(search, label, gap, 0, kNearRings, true, found) ||
                         try_rings(search, label, gap, 0, kNearRings, false, found) ||
                         try_rings(search, label, gap, kNearRings, kRings, true, found) ||
                         try_rings(search, label, gap, kNearRings, kRings, false, found);
        // Nowhere free: beside its point all the same.
        if (!any) found = {box_at(label, gap, 0, 0), false};
        search.placed.push_back(found.box);
        if (found.leader) {
            double nx = 0, ny = 0;
            nearest_on_box(found.box, label.x, label.y, nx, ny);
            search.lines.push_back({label.x, label.y, nx, ny});
            search.leaders.push_back({label.x, label.y, nx, ny});
        }
        placed.push_back(found);
    }
    return placed;
}

}  // namespace nullrich
