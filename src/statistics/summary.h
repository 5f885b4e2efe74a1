// Per-column summaries of a run's richness values, beside the closed-form
// mean and SD of richness under random placement.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "community_data.h"
#include "expected_richness.h"

namespace nullrich {

// The values one column has taken, as counts over a range that grows to
// fit, so that any number of passes takes memory in the range only.
struct RichnessHistogram {
    int32_t lowest = 0;
    std::vector<uint64_t> counts;
    uint64_t total = 0;
};

void add_value(RichnessHistogram& histogram, int32_t value);

struct ColumnStatistics {
    double mean = 0, sd = 0, min = 0, q025 = 0, median = 0, q975 = 0, max = 0;
};

// Sample SD with n - 1; quantiles of R's type 7.
ColumnStatistics column_statistics(const RichnessHistogram& histogram);
double type7_quantile(const RichnessHistogram& histogram, double probability);

// The closed form for every column (samples, then groups), each distinct
// size once, the sizes shared out among `threads` threads (which changes
// none of the numbers).
std::vector<ExpectedRichness> expected_for_columns(const CommunityData& data, int32_t threads = 1);

// The CSV: a header, then one row per column. `expected`, when given, is
// expected_for_columns(data).
std::string summary_csv(const CommunityData& data, const std::vector<RichnessHistogram>& histograms,
                        const std::vector<ExpectedRichness>* expected = nullptr);

}  // namespace nullrich
