#!/bin/sh
# The pass on the 16S-shaped census (bench/sequencing_shape.h: 26 samples,
# 20,000 taxa, about 28 million reads) against its peers, in one run so that
# they share the machine's load:
#  - SciPy's random_table(...).rvs(method="patefield"), one whole table, CPU time;
#  - vegan's oecosimu(specnumber, "r2dtable", nsimul = 199) on 2 threads, wall time;
#  - nullrich-batch -n 199 --report on 2 threads, wall time, by the cells
#    method, the presence method and the scatter method, and one pass of each
#    on one thread (BM_CellsCensusPass, BM_PresenceCensusPass,
#    BM_ScatterCensusPass), CPU time.
# Usage: bench/peers_census.sh   (from the project root, after make build;
# Debian: python3-scipy r-cran-vegan)
set -eu
build="${BUILD:-build}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$build/bench/census_table" >"$work/census.csv"

/usr/bin/python3 - "$work/census.csv" <<'PY'
import sys, time
import numpy as np
from scipy import stats
table = np.loadtxt(sys.argv[1], delimiter=",", skiprows=1, usecols=range(1, 20001), dtype=np.int64)
rows, columns = table.sum(axis=1), table.sum(axis=0)
sampler = stats.random_table(rows, columns, seed=1)
sampler.rvs(method="patefield")
tables = 20
start = time.process_time()
for _ in range(tables):
    sampler.rvs(method="patefield")
cpu = (time.process_time() - start) / tables
print(f"scipy random_table patefield, one {table.shape[0]} x {table.shape[1]} table ({table.sum()} reads): {cpu * 1e3:.1f} ms CPU")
PY

Rscript -e '
suppressPackageStartupMessages(library(vegan))
comm <- as.matrix(read.csv(commandArgs(TRUE)[1], row.names = 1))
set.seed(1)
wall <- system.time(oecosimu(comm, specnumber, "r2dtable", nsimul = 199, parallel = 2))[["elapsed"]]
cat(sprintf("vegan oecosimu(specnumber, \"r2dtable\", nsimul = 199, parallel = 2): %.1f s wall\n", wall))
' "$work/census.csv"

for method in cells presence scatter; do
    start=$(date +%s.%N)
    "$build/nullrich-batch" -q -s 1 -n 199 -j 2 -m $method --report "$work/report.csv" "$work/census.csv"
    end=$(date +%s.%N)
    echo "nullrich-batch -n 199 -j 2 -m $method --report: $(echo "$end - $start" | bc) s wall"
done
"$build/bench/nullrich_bench" --benchmark_filter='BM_(Cells|Presence|Scatter)CensusPass|BM_CellsCensusFloor' --benchmark_repetitions=3 \
    --benchmark_report_aggregates_only=true 2>/dev/null | grep -E "median|Benchmark"
