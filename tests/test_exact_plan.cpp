#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <numeric>
#include <string>
#include <vector>

#include "community_fixtures.h"
#include "exact_distribution.h"
#include "exact_missing.h"
#include "exact_plan.h"
#include "exact_stages.h"

using namespace nullrich;
using namespace nullrich::exact_detail;

namespace {

// ---- Reference: the plan as it is defined, every species listed and sorted
// for every column, each cost summed over every step, every sum in full.

constexpr double SIGMAS = 38.5;  // the rows and bands reach this many SDs, as in the planner

double sd_of_draws(double draws, double inside, double total) {
    if (total <= 1) return 0;
    const double f = inside / total;
    return std::sqrt(std::max(0.0, draws * f * (1 - f) * (total - draws) / (total - 1)));
}

StageCost reference_stages_cost(const std::vector<int64_t>& abundances, const std::vector<Interval>& size_ranges,
                                int32_t threads) {
    const std::vector<Step> steps = steps_of(abundances);
    int64_t total_individuals = 0;
    for (const Step& step : steps) total_individuals += step.abundance;
    const auto total = static_cast<double>(total_individuals);
    std::vector<double> richness_variance(size_ranges.size(), 0.0);
    StageCost cost;
    double previous_bytes = 0, species = 0;
    for (const Step& step : steps) {
        const auto inside = static_cast<double>(step.before + step.abundance);
        const auto a = static_cast<double>(step.abundance);
        std::vector<Interval> rows;
        double band = 1, counts = 1;
        species += step.singletons ? a : 1;
        for (size_t c = 0; c < size_ranges.size(); ++c) {
            const auto low = static_cast<double>(size_ranges[c].first), high = static_cast<double>(size_ranges[c].last);
            const double first = std::max(0.0, low * inside / total - SIGMAS * sd_of_draws(low, inside, total));
            const double last =
                std::min(std::min(high, inside), high * inside / total + SIGMAS * sd_of_draws(high, inside, total));
            rows.push_back({static_cast<int64_t>(first), static_cast<int64_t>(last)});
            const double middle = 0.5 * (low + high), p = total > 0 ? middle / total : 0;
            const double q = std::pow(1 - p, step.singletons ? 1.0 : a), number = step.singletons ? a : 1.0;
            richness_variance[c] += number * q * (1 - q);
            band = std::max(band, std::min({species + 1, last + 1, 2 * SIGMAS * std::sqrt(richness_variance[c]) + 3}));
            const double drawn = middle * inside / total;
            counts = std::max(counts, std::min(std::min(a, drawn) + 1, 2 * SIGMAS * sd_of_draws(drawn, a, inside) + 2));
        }
        std::sort(rows.begin(), rows.end(), [](Interval x, Interval y) { return x.first < y.first; });
        double row_count = 0;
        int64_t reached = -1;
        for (const Interval& interval : rows) {
            const int64_t from = std::max(interval.first, reached + 1);
            if (interval.last >= from) row_count += static_cast<double>(interval.last - from + 1);
            reached = std::max(reached, interval.last);
        }
        const double padded_band = band + 2 * LANES;
        cost.work += row_count * counts * padded_band;
        const double bytes = row_count * (padded_band * sizeof(double) + sizeof(Row));
        const double scratch = static_cast<double>(threads) * (ROWS_PER_BLOCK + counts) * (padded_band + counts) *
                               static_cast<double>(sizeof(double) + sizeof(double*));
        cost.bytes = std::max(cost.bytes, previous_bytes + bytes + scratch);
        previous_bytes = bytes;
    }
    return cost;
}

bool fits(const StageCost& cost) {
    return cost.work <= STAGE_WORK_BUDGET && cost.bytes <= STAGE_MEMORY_BUDGET;
}

// The species left once the `certain` most abundant are set aside.
std::vector<int64_t> rest_after(std::vector<int64_t> abundances, int64_t certain) {
    std::sort(abundances.begin(), abundances.end(), std::greater<>());
    while (!abundances.empty() && abundances.back() == 0) abundances.pop_back();
    abundances.erase(abundances.begin(), abundances.begin() + certain);
    return abundances;
}

Interval reference_range(const Population& population, const std::vector<int64_t>& rest, int64_t n, int64_t certain) {
    if (certain == 0) return {n, n};
    return useful_draws(population, individuals_in(rest), n);
}

struct ReferencePlan {
    std::vector<StageCost> alone;
    std::vector<bool> by_stages, saturated;
    StageCost stages;
};

// Joint costs by number of species set aside, for the columns marked.
StageCost reference_joint(const std::vector<int64_t>& abundances, const Population& population, const Plan& plan,
                          const std::vector<bool>& chosen, int32_t threads) {
    std::vector<int64_t> groups;
    for (size_t c = 0; c < chosen.size(); ++c)
        if (chosen[c]) groups.push_back(plan.columns[c].certain);
    std::sort(groups.begin(), groups.end());
    groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
    StageCost cost;
    for (int64_t certain : groups) {
        const std::vector<int64_t> rest = rest_after(abundances, certain);
        std::vector<Interval> ranges;
        for (size_t c = 0; c < chosen.size(); ++c)
            if (chosen[c] && plan.columns[c].certain == certain)
                ranges.push_back(reference_range(population, rest, plan.columns[c].size, certain));
        const StageCost group = reference_stages_cost(rest, ranges, threads);
        cost.work += group.work;
        cost.bytes = std::max(cost.bytes, group.bytes);
    }
    return cost;
}

// The species set aside per column are the planner's (that part is not
// what is checked here): all together when they fit, else the cheapest
// first while the sum of their costs fits; the missing side where at most
// MISSING_SIDE_MEAN_LIMIT species are expected missing.
ReferencePlan reference_plan(const std::vector<int64_t>& abundances, const Population& population, const Plan& plan,
                             int32_t threads) {
    const size_t columns = plan.columns.size();
    ReferencePlan reference;
    for (const ColumnPlan& column : plan.columns) {
        const std::vector<int64_t> rest = rest_after(abundances, column.certain);
        reference.alone.push_back(
            reference_stages_cost(rest, {reference_range(population, rest, column.size, column.certain)}, threads));
    }
    reference.by_stages.assign(columns, true);
    if (!fits(reference_joint(abundances, population, plan, reference.by_stages, threads))) {
        std::vector<size_t> order(columns);
        std::iota(order.begin(), order.end(), size_t{0});
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t x, size_t y) { return reference.alone[x].work < reference.alone[y].work; });
        StageCost sum;
        for (size_t c : order) {
            const bool trivial = plan.columns[c].size == 0 || plan.columns[c].size == population.total;
            const StageCost with{sum.work + reference.alone[c].work, sum.bytes + reference.alone[c].bytes};
            if (trivial || fits(with))
                sum = with;
            else
                reference.by_stages[c] = false;
        }
    }
    reference.stages = reference_joint(abundances, population, plan, reference.by_stages, threads);
    const std::vector<AbundanceClass> classes = abundance_classes(abundances);
    for (const ColumnPlan& column : plan.columns) {
        const int64_t n = column.size;
        double missing = 0;
        for (const AbundanceClass& c : classes)
            missing += static_cast<double>(c.count) * std::exp(log_absent(population, c.abundance, n));
        reference.saturated.push_back(n > 0 && n < population.total && missing <= MISSING_SIDE_MEAN_LIMIT);
    }
    return reference;
}

// ---- Tables.

// Sizes from a few individuals to all of them, spread evenly in log.
std::vector<int64_t> spread_sizes(int64_t total, int32_t count) {
    std::vector<int64_t> sizes{0, 1, total - 1, total};
    for (int32_t i = 0; i < count; ++i)
        sizes.push_back(std::llround(std::pow(static_cast<double>(total), (i + 0.5) / count)));
    for (int32_t i = 1; i <= 4; ++i) sizes.push_back(total - total / (10 * i));  // near saturation
    return distinct_valid_sizes(sizes, total);
}

struct PlanCase {
    std::string name;
    std::vector<int64_t> abundances;
    int32_t column_count;
};

std::vector<PlanCase> plan_cases() {
    std::vector<int64_t> singletons = lognormal_abundances(300, 4, 1.5, 7);
    singletons.insert(singletons.end(), 2000, 1);
    std::vector<int64_t> with_absent = lognormal_abundances(200, 3, 1, 8);
    with_absent.insert(with_absent.end(), 50, 0);
    return {
        {"200 species around e^3: every column by the stages", lognormal_abundances(200, 3, 1, 1), 40},
        {"2,000 species around e^5: the budget is passed", lognormal_abundances(2000, 5, 1.5, 2), 60},
        {"20 species around e^10: few species, deep", lognormal_abundances(20, 10, 1, 3), 30},
        {"300 species and 2,000 singletons", singletons, 50},
        {"absent species among 200", with_absent, 30},
        {"5,000 species around e^2", lognormal_abundances(5000, 2, 1, 4), 50},
    };
}

// The planner finds each column's cost from the classes and stops past the
// budget, and sizes the columns on several threads; what it chooses must be
// what the definition chooses, on every kind of table, on any threads.
TEST(ExactPlan, ChoosesWhatTheFullSumsChoose) {
    int64_t by_stages = 0, beyond = 0, missing_sides = 0;  // over the cases, so that each choice is met
    for (const PlanCase& c : plan_cases()) {
        const std::vector<AbundanceClass> classes = abundance_classes(c.abundances);
        const Population population = population_of(individuals_in(c.abundances));
        const std::vector<int64_t> sizes = spread_sizes(population.total, c.column_count);
        for (int32_t threads : {1, 3}) {
            const Plan plan = plan_columns(classes, population, sizes, threads);
            ASSERT_EQ(plan.columns.size(), sizes.size()) << c.name;
            const ReferencePlan reference = reference_plan(c.abundances, population, plan, threads);
            for (size_t k = 0; k < sizes.size(); ++k) {
                const ColumnPlan& column = plan.columns[k];
                const std::string where =
                    c.name + ", n = " + std::to_string(sizes[k]) + ", threads " + std::to_string(threads);
                EXPECT_EQ(column.size, sizes[k]) << where;
                // A cost within the budget is the full one; one past it only
                // needs to be known to be past it.
                if (fits(reference.alone[k])) {
                    EXPECT_EQ(column.cost.work, reference.alone[k].work) << where;
                    EXPECT_EQ(column.cost.bytes, reference.alone[k].bytes) << where;
                } else {
                    EXPECT_FALSE(fits(column.cost)) << where;
                }
                const ExactMethod chosen = reference.by_stages[k] ? ExactMethod::exact : ExactMethod::saddlepoint;
                EXPECT_EQ(column.missing_side, reference.saturated[k]) << where;
                EXPECT_EQ(column.missing_side ? column.fallback : column.method, chosen) << where;
                beyond += chosen == ExactMethod::saddlepoint ? 1 : 0;
                by_stages += chosen == ExactMethod::exact && !column.missing_side ? 1 : 0;
                missing_sides += column.missing_side ? 1 : 0;
            }
            EXPECT_EQ(plan.stages.work, reference.stages.work) << c.name;
            EXPECT_EQ(plan.stages.bytes, reference.stages.bytes) << c.name;
        }
    }
    EXPECT_GT(by_stages, 0);
    EXPECT_GT(beyond, 0);
    EXPECT_GT(missing_sides, 0);
}

// The estimate counts the missing sides' time: never less than the longest
// one, which runs on a thread of its own, and never more than their budget
// allows; a table without them gets none.
TEST(ExactPlan, EstimateCountsTheMissingSides) {
    const std::vector<int64_t> abundances = lognormal_abundances(2000, 6, 1.5, 5);
    const std::vector<AbundanceClass> classes = abundance_classes(abundances);
    const Population population = population_of(individuals_in(abundances));
    const int64_t total = population.total;
    const std::vector<int64_t> saturated = {total / 2, total - total / 10};
    const Plan plan = plan_columns(classes, population, saturated, 2);
    ASSERT_TRUE(plan.columns[0].missing_side && plan.columns[1].missing_side);
    double longest = 0, sum = 0;
    for (int64_t n : saturated) {
        const double seconds = missing_side_seconds(classes, total, n);
        EXPECT_GT(seconds, 0) << n;
        EXPECT_LE(seconds, missing_side_seconds_at_most()) << n;
        longest = std::max(longest, seconds);
        sum += seconds;
    }
    EXPECT_EQ(plan.missing_side_seconds, sum);
    EXPECT_EQ(plan.longest_missing_side, longest);
    // Fewer individuals drawn leave more species that can be missed, and
    // more sets of them: the knapsack only grows.
    EXPECT_GT(missing_side_seconds(classes, total, total / 2),
              missing_side_seconds(classes, total, total - total / 10));
    for (int32_t threads : {1, 2, 8}) {
        const ExactEstimate estimate = estimate_exact(abundances, saturated, threads);
        EXPECT_EQ(estimate.missing_sides, 2);
        EXPECT_GE(estimate.seconds, longest) << threads;
    }
    const Plan unsaturated = plan_columns(classes, population, {total / 1000}, 2);
    EXPECT_FALSE(unsaturated.columns[0].missing_side);
    EXPECT_EQ(unsaturated.missing_side_seconds, 0);
}

}  // namespace
