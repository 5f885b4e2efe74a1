// clang-format off
#include "unfused_arithmetic.h"  // first: before any code, that of the headers too
#include "randomization.h"
// clang-format on

#include <algorithm>
#include <limits>

namespace nullrich {

namespace {

template <typename Slot>
std::vector<Slot>& slots_of(PassArrays& arrays);
template <>
std::vector<uint8_t>& slots_of(PassArrays& arrays) {
    return arrays.narrow_slots;
}
template <>
std::vector<uint32_t>& slots_of(PassArrays& arrays) {
    return arrays.wide_slots;
}

bool uses_narrow_slots(const CommunityData& data) {
    return data.n_samples() <= NARROW_SLOT_SAMPLES;
}

// Both attempt loops keep the generator in locals. While many individuals
// remain, acceptance is frequent and unpredictable, so it is applied as a 0
// or 1 without a branch; once few remain, nearly every attempt is rejected,
// a branch predicts that well, and rejected attempts then store nothing.
// Both loops make exactly the same attempts.
template <typename Slot>
struct Allocation {
    static constexpr Slot UNPLACED = std::numeric_limits<Slot>::max();
    Slot* slot;
    int32_t* room;
    IndexMap slot_map;
    IndexMap sample_map;
    Ran2Table table;
    int32_t state;
    int32_t remaining;
    uint64_t attempts = 0;

    void draw(uint32_t& k, uint32_t& j) {
        int32_t slot_entry, sample_entry;
        ran2_entry_pair(state, table, slot_entry, sample_entry);
        k = map_entry(slot_entry, slot_map);
        j = map_entry(sample_entry, sample_map);
        ++attempts;
    }

    void run_without_branches(int32_t until_remaining) {
        while (remaining > until_remaining) {
            uint32_t k, j;
            draw(k, j);
            const Slot current = slot[k];
            const int32_t free_room = room[j];
            const uint32_t accepted = static_cast<uint32_t>(current == UNPLACED) & static_cast<uint32_t>(free_room > 0);
            const Slot mask = static_cast<Slot>(0u - accepted);
            slot[k] = static_cast<Slot>(current ^ ((current ^ static_cast<Slot>(j)) & mask));
            room[j] = free_room - static_cast<int32_t>(accepted);
            remaining -= static_cast<int32_t>(accepted);
        }
    }

    void run_with_branches() {
        while (remaining > 0) {
            uint32_t k, j;
            draw(k, j);
            // One branch on both tests: each alone can be a coin toss late in
            // a small pass, while both together are rare.
            if ((slot[k] == UNPLACED) & (room[j] > 0)) [[unlikely]] {
                slot[k] = static_cast<Slot>(j);
                --room[j];
                --remaining;
            }
        }
    }
};

template <typename Slot>
uint64_t allocate_slots(Slot* slot, int32_t* room, int32_t species_total, const PassArrays& arrays, int32_t& rng_state,
                        Ran2Table& table) {
    Allocation<Slot> allocation{slot, room, arrays.slot_map, arrays.sample_map, table, rng_state, species_total};
    allocation.run_without_branches(species_total / 8);
    allocation.run_with_branches();
    table = allocation.table;
    rng_state = allocation.state;
    return allocation.attempts;
}

template <typename Slot>
uint64_t allocate_with(const CommunityData& data, PassArrays& arrays, int32_t& rng_state, Ran2Table& table) {
    std::vector<Slot>& slots = slots_of<Slot>(arrays);
    std::fill(slots.begin(), slots.end(), std::numeric_limits<Slot>::max());
    std::copy(data.sample_sizes.begin(), data.sample_sizes.begin() + data.n_samples(), arrays.sample_room.begin());
    return allocate_slots(slots.data(), arrays.sample_room.data(), data.species_total, arrays, rng_state, table);
}

}  // namespace

std::string sampler_limit_problem(const CommunityData& data) {
    const auto problem = [](const std::string& what, int64_t count) {
        return std::to_string(count) + " " + what + " are more than the randomization can place (at most " +
               std::to_string(MAX_PLACEABLE_COUNT) + ")";
    };
    if (data.species_total > MAX_PLACEABLE_COUNT) return problem("individuals", data.species_total);
    if (data.n_samples() > MAX_PLACEABLE_COUNT) return problem("samples", data.n_samples());
    return "";
}

void prepare_pass_arrays(const CommunityData& data, PassArrays& arrays) {
    const auto slot_count = static_cast<size_t>(data.species_total);
    if (uses_narrow_slots(data))
        arrays.narrow_slots.assign(slot_count, 0);
    else
        arrays.wide_slots.assign(slot_count, 0);
    arrays.slot_map = make_index_map(data.species_total);
    arrays.sample_map = make_index_map(data.n_samples());
    arrays.sample_room.assign(data.n_samples(), 0);
    arrays.sample_richness.assign(data.n_samples(), 0);
    arrays.group_richness.assign(data.n_groups(), 0);
    arrays.last_species_in_sample.assign(data.n_samples(), -1);
    // Samples in no group count in one more group, never written out.
    arrays.group_counts.assign(static_cast<size_t>(data.n_groups()) + 1, 0);
    arrays.last_species_in_group.assign(static_cast<size_t>(data.n_groups()) + 1, -1);
    arrays.group_of_sample = data.group_of_sample;
}

uint64_t allocate_individuals(const CommunityData& data, PassArrays& arrays, int32_t& rng_state, Ran2Table& table) {
    if (uses_narrow_slots(data)) return allocate_with<uint8_t>(data, arrays, rng_state, table);
    return allocate_with<uint32_t>(data, arrays, rng_state, table);
}

void tally_richness(const CommunityData& data, PassArrays& arrays) {
    std::fill(arrays.sample_richness.begin(), arrays.sample_richness.end(), 0);
    std::fill(arrays.group_counts.begin(), arrays.group_counts.end(), 0);
    std::fill(arrays.last_species_in_sample.begin(), arrays.last_species_in_sample.end(), -1);
    std::fill(arrays.last_species_in_group.begin(), arrays.last_species_in_group.end(), -1);
    // Individuals come species by species, so a species is new to a sample
    // or group exactly when it differs from the last one counted there.
    // Whether it does is unpredictable, so it is added as a 0 or 1.
    for_each_placement(data, arrays, [&arrays](int32_t s, int32_t j) {
        arrays.sample_richness[j] += arrays.last_species_in_sample[j] != s;
        arrays.last_species_in_sample[j] = s;
        const int32_t g = arrays.group_of_sample[j];
        arrays.group_counts[g] += arrays.last_species_in_group[g] != s;
        arrays.last_species_in_group[g] = s;
    });
    std::copy_n(arrays.group_counts.begin(), data.n_groups(), arrays.group_richness.begin());
}

}  // namespace nullrich
