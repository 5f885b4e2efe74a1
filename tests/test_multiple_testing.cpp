// Many tests at once: Holm and Benjamini-Hochberg against R's p.adjust, and
// the Westfall-Young step-down against a brute force over a stored matrix
// of real passes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <random>

#include "community_counts.h"
#include "exact_distribution.h"
#include "multiple_testing.h"
#include "null_passes.h"
#include "nullrich/analysis.h"
#include "nullrich/community.h"
#include "nullrich/error.h"
#include "summary.h"

using namespace nullrich;

namespace {

// Printed by R 4 with sprintf("%.17g", p.adjust(p, method)): ties, an NA
// (NaN here) that does not count as a test, and a p-value of 1.
TEST(PAdjust, EqualToRToTheLastBit) {
    const std::vector<double> p = {0.01, 0.04, 0.04, NAN, 0.2, 0.03, 1, 0.5, 1e-4, 0.04, 0.7};
    const std::vector<double> holm = {0.089999999999999997,
                                      0.28000000000000003,
                                      0.28000000000000003,
                                      NAN,
                                      0.80000000000000004,
                                      0.23999999999999999,
                                      1,
                                      1,
                                      0.001,
                                      0.28000000000000003,
                                      1};
    const std::vector<double> bh = {0.050000000000000003,
                                    0.066666666666666666,
                                    0.066666666666666666,
                                    NAN,
                                    0.28571428571428575,
                                    0.066666666666666666,
                                    1,
                                    0.625,
                                    0.001,
                                    0.066666666666666666,
                                    0.77777777777777779};
    struct Case {
        const char* method;
        std::vector<double> got, expected;
    };
    for (const Case& c : {Case{"holm", p_adjust_holm(p), holm}, Case{"BH", p_adjust_bh(p), bh},
                          Case{"BH tiny",
                               p_adjust_bh({0.3, 1e-30, NAN, 0.3}),
                               {0.29999999999999999, 3.0000000000000003e-30, NAN, 0.29999999999999999}}}) {
        ASSERT_EQ(c.got.size(), c.expected.size());
        for (size_t i = 0; i < c.got.size(); ++i) {
            if (std::isnan(c.expected[i]))
                EXPECT_TRUE(std::isnan(c.got[i])) << c.method << " " << i;
            else
                EXPECT_EQ(c.got[i], c.expected[i]) << c.method << " " << i;
        }
    }
    EXPECT_TRUE(p_adjust_holm({}).empty());
}

// Six sites, two of them alike (a tie in the observed statistic), and two
// groups; the clumped site makes the sites' values strongly dependent.
CommunityData fixture() {
    CommunityTable table;
    table.site_names = {"a", "b", "c", "d", "e", "f"};
    table.species_names = {"s1", "s2", "s3", "s4", "s5"};
    table.counts = {4, 0, 0, 1, 0,  //
                    4, 0, 0, 1, 0,  //
                    1, 1, 1, 1, 1,  //
                    0, 2, 2, 0, 1,  //
                    6, 0, 0, 0, 0,  //
                    0, 1, 3, 1, 2};
    SiteGroups groups;
    groups.group_names = {"g1", "g2"};
    groups.group_of_site = {0, 0, 1, 1, 0, 2};
    CommunityData data;
    community_data_from_table(table, groups, data);
    return data;
}

std::vector<int32_t> draw_matrix(const CommunityData& data, int64_t passes) {
    NullSampler sampler;
    prepare_null_sampler(sampler, data, NullMethod::shuffle, 7, 2);
    std::vector<int32_t> rows(static_cast<size_t>(passes * data.n_columns()));
    draw_null_passes(sampler, passes, rows.data(), nullptr);
    return rows;
}

// Westfall-Young without ranks: for column c, the passes whose largest
// statistic among the columns of c's family no more extreme than c reaches
// c's observed statistic, that p-value raised to c's raw p where one is
// given; then the largest such value among the columns at least as extreme
// as c.
std::vector<double> brute_force_fwer(const std::vector<FwerStatistic>& table, const std::vector<int32_t>& observed,
                                     const std::vector<int32_t>& family, const std::vector<int32_t>& rows,
                                     const std::vector<double>& raw_p = {}) {
    const size_t columns = table.size(), passes = rows.size() / columns;
    std::vector<double> t(columns), raw(columns), adjusted(columns);
    for (size_t c = 0; c < columns; ++c) t[c] = fwer_statistic(table[c], observed[c]);
    for (size_t c = 0; c < columns; ++c) {
        uint64_t k = 0;
        for (size_t b = 0; b < passes; ++b) {
            double largest = -INFINITY;
            for (size_t other = 0; other < columns; ++other)
                if (family[other] == family[c] && t[other] <= t[c])
                    largest = std::max(largest, fwer_statistic(table[other], rows[b * columns + other]));
            k += largest >= t[c];
        }
        raw[c] = (static_cast<double>(k) + 1) / (static_cast<double>(passes) + 1);
        if (!raw_p.empty() && raw_p[c] > raw[c]) raw[c] = raw_p[c];
    }
    for (size_t c = 0; c < columns; ++c) {
        adjusted[c] = 0;
        for (size_t other = 0; other < columns; ++other)
            if (family[other] == family[c] && t[other] >= t[c]) adjusted[c] = std::max(adjusted[c], raw[other]);
    }
    return adjusted;
}

TEST(WestfallYoung, EqualsABruteForceOverTheStoredPasses) {
    const CommunityData data = fixture();
    const int64_t passes = 700;
    const std::vector<int32_t> rows = draw_matrix(data, passes);
    std::vector<std::vector<double>> exact;
    exact_richness_distributions(data.species_abundances, column_sizes(data), 1, nullptr, exact);
    const std::vector<int32_t> family = {0, 0, 0, 0, 0, 0, 1, 1};
    for (bool with_exact : {false, true}) {
        const std::vector<std::vector<double>> given = with_exact ? exact : std::vector<std::vector<double>>{};
        FwerAccumulator accumulator = start_fwer_for_columns(data, given);
        // One-sided statistics go through the same step-down.
        for (Alternative alternative : {Alternative::less, Alternative::greater}) {
            FwerAccumulator sided = start_fwer_for_columns(data, given, alternative);
            add_fwer_passes(sided, rows.data(), passes);
            EXPECT_EQ(fwer_adjusted(sided, {}),
                      brute_force_fwer(sided.statistic_of_richness, data.observed_richness, family, rows))
                << with_exact << " " << alternative_name(alternative);
        }
        // Fed in uneven blocks, as the batch program feeds it.
        for (int64_t first = 0; first < passes; first += 97)
            add_fwer_passes(accumulator, rows.data() + first * data.n_columns(), std::min<int64_t>(97, passes - first));
        const std::vector<double> got = fwer_adjusted(accumulator, {});
        const std::vector<double> expected =
            brute_force_fwer(accumulator.statistic_of_richness, data.observed_richness, family, rows);
        ASSERT_EQ(got.size(), expected.size());
        for (size_t c = 0; c < got.size(); ++c) EXPECT_EQ(got[c], expected[c]) << with_exact << " column " << c;
        EXPECT_EQ(got[0], got[1]) << "sites a and b are alike";
        // The clumped site e is the most extreme, and shown so by the passes.
        EXPECT_LT(got[4], 0.05) << with_exact;
    }
}

// The floor at each column's raw p: against the brute force, with raw
// p-values that bind at some ranks and not at others (and a NaN, which sets
// no floor), and never below the raw p.
TEST(WestfallYoung, NeverBelowTheRawPOfItsColumn) {
    const CommunityData data = fixture();
    const int64_t passes = 300;
    const std::vector<int32_t> rows = draw_matrix(data, passes);
    std::vector<std::vector<double>> exact;
    exact_richness_distributions(data.species_abundances, column_sizes(data), 1, nullptr, exact);
    const std::vector<int32_t> family = {0, 0, 0, 0, 0, 0, 1, 1};
    std::vector<double> exact_p;
    for (size_t c = 0; c < exact.size(); ++c)
        exact_p.push_back(summarize_exact(exact[c], data.observed_richness[c]).p_two_sided);
    const std::vector<std::vector<double>> raw_cases = {
        exact_p, {0.9, 0.01, NAN, 0.5, 0.2, 1, 0.3, 0.001}, std::vector<double>(8, 0.0)};
    for (bool with_exact : {false, true}) {
        FwerAccumulator accumulator =
            start_fwer_for_columns(data, with_exact ? exact : std::vector<std::vector<double>>{});
        add_fwer_passes(accumulator, rows.data(), passes);
        for (size_t k = 0; k < raw_cases.size(); ++k) {
            const std::vector<double>& raw_p = raw_cases[k];
            const std::vector<double> got = fwer_adjusted(accumulator, raw_p);
            const std::vector<double> expected =
                brute_force_fwer(accumulator.statistic_of_richness, data.observed_richness, family, rows, raw_p);
            for (size_t c = 0; c < got.size(); ++c) {
                EXPECT_EQ(got[c], expected[c]) << with_exact << " case " << k << " column " << c;
                if (!std::isnan(raw_p[c])) {
                    EXPECT_GE(got[c], raw_p[c]) << with_exact << " case " << k << " column " << c;
                }
            }
        }
        EXPECT_EQ(fwer_adjusted(accumulator, raw_cases[2]), fwer_adjusted(accumulator, {})) << "a floor of 0";
        // Here the exact p binds: the step-down alone falls below it for site e and group g2.
        const std::vector<double> unfloored = fwer_adjusted(accumulator, {});
        EXPECT_LT(unfloored[4], exact_p[4]) << with_exact;
        EXPECT_LT(unfloored[7], exact_p[7]) << with_exact;
    }
}

// A table drawn from the null model itself: species abundances from a
// broken stick of random depth, site sizes at random, and the individuals
// placed by a shuffle (written out here, since std::shuffle differs between
// libraries). Every third table puts the sites into two groups.
CountTable null_table(std::mt19937_64& random) {
    auto below = [&random](uint64_t n) { return static_cast<int32_t>(random() % n); };
    const int32_t sites = 2 + below(9), species = 2 + below(25);
    std::vector<int32_t> individuals;
    for (int32_t s = 0; s < species; ++s) individuals.insert(individuals.end(), 1 + below(1 + below(60)), s);
    for (size_t i = individuals.size(); i > 1; --i) std::swap(individuals[i - 1], individuals[random() % i]);
    std::vector<size_t> cuts = {0, individuals.size()};
    for (int32_t s = 1; s < sites; ++s) cuts.push_back(random() % individuals.size());
    std::sort(cuts.begin(), cuts.end());
    CountTable table;
    for (int32_t s = 0; s < species; ++s) table.species_names.push_back(std::string("s").append(std::to_string(s)));
    for (int32_t site = 0; site < sites; ++site) {
        table.site_names.push_back(std::string("site").append(std::to_string(site)));
        std::vector<double> counts(static_cast<size_t>(species), 0.0);
        for (size_t i = cuts[static_cast<size_t>(site)]; i < cuts[static_cast<size_t>(site) + 1]; ++i)
            counts[static_cast<size_t>(individuals[i])] += 1;
        table.counts.insert(table.counts.end(), counts.begin(), counts.end());
        if (sites % 3 == 0) table.group_of_site.push_back(site % 2 == 0 ? "even" : "odd");
    }
    return table;
}

// Under the null, every row of many simulated tables: p_fwer is at least
// the p-value of the alternative it adjusts (the exact one with the exact
// distribution, else the passes'), and at least Holm's floor of one test.
// Before the floor, one row in ten fell below, with the exact distribution
// (minP) and without it (maxT).
TEST(WestfallYoung, NeverBelowTheRawPUnderTheNull) {
    std::mt19937_64 random(20261216);
    int64_t rows_checked = 0;
    for (int table_number = 0; table_number < 120; ++table_number) {
        const CountTable table = null_table(random);
        // Each table takes one alternative, in turn.
        const Alternative alternative = std::array{Alternative::two_sided, Alternative::less,
                                                   Alternative::greater}[static_cast<size_t>(table_number % 3)];
        for (bool with_exact : {true, false}) {
            Analysis analysis(community_from_counts(table));
            analysis.set_alternative(alternative);
            if (with_exact) analysis.compute_exact(1, nullptr);
            analysis.start_passes(NullMethod::cells, table_number + 1, 1);
            ASSERT_TRUE(analysis.draw_passes(199, nullptr, nullptr));
            for (const ReportRow& row : analysis.report()) {
                const double raw = alternative == Alternative::less ? (with_exact ? row.exact.p_lower : row.p_lower)
                                   : alternative == Alternative::greater
                                       ? (with_exact ? row.exact.p_upper : row.p_upper)
                                       : (with_exact ? row.exact.p_two_sided : row.p_two_sided);
                ASSERT_FALSE(std::isnan(row.p_fwer));
                EXPECT_GE(row.p_fwer, raw) << "table " << table_number << " " << row.column << " exact " << with_exact;
                EXPECT_LE(row.p_fwer, 1.0);
                ++rows_checked;
            }
        }
    }
    EXPECT_GT(rows_checked, 1000);
}

// Three sites of a table small enough to list every placement: the joint
// law of their richness by enumeration, hence each site's exact one-sided
// and two-sided p-values, their Holm and BH adjustments, and the exact
// minP step-down (with its floor at the raw p) that the passes estimate.
struct JointLaw {
    std::vector<std::array<int32_t, 3>> richness;  // of sites a, b, c, one per placement
    std::vector<double> probability;
};

JointLaw enumerate_placements(const std::vector<int32_t>& abundance, const std::array<int32_t, 3>& sizes) {
    const auto factorial = [](int32_t n) { return std::tgamma(n + 1.0); };
    double margins = 1;
    int32_t total = 0;
    for (int32_t a : abundance) margins *= factorial(a), total += a;
    for (int32_t n : sizes) margins *= factorial(n);
    JointLaw law;
    const size_t species = abundance.size();
    // Site a's counts, then site b's from what is left; site c takes the rest.
    std::vector<int32_t> x(species, 0), y(species, 0);
    std::function<void(size_t, int32_t, bool)> place = [&](size_t s, int32_t left, bool second) {
        std::vector<int32_t>& counts = second ? y : x;
        if (s == species) {
            if (left != 0) return;
            if (!second) return place(0, sizes[1], true);
            double weight = margins / factorial(total);
            std::array<int32_t, 3> r{0, 0, 0};
            for (size_t k = 0; k < species; ++k) {
                const int32_t z = abundance[k] - x[k] - y[k];
                weight /= factorial(x[k]) * factorial(y[k]) * factorial(z);
                r[0] += x[k] > 0, r[1] += y[k] > 0, r[2] += z > 0;
            }
            law.richness.push_back(r);
            law.probability.push_back(weight);
            return;
        }
        const int32_t room = abundance[s] - (second ? x[s] : 0);
        for (int32_t c = 0; c <= std::min(room, left); ++c) {
            counts[s] = c;
            place(s + 1, left - c, second);
        }
        counts[s] = 0;
    };
    place(0, sizes[0], false);
    return law;
}

// P(R_site <= r) or P(R_site >= r), or the two-sided min(1, 2 min(...)).
double enumerated_p(const JointLaw& law, size_t site, int32_t r, Alternative alternative) {
    double at_most = 0, at_least = 0;
    for (size_t i = 0; i < law.richness.size(); ++i) {
        if (law.richness[i][site] <= r) at_most += law.probability[i];
        if (law.richness[i][site] >= r) at_least += law.probability[i];
    }
    if (alternative == Alternative::less) return at_most;
    if (alternative == Alternative::greater) return at_least;
    return std::min(1.0, 2 * std::min(at_most, at_least));
}

TEST(WestfallYoung, OneSidedAgainstEnumeration) {
    CountTable table;
    table.site_names = {"a", "b", "c"};
    table.species_names = {"s1", "s2", "s3", "s4"};
    table.counts = {3, 0, 0, 0,  //
                    0, 2, 1, 0,  //
                    0, 0, 1, 1};
    const JointLaw law = enumerate_placements({3, 2, 2, 1}, {3, 3, 2});
    double mass = 0;
    for (double p : law.probability) mass += p;
    ASSERT_NEAR(mass, 1, 1e-12);
    const std::array<int32_t, 3> observed{1, 2, 2};
    const int64_t passes = 40000;
    for (Alternative alternative : {Alternative::less, Alternative::greater, Alternative::two_sided}) {
        SCOPED_TRACE(alternative_name(alternative));
        Analysis analysis(community_from_counts(table));
        analysis.set_alternative(alternative);
        analysis.compute_exact(1, nullptr);
        analysis.start_passes(NullMethod::shuffle, 29, 2);
        ASSERT_TRUE(analysis.draw_passes(passes, nullptr, nullptr));
        const std::vector<ReportRow> report = analysis.report();
        std::vector<double> raw(3), exact_fwer(3), floored(3);
        for (size_t j = 0; j < 3; ++j) {
            raw[j] = enumerated_p(law, j, observed[j], alternative);
            EXPECT_NEAR(report[j].exact.p_lower, enumerated_p(law, j, observed[j], Alternative::less), 1e-12);
            EXPECT_NEAR(report[j].exact.p_upper, enumerated_p(law, j, observed[j], Alternative::greater), 1e-12);
        }
        const std::vector<double> holm = p_adjust_holm(raw), bh = p_adjust_bh(raw);
        // minP: the chance that a site no more extreme than j (raw p at least
        // raw_j) reaches raw_j, floored at raw_j; then the step-down maximum.
        for (size_t j = 0; j < 3; ++j) {
            double reached = 0;
            for (size_t i = 0; i < law.richness.size(); ++i) {
                double smallest = INFINITY;
                for (size_t other = 0; other < 3; ++other)
                    if (raw[other] >= raw[j])
                        smallest = std::min(smallest, enumerated_p(law, other, law.richness[i][other], alternative));
                if (smallest <= raw[j] * (1 + 1e-12)) reached += law.probability[i];
            }
            exact_fwer[j] = reached;
            floored[j] = std::max(reached, raw[j]);
        }
        for (size_t j = 0; j < 3; ++j) {
            double stepped = 0;
            for (size_t other = 0; other < 3; ++other)
                if (raw[other] <= raw[j]) stepped = std::max(stepped, floored[other]);
            const ReportRow& row = report[j];
            EXPECT_NEAR(row.p_holm, holm[j], 1e-12) << row.column;
            EXPECT_NEAR(row.p_bh, bh[j], 1e-12) << row.column;
            // Binomial error of the passes' estimate: 5 SD, and the +1 of (k + 1) / (passes + 1).
            const double tolerance =
                5 * std::sqrt(exact_fwer[j] * (1 - exact_fwer[j]) / static_cast<double>(passes)) + 2.0 / passes;
            EXPECT_NEAR(row.p_fwer, stepped, tolerance) << row.column;
            EXPECT_GE(row.p_fwer, raw[j] - 1e-12) << row.column;
        }
    }
    // Site a, with one species in three individuals, is low: one-sided less
    // is the smaller p, and half the two-sided one where that is below 1.
    Analysis less(community_from_counts(table));
    less.set_alternative(Alternative::less);
    less.compute_exact(1, nullptr);
    EXPECT_NEAR(less.report()[0].p_holm, std::min(1.0, 3 * enumerated_p(law, 0, 1, Alternative::less)), 1e-12);
}

// The alternative goes with the joint tests' statistics: once the passes
// are counted, another one is refused.
TEST(WestfallYoung, AlternativeIsSetBeforeThePasses) {
    Analysis analysis(community_from_counts({{"a", "b"}, {"x", "y"}, {1, 2, 3, 0}, {}}));
    analysis.set_alternative(Alternative::greater);
    analysis.start_passes(NullMethod::shuffle, 1, 1);
    analysis.set_alternative(Alternative::greater);
    EXPECT_EQ(analysis.alternative(), Alternative::greater);
    try {
        analysis.set_alternative(Alternative::less);
        ADD_FAILURE() << "no refusal";
    } catch (const Error& error) {
        EXPECT_EQ(error.code(), ErrorCode::wrong_order);
        EXPECT_STREQ(error.what(), "the alternative must be set before the passes are started");
    }
    struct Name {
        const char* text;
        Alternative alternative;
    };
    for (const Name& name : {Name{"two.sided", Alternative::two_sided}, Name{"two-sided", Alternative::two_sided},
                             Name{"less", Alternative::less}, Name{"greater", Alternative::greater}})
        EXPECT_EQ(alternative_named(name.text), name.alternative) << name.text;
    EXPECT_STREQ(alternative_name(Alternative::two_sided), "two.sided");
    EXPECT_THROW(alternative_named("lower"), Error);
}

TEST(WestfallYoung, EmptyWithoutPassesAndStatisticsOfTheNull) {
    const CommunityData data = fixture();
    const FwerAccumulator accumulator = start_fwer_for_columns(data, {});
    for (double p : fwer_adjusted(accumulator, {})) EXPECT_TRUE(std::isnan(p));
    // minP: the exact two-sided p-value, negated so that larger is more extreme.
    const std::vector<double> minp = exact_statistic({0.25, 0.5, 0.25}, 3);
    EXPECT_EQ(minp, (std::vector<double>{-0.5, -1, -0.5, -0.0}));
    const std::vector<double> maxt = closed_form_statistic(1.5, 0.5, 2);
    EXPECT_EQ(maxt, (std::vector<double>{3, 1, 1}));
    EXPECT_EQ(closed_form_statistic(2, 0, 1), (std::vector<double>{0, 0}));
    // One-sided: minus the exact tail of the alternative's side; the signed z.
    EXPECT_EQ(exact_statistic({0.25, 0.5, 0.25}, 3, Alternative::less), (std::vector<double>{-0.25, -0.75, -1, -1}));
    EXPECT_EQ(exact_statistic({0.25, 0.5, 0.25}, 3, Alternative::greater),
              (std::vector<double>{-1, -0.75, -0.25, -0.0}));
    EXPECT_EQ(closed_form_statistic(1.5, 0.5, 2, Alternative::less), (std::vector<double>{3, 1, -1}));
    EXPECT_EQ(closed_form_statistic(1.5, 0.5, 2, Alternative::greater), (std::vector<double>{-3, -1, 1}));
}

// What the accumulator holds reads as the full tables would: the closed form
// computed as needed, and the exact table cut one past its support.
TEST(WestfallYoung, CompactStatisticsReadAsTheFullTables) {
    const std::vector<double> closed = closed_form_statistic(1.5, 0.5, 40);
    const std::vector<double> minp = exact_statistic({0, 0.25, 0.5, 0.25}, 40);
    const std::vector<double> full_minp = {-0.0, -0.5, -1, -0.5};
    EXPECT_EQ(minp.size(), 5u);
    for (int32_t r = 0; r <= 40; ++r) {
        EXPECT_EQ(fwer_statistic({{}, 1.5, 0.5}, r), closed[static_cast<size_t>(r)]) << r;
        EXPECT_EQ(fwer_statistic({{}, 1.5, 0.0}, r), 0.0) << r;
        const double full = r < 4 ? full_minp[static_cast<size_t>(r)] : -0.0;
        EXPECT_EQ(fwer_statistic({minp, 0, 0}, r), full) << r;
    }
    // A table of many species and few columns keeps no table per column.
    const CommunityData data = fixture();
    const FwerAccumulator accumulator = start_fwer_for_columns(data, {});
    for (const FwerStatistic& statistic : accumulator.statistic_of_richness) EXPECT_TRUE(statistic.table.empty());
}

}  // namespace
