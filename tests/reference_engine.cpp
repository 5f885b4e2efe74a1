/*
 * Fills a species by sample matrix by random trial, then counts the species present in each sample
 * and group. A pass rebuilds its buffers from the data, allocates until every individual is placed
 * and tallies last, because the tallies read the finished matrix. The generator state and table
 * come in by reference and carry on from pass to pass. A separate count turns the placements of an
 * optimized pass into the same layout, so the two can be compared.
 */
#include "reference_engine.h"

#include "randomization.h"

using namespace nullrich;

namespace {

void reference_allocate(const CommunityData& data, ReferencePass& pass, int32_t& rng_state, Ran2Table& table) {
    int32_t remaining = data.species_total;
    while (remaining > 0) {
        // The pool slot is drawn before the sample, and both are drawn even for a try that is
        // refused; another order would give other results for the same seed.
        const int32_t k = scaled_index(ran2(rng_state, table), data.species_total);
        const int32_t j = scaled_index(ran2(rng_state, table), data.n_samples());
        ++pass.attempts;
        // Needs room in the sample and an unused slot, else both are drawn again. The loop can end
        // only if the sample sizes add up to at least species_total.
        if (pass.sample_fill[j] < data.sample_sizes[j] && pass.individual_pool[k] != USED_MARK) {
            const int32_t s = pass.individual_pool[k];
            --remaining;
            pass.occupancy[static_cast<size_t>(s) * data.n_samples() + j] += 1.0;
            pass.individual_pool[k] = USED_MARK;
            ++pass.sample_fill[j];
            pass.accepted_attempts.push_back(pass.attempts);
        }
    }
}

void reference_tally(const CommunityData& data, ReferencePass& pass) {
    auto present = [&](int32_t s, int32_t j) {
        return pass.occupancy[static_cast<size_t>(s) * data.n_samples() + j] > 0.0;
    };
    for (int32_t j = 0; j < data.n_samples(); ++j)
        for (int32_t s = 0; s < data.n_species(); ++s)
            if (present(s, j)) ++pass.sample_richness[j];
    for (int32_t g = 0; g < data.n_groups(); ++g)
        for (int32_t s = 0; s < data.n_species(); ++s)
            for (int32_t j = 0; j < data.n_samples(); ++j)
                if (data.group_of_sample[j] == g && present(s, j)) {
                    ++pass.group_richness[g];
                    // One sample of the group is enough: without the break, a species found in two
                    // of them would count twice.
                    break;
                }
}

}  // namespace

void reference_run_pass(const CommunityData& data, ReferencePass& pass, int32_t& rng_state, Ran2Table& table) {
    pass.individual_pool.clear();
    for (int32_t s = 0; s < data.n_species(); ++s)
        for (int32_t i = 0; i < data.species_abundances[s]; ++i) pass.individual_pool.push_back(s);
    pass.occupancy.assign(static_cast<size_t>(data.n_species()) * data.n_samples(), 0.0);
    pass.sample_fill.assign(data.n_samples(), 0);
    pass.sample_richness.assign(data.n_samples(), 0);
    pass.group_richness.assign(data.n_groups(), 0);
    pass.attempts = 0;
    pass.accepted_attempts.clear();
    reference_allocate(data, pass, rng_state, table);
    reference_tally(data, pass);
}

std::vector<int32_t> occupancy_counts(const CommunityData& data, const PassArrays& arrays) {
    std::vector<int32_t> counts(static_cast<size_t>(data.n_species()) * data.n_samples(), 0);
    for_each_placement(data, arrays,
                       [&](int32_t s, int32_t j) { ++counts[static_cast<size_t>(s) * data.n_samples() + j]; });
    return counts;
}
