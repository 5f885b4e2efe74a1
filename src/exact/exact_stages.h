// The stages of the exact method: species added one at a time, over every
// draw size at once (see exact_stages.cpp), and what the other parts of the
// method share with them: the population and its log factorials, and the
// species grouped by abundance.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

namespace nullrich::exact_detail {

constexpr double LOG_NEGLIGIBLE = -737.0;  // e^-737 = 1.0e-320
constexpr double VALUE_SCALE = 0x1p512;
constexpr double LOG_VALUE_SCALE = 512 * std::numbers::ln2;
constexpr double WEIGHT_PEAK = 0x1p128;  // the largest weight u(k), and where walks for k start
constexpr double LOG_WEIGHT_PEAK = 128 * std::numbers::ln2;
constexpr double SOURCE_PEAK = 0x1p64;  // the largest factor v(j) of a source row
constexpr int64_t ROWS_PER_BLOCK = 32;
// Multiply-adds between two looks at the cancel flag: well under a millisecond.
constexpr int64_t SLICE_WORK = 1 << 20;
// Lanes of the tile that the kernels fill at once; the tile width is padded
// to a multiple of 2 LANES.
constexpr int64_t LANES = 8;

// All the individuals, with log n! at hand: row bounds need thousands of
// these per species. A table up to LOG_FACTORIAL_TABLE entries, lgamma beyond.
struct Population {
    int64_t total = 0;
    std::vector<double> log_factorial;
};

constexpr int64_t LOG_FACTORIAL_TABLE = int64_t{1} << 22;

// An inclusive range of drawn counts m.
struct Interval {
    int64_t first, last;
};

// f(m, r) for r in [lo, hi], stored times VALUE_SCALE; values[r - lo].
struct Row {
    int32_t lo = 0, hi = -1;
    const double* values = nullptr;
    double scale = 1;  // values[r - lo] * scale is f(m, r) * VALUE_SCALE
};

// All rows after some species: rows[m - first_m]. The values of each block
// of rows live in their own vector, so that threads fill blocks independently.
struct Stage {
    int64_t first_m = 0;
    std::vector<Row> rows;
    std::vector<std::vector<double>> block_values;
};

// What is added to the individuals drawn from so far (`before` of them):
// one species of `abundance` individuals, or all the singletons at once, in
// which case every individual drawn from them is one more species present.
struct Step {
    int64_t abundance, before;
    bool singletons;
};

// Absence sums, and the choice of method, look only at the distinct
// abundances with their counts.
struct AbundanceClass {
    int64_t abundance;
    int64_t count;
};

bool cancelled(const std::atomic<bool>* cancel);

Population population_of(int64_t total);

double log_choose(const Population& population, int64_t n, int64_t k);

double log_factorial(const Population& population, int64_t n);

// log P(M = m) where M is the number of the n drawn that come from `inside`
// of all the individuals.
double log_hypergeometric(const Population& population, int64_t inside, int64_t n, int64_t m);

// The m for which P(M = m) is not negligible, M as above. The pmf is
// unimodal, so each end is found by bisection on its side of the mode.
Interval useful_draws(const Population& population, int64_t inside, int64_t n);

const Row* find_row(const Stage& stage, int64_t m);

// How much richness grows when k individuals of the step are drawn.
int64_t richness_gain(const Step& step, int64_t k);

// Species from the most to the least abundant, the singletons in one step.
std::vector<Step> steps_of(const std::vector<int64_t>& abundances);

std::vector<int64_t> distinct_valid_sizes(const std::vector<int64_t>& sizes, int64_t total);

// What stands between the stages' values and the exact ones, counted as they
// run. Every value is formed from positive numbers by + and x and division
// by positive numbers only, so each computed value is the exact one times
// (1 + theta) with |theta| <= gamma(roundings) (gamma(m) = m u / (1 - m u),
// u = 2^-53; `roundings` is the longest chain of roundings into any value),
// less what was dropped: `dropped` terms, each of which moves any result, and
// any sum of results, by less than NEGLIGIBLE.
struct StageRounding {
    double roundings = 0;
    double dropped = 0;
};

// gamma(m): the classical bound on m roundings of positive terms.
double rounding_gamma(double roundings);

// The stages for the species of `abundances` and the draw sizes `sizes`
// (distinct, ascending); `last` then holds f(m, r) for every size m, and
// `rounding` (when given) their error as above.
bool run_stages(const std::vector<int64_t>& abundances, const std::vector<int64_t>& sizes, int32_t threads,
                const std::atomic<bool>* cancel, Stage& last, Stage& spare, StageRounding* rounding = nullptr);

// Positive abundances, most abundant first.
std::vector<AbundanceClass> abundance_classes(const std::vector<int64_t>& abundances);

// log q for x individuals, one column of n.
double log_absent(const Population& population, int64_t x, int64_t n);

double log_add(double x, double y);

int64_t individuals_in(const std::vector<int64_t>& abundances);

}  // namespace nullrich::exact_detail
