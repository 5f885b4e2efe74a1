// A census-like table made up from a fixed seed: 50 sites, about 225 species
// with a long-tailed abundance distribution, about 21,000 individuals, and 5
// groups of unequal size whose sites are scattered rather than consecutive.
// Only std::mt19937_64 output is used (its sequence is fixed by the C++
// standard), so every standard library builds the same table.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <numeric>
#include <random>
#include <string>
#include <vector>

struct CensusTable {
    std::vector<std::string> sites, species;
    std::vector<int32_t> counts;         // site-major: counts[site * species.size() + species]
    std::vector<int32_t> group_of_site;  // value n_groups = no group
    int32_t n_groups = 0;
};

namespace census_detail {

constexpr int32_t SITES = 50;
constexpr int32_t SPECIES = 225;
constexpr int32_t INDIVIDUALS = 21000;
constexpr int32_t GROUP_SITE_COUNTS[] = {3, 5, 8, 11, 14};

inline double uniform(std::mt19937_64& rng) {
    return static_cast<double>(rng() >> 11) * 0x1.0p-53;
}

inline double standard_normal(std::mt19937_64& rng) {
    const double u = 1.0 - uniform(rng);  // in (0, 1]
    return std::sqrt(-2.0 * std::log(u)) * std::cos(2.0 * std::numbers::pi * uniform(rng));
}

inline std::string numbered(const std::string& prefix, int32_t number, int32_t width) {
    std::string digits = std::to_string(number);
    return prefix + std::string(static_cast<size_t>(std::max(0, width - static_cast<int32_t>(digits.size()))), '0') +
           digits;
}

// Log-normal abundances (sd 1.7 on the log scale gives a few species with
// thousands of individuals and dozens of singletons), scaled to about
// `individuals` in all (at least 1 each).
inline std::vector<int32_t> long_tailed_abundances(std::mt19937_64& rng, int32_t species, int64_t individuals) {
    std::vector<double> weight(static_cast<size_t>(species));
    for (double& w : weight) w = std::exp(1.7 * standard_normal(rng));
    const double total_weight = std::accumulate(weight.begin(), weight.end(), 0.0);
    std::vector<int32_t> abundance(static_cast<size_t>(species));
    for (size_t s = 0; s < weight.size(); ++s)
        abundance[s] = 1 + static_cast<int32_t>(weight[s] / total_weight * static_cast<double>(individuals - species));
    return abundance;
}

// Index drawn with probability proportional to `weight` (cumulative sums given).
inline int32_t draw_index(std::mt19937_64& rng, const std::vector<double>& cumulative) {
    const double target = uniform(rng) * cumulative.back();
    const auto found = std::upper_bound(cumulative.begin(), cumulative.end(), target);
    return static_cast<int32_t>(std::min<std::ptrdiff_t>(found - cumulative.begin(), std::ssize(cumulative) - 1));
}

// Each species favours some sites: site effort times a species-specific
// log-normal affinity, so that sites differ in size and in composition.
inline std::vector<int32_t> place_individuals(std::mt19937_64& rng, const std::vector<int32_t>& abundance) {
    std::vector<double> effort(SITES);
    for (double& e : effort) e = std::exp(0.4 * standard_normal(rng));
    std::vector<int32_t> counts(static_cast<size_t>(SITES) * SPECIES, 0);
    std::vector<double> cumulative(SITES);
    for (int32_t s = 0; s < SPECIES; ++s) {
        double running = 0;
        for (int32_t site = 0; site < SITES; ++site) {
            running += effort[site] * std::exp(1.2 * standard_normal(rng));
            cumulative[site] = running;
        }
        for (int32_t i = 0; i < abundance[s]; ++i)
            ++counts[static_cast<size_t>(draw_index(rng, cumulative)) * SPECIES + s];
    }
    return counts;
}

// Groups of unequal size made of sites picked at random; the rest in no group.
inline std::vector<int32_t> scattered_groups(std::mt19937_64& rng, int32_t n_groups) {
    std::vector<int32_t> order(SITES);
    std::iota(order.begin(), order.end(), 0);
    for (int32_t i = SITES - 1; i > 0; --i) std::swap(order[i], order[static_cast<int32_t>(uniform(rng) * (i + 1))]);
    std::vector<int32_t> group_of_site(SITES, n_groups);
    int32_t next = 0;
    for (int32_t g = 0; g < n_groups; ++g)
        for (int32_t i = 0; i < GROUP_SITE_COUNTS[g]; ++i) group_of_site[order[next++]] = g;
    return group_of_site;
}

}  // namespace census_detail

inline CensusTable make_census_table(uint64_t seed) {
    using namespace census_detail;
    std::mt19937_64 rng(seed);
    CensusTable table;
    for (int32_t site = 0; site < SITES; ++site) table.sites.push_back(numbered("site", site + 1, 2));
    for (int32_t s = 0; s < SPECIES; ++s) table.species.push_back(numbered("sp", s + 1, 3));
    const std::vector<int32_t> abundance = long_tailed_abundances(rng, SPECIES, INDIVIDUALS);
    table.counts = place_individuals(rng, abundance);
    table.n_groups = static_cast<int32_t>(std::size(GROUP_SITE_COUNTS));
    table.group_of_site = scattered_groups(rng, table.n_groups);
    return table;
}

// Individuals in each site.
inline std::vector<int64_t> census_site_sizes(const CensusTable& table) {
    const size_t n_species = table.species.size();
    std::vector<int64_t> sizes(table.sites.size(), 0);
    for (size_t site = 0; site < sizes.size(); ++site)
        for (size_t s = 0; s < n_species; ++s) sizes[site] += table.counts[site * n_species + s];
    return sizes;
}

// Individuals in each group (sum of its sites).
inline std::vector<int64_t> census_group_sizes(const CensusTable& table) {
    const std::vector<int64_t> site_sizes = census_site_sizes(table);
    std::vector<int64_t> sizes(static_cast<size_t>(table.n_groups), 0);
    for (size_t site = 0; site < site_sizes.size(); ++site)
        if (table.group_of_site[site] < table.n_groups)
            sizes[static_cast<size_t>(table.group_of_site[site])] += site_sizes[site];
    return sizes;
}

// Sites first, then groups: the columns of a run.
inline std::vector<int64_t> census_column_sizes(const CensusTable& table) {
    std::vector<int64_t> sizes = census_site_sizes(table);
    for (int64_t group_size : census_group_sizes(table)) sizes.push_back(group_size);
    return sizes;
}

// Abundance of each species over all sites.
inline std::vector<int64_t> census_species_abundances(const CensusTable& table) {
    const size_t n_species = table.species.size();
    std::vector<int64_t> abundance(n_species, 0);
    for (size_t i = 0; i < table.counts.size(); ++i) abundance[i % n_species] += table.counts[i];
    return abundance;
}

// The margins of a deep sequencing table: 26 samples and up to 20,000 taxa
// whose abundances follow a long-tailed log-normal, scaled to about `reads`
// in all. The taxa keep their relative weights at every depth, as if one
// table were thinned: at low depth the rarest drop out. Only the margins
// matter to a pass of the null model, so no counts are made up.
struct SequencingMargins {
    std::vector<int64_t> sample_sizes, abundances;
};

inline SequencingMargins make_sequencing_margins(uint64_t seed, int64_t reads) {
    using namespace census_detail;
    constexpr int32_t SAMPLES = 26, TAXA = 20000;
    std::mt19937_64 rng(seed);
    std::vector<double> weight(TAXA), sample_weight(SAMPLES);
    for (double& w : weight) w = std::exp(2.2 * standard_normal(rng));
    for (double& w : sample_weight) w = std::exp(0.6 * standard_normal(rng));
    const double total_weight = std::accumulate(weight.begin(), weight.end(), 0.0);
    SequencingMargins margins;
    int64_t total = 0;
    for (const double w : weight) {
        // Rounded up with probability equal to the fraction, from the same stream at every depth.
        const double expected = w / total_weight * static_cast<double>(reads);
        const auto count = static_cast<int32_t>(expected + uniform(rng));
        if (count == 0) continue;
        margins.abundances.push_back(count);
        total += count;
    }
    const double total_sample_weight = std::accumulate(sample_weight.begin(), sample_weight.end(), 0.0);
    int64_t placed = 0;
    for (const double w : sample_weight) {
        margins.sample_sizes.push_back(static_cast<int32_t>(w / total_sample_weight * static_cast<double>(total)));
        placed += margins.sample_sizes.back();
    }
    margins.sample_sizes[0] += static_cast<int32_t>(total - placed);
    return margins;
}
