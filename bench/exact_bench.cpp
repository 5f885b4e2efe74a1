// The exact null distribution of richness: the census and dense shapes, and
// how the time grows with the individuals, the species and the column size.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "census_shape.h"
#include "exact_distribution.h"
#include "sequencing_shape.h"

using namespace nullrich;

namespace {

constexpr uint64_t SEED = 20240601;

struct ExactInput {
    std::vector<int64_t> abundances;
    std::vector<int64_t> column_sizes;
};

void measure(benchmark::State& state, const ExactInput& input, int32_t threads) {
    std::vector<std::vector<double>> probabilities;
    for (auto _ : state) {
        if (!exact_richness_distributions(input.abundances, input.column_sizes, threads, nullptr, probabilities))
            state.SkipWithError("cancelled");
        benchmark::DoNotOptimize(probabilities.data());
    }
    state.counters["columns"] = static_cast<double>(input.column_sizes.size());
    state.counters["species"] = static_cast<double>(input.abundances.size());
    state.counters["individuals"] =
        static_cast<double>(std::accumulate(input.abundances.begin(), input.abundances.end(), int64_t{0}));
    state.counters["largest_column"] =
        static_cast<double>(*std::max_element(input.column_sizes.begin(), input.column_sizes.end()));
}

// 50 sites, 225 species, about 21,000 individuals, 5 scattered groups: 55 columns.
void BM_ExactCensus(benchmark::State& state) {
    const CensusTable table = make_census_table(SEED);
    measure(state, {census_species_abundances(table), census_column_sizes(table)},
            static_cast<int32_t>(state.range(0)));
}
BENCHMARK(BM_ExactCensus)->ArgName("threads")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// bench/data/dense.txt: "samples J", J sizes, "groups G", G run lengths,
// "species", then name and abundance per line. Groups are runs of
// consecutive samples. With `pairs`, the samples are grouped in twos instead.
ExactInput read_dense(bool pairs) {
    const std::string name = std::string(NULLRICH_BENCH_DATA) + "/dense.txt";
    std::ifstream in(name);
    std::string word;
    int32_t samples = 0, groups = 0;
    ExactInput input;
    in >> word >> samples;
    input.column_sizes.resize(static_cast<size_t>(samples));
    for (int64_t& size : input.column_sizes) in >> size;
    in >> word >> groups;
    std::vector<int32_t> runs(static_cast<size_t>(groups));
    for (int32_t& run : runs) in >> run;
    in >> word;
    std::string species;
    int32_t abundance = 0;
    while (in >> species >> abundance) input.abundances.push_back(abundance);
    if (input.abundances.empty()) throw std::runtime_error(name + ": no species read");
    if (pairs) runs.assign(static_cast<size_t>(samples / 2), 2);
    size_t next = 0;
    for (int32_t run : runs) {
        int64_t size = 0;
        for (int32_t i = 0; i < run && next < static_cast<size_t>(samples); ++i) size += input.column_sizes[next++];
        input.column_sizes.push_back(size);
    }
    return input;
}

void BM_ExactDense(benchmark::State& state) {
    measure(state, read_dense(state.range(0) != 0), 2);
}
// pairs:0 groups as in the file, pairs:1 twelve groups of two samples.
BENCHMARK(BM_ExactDense)->ArgName("pairs")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// `species` long-tailed species, about `individuals` in all, `samples`
// columns of log-normal effort (sd 0.4) sharing the individuals, and `groups`
// columns that each join a run of consecutive samples.
ExactInput scale_input(int32_t species, int64_t individuals, int32_t samples, int32_t groups) {
    std::mt19937_64 rng(SEED);
    ExactInput input;
    const std::vector<int32_t> drawn = census_detail::long_tailed_abundances(rng, species, individuals);
    input.abundances.assign(drawn.begin(), drawn.end());
    const int64_t total = std::accumulate(input.abundances.begin(), input.abundances.end(), int64_t{0});
    std::vector<double> effort(static_cast<size_t>(samples));
    for (double& e : effort) e = std::exp(0.4 * census_detail::standard_normal(rng));
    const double total_effort = std::accumulate(effort.begin(), effort.end(), 0.0);
    for (double e : effort)
        input.column_sizes.push_back(static_cast<int64_t>(e / total_effort * static_cast<double>(total)));
    for (int32_t g = 0; g < groups; ++g) {
        int64_t size = 0;
        for (int32_t j = g * samples / groups; j < (g + 1) * samples / groups; ++j)
            size += input.column_sizes[static_cast<size_t>(j)];
        input.column_sizes.push_back(size);
    }
    return input;
}

// Args: species, individuals, samples, groups.
void BM_ExactScale(benchmark::State& state) {
    measure(state,
            scale_input(static_cast<int32_t>(state.range(0)), state.range(1), static_cast<int32_t>(state.range(2)),
                        static_cast<int32_t>(state.range(3))),
            2);
}
BENCHMARK(BM_ExactScale)
    ->ArgNames({"species", "individuals", "samples", "groups"})
    // Individuals grow: 2,000 species in 200 samples.
    ->Args({2000, 20000, 200, 0})
    ->Args({2000, 200000, 200, 0})
    // Species grow: 200,000 individuals in 200 samples.
    ->Args({200, 200000, 200, 0})
    ->Args({500, 200000, 200, 0})
    ->Args({1000, 200000, 200, 0})
    // Groups of about 8 samples join the samples.
    ->Args({2000, 200000, 200, 24})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// One column of the given size. Args: species, individuals, column size.
void BM_ExactOneColumn(benchmark::State& state) {
    std::mt19937_64 rng(SEED);
    ExactInput input;
    const std::vector<int32_t> drawn =
        census_detail::long_tailed_abundances(rng, static_cast<int32_t>(state.range(0)), state.range(1));
    input.abundances.assign(drawn.begin(), drawn.end());
    input.column_sizes = {state.range(2)};
    measure(state, input, 2);
}
BENCHMARK(BM_ExactOneColumn)
    ->ArgNames({"species", "individuals", "column"})
    ->Args({500, 200000, 1000})
    ->Args({500, 200000, 10000})
    ->Args({500, 200000, 100000})
    ->Args({2000, 200000, 100000})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// The 16S-census shape (26 samples, 9 habitat groups, 20,000 taxa, 28 million
// reads) thinned to the given reads. Columns that would cost the stages too
// much get the saddlepoint approximation; the counters say how many, and the
// estimate of the peak memory (the process's peak: run one depth at a time
// under /usr/bin/time -v to measure it).
void BM_ExactSequencingDepth(benchmark::State& state) {
    static const SequencingTable full = make_sequencing_table(SEED);
    const SequencingColumns columns =
        sequencing_columns(state.range(0) >= 28000000 ? full : thinned(full, state.range(0), SEED + 1));
    std::vector<std::vector<double>> probabilities;
    std::vector<ExactMethod> methods;
    for (auto _ : state) {
        if (!exact_richness_distributions(columns.abundances, columns.sizes, 2, nullptr, probabilities, &methods))
            state.SkipWithError("cancelled");
        benchmark::DoNotOptimize(probabilities.data());
    }
    const ExactEstimate estimate = estimate_exact(columns.abundances, columns.sizes, 2);
    state.counters["taxa"] = static_cast<double>(columns.abundances.size());
    state.counters["columns"] = static_cast<double>(columns.sizes.size());
    state.counters["saddlepoint"] =
        static_cast<double>(std::count(methods.begin(), methods.end(), ExactMethod::saddlepoint));
    state.counters["estimated_MB"] = estimate.bytes / 1e6;
    state.counters["estimated_s"] = estimate.seconds;
}
BENCHMARK(BM_ExactSequencingDepth)
    ->ArgName("reads")
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Arg(3000000)
    ->Arg(30000000)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// The same with the log probabilities of every column, which the report and
// the distribution take (every tail beyond 1e-290 found again in logs).
void BM_ExactSequencingDepthWithLogs(benchmark::State& state) {
    static const SequencingTable full = make_sequencing_table(SEED);
    const SequencingColumns columns =
        sequencing_columns(state.range(0) >= 28000000 ? full : thinned(full, state.range(0), SEED + 1));
    std::vector<std::vector<double>> probabilities, logs;
    std::vector<ExactMethod> methods;
    for (auto _ : state) {
        if (!exact_richness_distributions(columns.abundances, columns.sizes, 2, nullptr, probabilities, &methods,
                                          &logs))
            state.SkipWithError("cancelled");
        benchmark::DoNotOptimize(logs.data());
    }
    state.counters["saddlepoint"] =
        static_cast<double>(std::count(methods.begin(), methods.end(), ExactMethod::saddlepoint));
}
BENCHMARK(BM_ExactSequencingDepthWithLogs)
    ->ArgName("reads")
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// The census shape with the logs, 2 threads: against BM_ExactCensus/threads:2.
void BM_ExactCensusWithLogs(benchmark::State& state) {
    const CensusTable table = make_census_table(SEED);
    const std::vector<int64_t> abundances = census_species_abundances(table);
    const std::vector<int64_t> sizes = census_column_sizes(table);
    std::vector<std::vector<double>> probabilities, logs;
    for (auto _ : state) {
        if (!exact_richness_distributions(abundances, sizes, 2, nullptr, probabilities, nullptr, &logs))
            state.SkipWithError("cancelled");
        benchmark::DoNotOptimize(logs.data());
    }
}
BENCHMARK(BM_ExactCensusWithLogs)->Unit(benchmark::kMillisecond)->UseRealTime();

// The largest shapes asked about take minutes: 2,000 species and 2 million
// individuals in 200 samples, with and without 24 groups, and one column of
// 80,000 (about one such group). Run only when NULLRICH_BENCH_LARGE is set.
const bool large_shapes_registered = [] {
    if (std::getenv("NULLRICH_BENCH_LARGE") == nullptr) return false;
    BENCHMARK(BM_ExactScale)
        ->ArgNames({"species", "individuals", "samples", "groups"})
        ->Args({2000, 2000000, 200, 0})
        ->Args({2000, 2000000, 200, 24})
        ->Iterations(1)
        ->Unit(benchmark::kSecond)
        ->UseRealTime();
    BENCHMARK(BM_ExactOneColumn)
        ->ArgNames({"species", "individuals", "column"})
        ->Args({2000, 2000000, 80000})
        ->Iterations(1)
        ->Unit(benchmark::kSecond)
        ->UseRealTime();
    return true;
}();

}  // namespace
