// clang-format off
#include "unfused_arithmetic.h"  // first: before any code, that of the headers too
#include "richness_curve.h"
// clang-format on

#include <algorithm>
#include <cmath>

#include "csv_text.h"
#include "exact_distribution.h"
#include "expected_richness.h"
#include "report.h"

namespace nullrich {

namespace {

// Builds Coleman's curve in three steps: curve_sizes chooses where to evaluate it, richness_curve
// computes a point for each size, and curve_csv writes the points. Exact distributions are matched
// to sizes by position.
constexpr int GRID_POINTS = 100;

}  // namespace

std::vector<int64_t> curve_sizes(const CommunityData& data) {
    std::vector<int64_t> sizes = column_sizes(data);
    const int64_t total = data.species_total;
    // An empty table has no log scale, as log(0) is minus infinity, so the column sizes stand
    // alone.
    if (total >= 1)
        for (int i = 0; i < GRID_POINTS; ++i) {
            // Dividing by 99 puts both ends on the grid: for a total of 10000, i = 0 gives 1, i =
            // 50 gives 105 and i = 99 gives 10000.
            const double fraction = static_cast<double>(i) / (GRID_POINTS - 1);
            const auto size =
                static_cast<int64_t>(std::llround(std::exp(fraction * std::log(static_cast<double>(total)))));
            sizes.push_back(std::clamp<int64_t>(size, 1, total));
        }
    // std::unique drops only neighbouring repeats, so the sort must come first.
    std::sort(sizes.begin(), sizes.end());
    sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
    return sizes;
}

std::vector<CurvePoint> richness_curve(const std::vector<int64_t>& abundances, const std::vector<int64_t>& sizes,
                                       const std::vector<std::vector<double>>& exact) {
    // Prepared once and reused for all sizes.
    const ClosedForm form = prepare_closed_form(abundances);
    std::vector<CurvePoint> curve;
    for (size_t i = 0; i < sizes.size(); ++i) {
        CurvePoint point;
        point.size = sizes[i];
        const ExpectedRichness expected = expected_richness(form, sizes[i]);
        point.expected = expected.mean;
        point.sd = expected.sd;
        if (i < exact.size()) {
            // The observed richness of 0 is a filler: only the quantiles are read.
            const ExactSummary summary = summarize_exact(exact[i], 0);
            point.q025 = summary.q025;
            point.q975 = summary.q975;
        }
        curve.push_back(point);
    }
    return curve;
}

std::string curve_csv(const std::vector<CurvePoint>& curve) {
    std::string csv = "size,expected,sd,q025,q975\n";
    for (const CurvePoint& point : curve) {
        csv += std::to_string(point.size);
        for (double value : {point.expected, point.sd, point.q025, point.q975}) csv += ',' + csv_number(value);
        csv += '\n';
    }
    return csv;
}

}  // namespace nullrich
