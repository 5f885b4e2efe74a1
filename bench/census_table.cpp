// Writes the 16S-census table of bench/sequencing_shape.h (26 samples, 28
// million reads; the taxa with reads) as CSV, samples as rows, for the
// peers' benchmark of whole tables (bench/tables_peers.sh).
#include <cstdint>
#include <cstdio>
#include <vector>

#include "sequencing_shape.h"

int main() {
    const SequencingTable table = make_sequencing_table(20240601);
    std::vector<int32_t> kept;
    for (int32_t t = 0; t < table.taxa; ++t) {
        int64_t reads = 0;
        for (int32_t s = 0; s < table.samples; ++s) reads += table.counts[static_cast<size_t>(s) * table.taxa + t];
        if (reads > 0) kept.push_back(t);
    }
    std::printf("sample");
    for (const int32_t t : kept) std::printf(",taxon%d", t + 1);
    std::printf("\n");
    for (int32_t s = 0; s < table.samples; ++s) {
        std::printf("sample%d", s + 1);
        for (const int32_t t : kept) std::printf(",%d", table.counts[static_cast<size_t>(s) * table.taxa + t]);
        std::printf("\n");
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
