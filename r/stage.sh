#!/bin/sh
# Stages the R package in DIR/nullrich: this folder's files, plus the public
# headers and the library sources the package compiles, copied from include/
# and src/ so that those stay their one home; then generates the Rcpp glue.
# The units are those that the Analysis handle, community_from_counts and
# the BIOM reader need, and no more: the text readers (and their CSV parser)
# stay out.
# Usage: r/stage.sh DIR
set -eu
here=$(cd "$(dirname "$0")" && pwd)
library="$here/../src"
stage="$1/nullrich"
rm -rf "$stage"
mkdir -p "$stage"
cp -R "$here/DESCRIPTION" "$here/NAMESPACE" "$here/.Rbuildignore" "$here/configure" "$here/cleanup" "$here/R" \
    "$here/data" "$here/man" "$here/src" "$here/tests" "$stage/"
cp -R "$here/../include/nullrich" "$stage/src/"
for unit in analysis biom_hdf5 biom_reader cell_sampler community_counts community_data csv_text exact_distribution expected_richness global_test \
    hypergeometric multiple_testing null_passes pass_runs ran2 randomization report results_file richness_curve \
    shown_text shuffle_sampler sparse_table summary table_rules text_encoding worker_pool; do
    cp "$library/$unit.cpp" "$stage/src/"
    if [ -f "$library/$unit.h" ]; then cp "$library/$unit.h" "$stage/src/"; fi
    # The package's flags cannot say -ffp-contract=off portably; each unit
    # says it itself, by including this header before anything else.
    if [ "$(grep -m1 '^#include' "$library/$unit.cpp")" != '#include "unfused_arithmetic.h"  // first: before any code, that of the headers too' ]; then
        echo "stage.sh: src/$unit.cpp does not include unfused_arithmetic.h first" >&2
        exit 1
    fi
done
cp "$library/pcg32.h" "$library/unfused_arithmetic.h" "$stage/src/"
Rscript -e 'invisible(Rcpp::compileAttributes(commandArgs(TRUE)[1]))' "$stage"
