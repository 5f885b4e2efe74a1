// One exact column beyond the stages, in its parts, on one thread: the
// contour integral of its distribution, the saddlepoint with the walks of
// its logs (as the report takes them), and the contour integral of its
// tails at a richness. For the cost per exact column at deep shapes
// (docs/performance.md, "An exact column at the EMP shape"):
//   build/bench/exact_column emp.biom 2000 20000 200000
// Each size is taken at the site nearest it, at that site's observed
// richness; the table is read once.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <vector>

#include "exact_contour.h"
#include "exact_distribution.h"
#include "exact_plan.h"
#include "nullrich/community.h"
#include "saddlepoint.h"

using namespace nullrich;
using namespace nullrich::exact_detail;

namespace {

double seconds_since(std::chrono::steady_clock::time_point& start) {
    const auto now = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(now - start).count();
    start = now;
    return seconds;
}

// The site whose size is nearest `wanted`.
size_t nearest_site(const CommunityData& data, int64_t wanted) {
    size_t best = 0;
    for (size_t s = 0; s < data.sample_sizes.size(); ++s)
        if (std::llabs(data.sample_sizes[s] - wanted) < std::llabs(data.sample_sizes[best] - wanted)) best = s;
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: exact_column TABLE.biom SIZE...\n");
        return 2;
    }
    try {
        ReadOptions options;
        ReadMessages messages;
        const CommunityData data = read_biom(argv[1], options, messages);
        const std::vector<int64_t>& abundances = data.species_abundances;
        const std::vector<AbundanceClass> classes = abundance_classes(abundances);
        const int64_t total = individuals_in(abundances);
        const Population population = population_of(total);
        std::printf(
            "size,observed,distinct_abundances,sd_bound,contour_s,contour_bound,saddlepoint_s,tails_s,"
            "tails_bound\n");
        for (int i = 2; i < argc; ++i) {
            const size_t site = nearest_site(data, std::atoll(argv[i]));
            const int64_t n = data.sample_sizes[site];
            const int32_t observed = data.observed_richness[site];
            auto start = std::chrono::steady_clock::now();
            std::vector<double> probability;
            ExactBound bound;
            const bool contour = contour_column(classes, total, n, abundances.size(), nullptr, probability, bound);
            const double contour_seconds = seconds_since(start);
            std::vector<double> logs;
            saddlepoint_richness_distribution(abundances, n, &logs);
            const double saddlepoint_seconds = seconds_since(start);
            ContourTails tails;
            const bool tails_found = contour_tails(classes, total, n, observed, nullptr, tails);
            const double tails_seconds = seconds_since(start);
            std::printf("%lld,%d,%zu,%.1f,%.3f,%g,%.3f,%.3f,%g\n", static_cast<long long>(n), observed, classes.size(),
                        richness_sd_bound(classes, population, n), contour_seconds, contour ? bound.body : INFINITY,
                        saddlepoint_seconds, tails_seconds, tails_found ? tails.relative_error : INFINITY);
            std::fflush(stdout);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "exact_column: %s\n", error.what());
        return 1;
    }
    return 0;
}
