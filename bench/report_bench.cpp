// The whole report job on a forest-census shape (50 sites, 225 species,
// about 21,000 individuals, 5 scattered groups), 9,999 shuffle passes on
// two threads: the null alone, then the table read and the report around
// it, so that their share of the job shows.
#include <benchmark/benchmark.h>

#include "census_shape.h"
#include "community_input.h"
#include "exact_distribution.h"
#include "null_passes.h"
#include "report.h"
#include "summary.h"

using namespace nullrich;

namespace {

// Times a report job on a generated census. The table is written out as CSV text in memory and
// parsed back, so the timed reads go through the parser and not the disk. Shuffle passes are then
// tallied into one richness histogram per column, from which the report is built. Each benchmark
// prepares its inputs before its loop, and only what stands inside the loop is timed: the null,
// the read and report, or all of them.
constexpr uint64_t SEED = 20240601;
constexpr int64_t PASSES = 9999;
// Bounds the row buffer: 9,999 passes run as four blocks of 2,048 and a last one of 1,807.
constexpr int64_t PASSES_PER_BLOCK = 2048;

// The census as the CSV files an ecologist keeps: the table and its groups.
InputText census_csv(const CensusTable& table) {
    InputText input{"census.csv", ""};
    // The header's first cell stays empty, because the site names stand below it.
    for (const std::string& species : table.species) input.text += "," + species;
    input.text += "\n";
    for (size_t site = 0; site < table.sites.size(); ++site) {
        input.text += table.sites[site];
        for (size_t s = 0; s < table.species.size(); ++s)
            input.text += "," + std::to_string(table.counts[site * table.species.size() + s]);
        input.text += "\n";
    }
    return input;
}

InputText census_groups_csv(const CensusTable& table) {
    InputText groups{"groups.csv", "site,group\n"};
    // A site whose group number equals n_groups is in no group and gets no line. Numbers start at
    // 0, so group 0 is written as g1.
    for (size_t site = 0; site < table.sites.size(); ++site)
        if (table.group_of_site[site] < table.n_groups)
            groups.text += table.sites[site] + ",g" + std::to_string(table.group_of_site[site] + 1) + "\n";
    return groups;
}

std::vector<RichnessHistogram> null_histograms(const CommunityData& data) {
    NullSampler sampler;
    prepare_null_sampler(sampler, data, NullMethod::shuffle, 1, 2);
    const auto columns = static_cast<size_t>(data.n_columns());
    std::vector<RichnessHistogram> histograms(columns);
    std::vector<int32_t> rows;
    for (int64_t first = 0; first < PASSES; first += PASSES_PER_BLOCK) {
        const int64_t passes = std::min(PASSES_PER_BLOCK, PASSES - first);
        // The last block is shorter, so the buffer shrinks with it; otherwise the loop below would
        // count rows left from the block before.
        rows.resize(static_cast<size_t>(passes) * columns);
        draw_null_passes(sampler, passes, rows.data(), nullptr);
        // Rows lie one after another, a value per column, so the remainder is the column: with 55
        // columns, index 57 is column 2 of the second pass.
        for (size_t i = 0; i < rows.size(); ++i) add_value(histograms[i % columns], rows[i]);
    }
    return histograms;
}

CommunityData read_census(const InputText& table, const InputText& groups) {
    CommunityData data;
    std::vector<std::string> warnings, notes;
    InputOptions options;
    // Holds only a pointer, so groups must outlive the parse call.
    options.groups = &groups;
    if (!parse_community_input(table, options, data, warnings, notes).empty())
        throw std::runtime_error("census refused");
    return data;
}

void BM_CensusNullAlone(benchmark::State& state) {
    const CensusTable table = make_census_table(SEED);
    const CommunityData data = read_census(census_csv(table), census_groups_csv(table));
    for (auto _ : state) benchmark::DoNotOptimize(null_histograms(data).data());
}

void BM_CensusReadAndReport(benchmark::State& state) {
    const CensusTable table = make_census_table(SEED);
    const InputText csv = census_csv(table), groups = census_groups_csv(table);
    // Drawn once, ahead of the loop, which keeps the cost of the passes out of this timing.
    const std::vector<RichnessHistogram> histograms = null_histograms(read_census(csv, groups));
    for (auto _ : state) {
        const CommunityData data = read_census(csv, groups);
        benchmark::DoNotOptimize(report_csv(build_report(data, histograms, {}), false).data());
    }
}

void BM_CensusWholeReportJob(benchmark::State& state) {
    const CensusTable table = make_census_table(SEED);
    const InputText csv = census_csv(table), groups = census_groups_csv(table);
    for (auto _ : state) {
        const CommunityData data = read_census(csv, groups);
        benchmark::DoNotOptimize(report_csv(build_report(data, null_histograms(data), {}), false).data());
    }
}

// Wall-clock time is used because the passes run on worker threads, whose work the main thread's
// CPU time would miss.
BENCHMARK(BM_CensusNullAlone)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CensusReadAndReport)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CensusWholeReportJob)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
