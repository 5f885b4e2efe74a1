// Summaries: quantiles of R's type 7, and the closed-form richness moments
// against exhaustive enumeration.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "summary.h"

using namespace nullrich;

namespace {

RichnessHistogram histogram_of(const std::vector<int32_t>& values) {
    RichnessHistogram histogram;
    for (int32_t value : values) add_value(histogram, value);
    return histogram;
}

TEST(Summary, Type7QuantilesAndMoments) {
    // R: quantile(1:10, c(0, .025, .5, .975, 1)) gives 1, 1.225, 5.5, 9.775, 10
    const ColumnStatistics s = column_statistics(histogram_of({7, 3, 10, 1, 5, 2, 9, 4, 8, 6}));
    EXPECT_DOUBLE_EQ(s.min, 1);
    EXPECT_DOUBLE_EQ(s.q025, 1.225);
    EXPECT_DOUBLE_EQ(s.median, 5.5);
    EXPECT_DOUBLE_EQ(s.q975, 9.775);
    EXPECT_DOUBLE_EQ(s.max, 10);
    EXPECT_DOUBLE_EQ(s.mean, 5.5);
    EXPECT_DOUBLE_EQ(s.sd, std::sqrt(55.0 / 6.0));  // sd(1:10) in R
    const ColumnStatistics single = column_statistics(histogram_of({4}));
    EXPECT_EQ(single.median, 4);
    EXPECT_TRUE(std::isnan(single.sd));
}

CommunityData species_only(std::vector<int64_t> abundances) {
    CommunityData data;
    data.species_names.assign(abundances.size(), "s");
    data.species_abundances = std::move(abundances);
    finish_community_data(data);
    return data;
}

// Exact mean and variance of richness over every subset of n individuals.
std::pair<double, double> enumerate_moments(const std::vector<int64_t>& abundances, int n) {
    std::vector<int32_t> species_of;
    for (size_t s = 0; s < abundances.size(); ++s)
        species_of.insert(species_of.end(), abundances[s], static_cast<int32_t>(s));
    const int total = static_cast<int>(species_of.size());
    double count = 0, sum = 0, squares = 0;
    for (uint32_t subset = 0; subset < (1u << total); ++subset) {
        if (std::popcount(subset) != n) continue;
        uint64_t present = 0;
        for (int i = 0; i < total; ++i)
            if (subset >> i & 1) present |= uint64_t{1} << species_of[i];
        const double richness = std::popcount(present);
        ++count;
        sum += richness;
        squares += richness * richness;
    }
    const double mean = sum / count;
    return {mean, squares / count - mean * mean};
}

TEST(Summary, ExpectedRichnessEqualsEnumeration) {
    const std::vector<std::vector<int64_t>> communities = {{2, 2, 1}, {5, 3, 3, 1, 1, 1}, {1, 1, 1, 1}, {7, 0, 4, 2}};
    for (const auto& abundances : communities) {
        const CommunityData data = species_only(abundances);
        for (int n = 0; n <= data.species_total; ++n) {
            const auto [mean, variance] = enumerate_moments(abundances, n);
            const ExpectedRichness expected = expected_richness(data.species_abundances, n);
            EXPECT_NEAR(expected.mean, mean, 1e-9) << "n " << n;
            EXPECT_NEAR(expected.sd * expected.sd, variance, 1e-9) << "n " << n;
        }
    }
}

// The same spelling of a missing value as the report's, and numbers with
// every digit they need to read back as computed.
TEST(SummaryCsv, MissingIsAnEmptyFieldAndNumbersAreWhole) {
    CommunityData data = species_only({3, 2, 1});
    data.sample_sizes = {3, 3};
    data.group_of_sample = {0, 0};
    finish_community_data(data);
    // One pass in the first column leaves its SD missing; the second's mean
    // of 1, 2 and 2 is 5/3.
    const std::vector<RichnessHistogram> histograms = {histogram_of({2}), histogram_of({1, 2, 2})};
    const ExpectedRichness expected = expected_richness(data.species_abundances, 3);
    const std::string csv = summary_csv(data, histograms);
    EXPECT_NE(csv.find("\nSAMPLE_1,3,2,,2,2,2,2,2,"), std::string::npos) << csv;
    EXPECT_NE(csv.find("\nSAMPLE_2,3,1.6666666666666667,0.5773502691896257,1,1.05,2,2,2,"), std::string::npos) << csv;
    EXPECT_EQ(csv.find("NA"), std::string::npos) << csv;
    // The last two fields, expected and expected_sd, read back exactly.
    const std::string line = csv.substr(csv.rfind("SAMPLE_2"));
    const size_t last = line.rfind(','), before = line.rfind(',', last - 1);
    EXPECT_EQ(std::stod(line.substr(before + 1, last - before - 1)), expected.mean) << line;
    EXPECT_EQ(std::stod(line.substr(last + 1)), expected.sd) << line;
}

TEST(Summary, ExpectedRichnessStaysFiniteForLargeTotals) {
    const CommunityData data = species_only({1000000000, 500000000, 1, 1});
    const ExpectedRichness expected = expected_richness(data.species_abundances, 1000);
    EXPECT_NEAR(expected.mean, 2.0, 1e-5);  // the two rare species are almost never drawn
    EXPECT_TRUE(std::isfinite(expected.sd));
}

}  // namespace
