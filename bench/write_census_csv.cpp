// Writes the 16S-shaped census of bench/sequencing_shape.h (26 samples, the
// taxa that have reads, about 28 million reads) as a CSV table, sites as
// rows, for the peers that bench/peers_census.sh times on the same table.
// Usage: write_census_csv OUT.csv
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "sequencing_shape.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: write_census_csv OUT.csv\n";
        return 2;
    }
    const SequencingTable table = make_sequencing_table(20240601);  // exact_bench.cpp's SEED
    std::vector<int32_t> kept;
    for (int32_t t = 0; t < table.taxa; ++t) {
        int64_t reads = 0;
        for (int32_t s = 0; s < table.samples; ++s) reads += table.counts[static_cast<size_t>(s) * table.taxa + t];
        if (reads > 0) kept.push_back(t);
    }
    std::ofstream out(argv[1]);
    out << "site";
    for (const int32_t t : kept) out << ",T" << t;
    out << "\n";
    for (int32_t s = 0; s < table.samples; ++s) {
        out << "S" << s;
        for (const int32_t t : kept) out << "," << table.counts[static_cast<size_t>(s) * table.taxa + t];
        out << "\n";
    }
    out.close();
    if (!out) {
        std::cerr << argv[1] << ": cannot be written\n";
        return 1;
    }
    return 0;
}
