// The contour integral on large columns, where no rational arithmetic
// reaches, against the stages: a different algorithm (species added one at
// a time, every term a probability), forced on the columns the plan gives
// the contour integral because their stages pass its budget. Each method
// carries a bound computed as it runs, so the two must agree within the sum
// of their bounds, value by value and tail by tail, and the mass the contour
// integral leaves beyond the values it keeps must lie within its own bound
// on it. `make test` checks the cheapest such column of each shape;
// NULLRICH_CONTOUR_CHECK_COLUMNS (make differential-search) checks more.
// The same for the missing side, on large columns near saturation, where
// both its bound and the stages' are near 1e-12: each holds the other to
// its bound far more tightly than any rational check of a large table could.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "../bench/sequencing_shape.h"
#include "exact_contour.h"
#include "exact_distribution.h"
#include "exact_missing.h"
#include "exact_plan.h"
#include "exact_stages.h"
#include "nullrich/methods.h"

using namespace nullrich;
namespace detail = nullrich::exact_detail;

namespace {

struct Shape {
    std::string regime;
    std::vector<int64_t> abundances;
    std::vector<int64_t> sizes;
};

Shape census(int64_t reads) {
    const SequencingColumns columns = sequencing_columns(thinned(make_sequencing_table(20240601), reads, 7));
    return {"16S census thinned to " + std::to_string(reads) + " reads", columns.abundances, columns.sizes};
}

// Most species met once or twice, a few dozen times at most.
Shape very_sparse() {
    std::mt19937_64 random(11);
    std::geometric_distribution<int64_t> extra(0.6);
    Shape shape{"very sparse", {}, {}};
    for (int s = 0; s < 8000; ++s) shape.abundances.push_back(1 + extra(random));
    const int64_t total = std::accumulate(shape.abundances.begin(), shape.abundances.end(), int64_t{0});
    for (int k = 2; k <= 40; k += 2) shape.sizes.push_back(total / k);
    return shape;
}

// One species holds most individuals; thousands of rare ones beside it.
Shape one_dominant() {
    std::mt19937_64 random(12);
    std::geometric_distribution<int64_t> extra(0.3);
    Shape shape{"one dominant species", {600000}, {}};
    for (int s = 0; s < 3000; ++s) shape.abundances.push_back(1 + extra(random));
    const int64_t total = std::accumulate(shape.abundances.begin(), shape.abundances.end(), int64_t{0});
    for (int k = 2; k <= 60; k += 3) shape.sizes.push_back(total / k);
    return shape;
}

// Large columns that miss a few dozen species: too many for the missing
// side, too large for the stages' budget.
Shape near_saturation() {
    std::mt19937_64 random(13);
    std::uniform_int_distribution<int64_t> abundance(1, 60);
    Shape shape{"near saturation", {}, {}};
    for (int s = 0; s < 4000; ++s) shape.abundances.push_back(abundance(random));
    const int64_t total = std::accumulate(shape.abundances.begin(), shape.abundances.end(), int64_t{0});
    shape.sizes = {total * 8 / 10, total * 7 / 10, total * 6 / 10};
    return shape;
}

int64_t columns_asked() {
    const char* text = std::getenv("NULLRICH_CONTOUR_CHECK_COLUMNS");
    return text != nullptr ? std::max<int64_t>(1, std::atoll(text)) : 1;
}

// The largest disagreement seen, over the sum of the two bounds.
struct Measured {
    int64_t columns = 0, values = 0, tails = 0;
    double value_ratio = 0, tail_ratio = 0, largest_difference = 0, largest_contour_bound = 0;
};

// |x - y| within the sum of the two relative bounds, of the larger.
double disagreement(double x, double y, double bound_x, double bound_y) {
    const double allowed = (bound_x + bound_y) * std::max(x, y) * (1 + 1e-9);
    return std::abs(x - y) / allowed;
}

// The column of `planned` by the stages, whatever their cost.
void forced_stages(const std::vector<detail::AbundanceClass>& classes, const detail::Population& population,
                   const detail::ColumnPlan& planned, size_t species, std::vector<double>& probability,
                   ExactBound& bound) {
    detail::Plan forced;
    forced.columns = {planned};
    detail::ColumnPlan& column = forced.columns.front();
    column.method = ExactMethod::exact;
    column.missing_side = false;
    column.contour = false;
    std::vector<std::vector<double>> by_size(1);
    std::vector<ExactBound> bounds(1);
    ASSERT_TRUE(
        detail::run_exact_group(classes, population, forced, column.certain, species, 2, nullptr, by_size, bounds));
    probability = by_size.front();
    bound = bounds.front();
}

void compare_column(const std::vector<detail::AbundanceClass>& classes, const detail::Population& population,
                    const detail::ColumnPlan& planned, size_t species, Measured& measured) {
    const int64_t n = planned.size;
    SCOPED_TRACE("column of " + std::to_string(n));
    std::vector<double> by_contour;
    ExactBound contour;
    ASSERT_TRUE(detail::contour_column(classes, population.total, n, species, nullptr, by_contour, contour));
    ASSERT_LE(contour.body, EXACT_ERROR_LIMIT);
    std::vector<double> by_stages;
    ExactBound stages;
    forced_stages(classes, population, planned, species, by_stages, stages);
    if (::testing::Test::HasFatalFailure()) return;
    ASSERT_EQ(by_stages.size(), by_contour.size());
    ASSERT_LE(stages.body, EXACT_ERROR_LIMIT);

    // Every value both keep; the mass beyond the contour's values, side by side.
    const auto mode = static_cast<size_t>(std::max_element(by_stages.begin(), by_stages.end()) - by_stages.begin());
    double beyond[2] = {0, 0};
    for (size_t r = 0; r < by_stages.size(); ++r) {
        if (by_contour[r] > 0) {
            ASSERT_GT(by_stages[r], 0) << "r = " << r;
            if (by_stages[r] < TRUSTED_PROBABILITY) continue;
            const double ratio = disagreement(by_contour[r], by_stages[r], contour.body, stages.body);
            EXPECT_LE(ratio, 1) << "r = " << r << ": " << by_contour[r] << " against " << by_stages[r];
            measured.value_ratio = std::max(measured.value_ratio, ratio);
            measured.largest_difference =
                std::max(measured.largest_difference, std::abs(by_contour[r] / by_stages[r] - 1));
            ++measured.values;
        } else {
            beyond[r < mode ? 0 : 1] += by_stages[r];
        }
    }
    for (const auto& [mass, log_bound] :
         {std::pair{beyond[0], contour.log_beyond_lower}, std::pair{beyond[1], contour.log_beyond_upper}})
        EXPECT_LE(mass, std::exp(log_bound) * (1 + stages.body) + stages.dropped) << "mass beyond the values kept";

    // Both tails at every richness the contour keeps, as a report sums them.
    for (size_t r = 0; r < by_contour.size(); ++r) {
        if (!(by_contour[r] > 0)) continue;
        const auto observed = static_cast<int32_t>(r);
        const ExactSummary a = summarize_exact(by_contour, observed, {}, contour);
        const ExactSummary b = summarize_exact(by_stages, observed, {}, stages);
        for (const auto& [x, y] : {std::pair{a.p_lower, b.p_lower}, std::pair{a.p_upper, b.p_upper}}) {
            if (y < TRUSTED_PROBABILITY) continue;
            const double ratio = disagreement(x, y, a.error_bound, b.error_bound);
            EXPECT_LE(ratio, 1) << "tails at r = " << r << ": " << x << " against " << y;
            measured.tail_ratio = std::max(measured.tail_ratio, ratio);
            ++measured.tails;
        }
    }
    measured.largest_contour_bound = std::max(measured.largest_contour_bound, contour.body);
    ++measured.columns;
}

}  // namespace

TEST(ContourAgainstStages, LargeColumnsAgreeWithinTheirBounds) {
    const int64_t wanted = columns_asked();
    std::vector<Shape> shapes = {census(30000), very_sparse(), one_dominant(), near_saturation()};
    if (wanted > 1) shapes.push_back(census(100000));  // about 30 s a column
#ifdef NULLRICH_SANITIZE
    // The sanitizers check the arithmetic, which one shape exercises; each
    // shape takes them some 15 s.
    shapes.resize(1);
#endif
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.regime);
        const std::vector<detail::AbundanceClass> classes = detail::abundance_classes(shape.abundances);
        const detail::Population population = detail::population_of(detail::individuals_in(shape.abundances));
        const std::vector<int64_t> sizes = detail::distinct_valid_sizes(shape.sizes, population.total);
        const detail::Plan plan = detail::plan_columns(classes, population, sizes, 2);
        // The columns the contour integral gets, the cheapest stages first.
        std::vector<detail::ColumnPlan> contoured;
        for (const detail::ColumnPlan& column : plan.columns)
            if (column.method == ExactMethod::saddlepoint && !column.missing_side) contoured.push_back(column);
        std::sort(contoured.begin(), contoured.end(),
                  [](const detail::ColumnPlan& x, const detail::ColumnPlan& y) { return x.cost.work < y.cost.work; });
        std::printf("%s: %zu of %zu columns by the contour integral\n", shape.regime.c_str(), contoured.size(),
                    plan.columns.size());
        ASSERT_FALSE(contoured.empty()) << "the plan gives no column the contour integral here any more";
        Measured measured;
        for (size_t i = 0; i < contoured.size() && static_cast<int64_t>(i) < wanted; ++i) {
            compare_column(classes, population, contoured[i], shape.abundances.size(), measured);
            if (::testing::Test::HasFatalFailure()) return;
        }
        std::printf(
            "  %lld columns, %lld values and %lld tails: largest relative difference %.3g; every value within %.3g and "
            "every tail within %.3g of the two bounds' sum (the contour's largest bound %.3g)\n",
            static_cast<long long>(measured.columns), static_cast<long long>(measured.values),
            static_cast<long long>(measured.tails), measured.largest_difference, measured.value_ratio,
            measured.tail_ratio, measured.largest_contour_bound);
    }
}

namespace {

// Near saturation: `copies` species of every abundance from 1 to `top`, and
// one abundant species; the columns hold most of every species.
Shape saturated(int64_t top, int64_t copies, int64_t abundant) {
    Shape shape{"near saturation, abundances 1 to " + std::to_string(top), {abundant}, {}};
    for (int64_t a = 1; a <= top; ++a)
        for (int64_t i = 0; i < copies; ++i) shape.abundances.push_back(a);
    const int64_t total = std::accumulate(shape.abundances.begin(), shape.abundances.end(), int64_t{0});
    for (int64_t percent : {99, 97, 90, 80}) shape.sizes.push_back(total * percent / 100);
    return shape;
}

}  // namespace

TEST(MissingSideAgainstStages, SaturatedColumnsAgreeWithinTheirBounds) {
    std::vector<Shape> shapes = {saturated(12, 300, 20000), saturated(60, 40, 500000)};
    // Two sites of 2 million individuals, 3,601 species: about 30 s.
    if (columns_asked() > 1) shapes.push_back(saturated(450, 8, 2000000 - 8 * 450 * 451 / 2));
#ifdef NULLRICH_SANITIZE
    shapes.resize(1);  // as above
#endif
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.regime);
        const std::vector<detail::AbundanceClass> classes = detail::abundance_classes(shape.abundances);
        const detail::Population population = detail::population_of(detail::individuals_in(shape.abundances));
        const detail::Plan plan = detail::plan_columns(classes, population, shape.sizes, 2);
        Measured measured;
        double largest_missing = 0, largest_stages = 0;
        for (const detail::ColumnPlan& column : plan.columns) {
            if (!column.missing_side) continue;
            SCOPED_TRACE("column of " + std::to_string(column.size));
            MissingSide missing;
            ASSERT_TRUE(missing_side_distribution(shape.abundances, column.size, EXACT_ERROR_LIMIT, nullptr, missing));
            std::vector<double> by_stages;
            ExactBound stages;
            forced_stages(classes, population, column, shape.abundances.size(), by_stages, stages);
            if (::testing::Test::HasFatalFailure()) return;
            ASSERT_EQ(by_stages.size(), missing.probability.size());
            const ExactBound missing_bound = uniform_bound(missing.relative_error);
            for (size_t r = 0; r < by_stages.size(); ++r) {
                if (by_stages[r] < TRUSTED_PROBABILITY || missing.probability[r] < TRUSTED_PROBABILITY) continue;
                const double ratio =
                    disagreement(missing.probability[r], by_stages[r], missing.relative_error, stages.body);
                EXPECT_LE(ratio, 1) << "r = " << r << ": " << missing.probability[r] << " against " << by_stages[r];
                measured.value_ratio = std::max(measured.value_ratio, ratio);
                measured.largest_difference =
                    std::max(measured.largest_difference, std::abs(missing.probability[r] / by_stages[r] - 1));
                ++measured.values;
                const auto observed = static_cast<int32_t>(r);
                const ExactSummary a = summarize_exact(missing.probability, observed, {}, missing_bound);
                const ExactSummary b = summarize_exact(by_stages, observed, {}, stages);
                for (const auto& [x, y] : {std::pair{a.p_lower, b.p_lower}, std::pair{a.p_upper, b.p_upper}}) {
                    if (y < TRUSTED_PROBABILITY) continue;
                    const double tail_ratio = disagreement(x, y, a.error_bound, b.error_bound);
                    EXPECT_LE(tail_ratio, 1) << "tails at r = " << r << ": " << x << " against " << y;
                    measured.tail_ratio = std::max(measured.tail_ratio, tail_ratio);
                    ++measured.tails;
                }
            }
            largest_missing = std::max(largest_missing, missing.relative_error);
            largest_stages = std::max(largest_stages, stages.body);
            ++measured.columns;
        }
        ASSERT_GT(measured.columns, 0) << "no column of this shape is counted from the missing side any more";
        std::printf(
            "%s: %lld columns from the missing side, %lld values and %lld tails: largest relative difference "
            "%.3g; every value within %.3g and every tail within %.3g of the two bounds' sum (the largest bounds "
            "%.3g from the missing side, %.3g by the stages)\n",
            shape.regime.c_str(), static_cast<long long>(measured.columns), static_cast<long long>(measured.values),
            static_cast<long long>(measured.tails), measured.largest_difference, measured.value_ratio,
            measured.tail_ratio, largest_missing, largest_stages);
    }
}
