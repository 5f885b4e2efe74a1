// nullrich's library, as a program or a binding calls it: is the species
// richness of each site, and of each group of sites, lower or higher than
// random placement of the same individuals would give?
//
// A run, in order:
//   1. A data set: community_from_counts() on a table the caller holds, or
//      read_community() on the text of a table or a nullrich data file.
//   2. An Analysis on it: passes of the null model (start_passes, then
//      draw_passes as often as wanted), the exact null distribution
//      (compute_exact), or both.
//   3. The answer: report() and report_csv(), distribution(), global_test(),
//      curve(), and richness_figure_svg() for the figure.
// Or, for the whole of a run in one call with its rules and memory plan,
// run() with RunOptions (nullrich/run.h), as the programs and bindings do.
// Every function checks what it is given and throws nullrich::Error.
#pragma once

#include "nullrich/analysis.h"
#include "nullrich/community.h"
#include "nullrich/error.h"
#include "nullrich/figure.h"
#include "nullrich/run.h"
#include "nullrich/tables.h"

namespace nullrich {

// The version of the library and the programs.
constexpr const char* VERSION = "0.2.0";

}  // namespace nullrich
