// Coleman's curve: its sizes, its closed form against vegan's rarefy, and
// its band against the distribution enumerated over every placement.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "community_counts.h"
#include "exact_distribution.h"
#include "expected_richness.h"
#include "richness_curve.h"

using namespace nullrich;

namespace {

CommunityData table_of(const std::vector<int32_t>& counts, int32_t n_species) {
    CommunityTable table;
    table.species_names.resize(static_cast<size_t>(n_species), "s");
    for (size_t i = 0; i < counts.size() / static_cast<size_t>(n_species); ++i)
        table.site_names.push_back("site" + std::to_string(i));
    table.counts = counts;
    SiteGroups groups;
    groups.group_names = {"g"};
    groups.group_of_site.assign(table.site_names.size(), 1);
    groups.group_of_site[0] = groups.group_of_site[1] = 0;
    CommunityData data;
    community_data_from_table(table, groups, data);
    return data;
}

TEST(CurveSizes, EveryColumnSizeAndALogGridFromOneToTheTotal) {
    // Sizes 0, 37, 5, 1000 and the group 37; 1042 individuals.
    const CommunityData data = table_of({0, 0, 30, 7, 2, 3, 400, 600}, 2);
    const std::vector<int64_t> sizes = curve_sizes(data);
    EXPECT_TRUE(std::is_sorted(sizes.begin(), sizes.end()));
    EXPECT_EQ(std::adjacent_find(sizes.begin(), sizes.end()), sizes.end());
    for (int64_t size : {0, 1, 5, 37, 1000, 1042})
        EXPECT_TRUE(std::binary_search(sizes.begin(), sizes.end(), size)) << size;
    EXPECT_EQ(sizes.back(), 1042);
    // Whole numbers crowd at the low end, so fewer than 100 distinct sizes remain.
    EXPECT_GT(sizes.size(), 70u);
    EXPECT_LE(sizes.size(), 104u);
    // Log-spaced: each step is a factor 1042^(1/99) = 1.0728, give or take the rounding of both ends.
    for (size_t i = 1; i < sizes.size(); ++i)
        EXPECT_LE(static_cast<double>(sizes[i]), 1.0728 * static_cast<double>(sizes[i - 1]) + 1) << sizes[i];
}

// vegan 2.6: rarefy(c(7, 3, 1, 1, 5, 20, 2), c(4, 17), se = TRUE), printed
// with sprintf("%.17g"). vegan sums with lchoose, good to about 1e-13.
TEST(Curve, ClosedFormAsVegansRarefy) {
    const std::vector<int64_t> abundances = {7, 3, 1, 1, 5, 20, 2};
    const std::vector<CurvePoint> curve = richness_curve(abundances, {4, 17}, {});
    ASSERT_EQ(curve.size(), 2u);
    EXPECT_NEAR(curve[0].expected, 2.6378402694192271, 1e-12);
    EXPECT_NEAR(curve[0].sd, 0.77199768465121477, 1e-12);
    EXPECT_NEAR(curve[1].expected, 5.3347193313677757, 1e-12);
    EXPECT_NEAR(curve[1].sd, 0.88811610017505294, 1e-12);
    EXPECT_TRUE(std::isnan(curve[0].q025));  // no exact distribution given
    EXPECT_EQ(curve_csv(curve).substr(0, 28), "size,expected,sd,q025,q975\n4");
}

// Individuals 0..8 of species {0,0,0,1,1,2,3,4,4}: every subset of n of
// them, counted, gives P(R <= r) as whole numbers over C(9, n).
TEST(Curve, BandIsTheQuantilesOfTheEnumeratedDistribution) {
    const std::vector<int32_t> species_of = {0, 0, 0, 1, 1, 2, 3, 4, 4};
    const std::vector<int64_t> abundances = {3, 2, 1, 1, 2};
    std::vector<int64_t> sizes;
    for (int64_t n = 0; n <= 9; ++n) sizes.push_back(n);
    std::vector<std::vector<double>> exact;
    exact_richness_distributions(abundances, sizes, 1, nullptr, exact);
    const std::vector<CurvePoint> curve = richness_curve(abundances, sizes, exact);
    for (int64_t n = 0; n <= 9; ++n) {
        std::vector<int64_t> placements_with(6, 0);
        int64_t placements = 0;
        for (unsigned subset = 0; subset < 512; ++subset) {
            if (std::popcount(subset) != n) continue;
            unsigned present = 0;
            for (int i = 0; i < 9; ++i)
                if (subset >> i & 1) present |= 1u << species_of[i];
            ++placements_with[static_cast<size_t>(std::popcount(present))];
            ++placements;
        }
        // Smallest r with P(R <= r) >= q, in whole numbers: 40 at_most >= q40 placements.
        const auto quantile = [&](int64_t q40) {
            int64_t at_most = 0;
            for (size_t r = 0; r < placements_with.size(); ++r) {
                at_most += placements_with[r];
                if (40 * at_most >= q40 * placements) return static_cast<double>(r);
            }
            return std::nan("");
        };
        const CurvePoint& point = curve[static_cast<size_t>(n)];
        EXPECT_EQ(point.size, n);
        EXPECT_EQ(point.q025, quantile(1)) << n;
        EXPECT_EQ(point.q975, quantile(39)) << n;
        const ExpectedRichness closed = expected_richness(abundances, n);
        EXPECT_EQ(point.expected, closed.mean);
        EXPECT_EQ(point.sd, closed.sd);
    }
}

}  // namespace
