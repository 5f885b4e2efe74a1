// Tables whose totals pass 2^31: read from text and from a caller's counts,
// their report against closed forms computed here independently (in long
// double, by products over the few rare species), the passes against the
// same closed forms, and the refusals at the limit and of the methods that
// place individuals one by one.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "cell_sampler.h"
#include "null_passes.h"
#include "nullrich/community.h"
#include "nullrich/error.h"
#include "nullrich/run.h"

using namespace nullrich;

namespace {

// Two sites, six species, 3,000,000,000 individuals: site s1 alone holds
// 2,400,000,003, more than 2^31; two species are in the billions, four are
// rare, so that richness varies.
const std::string WIDE_CSV =
    "site,A,B,C,D,E,F\n"
    "s1,2000000000,400000000,1,0,2,0\n"
    "s2,100000000,499999990,0,2,3,2\n";

CountTable wide_counts() {
    CountTable table;
    table.site_names = {"s1", "s2"};
    table.species_names = {"A", "B", "C", "D", "E", "F"};
    table.counts = {2000000000, 400000000, 1, 0, 2, 0, 100000000, 499999990, 0, 2, 3, 2};
    return table;
}

// q(a) = C(N - a, n) / C(N, n), the chance that none of a given individuals
// is among n drawn of N: a product of a factors, 0 (to far below any
// tolerance here) for the species in the millions.
long double absent(int64_t a, int64_t n, int64_t total) {
    if (a > 1000) return 0;
    long double q = 1;
    for (int64_t i = 0; i < a; ++i) q *= static_cast<long double>(total - n - i) / static_cast<long double>(total - i);
    return q;
}

struct Moments {
    double mean, sd;
};

// Heck, van Belle and Simberloff's mean and variance of richness.
Moments closed_form(const std::vector<int64_t>& abundances, int64_t n) {
    const int64_t total = std::accumulate(abundances.begin(), abundances.end(), int64_t{0});
    long double mean = 0, variance = 0;
    for (size_t s = 0; s < abundances.size(); ++s) {
        const long double q = absent(abundances[s], n, total);
        mean += 1 - q;
        variance += q * (1 - q);
        for (size_t t = 0; t < abundances.size(); ++t)
            if (t != s)
                variance += absent(abundances[s] + abundances[t], n, total) - q * absent(abundances[t], n, total);
    }
    return {static_cast<double>(mean), static_cast<double>(std::sqrt(variance))};
}

TEST(WideTotals, TextAndCountsGiveTheSameSixtyFourBitMargins) {
    ReadMessages messages;
    const CommunityData from_text = read_community("wide.csv", WIDE_CSV, ReadOptions{}, messages);
    const CommunityData from_counts = community_from_counts(wide_counts());
    for (const CommunityData* data : {&from_text, &from_counts}) {
        EXPECT_EQ(community_problem(*data), "");
        EXPECT_EQ(data->sample_total, 3000000000);
        EXPECT_EQ(data->species_total, 3000000000);
        EXPECT_EQ(data->sample_sizes, (std::vector<int64_t>{2400000003, 599999997}));
        EXPECT_EQ(data->species_abundances, (std::vector<int64_t>{2100000000, 899999990, 1, 2, 5, 2}));
        EXPECT_EQ(data->observed_richness, (std::vector<int32_t>{4, 5}));
    }
}

// The exact distribution's mean and SD, and the report's closed form,
// against the products above; the passes' mean and SD against them too.
TEST(WideTotals, ReportAgreesWithClosedFormsAndSimulation) {
    const Analysis analysis(community_from_counts(wide_counts()));
    RunOptions options;
    options.passes = 4000;
    options.exact = true;
    options.report = true;
    options.seed = 7;
    options.threads = 2;
    const RunResult result = run(analysis, options);
    ASSERT_EQ(result.plan.method, NullMethod::cells);
    ASSERT_EQ(result.report.size(), 2u);
    for (const ReportRow& row : result.report) {
        const Moments expected = closed_form(analysis.data().species_abundances, row.size);
        SCOPED_TRACE(row.column);
        EXPECT_NEAR(row.expected, expected.mean, 1e-12 * expected.mean);
        EXPECT_NEAR(row.expected_sd, expected.sd, 1e-9 * expected.sd);
        ASSERT_TRUE(row.has_exact);
        EXPECT_EQ(row.exact_method, "exact");
        EXPECT_NEAR(row.exact.mean, expected.mean, 1e-12 * expected.mean);
        EXPECT_NEAR(row.exact.sd, expected.sd, 1e-9 * expected.sd);
        // 4,000 passes: the mean within 5 standard errors, the SD within 10%
        // (its standard error is below 2% for richness this narrow).
        EXPECT_NEAR(row.mean, expected.mean, 5 * expected.sd / std::sqrt(4000.0));
        EXPECT_NEAR(row.sd, expected.sd, 0.1 * expected.sd);
    }
}

TEST(WideTotals, MethodsThatPlaceIndividualsOneByOneAreRefused) {
    const Analysis analysis(community_from_counts(wide_counts()));
    EXPECT_EQ(analysis.fastest_method(), NullMethod::cells);
    EXPECT_EQ(analysis.method_problem(NullMethod::cells), "");
    EXPECT_EQ(analysis.method_problem(NullMethod::shuffle),
              "3000000000 individuals are more than the shuffle can place (at most 2147483647)");
    RunOptions options;
    options.passes = 10;
    options.method = NullMethod::shuffle;
    const RunPlan plan = plan_run(analysis, options);
    EXPECT_EQ(plan.problem,
              "3000000000 individuals are more than the shuffle can place (at most 2147483647); "
              "the cells method has no such limit");
    EXPECT_EQ(plan.problem_code, ErrorCode::invalid_argument);
    options.method = NullMethod::rejection;
    EXPECT_EQ(plan_run(analysis, options).problem,
              "3000000000 individuals are more than the randomization can place (at most 8333333); "
              "the cells method has no such limit");
}

// The cells sampler's estimate covers its arrays: 64-bit places beyond
// 2^32 individuals (the table above, with two cells raised), 32-bit ones
// within (the table above).
TEST(WideTotals, CellsEstimateCoversTheirArrays) {
    CountTable beyond_32_bits = wide_counts();
    beyond_32_bits.counts[1] = beyond_32_bits.counts[7] = 2147483647;
    for (const CountTable& table : {wide_counts(), beyond_32_bits}) {
        const CommunityData data = community_from_counts(table);
        CellArrays arrays;
        prepare_cell_arrays(data, arrays);
        EXPECT_EQ(arrays.wide, data.species_total > int64_t{UINT32_MAX});
        const size_t narrow = arrays.full.capacity() + arrays.free.capacity() + arrays.sample_of_leaf.capacity() +
                              arrays.species_order.capacity() + arrays.last_species_in_group.capacity() +
                              arrays.counts.capacity();
        const size_t wide = arrays.wide_full.capacity() + arrays.wide_free.capacity();
        EXPECT_LE(static_cast<int64_t>(4 * narrow + 8 * wide), null_sampler_bytes(data, NullMethod::cells, 1));
    }
}

// The passes on 64-bit places keep the margins of a table beyond 2^32.
TEST(WideTotals, WidePlacesKeepTheMargins) {
    CountTable table = wide_counts();
    table.counts[1] = table.counts[7] = 2147483647;
    const CommunityData data = community_from_counts(table);
    ASSERT_GT(data.species_total, int64_t{UINT32_MAX});
    CellArrays arrays;
    prepare_cell_arrays(data, arrays);
    ASSERT_TRUE(arrays.wide);
    std::vector<int32_t> row(static_cast<size_t>(data.n_columns()));
    std::vector<int64_t> cells;
    for (uint64_t pass = 0; pass < 200; ++pass) {
        cell_pass_table(data, 3, pass, arrays, row.data(), cells);
        for (int32_t j = 0; j < data.n_samples(); ++j) {
            int64_t size = 0;
            int32_t richness = 0;
            for (int32_t s = 0; s < data.n_species(); ++s) {
                size += cells[static_cast<size_t>(s * data.n_samples() + j)];
                richness += cells[static_cast<size_t>(s * data.n_samples() + j)] > 0;
            }
            ASSERT_EQ(size, data.sample_sizes[static_cast<size_t>(j)]) << "pass " << pass;
            ASSERT_EQ(richness, row[static_cast<size_t>(j)]) << "pass " << pass;
        }
        for (int32_t s = 0; s < data.n_species(); ++s) {
            int64_t abundance = 0;
            for (int32_t j = 0; j < data.n_samples(); ++j)
                abundance += cells[static_cast<size_t>(s * data.n_samples() + j)];
            ASSERT_EQ(abundance, data.species_abundances[static_cast<size_t>(s)]) << "pass " << pass;
        }
    }
}

// The scatter method lays its places out in 32 bits: beyond them it
// scatters no species, and its rows are the presence method's.
TEST(WideTotals, ScatterBeyond32BitsIsThePresenceMethod) {
    CountTable table = wide_counts();
    table.counts[1] = table.counts[7] = 2147483647;
    const CommunityData data = community_from_counts(table);
    ASSERT_GT(data.species_total, int64_t{UINT32_MAX});
    NullSampler scatter, presence;
    prepare_null_sampler(scatter, data, NullMethod::scatter, 11, 2);
    prepare_null_sampler(presence, data, NullMethod::presence, 11, 2);
    ASSERT_TRUE(scatter.cell_arrays[0].wide);
    EXPECT_TRUE(scatter.cell_arrays[0].scattered_species.empty());
    const auto columns = static_cast<size_t>(data.n_columns());
    std::vector<int32_t> scattered(columns * 50), present(columns * 50);
    ASSERT_TRUE(draw_null_passes(scatter, 50, scattered.data(), nullptr));
    ASSERT_TRUE(draw_null_passes(presence, 50, present.data(), nullptr));
    EXPECT_EQ(scattered, present);
}

// At the limit a table is read; one individual more is refused, naming the
// line and column (text) or the site (counts) where the total passes it.
TEST(WideTotals, TheLimitIsTheLastTotalRead) {
    // Site a: 16 cells of 2147483647; site b: 16 more and `last` in sp33.
    // 32 full cells and 31 make TOTAL_LIMIT exactly.
    ASSERT_EQ(32 * INT32_LIMIT + 31, TOTAL_LIMIT);
    const auto table = [](int64_t last) {
        std::string text = "site";
        for (int s = 1; s <= 33; ++s) text.append(",sp").append(std::to_string(s));
        text += "\na";
        for (int s = 1; s <= 33; ++s) text += s <= 16 ? ",2147483647" : ",0";
        text += "\nb";
        for (int s = 1; s <= 32; ++s) text += s <= 16 ? ",0" : ",2147483647";
        text.append(",").append(std::to_string(last));
        return text + "\n";
    };
    ReadMessages messages;
    const CommunityData data = read_community("t.csv", table(31), ReadOptions{}, messages);
    EXPECT_EQ(data.sample_total, TOTAL_LIMIT);
    EXPECT_EQ(community_problem(data), "");
    try {
        read_community("t.csv", table(32), ReadOptions{}, messages);
        ADD_FAILURE() << "read beyond the limit";
    } catch (const Error& error) {
        EXPECT_EQ(error.code(), ErrorCode::invalid_data);
        EXPECT_STREQ(error.what(),
                     "t.csv:3: column \"sp33\": the counts add up to more than 68719476735, the most individuals a "
                     "data set may hold");
    }
}

}  // namespace
