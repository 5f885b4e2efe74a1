// The cells method against the shuffle across read depth, on the margins of
// a deep sequencing table (26 samples, up to 20,000 taxa): the cost of one
// pass on one thread, and of the hypergeometric variates it rests on.
#include <benchmark/benchmark.h>

#include "cell_sampler.h"
#include "census_shape.h"
#include "hypergeometric.h"
#include "null_passes.h"
#include "shapes.h"
#include "shuffle_sampler.h"

using namespace nullrich;

namespace {

CommunityData sequencing_data(int64_t reads) {
    const SequencingMargins margins = make_sequencing_margins(2026, reads);
    CommunityData data;
    data.sample_sizes = margins.sample_sizes;
    data.group_of_sample.assign(data.sample_sizes.size(), 0);
    // Five habitats of consecutive samples, as the census has.
    for (size_t j = 0; j < data.group_of_sample.size(); ++j) data.group_of_sample[j] = static_cast<int32_t>(j * 5 / 26);
    data.group_names.assign(5, "");
    data.species_abundances = margins.abundances;
    data.species_names.assign(margins.abundances.size(), "t");
    finish_community_data(data);
    return data;
}

void report_shape(benchmark::State& state, const CommunityData& data) {
    state.counters["reads"] = static_cast<double>(data.species_total);
    state.counters["taxa"] = static_cast<double>(data.n_species());
    state.counters["nodes"] = cell_pass_work(data).nodes;
    state.counters["large_splits"] = cell_pass_work(data).large_splits;
    state.counters["passes_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_CellsPass(benchmark::State& state) {
    const CommunityData data = sequencing_data(state.range(0));
    CellArrays arrays;
    prepare_cell_arrays(data, arrays);
    std::vector<int32_t> row(static_cast<size_t>(data.n_columns()));
    uint64_t pass = 0;
    for (auto _ : state) cell_pass(data, 1, pass++, arrays, row.data());
    report_shape(state, data);
    state.counters["chosen_cells"] = fastest_null_method(data) == NullMethod::cells;
}

void BM_ShufflePassByDepth(benchmark::State& state) {
    const CommunityData data = sequencing_data(state.range(0));
    ShuffleArrays arrays;
    prepare_shuffle_arrays(data, arrays);
    std::vector<int32_t> row(static_cast<size_t>(data.n_columns()));
    uint64_t pass = 0;
    for (auto _ : state) shuffle_pass(data, 1, pass++, arrays, row.data());
    report_shape(state, data);
    state.counters["ns_per_individual"] = ns_per(static_cast<double>(state.iterations()) * data.species_total);
}

// One variate with `draws` draws from two halves of 2^30 places each: where
// the one-at-a-time method hands over to the ratio of uniforms.
void BM_Hypergeometric(benchmark::State& state) {
    const int64_t draws = state.range(0), half = int64_t{1} << 30;
    nullrich::Pcg32 generator(1, 1);
    for (auto _ : state) benchmark::DoNotOptimize(hypergeometric(generator, draws, half, 2 * half));
}

constexpr int64_t DEPTHS[] = {10000, 100000, 1000000, 10000000, 100000000};

void depths(benchmark::internal::Benchmark* bench) {
    for (const int64_t reads : DEPTHS) bench->Arg(reads);
}

BENCHMARK(BM_CellsPass)->Apply(depths)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShufflePassByDepth)->Apply(depths)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Hypergeometric)->DenseRange(2, 32, 2)->Arg(64)->Arg(1024)->Arg(1 << 20)->Arg(1 << 29);

}  // namespace
