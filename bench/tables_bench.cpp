// Whole fixed-margins tables (nullrich/tables.h): the cost of one table on
// the 16S-census shape (26 samples, 28 million reads, the taxa with reads of
// bench/sequencing_shape.h) and on a BCI-like census (50 x 225, about
// 21,000 individuals, bench/census_shape.h). bench/tables_peers.sh sets the
// same tables beside SciPy's and vegan's samplers.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "census_shape.h"
#include "nullrich/tables.h"
#include "sequencing_shape.h"
#include "shapes.h"

using namespace nullrich;

namespace {

struct Margins {
    std::vector<int64_t> rows, columns;
};

// Sums a row-major matrix in one walk, counts[i * n_columns + j] being row i, column j. For 2 rows
// of 3 holding 2, 0, 1 and 3, 0, 0 the rows come to 3, 3 and the columns to 5, 0, 1, returned as
// 5, 1.
Margins margins_of(const std::vector<int32_t>& counts, int32_t n_rows, int32_t n_columns) {
    Margins margins;
    margins.rows.assign(static_cast<size_t>(n_rows), 0);
    std::vector<int64_t> columns(static_cast<size_t>(n_columns), 0);
    for (int32_t i = 0; i < n_rows; ++i)
        for (int32_t j = 0; j < n_columns; ++j) {
            const int32_t count = counts[static_cast<size_t>(i) * n_columns + j];
            margins.rows[static_cast<size_t>(i)] += count;
            columns[static_cast<size_t>(j)] += count;
        }
    // Leaving out empty columns keeps both margins at the same total, as they add nothing to it.
    // Rows are kept even when empty, so margins.columns can be shorter than n_columns but
    // margins.rows always has n_rows entries.
    for (const int64_t c : columns)
        if (c > 0) margins.columns.push_back(c);
    return margins;
}

// The table is made on the first call and its margins kept for the process, so repeated runs of a
// benchmark don't generate it again.
const Margins& census_margins() {
    static const Margins margins = [] {
        const SequencingTable table = make_sequencing_table(20240601);
        return margins_of(table.counts, table.samples, table.taxa);
    }();
    return margins;
}

const Margins& bci_like_margins() {
    static const Margins margins = [] {
        const CensusTable table = make_census_table(2024);
        return margins_of(table.counts, static_cast<int32_t>(table.sites.size()),
                          static_cast<int32_t>(table.species.size()));
    }();
    return margins;
}

void measure(benchmark::State& state, const Margins& margins) {
    const TableSampler sampler(margins.rows, margins.columns);
    const int64_t block = state.range(0);
    const auto threads = static_cast<int32_t>(state.range(1));
    // Allocated once, ahead of the timed loop, and overwritten by each draw.
    std::vector<int32_t> tables(static_cast<size_t>(block * sampler.cells()));
    int64_t first = 0;
    for (auto _ : state) {
        sampler.draw(first, block, {.seed = 1, .threads = threads}, tables.data());
        benchmark::DoNotOptimize(tables.data());
        // Moves on to the next range under the same seed: with a block of 16, first goes 0, 16,
        // 32.
        first += block;
    }
    state.counters["rows"] = sampler.rows();
    state.counters["columns"] = sampler.columns();
    state.counters["individuals"] = static_cast<double>(sampler.total());
    // The inverted rate is seconds per table: 10 iterations of 16 tables in 8 s show 0.05 s.
    state.counters["per_table"] = benchmark::Counter(static_cast<double>(state.iterations() * block),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_TablesCensus(benchmark::State& state) {
    measure(state, census_margins());
}
void BM_TablesBciLike(benchmark::State& state) {
    measure(state, bci_like_margins());
}

}  // namespace

// Arguments: tables a call, threads (0: every core).
BENCHMARK(BM_TablesCensus)
    ->Args({1, 1})
    ->Args({16, 1})
    ->Args({16, 2})
    ->Args({16, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// Wall time counts here, since the main thread's CPU time would miss work done on other threads.
BENCHMARK(BM_TablesBciLike)->Args({1, 1})->Args({64, 1})->Args({64, 0})->Unit(benchmark::kMicrosecond)->UseRealTime();
