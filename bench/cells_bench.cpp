// The cells method against the shuffle across read depth, on the margins of
// a deep sequencing table (26 samples, up to 20,000 taxa): the cost of one
// pass on one thread, and of the hypergeometric variates it rests on.
#include <benchmark/benchmark.h>

#include "cell_sampler.h"
#include "census_shape.h"
#include "hypergeometric.h"
#include "null_passes.h"
#include "sequencing_shape.h"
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

// The margins of the 16S-shaped census (sequencing_shape.h, about 28
// million reads), as bench/peers_census.sh gives it to SciPy and vegan.
const CommunityData& census_data() {
    static const CommunityData data = [] {
        const SequencingTable table = make_sequencing_table(20240601);
        const SequencingColumns columns = sequencing_columns(table);
        CommunityData census;
        census.sample_sizes.assign(columns.sizes.begin(), columns.sizes.begin() + table.samples);
        census.group_of_sample = table.group_of_site;
        census.group_names.assign(static_cast<size_t>(table.n_groups), "");
        census.species_abundances = columns.abundances;
        census.species_names.assign(columns.abundances.size(), "t");
        finish_community_data(census);
        return census;
    }();
    return data;
}

void BM_CellsCensusPass(benchmark::State& state) {
    const CommunityData& data = census_data();
    CellArrays arrays;
    prepare_cell_arrays(data, arrays);
    std::vector<int32_t> row(static_cast<size_t>(data.n_columns()));
    uint64_t pass = 0;
    for (auto _ : state) cell_pass(data, 1, pass++, arrays, row.data());
    report_shape(state, data);
}

// The presence method on the same census: the most abundant species last,
// presence only. "block" counts the species it leaves out of the tree.
void BM_PresenceCensusPass(benchmark::State& state) {
    const CommunityData& data = census_data();
    CellArrays arrays;
    prepare_presence_arrays(data, arrays);
    std::vector<int32_t> row(static_cast<size_t>(data.n_columns()));
    uint64_t pass = 0;
    for (auto _ : state) presence_pass(data, 1, pass++, arrays, row.data());
    report_shape(state, data);
    state.counters["block"] = static_cast<double>(arrays.block_species.size());
}

void BM_ScatterCensusPass(benchmark::State& state) {
    const CommunityData& data = census_data();
    CellArrays arrays;
    prepare_scatter_arrays(data, arrays);
    std::vector<int32_t> row(static_cast<size_t>(data.n_columns()));
    uint64_t pass = 0;
    for (auto _ : state) scatter_pass(data, 1, pass++, arrays, row.data());
    report_shape(state, data);
    state.counters["block"] = static_cast<double>(arrays.block_species.size());
    state.counters["scattered"] = static_cast<double>(arrays.scattered_species.size());
}

// The floor of a pass on the census: the hypergeometric draws that placing
// each species needs when only where its individuals fall is asked. Species
// by species (most abundant first, as the cells method goes), the sites in
// turn: the individuals left fall into this site or the later ones, one
// draw given their free places, until none is left; the last site takes
// what remains, and species of one individual fill the places left at the
// end. The draws of one pass's table are timed alone, without bookkeeping:
// "draws" counts them, "least_splits" the fewest any scheme of two-way
// splits needs (a species present in k samples needs k - 1).
void BM_CellsCensusFloor(benchmark::State& state) {
    const CommunityData& data = census_data();
    CellArrays arrays;
    prepare_cell_arrays(data, arrays);
    std::vector<int32_t> row(static_cast<size_t>(data.n_columns()));
    std::vector<int64_t> table;
    cell_pass_table(data, 1, 0, arrays, row.data(), table);
    const auto samples = static_cast<size_t>(data.n_samples());
    struct Draw {
        int64_t count, here, population;
    };
    std::vector<Draw> draws;
    std::vector<int64_t> free(data.sample_sizes.begin(), data.sample_sizes.end());
    double least_splits = 0;
    for (const int32_t s : arrays.species_order) {
        int64_t left = data.species_abundances[s], population = data.species_total;
        for (size_t j = 0; j < samples; ++j) population -= data.sample_sizes[j] - free[j];
        int64_t present = 0;
        for (size_t j = 0; j < samples && left > 0; ++j) {
            const int64_t here = table[static_cast<size_t>(s) * samples + j];
            present += here > 0;
            if (population > free[j]) draws.push_back({left, free[j], population});
            left -= here;
            population -= free[j];
            free[j] -= here;
        }
        least_splits += static_cast<double>(present - 1);
    }
    nullrich::Pcg32 generator(1, 1);
    for (auto _ : state)
        for (const Draw& draw : draws)
            benchmark::DoNotOptimize(hypergeometric(generator, draw.count, draw.here, draw.population));
    state.counters["draws"] = static_cast<double>(draws.size());
    state.counters["least_splits"] = least_splits;
    state.counters["ns_per_draw"] = ns_per(static_cast<double>(state.iterations()) * static_cast<double>(draws.size()));
}

constexpr int64_t DEPTHS[] = {10000, 100000, 1000000, 10000000, 100000000};

void depths(benchmark::internal::Benchmark* bench) {
    for (const int64_t reads : DEPTHS) bench->Arg(reads);
}

BENCHMARK(BM_CellsCensusPass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PresenceCensusPass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScatterCensusPass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CellsCensusFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CellsPass)->Apply(depths)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShufflePassByDepth)->Apply(depths)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Hypergeometric)->DenseRange(2, 32, 2)->Arg(64)->Arg(1024)->Arg(1 << 20)->Arg(1 << 29);

}  // namespace
