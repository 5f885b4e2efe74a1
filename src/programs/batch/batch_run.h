// nullrich-batch: a seeded, scriptable run over one data set (a nullrich
// data file or a community table): the passes, the report of observed
// against null, the exact distribution and the figure, all written
// atomically and published together.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "nullrich/nullrich.h"

namespace nullrich {

struct BatchOptions {
    std::string data_file;  // "-": standard input
    std::string output;     // the rows; "" for the default (see plan_outputs)
    // -n; none: 10000 when an output uses passes, else none (RunOptions::passes).
    std::optional<int64_t> passes;
    std::optional<int32_t> seed;
    std::optional<NullMethod> method;  // none: the faster for the data
    int32_t threads = 0;               // 0: every core this process may use
    std::string summary_file;
    std::string report_file;
    std::string distribution_file;
    std::string plot_file;
    std::string global_file;
    std::string curve_file;
    std::string plot_curve_file;
    std::string plot_title;    // --title: above the figure
    std::string plot_caption;  // --caption: replaces the figure's own caption
    std::string groups_file;
    std::string group_column;  // --group-column: of the groups file, or a BIOM file's sample metadata
    InputFormat format = InputFormat::automatic;  // automatic: told by the content
    bool species_rows = false;
    std::vector<std::string> skipped_columns;  // --skip-column
    bool exact = false;
    bool quiet = false;
    Alternative alternative = Alternative::two_sided;  // --alternative
    std::vector<int64_t> curve_sizes;                  // --curve-sizes; empty: the default grid
};

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, before
// anything else is opened, so that no output takes the place of standard
// output; remembers a closed standard input, which the run then refuses to
// read. False, after saying so, when /dev/null cannot be opened.
bool open_closed_standard_streams();

// Runs the job and returns the exit status: 0; 1 after bad data or an
// output that cannot be written; 2 for options that cannot work together.
int run_batch(const BatchOptions& options);

}  // namespace nullrich
