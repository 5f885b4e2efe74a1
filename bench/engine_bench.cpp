// The exact engine against the bare generator (the floor) and against the
// literal reference engine, in ns per attempt.
#include <benchmark/benchmark.h>

#include "randomization.h"
#include "reference_engine.h"
#include "shapes.h"

using namespace nullrich;

namespace {

// Times two layers of the engine with Google Benchmark: single draws from the generator, and whole
// passes that place individuals and tally richness. The draw benchmarks share one harness that
// takes the drawing loop as a lambda, while the two pass benchmarks run on the same shapes and
// share one report, so their counters compare directly. Every benchmark starts from state -1 with
// a fresh table and carries both through its iterations.
constexpr int DRAWS_PER_ITERATION = 1000;

// Runs `draw_all` (DRAWS_PER_ITERATION draws, returning something to keep)
// and reports ns per draw.
template <typename DrawAll>
void measure_draws(benchmark::State& state, DrawAll draw_all) {
    // Declared outside the timed loop, so each iteration continues the stream where the last one
    // stopped instead of seeding again.
    Ran2Table table;
    int32_t rng_state = -1;
    for (auto _ : state) benchmark::DoNotOptimize(draw_all(rng_state, table));
    // One iteration is a whole batch: 2,000 iterations count as 2,000,000 draws.
    state.counters["ns_per_draw"] = ns_per(static_cast<double>(state.iterations()) * DRAWS_PER_ITERATION);
}

// The generator one call at a time: the chain of Schrage steps and of
// table entries, nothing else.
void BM_Ran2Entry(benchmark::State& state) {
    measure_draws(state, [](int32_t& rng_state, Ran2Table& table) {
        int32_t sum = 0;
        for (int i = 0; i < DRAWS_PER_ITERATION; ++i) sum += ran2_entry(rng_state, table);
        return sum;
    });
}
BENCHMARK(BM_Ran2Entry);

// The floor: the same stream drawn in pairs, as the engine draws it.
void BM_Ran2EntryPair(benchmark::State& state) {
    measure_draws(state, [](int32_t& rng_state, Ran2Table& table) {
        int32_t sum = 0;
        // 500 pairs make the same 1,000 draws that the divisor assumes, so the batch size has to
        // stay even.
        for (int i = 0; i < DRAWS_PER_ITERATION / 2; ++i) {
            int32_t first, second;
            ran2_entry_pair(rng_state, table, first, second);
            sum += first + second;
        }
        // Returning the sum lets the harness keep it, so the compiler cannot drop the draws as
        // unused.
        return sum;
    });
}
BENCHMARK(BM_Ran2EntryPair);

void BM_Ran2Deviate(benchmark::State& state) {
    measure_draws(state, [](int32_t& rng_state, Ran2Table& table) {
        long double sum = 0;
        for (int i = 0; i < DRAWS_PER_ITERATION; ++i) sum += ran2(rng_state, table);
        return sum;
    });
}
BENCHMARK(BM_Ran2Deviate);

void report_attempts(benchmark::State& state, uint64_t attempts) {
    state.counters["ns_per_attempt"] = ns_per(static_cast<double>(attempts));
    // An average, since the number of attempts may vary by pass: 3,000 attempts in 2 iterations
    // give 1,500.
    state.counters["attempts_per_pass"] =
        benchmark::Counter(static_cast<double>(attempts) / static_cast<double>(state.iterations()));
}

void BM_PassOptimized(benchmark::State& state, const std::string& shape) {
    const CommunityData data = load_shape(shape);
    PassArrays arrays;
    prepare_pass_arrays(data, arrays);
    Ran2Table table;
    int32_t rng_state = -1;
    uint64_t attempts = 0;
    for (auto _ : state) {
        // Attempts are summed over all passes, and the tally below is timed too, so ns_per_attempt
        // includes its share.
        attempts += allocate_individuals(data, arrays, rng_state, table);
        tally_richness(data, arrays);
        benchmark::DoNotOptimize(arrays.sample_richness.data());
    }
    report_attempts(state, attempts);
}

void BM_PassLiteral(benchmark::State& state, const std::string& shape) {
    const CommunityData data = load_shape(shape);
    ReferencePass pass;
    Ran2Table table;
    int32_t rng_state = -1;
    uint64_t attempts = 0;
    for (auto _ : state) {
        reference_run_pass(data, pass, rng_state, table);
        // Added after every pass, so the field must hold the attempts of that pass alone, not a
        // running total.
        attempts += pass.attempts;
        benchmark::DoNotOptimize(pass.sample_richness.data());
    }
    report_attempts(state, attempts);
}

BENCHMARK_CAPTURE(BM_PassOptimized, four_samples, std::string("four_samples"));
BENCHMARK_CAPTURE(BM_PassLiteral, four_samples, std::string("four_samples"));
BENCHMARK_CAPTURE(BM_PassOptimized, medium, std::string("medium"));
BENCHMARK_CAPTURE(BM_PassLiteral, medium, std::string("medium"));
BENCHMARK_CAPTURE(BM_PassOptimized, large, std::string("large"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PassLiteral, large, std::string("large"))->Unit(benchmark::kMillisecond);

}  // namespace
