#!/bin/sh
# Stages the R package in DIR/nullrich: this folder's files, plus the public
# headers and the library's layers that the package compiles, copied from
# include/ and src/ so that those stay their one home; then generates the
# Rcpp glue. The layers are those that the Analysis handle,
# community_from_counts and the BIOM reader need, whole, and no more: the
# text readers (io, with its CSV parser) and the figures stay out.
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
# The methods that the help pages cite, installed with the package.
mkdir -p "$stage/inst"
cp "$here/../docs/methods.md" "$stage/inst/"
for layer in platform random model biom samplers exact statistics figures; do
    if [ ! -d "$library/$layer" ]; then
        echo "stage.sh: src/$layer: no such layer folder" >&2
        exit 1
    fi
    for file in "$library/$layer"/*.h "$library/$layer"/*.cpp; do
        cp "$file" "$stage/src/"
    done
    # The package's flags cannot say -ffp-contract=off portably; each unit
    # says it itself, by including this header before anything else.
    for unit in "$library/$layer"/*.cpp; do
        if [ "$(grep -m1 '^#include' "$unit")" != '#include "unfused_arithmetic.h"  // first: before any code, that of the headers too' ]; then
            echo "stage.sh: src/$layer/$(basename "$unit") does not include unfused_arithmetic.h first" >&2
            exit 1
        fi
    done
done
Rscript -e 'invisible(Rcpp::compileAttributes(commandArgs(TRUE)[1]))' "$stage"
