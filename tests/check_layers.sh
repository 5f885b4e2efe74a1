#!/bin/sh
# scripts/check-layers on this tree and on copies of it with one bad include
# each: the tree passes; each copy fails with the offence named exactly.
# Usage: tests/check_layers.sh SOURCE_DIR
set -u
source_dir=$1
check="$source_dir/scripts/check-layers"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

if ! out=$("$check" "$source_dir" 2>&1); then
    echo "FAIL: the tree itself: $out"
    failures=$((failures + 1))
fi

# The listed folders exist, and every folder of src/ holding files is listed.
"$check" --list "$source_dir" >"$work/listed"
find "$source_dir/src" -mindepth 2 -type f | sed "s|^$source_dir/src/||; s|/[^/]*$||" | sort -u >"$work/found"
if [ "$(sort "$work/listed")" != "$(cat "$work/found")" ]; then
    echo "FAIL: --list printed $(tr '\n' ' ' <"$work/listed"), src/ has $(tr '\n' ' ' <"$work/found")"
    failures=$((failures + 1))
fi

# file|line to add at its top|the one message expected
while IFS='|' read -r file include expected; do
    rm -rf "$work/tree"
    mkdir "$work/tree"
    cp -R "$source_dir/src" "$source_dir/include" "$work/tree/"
    mkdir -p "$work/tree/r" "$work/tree/python"
    cp -R "$source_dir/r/src" "$work/tree/r/"
    cp -R "$source_dir/python/src" "$work/tree/python/"
    printf '%s\n' "$include" | cat - "$work/tree/$file" >"$work/edited"
    mv "$work/edited" "$work/tree/$file"
    out=$("$check" "$work/tree" 2>&1)
    status=$?
    if [ "$status" -ne 1 ] || [ "$out" != "$expected" ]; then
        echo "FAIL: $include in $file: status $status, said: $out"
        failures=$((failures + 1))
    fi
done <<'CASES'
src/platform/worker_pool.cpp|#include "report.h"|src/platform/worker_pool.cpp:1: #include "report.h" runs up the layers, from platform to statistics
src/exact/exact_distribution.h|#include "nullrich/analysis.h"|src/exact/exact_distribution.h:1: #include "nullrich/analysis.h" runs up the layers, from exact to statistics
src/model/table_rules.cpp|  #  include "results_file.h"|src/model/table_rules.cpp:1: #include "results_file.h" runs up the layers, from model to io
include/nullrich/community.h|#include "nullrich/figure.h"|include/nullrich/community.h:1: #include "nullrich/figure.h" runs up the layers, from model to figures
src/programs/batch/output_file.cpp|#include "console.h"|src/programs/batch/output_file.cpp:1: #include "console.h" runs across the programs, from programs/batch to programs/nullrich
src/io/results_file.cpp|#include "no_such_unit.h"|src/io/results_file.cpp:1: #include "no_such_unit.h" names no file of a layer folder
src/programs/batch/batch_run.cpp|#include "results_file.h"|src/programs/batch/batch_run.cpp:1: #include "results_file.h" is a private header of io; programs/batch includes only include/nullrich/ and its own files
python/src/module.cpp|#include "worker_pool.h"|python/src/module.cpp:1: #include "worker_pool.h" is a private header of platform; the bindings include only include/nullrich/ and its own files
r/src/nullrich_r.cpp|#include "report.h"|r/src/nullrich_r.cpp:1: #include "report.h" is a private header of statistics; the bindings include only include/nullrich/ and its own files
CASES

# A source file left outside the layer folders.
rm -rf "$work/tree"
mkdir "$work/tree"
cp -R "$source_dir/src" "$source_dir/include" "$work/tree/"
: >"$work/tree/src/stray.cpp"
out=$("$check" "$work/tree" 2>&1)
if [ $? -ne 1 ] || [ "$out" != "src/stray.cpp: in no layer folder of src/layers.txt" ]; then
    echo "FAIL: a stray source file: $out"
    failures=$((failures + 1))
fi

echo "check-layers: 12 checks, $failures failed"
[ "$failures" -eq 0 ]
