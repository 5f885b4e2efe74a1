// clang-format off
#include "unfused_arithmetic.h"  // first: before any code, that of the headers too
#include "single_places.h"
// clang-format on

#include <bit>
#include <cmath>

namespace nullrich {

namespace {

// What a layout costs, about: a pass over the bins, and a fill of the guide.
constexpr double LAYOUT_NS_PER_BIN = 2, LAYOUT_NS_PER_GUIDE_ENTRY = 0.1;

}  // namespace

size_t single_guide_entries(uint32_t bins, int64_t places) {
    size_t wanted = std::min<size_t>(size_t{64} * bins, size_t{1} << 16);
    wanted = std::min(wanted, static_cast<size_t>(std::max<int64_t>(places, 0)));
    return std::bit_ceil(std::max<size_t>({64, size_t{4} * bins, wanted}));
}

void size_single_places(uint32_t bins, int64_t places, SinglePlaces& layout) {
    for (std::vector<uint32_t>* v : {&layout.start, &layout.end, &layout.accept_end}) v->assign(bins, 0);
    layout.guide.assign(single_guide_entries(bins, places), 0);
}

void lay_out_places(const uint32_t* free, uint32_t bins, SinglePlaces& layout) {
    uint32_t total = 0;
    for (uint32_t b = 0; b < bins; ++b) {
        const uint32_t free_here = free[b];
        layout.start[b] = total;
        total += free_here;
        layout.end[b] = total;
        layout.accept_end[b] = total;
    }
    layout.total = layout.left = total;
    const auto guides = static_cast<uint32_t>(layout.guide.size());
    layout.shift = std::max(0, static_cast<int>(std::bit_width(total)) - std::countr_zero(guides));
    // Each bin fills the entries from the first that begins in it to the
    // one that holds its last place, flagged when that one holds places of
    // later bins too. Entries past the total are never read.
    const uint32_t within_entry = (uint32_t{1} << layout.shift) - 1;
    uint32_t next = 0;
    for (uint32_t b = 0; b < bins; ++b) {
        if (layout.end[b] == layout.start[b]) continue;
        const uint32_t last = (layout.end[b] - 1) >> layout.shift;
        if (last >= next) {
            std::fill(layout.guide.begin() + next, layout.guide.begin() + last + 1, b);
            next = last + 1;
        }
        if ((layout.end[b] & within_entry) != 0 && layout.end[b] < total) layout.guide[last] |= SPANS_BINS;
    }
}

double single_layouts_ns(int64_t places, uint32_t bins) {
    const double layouts = 2 + std::log(static_cast<double>(places) + 1) / std::log(8.0 / 7);
    const double guide =
        std::min(layouts * static_cast<double>(single_guide_entries(bins, places)), 8.0 * static_cast<double>(places));
    return LAYOUT_NS_PER_BIN * layouts * bins + LAYOUT_NS_PER_GUIDE_ENTRY * guide;
}

}  // namespace nullrich
