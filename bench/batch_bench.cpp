// nullrich-batch's methods: whole 10,000-pass jobs on the three shapes,
// the bare cost of the bounded draws a shuffle pass needs, the growth of a
// pass with the number of individuals, and the gain from a second thread.
#include <benchmark/benchmark.h>

#include "pcg32.h"
#include "randomization.h"
#include "shapes.h"
#include "shuffle_sampler.h"

using namespace nullrich;

namespace {

constexpr int64_t JOB_PASSES = 10000;

// T bounded integers with shrinking ranges, as one Fisher-Yates pass draws.
void BM_BareBoundedDraws(benchmark::State& state, const std::string& shape) {
    const CommunityData data = load_shape(shape);
    const auto total = static_cast<uint32_t>(data.species_total);
    uint64_t pass = 0;
    for (auto _ : state) {
        nullrich::Pcg32 generator(1, pass++);
        uint32_t sum = 0;
        for (uint32_t i = 0; i < total; ++i) sum += bounded_below(generator, total - i);
        benchmark::DoNotOptimize(sum);
    }
    state.counters["ns_per_individual"] = ns_per(static_cast<double>(state.iterations()) * total);
}

void BM_ShufflePass(benchmark::State& state, const std::string& shape) {
    const CommunityData data = load_shape(shape);
    ShuffleArrays arrays;
    prepare_shuffle_arrays(data, arrays);
    std::vector<int32_t> row(static_cast<size_t>(data.n_columns()));
    uint64_t pass = 0;
    for (auto _ : state) shuffle_pass(data, 1, pass++, arrays, row.data());
    state.counters["ns_per_individual"] = ns_per(static_cast<double>(state.iterations()) * data.species_total);
}

// The whole job's sampling on `threads` threads, as nullrich-batch runs it.
void BM_ShuffleJob(benchmark::State& state, const std::string& shape) {
    const CommunityData data = load_shape(shape);
    const auto threads = static_cast<int64_t>(state.range(0));
    std::vector<ShuffleArrays> arrays(static_cast<size_t>(threads));
    for (ShuffleArrays& a : arrays) prepare_shuffle_arrays(data, a);
    WorkerPool pool(static_cast<int32_t>(threads));
    std::vector<int32_t> rows(static_cast<size_t>(data.n_columns()) * JOB_PASSES);
    for (auto _ : state) {
        shuffle_passes(data, 1, 0, JOB_PASSES, arrays, pool, rows.data(), nullptr);
        benchmark::DoNotOptimize(rows.data());
    }
}

void BM_RejectionJob(benchmark::State& state, const std::string& shape) {
    const CommunityData data = load_shape(shape);
    const int64_t passes = state.range(0);
    PassArrays arrays;
    prepare_pass_arrays(data, arrays);
    for (auto _ : state) {
        Ran2Table table;
        int32_t rng_state = -1;
        for (int64_t p = 0; p < passes; ++p) {
            allocate_individuals(data, arrays, rng_state, table);
            tally_richness(data, arrays);
        }
        benchmark::DoNotOptimize(arrays.sample_richness.data());
    }
    state.counters["passes"] = static_cast<double>(passes);
}

// One sample per 20 individuals and 100 species, for the complexity fit.
void BM_ShuffleGrowth(benchmark::State& state) {
    CommunityData data;
    const auto per_species = static_cast<int32_t>(state.range(0) / 100);
    const int32_t total = per_species * 100;
    data.sample_sizes.assign(total / 20, 20);
    data.species_abundances.assign(100, per_species);
    data.species_names.assign(100, "s");
    finish_community_data(data);
    ShuffleArrays arrays;
    prepare_shuffle_arrays(data, arrays);
    std::vector<int32_t> row(static_cast<size_t>(data.n_samples()));
    uint64_t pass = 0;
    for (auto _ : state) shuffle_pass(data, 1, pass++, arrays, row.data());
    state.SetComplexityN(total);
}

BENCHMARK_CAPTURE(BM_BareBoundedDraws, medium, std::string("medium"));
BENCHMARK_CAPTURE(BM_ShufflePass, medium, std::string("medium"));
BENCHMARK_CAPTURE(BM_BareBoundedDraws, large, std::string("large"));
BENCHMARK_CAPTURE(BM_ShufflePass, large, std::string("large"));
BENCHMARK_CAPTURE(BM_BareBoundedDraws, dense, std::string("dense"));
BENCHMARK_CAPTURE(BM_ShufflePass, dense, std::string("dense"));

BENCHMARK_CAPTURE(BM_ShuffleJob, medium, std::string("medium"))
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_ShuffleJob, large, std::string("large"))
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_ShuffleJob, dense, std::string("dense"))
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A whole rejection job on the large and dense shapes takes minutes; they
// run 100 passes, to be scaled by 100.
BENCHMARK_CAPTURE(BM_RejectionJob, medium, std::string("medium"))
    ->Arg(JOB_PASSES)
    ->Unit(benchmark::kSecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_RejectionJob, large, std::string("large"))->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_RejectionJob, dense, std::string("dense"))->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK(BM_ShuffleGrowth)->RangeMultiplier(4)->Range(1 << 10, 1 << 20)->Complexity(benchmark::oN);

}  // namespace
