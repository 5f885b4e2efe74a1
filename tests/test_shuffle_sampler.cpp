// The shuffle method: marks that never wrap inside a pass, groups that are
// any set of samples, and ids of every width.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include "chi_square.h"
#include "community_fixtures.h"
#include "exact_distribution.h"
#include "null_passes.h"
#include "shuffle_sampler.h"

using namespace nullrich;

namespace {

// Draws a single pass into a new row holding the samples' columns first, then the groups'. The
// arrays come in by reference, so whatever marks one call leaves in them are still there for the
// next.
std::vector<int32_t> pass_row(const CommunityData& data, ShuffleArrays& arrays, int32_t seed, uint64_t pass) {
    std::vector<int32_t> row(static_cast<size_t>(data.n_columns()));
    shuffle_pass(data, seed, pass, arrays, row.data());
    return row;
}

TEST(ShuffleMarks, CounterNearTheTopGivesTheRowsOfFreshArrays) {
    const CommunityData data = make_data({12, 8, 10, 10}, {0, 0, 1, 1}, 2, {15, 20, 5});
    // At most seven marks remain below the 32-bit top at these starts, and none at the last.
    // Twenty passes on the same arrays therefore have to cross it if each uses even one.
    for (uint32_t start : {UINT32_MAX - 7, UINT32_MAX - 6, UINT32_MAX - 2, UINT32_MAX}) {
        ShuffleArrays near_top, fresh;
        prepare_shuffle_arrays(data, near_top);
        // Set after preparing, so that preparing cannot replace it.
        near_top.next_mark = start;
        for (uint64_t pass = 0; pass < 20; ++pass) {
            // Prepared again before every pass, so the expected row owes nothing to marks of
            // earlier passes.
            prepare_shuffle_arrays(data, fresh);
            ASSERT_EQ(pass_row(data, near_top, 7, pass), pass_row(data, fresh, 7, pass))
                << "start " << start << " pass " << pass;
        }
    }
}

// Samples 0 and 2 form group A, 1 and 3 group B. Cutting blocks group by
// group, this is the data file whose samples come in the order 0 2 1 3 with
// runs of two: the rows agree column for column.
TEST(ShuffleGroups, AnySetOfSamplesMatchesTheReorderedRuns) {
    const CommunityData scattered = make_data({5, 9, 3, 7}, {0, 1, 0, 1}, 2, {6, 5, 4, 3, 2, 2, 1, 1});
    const CommunityData runs = make_data({5, 3, 9, 7}, {0, 0, 1, 1}, 2, {6, 5, 4, 3, 2, 2, 1, 1});
    ShuffleArrays a, b;
    prepare_shuffle_arrays(scattered, a);
    prepare_shuffle_arrays(runs, b);
    for (uint64_t pass = 0; pass < 200; ++pass) {
        const std::vector<int32_t> x = pass_row(scattered, a, -3, pass), y = pass_row(runs, b, -3, pass);
        // Only the sample columns need reordering. Group A has 5 + 3 = 8 individuals and group B 9
        // + 7 = 16 in both data sets, so columns 4 and 5 compare directly.
        ASSERT_EQ((std::vector<int32_t>{x[0], x[2], x[1], x[3], x[4], x[5]}), y) << "pass " << pass;
    }
}

TEST(ShuffleGroups, UngroupedSamplesBetweenGroupsCountNowhere) {
    // One species per individual: richness is the size, so every count is known.
    const CommunityData data = make_data({2, 3, 4, 1}, {1, 2, 0, 2}, 2, std::vector<int64_t>(10, 1));
    // With two groups, the group number 2 means no group, so samples 1 and 3 are in none. The last
    // two columns are then sample 2's size, 4, and sample 0's, 2.
    ShuffleArrays arrays;
    prepare_shuffle_arrays(data, arrays);
    for (uint64_t pass = 0; pass < 20; ++pass)
        ASSERT_EQ(pass_row(data, arrays, 1, pass), (std::vector<int32_t>{2, 3, 4, 1, 4, 2}));
}

TEST(ShuffleIds, EveryWidthGivesValidRows) {
    // The counts sit on both sides of each width change: 256 ids fit one byte, 65536 fit two, and
    // one more species needs the next width. An id cut to one byte would turn 256 into 0 and merge
    // two species.
    for (int32_t n_species : {256, 257, 65536, 65537}) {
        std::vector<int64_t> abundances(static_cast<size_t>(n_species), 1);
        abundances.back() = 3;
        const int32_t total = n_species + 2;
        const CommunityData data = make_data({total - 5, 5}, {0, 0}, 1, abundances);
        ShuffleArrays arrays;
        prepare_shuffle_arrays(data, arrays);
        // The pool is measured in bytes: 257 species make 259 individuals of two bytes each, 518
        // in all.
        EXPECT_EQ(arrays.pool.size(), static_cast<size_t>(total) * (n_species <= 256 ? 1 : n_species <= 65536 ? 2 : 4));
        for (uint64_t pass = 0; pass < 3; ++pass) {
            const std::vector<int32_t> row = pass_row(data, arrays, 5, pass);
            // The species of three individuals may fall together.
            EXPECT_GE(row[0], total - 5 - 2);
            EXPECT_GE(row[1], 5 - 2);
            // Both samples are in the one group, which thus holds every individual and must show
            // every species, whatever the shuffle.
            EXPECT_EQ(row[2], n_species) << n_species;
        }
    }
}

TEST(NullSampler, DrawsInPiecesAsInOneGo) {
    const CommunityData data = make_data({12, 8, 10, 10}, {0, 0, 1, 1}, 2, {15, 20, 5});
    for (NullMethod method : {NullMethod::shuffle, NullMethod::rejection}) {
        NullSampler whole, pieces;
        // The samplers also differ in their last argument, 2 against 1, and the rows must not
        // depend on it.
        prepare_null_sampler(whole, data, method, -17, 2);
        prepare_null_sampler(pieces, data, method, -17, 1);
        std::vector<int32_t> one_go(6 * 100), in_pieces(6 * 100);
        ASSERT_TRUE(draw_null_passes(whole, 100, one_go.data(), nullptr));
        // A row has six values, four samples and two groups, so the piece from pass 25 is written
        // at offset 150. The sampler carries its position from call to call.
        for (int p = 0; p < 100; p += 25) ASSERT_TRUE(draw_null_passes(pieces, 25, in_pieces.data() + p * 6, nullptr));
        EXPECT_EQ(one_go, in_pieces);
    }
}

TEST(NullSampler, StopsWhenCancelled) {
    const CommunityData data = make_data({12, 8, 10, 10}, {0, 0, 1, 1}, 2, {15, 20, 5});
    // Already set before drawing starts, so the draw must report that it did not finish.
    const std::atomic<bool> cancel{true};
    for (NullMethod method : {NullMethod::shuffle, NullMethod::rejection}) {
        NullSampler sampler;
        prepare_null_sampler(sampler, data, method, -17, 2);
        std::vector<int32_t> rows(6 * 1000);
        EXPECT_FALSE(draw_null_passes(sampler, 1000, rows.data(), &cancel));
    }
}

}  // namespace

TEST(ChiSquareTail, KnownValues) {
    EXPECT_NEAR(chi_square_upper_tail(3.841458820694124, 1), 0.05, 1e-12);
    EXPECT_NEAR(chi_square_upper_tail(18.30703805327515, 10), 0.05, 1e-12);
    // On 2 degrees of freedom the tail is exp(-x/2), which gives exp(-1) at 2.
    EXPECT_NEAR(chi_square_upper_tail(2, 2), std::exp(-1.0), 1e-14);
}

// A million shuffle passes against the exact distribution of every column:
// a chi-square goodness-of-fit test, bins with fewer than 5 expected passes
// merged into their neighbour, is not rejected at 1e-6 for any column.
TEST(ShuffleAgainstExact, MillionPassesFitTheExactDistribution) {
    // Sizes and abundances both add up to 56. The last species has no individuals, so it can never
    // add to a richness.
    const CommunityData data =
        make_data({5, 9, 3, 12, 7, 4, 10, 6}, {0, 0, 0, 1, 1, 1, 2, 2}, 3, {15, 10, 8, 6, 5, 4, 3, 2, 1, 1, 1, 0});
    constexpr int64_t PASSES = 1000000;
    const auto columns = static_cast<size_t>(data.n_columns());
    NullSampler sampler;
    prepare_null_sampler(sampler, data, NullMethod::shuffle, 20261215, 2);
    std::vector<int32_t> rows(columns * PASSES);
    ASSERT_TRUE(draw_null_passes(sampler, PASSES, rows.data(), nullptr));
    std::vector<std::vector<double>> exact;
    ASSERT_TRUE(exact_richness_distributions(data.species_abundances, column_sizes(data), 2, nullptr, exact));
    for (size_t c = 0; c < columns; ++c) {
        std::vector<double> observed(exact[c].size(), 0);
        // The checked access throws if a pass gives a richness beyond the exact table, instead of
        // counting outside it.
        for (int64_t p = 0; p < PASSES; ++p) ++observed.at(static_cast<size_t>(rows[p * columns + c]));
        double chi_square = 0, pending_expected = 0, pending_observed = 0;
        int bins = 0;
        for (size_t r = 0; r < exact[c].size(); ++r) {
            pending_expected += exact[c][r] * PASSES;
            pending_observed += observed[r];
            // Expected counts of 1, 2.5 and 4 would close together as one bin of 7.5. The last
            // richness always closes the bin, so nothing pending is dropped.
            if (pending_expected < 5 && r + 1 < exact[c].size()) continue;
            // Zero is reached only at the end of the table, where the remaining richnesses have no
            // probability. Dividing by it is avoided, and no pass may have landed there.
            if (pending_expected > 0) {
                chi_square +=
                    (pending_observed - pending_expected) * (pending_observed - pending_expected) / pending_expected;
                ++bins;
            } else {
                EXPECT_EQ(pending_observed, 0) << "a richness the exact distribution rules out, column " << c;
            }
            pending_expected = pending_observed = 0;
        }
        if (bins < 2) continue;  // a column whose richness is certain
        // One degree of freedom is lost because the observed counts must add up to the number of
        // passes.
        EXPECT_GT(chi_square_upper_tail(chi_square, bins - 1), 1e-6)
            << "column " << c << ": chi-square " << chi_square << " on " << bins - 1 << " df";
    }
}
