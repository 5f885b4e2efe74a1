#!/bin/sh
# Whole fixed-margins tables beside the peers in one run: nullrich, SciPy's
# random_table (Patefield and Boyett), R's r2dtable and vegan's oecosimu, on
# the 16S census shape and BCI. Needs `make test` first (it builds the
# census writer, and installs the R and Python packages under build/tests),
# SciPy and vegan (scripts/install-deps installs both).
# Usage: bench/tables_peers.sh   (run from the project root)
set -eu
build=${BUILD:-build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bench/census_table" >"$work/census.csv"
R_LIBS="$build/tests/r-package/lib" Rscript bench/tables_peers.R "$work/census.csv" "$work/bci.csv"
"$build/tests/python-package/venv/bin/python" bench/tables_peers.py "$work/census.csv" "$work/bci.csv"
