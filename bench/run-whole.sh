#!/bin/sh
# A whole interactive run on the 50-sample data set: wall time and peak
# memory. Usage: bench/run-whole.sh [data file]   (run from the project root)
set -eu
data="${1:-bench/data/medium.txt}"
results="$(mktemp)"
trap 'rm -f "$results"' EXIT
printf '%s\n%s\n' "$data" "$results" |
    /usr/bin/time -v build/nullrich 2>&1 >/dev/null |
    grep -E "Elapsed \(wall clock\)|Maximum resident set size|Exit status"
echo "rows: $(($(wc -l < "$results") - 1))"
