// nullrich's library, as a program or a binding calls it. Nothing here
// prints, reads the console, exits or keeps state between calls: every
// call works on what its caller owns, and long calls take a cancellation
// flag that they read between passes.
//
// A run, in order:
//   1. Read a data set: parse_community_input() on the text of a nullrich
//      data file or a sites x species table (with its groups), or
//      community_data_from_table() on a table the caller built.
//   2. Draw passes of the null model: prepare_null_sampler(), then
//      draw_null_passes() into the caller's buffer, as many times as wanted;
//      add_value() gathers each column's values into a RichnessHistogram.
//   3. The exact null distribution of every column:
//      exact_richness_distributions() on the abundances and column_sizes().
//   4. The answer: build_report() and report_csv(), distribution_csv(),
//      summary_csv(), and richness_figure_svg() for the figure.
#pragma once

#include "community_data.h"
#include "community_input.h"
#include "exact_distribution.h"
#include "figure.h"
#include "null_passes.h"
#include "report.h"
#include "summary.h"

// The version of the library and the programs.
constexpr const char* NULLRICH_VERSION = "0.2.0";
