#!/bin/sh
# Stages the R package in DIR/nullrich: this folder's files, plus the library
# sources the package compiles, copied from src/ so that src/ stays their one
# home; then generates the Rcpp glue. Usage: r/stage.sh DIR
set -eu
here=$(cd "$(dirname "$0")" && pwd)
library="$here/../src"
stage="$1/nullrich"
rm -rf "$stage"
mkdir -p "$stage"
cp -R "$here/DESCRIPTION" "$here/NAMESPACE" "$here/.Rbuildignore" "$here/R" "$here/data" "$here/man" "$here/src" \
    "$here/tests" "$stage/"
for unit in cell_sampler community_counts community_data csv_text exact_distribution expected_richness hypergeometric null_passes \
    pass_runs randomization ran2 shuffle_sampler summary report multiple_testing global_test richness_curve; do
    cp "$library/$unit.cpp" "$library/$unit.h" "$stage/src/"
done
# community_counts.cpp needs the table's two structs; the reader itself (and
# libcsv) stays out of the package.
cp "$library/community_table.h" "$library/pcg32.h" "$stage/src/"
Rscript -e 'invisible(Rcpp::compileAttributes(commandArgs(TRUE)[1]))' "$stage"
