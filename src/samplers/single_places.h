// Individuals placed one at a time, each uniformly among the free places of
// some bins, for the items of few individuals of a whole table and the
// species of few individuals of a pass.
//
// The bins' places are laid out end to end as they were when last laid
// out: bin b held places [start[b], end[b]) of [0, total), of which the
// first accept_end[b] - start[b] are still free. A place drawn uniformly
// among all `total` lands in a bin with probability proportional to what
// it held then, and is kept when it is one of the bin's free ones, so a
// kept place is uniform among the places free now (exact rejection). The
// layout is made again once an eighth of it is taken: a draw is then
// refused with probability below 1/8.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pcg32.h"

namespace nullrich {

// In a guide entry: the entry's places may lie in more than one bin.
constexpr uint32_t SPANS_BINS = uint32_t{1} << 31;

struct SinglePlaces {
    std::vector<uint32_t> start, end, accept_end;
    // guide[p >> shift] & ~SPANS_BINS is the first bin that may hold place
    // p; without the flag, the only one.
    std::vector<uint32_t> guide;
    uint32_t total = 0, left = 0;  // places laid out, and of those still free
    int shift = 0;
};

// The guide's entries for `bins` bins and `places` places at most: a power
// of two, 64 entries a bin up to 2^16 entries (within the first-level cache
// for the bins of a sequencing table), at least 4 a bin, so that few entries
// span the end of a bin; and no more than the places, where they are few.
size_t single_guide_entries(uint32_t bins, int64_t places);

// Sizes the arrays for `bins` bins (fewer than 2^31) and at most `places`
// places (below 2^32).
void size_single_places(uint32_t bins, int64_t places, SinglePlaces& layout);

// Lays out the free places of the bins afresh (`free` holds them, bin by
// bin; it may be layout.accept_end itself, each entry read before it is
// written).
void lay_out_places(const uint32_t* free, uint32_t bins, SinglePlaces& layout);

inline bool layout_is_stale(const SinglePlaces& layout) {
    return uint64_t{layout.left} * 8 < uint64_t{layout.total} * 7;
}

// What a table or a pass costs for the layouts of `places` places placed
// singly among `bins` bins, in nanoseconds, about: one at the start, then
// one each time an eighth of the places left is taken (about log(places) /
// log(8/7)), each a pass over the bins and a fill of the guide's entries
// below the places left (at most 8 times the places over all the layouts).
double single_layouts_ns(int64_t places, uint32_t bins);

// The free places of bin b now, the same in every layout.
inline uint32_t free_in_bin(const SinglePlaces& layout, uint32_t b) {
    return layout.accept_end[b] - layout.start[b];
}

// Places `count` individuals (at most layout.left), each to a place drawn
// uniformly among the free ones: on_place(b) for the bin of each, in turn.
// The layout's fields are read into locals, so that the compiler keeps
// them in registers whatever on_place writes.
template <typename OnPlace>
void place_singly(Pcg32& generator, uint32_t count, uint32_t bins, SinglePlaces& layout, OnPlace on_place) {
    while (count > 0) {
        if (layout_is_stale(layout)) {
            for (uint32_t b = 0; b < bins; ++b) layout.accept_end[b] -= layout.start[b];
            lay_out_places(layout.accept_end.data(), bins, layout);
        }
        // Individuals that may be placed before the layout is stale.
        const uint32_t fresh = layout.left - static_cast<uint32_t>(uint64_t{layout.total} * 7 / 8);
        const uint32_t now = std::min(count, std::max<uint32_t>(fresh, 1));
        const uint32_t total = layout.total, *guide = layout.guide.data(), *end = layout.end.data();
        uint32_t* accept_end = layout.accept_end.data();
        const int shift = layout.shift;
        for (uint32_t i = 0; i < now; ++i) {
            for (;;) {
                const uint32_t place = bounded_below(generator, total);
                const uint32_t entry = guide[place >> shift];
                uint32_t b = entry & ~SPANS_BINS;
                if (entry & SPANS_BINS)
                    while (place >= end[b]) ++b;
                if (place < accept_end[b]) {
                    --accept_end[b];
                    on_place(b);
                    break;
                }
            }
        }
        layout.left -= now;
        count -= now;
    }
}

}  // namespace nullrich
