// The closed-form mean and SD of richness for many column sizes over a data
// set with 10,000 distinct abundances. The pairs of species cost one
// evaluation per distinct pair sum and column size, so the two shapes differ
// in how many distinct sums their abundances make.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "expected_richness.h"

using namespace nullrich;

namespace {

constexpr int32_t DISTINCT_ABUNDANCES = 10'000;
constexpr int32_t COLUMN_SIZES = 200;

// Abundances 1..10,000, one species each (N = 50,005,000): few distinct sums.
std::vector<int64_t> dense_abundances() {
    std::vector<int64_t> abundances;
    for (int32_t a = 1; a <= DISTINCT_ABUNDANCES; ++a) abundances.push_back(a);
    return abundances;
}

// A long-tailed community: every abundance 1..2000, with about 1000/a species
// each, then 8000 abundances spaced geometrically up to a million, one
// species each (N about 1.3e9): the distinct sums fill 2..2e6.
std::vector<int64_t> long_tailed_abundances() {
    std::vector<int64_t> abundances;
    constexpr int32_t DENSE = 2000;
    for (int32_t a = 1; a <= DENSE; ++a) abundances.insert(abundances.end(), std::max(1, 1000 / a), a);
    const int32_t tail = DISTINCT_ABUNDANCES - DENSE;
    const double ratio = std::pow(1e6 / DENSE, 1.0 / tail);
    double value = DENSE;
    int32_t last = DENSE;
    for (int32_t k = 0; k < tail; ++k) {
        value *= ratio;
        last = std::max(last + 1, static_cast<int32_t>(value));
        abundances.push_back(last);
    }
    return abundances;
}

int64_t total_of(const std::vector<int64_t>& abundances) {
    int64_t total = 0;
    for (int64_t a : abundances) total += a;
    return total;
}

// 200 distinct sizes spaced geometrically from 10 to N/2: sample sizes and
// the sizes of large groups.
std::vector<int64_t> column_sizes(int64_t total) {
    std::vector<int64_t> sizes;
    const double ratio = std::pow(static_cast<double>(total / 2) / 10.0, 1.0 / (COLUMN_SIZES - 1));
    double value = 10;
    for (int32_t c = 0; c < COLUMN_SIZES; ++c, value *= ratio) {
        const auto size = static_cast<int64_t>(value);
        sizes.push_back(sizes.empty() ? size : std::max(sizes.back() + 1, size));
    }
    return sizes;
}

void report_shape(benchmark::State& state, const ClosedForm& form) {
    state.counters["distinct_abundances"] = static_cast<double>(form.abundances.size());
    state.counters["distinct_pair_sums"] = static_cast<double>(form.pair_sums.size());
}

void prepare(benchmark::State& state, const std::vector<int64_t>& abundances) {
    for (auto _ : state) benchmark::DoNotOptimize(prepare_closed_form(abundances));
    report_shape(state, prepare_closed_form(abundances));
}

// All 200 column sizes from one prepared form.
void all_columns(benchmark::State& state, const std::vector<int64_t>& abundances) {
    const ClosedForm form = prepare_closed_form(abundances);
    const std::vector<int64_t> sizes = column_sizes(form.total);
    for (auto _ : state)
        for (int64_t n : sizes) benchmark::DoNotOptimize(expected_richness(form, n));
    report_shape(state, form);
    state.counters["per_column"] =
        benchmark::Counter(COLUMN_SIZES, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// What a run pays from the abundances to 200 answers.
void prepare_and_all_columns(benchmark::State& state, const std::vector<int64_t>& abundances) {
    const std::vector<int64_t> sizes = column_sizes(total_of(abundances));
    for (auto _ : state) {
        const ClosedForm form = prepare_closed_form(abundances);
        for (int64_t n : sizes) benchmark::DoNotOptimize(expected_richness(form, n));
    }
}

void BM_ExpectedPrepareDense(benchmark::State& state) {
    prepare(state, dense_abundances());
}
void BM_ExpectedPrepareLongTailed(benchmark::State& state) {
    prepare(state, long_tailed_abundances());
}
void BM_Expected200ColumnsDense(benchmark::State& state) {
    all_columns(state, dense_abundances());
}
void BM_Expected200ColumnsLongTailed(benchmark::State& state) {
    all_columns(state, long_tailed_abundances());
}
void BM_ExpectedWholeDense(benchmark::State& state) {
    prepare_and_all_columns(state, dense_abundances());
}
void BM_ExpectedWholeLongTailed(benchmark::State& state) {
    prepare_and_all_columns(state, long_tailed_abundances());
}

}  // namespace

BENCHMARK(BM_ExpectedPrepareDense)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExpectedPrepareLongTailed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Expected200ColumnsDense)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Expected200ColumnsLongTailed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExpectedWholeDense)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExpectedWholeLongTailed)->Unit(benchmark::kMillisecond)->Iterations(1);
