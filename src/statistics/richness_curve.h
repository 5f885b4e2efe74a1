// Coleman's curve: the richness expected under random placement against
// the number of individuals, with its SD (the closed form, as vegan's
// rarefy(se = TRUE)) and the 95% band of the exact distribution.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "community_data.h"
#include "nullrich/analysis.h"

namespace nullrich {

// Every distinct size of a site or group, and about 100 sizes spaced evenly
// on a log scale from 1 to the total number of individuals, rounded to
// whole numbers; sorted, each once.
std::vector<int64_t> curve_sizes(const CommunityData& data);

// `exact[i]` is the exact distribution for sizes[i] (exact_distribution.h).
std::vector<CurvePoint> richness_curve(const std::vector<int64_t>& abundances, const std::vector<int64_t>& sizes,
                                       const std::vector<std::vector<double>>& exact);

// size,expected,sd,q025,q975

}  // namespace nullrich
