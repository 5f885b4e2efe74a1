// Coleman's curve as a figure: the species richness expected under random
// placement against the number of individuals on a log axis, with the
// exact 95% band, and the sites and groups as points at their sizes. A
// point outside the band at its own size is marked as the richness figure
// marks a row whose p-value is below 0.05 (a filled diamond in vermillion):
// outside the exact band means an exact two-sided p-value of at most 0.05.
//
// One self-contained SVG, 180 mm wide, in the richness figure's style: every
// mark has a class attribute (band, expected, point site|group, flagged), and
// a tooltip with its values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "figure.h"
#include "richness_curve.h"

namespace nullrich {

// `curve` as richness_curve() gives it, sorted by size and holding every
// point's size; the caption's data file, title and text are used.
std::string curve_figure_svg(const std::vector<CurvePoint>& curve, const std::vector<CurveFigurePoint>& points,
                             const FigureCaption& caption);

// The sites and groups at their sizes; none for a data file, which holds no
// observed richness.
std::vector<CurveFigurePoint> curve_figure_points(const CommunityData& data);

}  // namespace nullrich
