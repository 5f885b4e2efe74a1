// A table shaped like a 16S census made up from a fixed seed: 26 samples in
// 9 habitat groups, 20,000 taxa with a long-tailed abundance distribution,
// about 28 million reads, and copies of it thinned to fewer reads. Each taxon
// lives mostly in one habitat, so samples differ in composition as real ones
// do. Only std::mt19937_64 output is used (its sequence is fixed by the C++
// standard), so every standard library builds the same table.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include "census_shape.h"

struct SequencingTable {
    int32_t samples = 0, taxa = 0;
    std::vector<int32_t> counts;         // sample-major: counts[sample * taxa + taxon]
    std::vector<int32_t> group_of_site;  // every sample is in one group
    int32_t n_groups = 0;
};

namespace sequencing_detail {

constexpr int32_t SAMPLES = 26;
constexpr int32_t TAXA = 20000;
constexpr int64_t READS = 28000000;
constexpr int32_t GROUP_SAMPLE_COUNTS[] = {4, 3, 3, 3, 3, 3, 3, 2, 2};

// Binomial(count, p): one trial at a time for small counts, else the normal
// approximation rounded and clamped. A shape, not a statistic: the standard
// library's binomial_distribution would differ between libraries.
inline int64_t binomial(std::mt19937_64& rng, int64_t count, double p) {
    if (p <= 0 || count <= 0) return 0;
    if (p >= 1) return count;
    if (count < 40) {
        int64_t successes = 0;
        for (int64_t i = 0; i < count; ++i) successes += census_detail::uniform(rng) < p ? 1 : 0;
        return successes;
    }
    const double mean = static_cast<double>(count) * p, sd = std::sqrt(mean * (1 - p));
    const double drawn = std::round(mean + sd * census_detail::standard_normal(rng));
    return std::clamp<int64_t>(static_cast<int64_t>(drawn), 0, count);
}

}  // namespace sequencing_detail

inline SequencingTable make_sequencing_table(uint64_t seed) {
    using namespace sequencing_detail;
    std::mt19937_64 rng(seed);
    SequencingTable table;
    table.samples = SAMPLES;
    table.taxa = TAXA;
    table.n_groups = static_cast<int32_t>(std::size(GROUP_SAMPLE_COUNTS));
    for (int32_t g = 0; g < table.n_groups; ++g)
        for (int32_t i = 0; i < GROUP_SAMPLE_COUNTS[g]; ++i) table.group_of_site.push_back(g);
    // Log-normal abundances with sd 2.2 on the log scale: a few taxa with
    // hundreds of thousands of reads, thousands with a handful.
    std::vector<double> weight(TAXA);
    for (double& w : weight) w = std::exp(2.2 * census_detail::standard_normal(rng));
    const double total_weight = std::accumulate(weight.begin(), weight.end(), 0.0);
    std::vector<double> effort(SAMPLES);
    for (double& e : effort) e = std::exp(0.5 * census_detail::standard_normal(rng));
    table.counts.assign(static_cast<size_t>(SAMPLES) * TAXA, 0);
    std::vector<double> affinity(SAMPLES);
    for (int32_t t = 0; t < TAXA; ++t) {
        const int64_t reads = 1 + static_cast<int64_t>(weight[t] / total_weight * static_cast<double>(READS - TAXA));
        const auto home = static_cast<int32_t>(census_detail::uniform(rng) * table.n_groups);
        for (int32_t s = 0; s < SAMPLES; ++s)
            affinity[s] = effort[s] * (table.group_of_site[s] == home ? 1.0 : 0.02) *
                          std::exp(1.5 * census_detail::standard_normal(rng));
        // Multinomial over the samples as successive binomials.
        double remaining_affinity = std::accumulate(affinity.begin(), affinity.end(), 0.0);
        int64_t remaining = reads;
        for (int32_t s = 0; s < SAMPLES && remaining > 0; ++s) {
            const int64_t here =
                s == SAMPLES - 1 ? remaining : binomial(rng, remaining, affinity[s] / remaining_affinity);
            table.counts[static_cast<size_t>(s) * TAXA + t] = static_cast<int32_t>(here);
            remaining -= here;
            remaining_affinity -= affinity[s];
        }
    }
    return table;
}

// Every count thinned binomially to keep about `reads` in all.
inline SequencingTable thinned(const SequencingTable& table, int64_t reads, uint64_t seed) {
    std::mt19937_64 rng(seed);
    const int64_t total = std::accumulate(table.counts.begin(), table.counts.end(), int64_t{0});
    const double keep = std::min(1.0, static_cast<double>(reads) / static_cast<double>(total));
    SequencingTable thin = table;
    for (int32_t& count : thin.counts) count = static_cast<int32_t>(sequencing_detail::binomial(rng, count, keep));
    return thin;
}

// The exact method's inputs: abundances of the taxa (those with reads), the
// sizes of the samples then the groups, and the observed richness of each.
struct SequencingColumns {
    std::vector<int64_t> abundances;
    std::vector<int64_t> sizes;
    std::vector<int32_t> observed;
};

inline SequencingColumns sequencing_columns(const SequencingTable& table) {
    SequencingColumns columns;
    std::vector<int64_t> abundance(static_cast<size_t>(table.taxa), 0);
    std::vector<std::vector<int64_t>> group_counts(static_cast<size_t>(table.n_groups),
                                                   std::vector<int64_t>(static_cast<size_t>(table.taxa), 0));
    for (int32_t s = 0; s < table.samples; ++s) {
        int64_t size = 0;
        int32_t observed = 0;
        for (int32_t t = 0; t < table.taxa; ++t) {
            const int32_t count = table.counts[static_cast<size_t>(s) * table.taxa + t];
            size += count;
            observed += count > 0 ? 1 : 0;
            abundance[static_cast<size_t>(t)] += count;
            group_counts[static_cast<size_t>(table.group_of_site[s])][static_cast<size_t>(t)] += count;
        }
        columns.sizes.push_back(size);
        columns.observed.push_back(observed);
    }
    for (const std::vector<int64_t>& counts : group_counts) {
        columns.sizes.push_back(std::accumulate(counts.begin(), counts.end(), int64_t{0}));
        columns.observed.push_back(
            static_cast<int32_t>(std::count_if(counts.begin(), counts.end(), [](int64_t c) { return c > 0; })));
    }
    for (int64_t a : abundance)
        if (a > 0) columns.abundances.push_back(static_cast<int64_t>(a));
    return columns;
}
