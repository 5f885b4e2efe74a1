// The passes: the exact index arithmetic, the worked pass, a whole run's
// golden figures, invariants of every pass, and the optimized engine held
// to the literal reference engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <random>

#include "interactive.h"
#include "process_runner.h"
#include "randomization.h"
#include "reference_engine.h"
#include "results_file.h"

using namespace nullrich;

namespace {

// Builds a data set from bare numbers, with group sizes as consecutive runs: {1, 0, 2} puts sample
// 0 in group 0, nobody in group 1 and the next two samples in group 2. The samples and species
// must sum to the same total. Both size() reads come before the vectors they measure are moved
// from, and finish_community_data runs last, once its inputs are in place.
CommunityData make_data(std::vector<int64_t> sample_sizes, std::vector<int32_t> group_sizes,
                        std::vector<int64_t> abundances) {
    CommunityData data;
    data.group_of_sample = groups_from_runs(group_sizes, static_cast<int32_t>(sample_sizes.size()));
    data.sample_sizes = std::move(sample_sizes);
    data.group_names.assign(group_sizes.size(), "");
    data.species_names.assign(abundances.size(), "s");
    data.species_abundances = std::move(abundances);
    finish_community_data(data);
    return data;
}

TEST(IndexMap, EqualsExtendedPrecisionIndex) {
    // A fixed seed keeps the random counts and entries the same on every run, so a failing pair
    // can be reproduced.
    std::mt19937 random(7);
    std::vector<int32_t> counts = {1, 2, 3, 4, 5, 200, 999, 4196669, 8333333, 8333334, 8333335, 100000000, 2147483646};
    // Brackets the count near 8333333 where the capped deviate stops reaching the last index. With
    // the 13 listed and 200 random counts this gives 314 counts, each checked against 210 entries.
    for (int32_t n = 8333300; n <= 8333400; ++n) counts.push_back(n);
    // The modulo gives 0 to 2147483645, so adding 1 stays within int32_t and never yields a count
    // of 0.
    for (int i = 0; i < 200; ++i) counts.push_back(static_cast<int32_t>(random() % 2147483646u) + 1);
    std::vector<int32_t> entries = {0,          1,          2,          67108863,   67108864,
                                    2147483388, 2147483389, 2147483390, 2147483391, 2147483646};
    for (int i = 0; i < 200; ++i) entries.push_back(static_cast<int32_t>(random() % 2147483646u) + 1);
    for (int32_t n : counts) {
        // The map depends on the count alone, so one map serves every entry of the inner loop.
        const IndexMap map = make_index_map(n);
        for (int32_t entry : entries)
            ASSERT_EQ(map_entry(entry, map), static_cast<uint32_t>(scaled_index(ran2_deviate(entry), n)))
                << "count " << n << " entry " << entry;
    }
}

// Pins the count at which plain integer scaling and the capped deviate part ways. For 8333334,
// entry 2147483390 scales to about 8333333.003, so the division gives 8333333, the last index. The
// cap holds the deviate lower and the index is 8333332, which map_entry must reproduce rather than
// the plain quotient.
TEST(IndexMap, CappedDeviateAboveEightMillion) {
    EXPECT_EQ(scaled_index(RAN2_CAP, 8333333), 8333332);
    EXPECT_EQ(scaled_index(RAN2_CAP, 8333334), 8333332);
    EXPECT_EQ(uint64_t{8333334} * 2147483390u / 2147483647u, 8333333u);
    EXPECT_EQ(map_entry(2147483390, make_index_map(8333334)), 8333332u);
}

// Six individuals: slots 0-2 belong to species 0, slots 3-4 to species 1 and slot 5 to species 2.
// The reference records which attempts were accepted; the last is number 33, so the optimized
// engine must report 33 attempts as well.
TEST(Pass, WorkedExample) {
    const CommunityData data = make_data({2, 4}, {}, {3, 2, 1});
    ReferencePass reference;
    int32_t reference_state = -1;
    Ran2Table reference_table;
    reference_run_pass(data, reference, reference_state, reference_table);
    EXPECT_EQ(reference.accepted_attempts, (std::vector<uint64_t>{1, 2, 3, 9, 16, 33}));

    PassArrays arrays;
    prepare_pass_arrays(data, arrays);
    int32_t state = -1;
    Ran2Table table;
    // Allocation has to precede the tally, which derives the richness figures from the arrays that
    // allocation filled.
    EXPECT_EQ(allocate_individuals(data, arrays, state, table), 33u);
    tally_richness(data, arrays);
    EXPECT_EQ(state, 1227619358);
    // Counts are laid out species by species, one cell per sample. Sample 0 took slots 2 and 5,
    // hence one individual each of species 0 and 2; sample 1 holds two of species 0 and two of
    // species 1. Both richness values are therefore 2.
    EXPECT_EQ(occupancy_counts(data, arrays), (std::vector<int32_t>{1, 2, 0, 2, 1, 0}));
    EXPECT_EQ(arrays.sample_richness, (std::vector<int32_t>{2, 2}));
}

// Each attempt draws a slot out of 6 first and a sample out of 2 second, from one stream, so
// swapping the draws would change every result. The first three attempts place slots 2, 4 and 5.
// The fourth fails because sample 0 already has its two individuals, the fifth because slot 4 is
// taken, which agrees with accepted attempts 1, 2, 3 and then 9.
TEST(Pass, FirstAttemptsOfWorkedExample) {
    Ran2Table table;
    int32_t state = -1;
    const std::vector<std::pair<int32_t, int32_t>> expected = {{2, 0}, {4, 1}, {5, 0}, {3, 0}, {4, 1}};
    for (const auto& [slot, sample] : expected) {
        EXPECT_EQ(scaled_index(ran2(state, table), 6), slot);
        EXPECT_EQ(scaled_index(ran2(state, table), 2), sample);
    }
}

// Hashes through the sha256sum command, whose output line starts with 64 hex digits. The buffer's
// 65th byte stays zero and ends the string. If the command cannot start or prints too little, the
// result is empty and the caller's comparison fails.
std::string sha256_of(const std::string& path) {
    std::string command = "sha256sum '";
    command += path;
    command += "'";
    std::FILE* pipe = popen(command.c_str(), "r");
    char digest[65] = {};
    if (pipe == nullptr || std::fread(digest, 1, 64, pipe) != 64) digest[0] = 0;
    if (pipe) pclose(pipe);
    return digest;
}

// State and table run on from pass to pass, so the final attempts, state and digest depend on
// every earlier draw. The digest covers the header as well as the rows, so a change in file format
// breaks it even when the numbers still agree.
TEST(WholeRun, FourSampleExampleGoldenFigures) {
    const CommunityData data = make_data({12, 8, 10, 10}, {2, 2}, {15, 20, 5});
    TempFolder folder;
    const std::string results = folder / "results.txt";
    ASSERT_EQ(write_results_header(results, data), "");
    PassArrays arrays;
    prepare_pass_arrays(data, arrays);
    Ran2Table table;
    int32_t state = -1;
    uint64_t attempts = 0;
    for (int32_t pass = 0; pass < PASS_COUNT; ++pass) {
        attempts += allocate_individuals(data, arrays, state, table);
        tally_richness(data, arrays);
        // A row lists the four sample richnesses and then the two group richnesses. Checking the
        // first one separately tells a wrong first pass from a drift later in the run.
        if (pass == 0) {
            EXPECT_EQ(results_row_line(arrays.sample_richness, arrays.group_richness), "2 3 3 3 3 3 \n");
        }
        ASSERT_EQ(append_results_row(results, arrays.sample_richness, arrays.group_richness), "");
    }
    EXPECT_EQ(attempts, 4151664u);
    EXPECT_EQ(state, 1474603189);
    EXPECT_EQ(sha256_of(results), "f3b3d9e9a02f54213f4432a4af8293cd9f8884839b6e579ca34cf4afaf77cc93");
}

TEST(WholeRun, RunPassUsesTheCallersStream) {
    const CommunityData data = make_data({12, 8, 10, 10}, {2, 2}, {15, 20, 5});
    TempFolder folder;
    PassArrays arrays;
    prepare_pass_arrays(data, arrays);
    Ran2Table table;
    int32_t state = -1;
    // Same data and seed as the golden run, so the single row must equal that run's first row; no
    // header is written beforehand here.
    run_pass(data, arrays, state, table, folder / "rows.txt");
    EXPECT_EQ(read_file(folder / "rows.txt"), "2 3 3 3 3 3 \n");
    EXPECT_NE(table.iy, 0);  // the caller's table carries over to the next pass
}

// A random data set: sizes and abundances of 0 included, groups within the
// samples, equal totals.
CommunityData random_data(std::mt19937& random) {
    const int32_t n_samples = 1 + static_cast<int32_t>(random() % 8);
    const int32_t n_species = 1 + static_cast<int32_t>(random() % 8);
    std::vector<int64_t> sizes(n_samples), abundances(n_species);
    for (auto& size : sizes) size = static_cast<int64_t>(random() % 6);
    int64_t total = std::accumulate(sizes.begin(), sizes.end(), int64_t{0});
    // Each species takes a random share of what is left and the last takes the remainder, so
    // abundances always add up to the sample total. With 8 individuals and three species, shares
    // of 5 and 0 leave 3 for the last.
    for (int32_t s = 0; s < n_species; ++s) {
        const int64_t share = s + 1 == n_species ? total : static_cast<int64_t>(random() % (total + 1));
        abundances[s] = share;
        total -= share;
    }
    std::vector<int32_t> groups;
    int32_t left = n_samples;
    // Stops at random or when no samples are left, so there may be no groups, empty groups, or
    // trailing samples that belong to none.
    while (left > 0 && random() % 3 != 0) {
        const int32_t size = static_cast<int32_t>(random() % (left + 1));
        groups.push_back(size);
        left -= size;
    }
    return make_data(sizes, groups, abundances);
}

// Checks what must hold whatever the draws were. A failed ASSERT only leaves this helper, so
// callers wrap it in ASSERT_NO_FATAL_FAILURE to stop as well.
void expect_pass_invariants(const CommunityData& data, const PassArrays& arrays) {
    const std::vector<int32_t> counts = occupancy_counts(data, arrays);
    for (int32_t s = 0; s < data.n_species(); ++s) {
        int32_t row = 0;
        for (int32_t j = 0; j < data.n_samples(); ++j) row += counts[s * data.n_samples() + j];
        ASSERT_EQ(row, data.species_abundances[s]);
    }
    for (int32_t j = 0; j < data.n_samples(); ++j) {
        int32_t column = 0;
        for (int32_t s = 0; s < data.n_species(); ++s) column += counts[s * data.n_samples() + j];
        ASSERT_EQ(column, data.sample_sizes[j]);
        // A finished pass has used up all the room in each sample; anything left over means an
        // individual was not placed.
        ASSERT_EQ(arrays.sample_room[j], 0);
        const int32_t richness = arrays.sample_richness[j];
        ASSERT_LE(richness, std::min<int64_t>(data.n_species(), data.sample_sizes[j]));
        ASSERT_GE(richness, data.sample_sizes[j] > 0 ? 1 : 0);
    }
    for (int32_t g = 0; g < data.n_groups(); ++g) {
        int32_t largest = 0, sum = 0;
        for (int32_t j = 0; j < data.n_samples(); ++j) {
            if (data.group_of_sample[j] != g) continue;
            largest = std::max(largest, arrays.sample_richness[j]);
            sum += arrays.sample_richness[j];
        }
        // A group has at least the species of its richest sample, and at most the sum over its
        // samples or the species count. Samples with 2 and 3 of 4 species give a group richness of
        // 3 or 4; a group without samples must give 0.
        ASSERT_GE(arrays.group_richness[g], largest);
        ASSERT_LE(arrays.group_richness[g], std::min(sum, data.n_species()));
    }
}

TEST(Pass, InvariantsOnRandomDataSets) {
    std::mt19937 random(2024);
    for (int set = 0; set < 200; ++set) {
        const CommunityData data = random_data(random);
        PassArrays arrays;
        prepare_pass_arrays(data, arrays);
        Ran2Table table;
        int32_t state = -static_cast<int32_t>(random() % 1000000);
        // The arrays are prepared once and reused for 20 passes, so leftovers from an earlier pass
        // would upset the sums.
        for (int pass = 0; pass < 20; ++pass) {
            allocate_individuals(data, arrays, state, table);
            tally_richness(data, arrays);
            ASSERT_NO_FATAL_FAILURE(expect_pass_invariants(data, arrays)) << "set " << set << " pass " << pass;
        }
    }
}

// Runs both engines in step, each with its own state and table from the same seed. Equal attempts,
// state and table after a pass show that both consumed the same draws, so the next pass starts
// level and the first mismatch names the pass where they diverged.
void expect_same_passes(const CommunityData& data, int32_t seed, int passes) {
    PassArrays arrays;
    prepare_pass_arrays(data, arrays);
    ReferencePass reference;
    Ran2Table table, reference_table;
    int32_t state = seed, reference_state = seed;
    for (int pass = 0; pass < passes; ++pass) {
        const uint64_t attempts = allocate_individuals(data, arrays, state, table);
        tally_richness(data, arrays);
        reference_run_pass(data, reference, reference_state, reference_table);
        ASSERT_EQ(attempts, reference.attempts) << "pass " << pass;
        ASSERT_EQ(state, reference_state);
        ASSERT_EQ(table.iy, reference_table.iy);
        ASSERT_TRUE(std::equal(table.iv, table.iv + RAN2_TABLE_SIZE, reference_table.iv));
        const std::vector<int32_t> counts = occupancy_counts(data, arrays);
        // The reference keeps its occupancy as doubles, hence the mixed comparison; passing both
        // end iterators makes a difference in length fail too.
        ASSERT_TRUE(std::equal(counts.begin(), counts.end(), reference.occupancy.begin(), reference.occupancy.end(),
                               [](int32_t count, double cell) { return count == cell; }));
        ASSERT_EQ(arrays.sample_richness, reference.sample_richness);
        ASSERT_EQ(arrays.group_richness, reference.group_richness);
    }
}

TEST(Oracle, RandomDataSetsAndSeeds) {
    std::mt19937 random(99);
    for (int set = 0; set < 300; ++set) {
        const CommunityData data = random_data(random);
        // The cast spreads seeds over the whole int32_t range, negative ones included.
        const int32_t seed = static_cast<int32_t>(random());
        ASSERT_NO_FATAL_FAILURE(expect_same_passes(data, seed, 10)) << "set " << set << " seed " << seed;
    }
}

TEST(Oracle, EdgeShapes) {
    struct Shape {
        const char* name;
        CommunityData data;
    };
    const std::vector<Shape> shapes = {
        {"no individuals", make_data({0, 0}, {2}, {0, 0})},
        {"single individual", make_data({1}, {}, {1})},
        {"single sample", make_data({9}, {1}, {4, 0, 5})},
        {"empty samples and species", make_data({0, 3, 0, 4}, {1, 0, 2}, {0, 7, 0})},
        {"groups short of samples", make_data({2, 2, 2}, {0, 1}, {3, 3})},
        {"wide samples", make_data(std::vector<int64_t>(300, 1), {150, 150}, {100, 200})},
        {"four samples", make_data({12, 8, 10, 10}, {2, 2}, {15, 20, 5})},
    };
    // The seeds take in zero, both signs and the bottom of the range, where INT32_MIN has no
    // int32_t negation.
    for (const Shape& shape : shapes)
        for (int32_t seed : {-1, 0, 17, -2147483647, INT32_MIN})
            ASSERT_NO_FATAL_FAILURE(expect_same_passes(shape.data, seed, 5)) << shape.name << " seed " << seed;
}

// Placing n slots by random draws takes about n(ln n + 0.577) attempts; for 8333333 that is some
// 1.38e8, at two deviates each.
TEST(Oracle, LargestPlaceableCount) {
#ifdef NULLRICH_SANITIZE
    GTEST_SKIP() << "too slow under the sanitizers";
#endif
    // One sample: every attempt on an unplaced slot is accepted, so the pass
    // draws about 2.7e8 deviates, a few dozen of them capped; the last slot
    // is reached only through the capped deviate.
    ASSERT_NO_FATAL_FAILURE(
        expect_same_passes(make_data({MAX_PLACEABLE_COUNT}, {}, {MAX_PLACEABLE_COUNT}), -20261215, 1));
}

TEST(SamplerLimit, LastSlotUnreachableAboveLimit) {
    // The last index n - 1 needs a deviate of at least (n - 1) / n: above the
    // limit only capped entries reach that far, and the cap maps to n - 2.
    for (int32_t n : {MAX_PLACEABLE_COUNT - 1, MAX_PLACEABLE_COUNT, MAX_PLACEABLE_COUNT + 1, 10000000}) {
        // Indexes do not fall as entries rise, so the last uncapped entry stands for all uncapped
        // ones, and the capped index is tested beside it. For 8333334 the capped index is 8333332,
        // one short of the 8333333 needed, so the last individual could never be placed.
        const IndexMap map = make_index_map(n);
        const bool reachable = map_entry(RAN2_FIRST_CAPPED_ENTRY - 1, map) == static_cast<uint32_t>(n - 1) ||
                               map.capped_index == static_cast<uint32_t>(n - 1);
        EXPECT_EQ(reachable, n <= MAX_PLACEABLE_COUNT) << n;
    }
    EXPECT_EQ(sampler_limit_problem(make_data({MAX_PLACEABLE_COUNT}, {}, {MAX_PLACEABLE_COUNT})), "");
    EXPECT_EQ(sampler_limit_problem(make_data({MAX_PLACEABLE_COUNT + 1}, {}, {MAX_PLACEABLE_COUNT + 1})),
              "8333334 individuals are more than the randomization can place (at most 8333333)");
}

// Data sets whose richness is the same however the individuals fall, so expected values hold for
// every pass. Two singletons in two samples of one always give each sample 1 species and their
// group 2; with a single species, any sample that holds someone has richness 1.
TEST(Tally, FixedOutcomes) {
    struct Case {
        const char* name;
        CommunityData data;
        std::vector<int32_t> samples, groups;
    };
    const std::vector<Case> cases = {
        {"two singletons in one group", make_data({1, 1}, {2}, {1, 1}), {1, 1}, {2}},
        {"one sample one species", make_data({3}, {}, {3}), {1}, {}},
        {"group of size zero", make_data({2, 2}, {0, 2}, {4}), {1, 1}, {0, 1}},
        {"samples after the last group", make_data({1, 1, 1}, {1}, {1, 1, 1}), {1, 1, 1}, {1}},
        {"empty sample", make_data({0, 2}, {1, 1}, {1, 1}), {0, 2}, {0, 2}},
    };
    for (const Case& c : cases) {
        PassArrays arrays;
        prepare_pass_arrays(c.data, arrays);
        Ran2Table table;
        int32_t state = -42;
        for (int pass = 0; pass < 20; ++pass) {
            allocate_individuals(c.data, arrays, state, table);
            tally_richness(c.data, arrays);
            ASSERT_EQ(arrays.sample_richness, c.samples) << c.name;
            ASSERT_EQ(arrays.group_richness, c.groups) << c.name;
        }
    }
}

// With nothing to place, the generator must not be touched: the state keeps its starting value and
// the table's iy stays 0, so an empty pass cannot shift the stream for later ones.
TEST(Pass, NoIndividualsDrawsNothing) {
    const CommunityData data = make_data({0, 0}, {}, {0});
    PassArrays arrays;
    prepare_pass_arrays(data, arrays);
    Ran2Table table;
    int32_t state = 12345;
    EXPECT_EQ(allocate_individuals(data, arrays, state, table), 0u);
    EXPECT_EQ(state, 12345);
    EXPECT_EQ(table.iy, 0);
}

}  // namespace
