// A 16S census's shape at a third of its depth, for the tests that need one:
// 26 samples of unequal depth in 9 habitats, 8,000 taxa of log-normal
// abundance, 20 million reads, each sample a multinomial draw. Every column
// lies beyond the budget of the exact method's stages; the passes take
// minutes.
#pragma once

#include <cmath>
#include <cstdint>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "nullrich/community.h"

inline nullrich::CountTable census_counts_table() {
    constexpr int32_t samples = 26, taxa = 8000;
    constexpr double reads = 2e7;
    constexpr int32_t habitat_samples[] = {4, 3, 3, 3, 3, 3, 3, 2, 2};
    std::mt19937_64 rng(20270103);
    std::normal_distribution<double> normal(0, 1);
    std::vector<double> weight(taxa), effort(samples);
    for (double& w : weight) w = std::exp(2 * normal(rng));
    for (double& e : effort) e = std::exp(0.5 * normal(rng));
    const double total_weight = std::accumulate(weight.begin(), weight.end(), 0.0);
    const double total_effort = std::accumulate(effort.begin(), effort.end(), 0.0);
    nullrich::CountTable table;
    for (int32_t t = 0; t < taxa; ++t) table.species_names.push_back("taxon" + std::to_string(t + 1));
    for (int32_t g = 0, sample = 0; g < 9; ++g)
        for (int32_t i = 0; i < habitat_samples[g]; ++i, ++sample) {
            table.site_names.push_back("sample" + std::to_string(sample + 1));
            table.group_of_site.push_back("habitat" + std::to_string(g + 1));
            // A multinomial draw, taxon by taxon.
            auto left = static_cast<int64_t>(effort[static_cast<size_t>(sample)] / total_effort * reads);
            double weight_left = total_weight;
            for (int32_t t = 0; t < taxa; ++t) {
                const double w = weight[static_cast<size_t>(t)];
                const double p = std::min(1.0, w / weight_left);
                const int64_t count = left > 0 ? std::binomial_distribution<int64_t>(left, p)(rng) : 0;
                table.counts.push_back(static_cast<double>(count));
                left -= count;
                weight_left -= w;
            }
        }
    return table;
}

// The table as CSV, samples as rows, with a habitat,sample groups file's text
// in `groups`.
inline std::string census_counts_csv(const nullrich::CountTable& table, std::string& groups) {
    std::string text = "sample";
    for (const std::string& name : table.species_names) text += "," + name;
    text += "\n";
    groups = "site,group\n";
    const size_t taxa = table.species_names.size();
    for (size_t s = 0; s < table.site_names.size(); ++s) {
        text += table.site_names[s];
        for (size_t t = 0; t < taxa; ++t)
            text += "," + std::to_string(static_cast<int64_t>(table.counts[s * taxa + t]));
        text += "\n";
        groups += table.site_names[s] + "," + table.group_of_site[s] + "\n";
    }
    return text;
}
