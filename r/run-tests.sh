#!/bin/sh
# Builds the R package from this tree, installs it into a library of its own
# under DIR, and runs its tests there. Exit status: 0 when they pass, 77 when
# R, Rcpp or testthat is missing (ctest reports a skip), else 1.
# Usage: r/run-tests.sh DIR   (NULLRICH_BATCH_EXE names nullrich-batch, if built)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=${1:?usage: run-tests.sh DIR}
SKIP=77

if ! command -v Rscript >/dev/null 2>&1; then
    echo "run-tests.sh: skipped: R is not installed (Debian: r-base-core)"
    exit $SKIP
fi
for package in Rcpp testthat; do
    if ! Rscript -e "if (!requireNamespace('$package', quietly = TRUE)) quit(status = 1)" >/dev/null 2>&1; then
        echo "run-tests.sh: skipped: the R package $package is not installed (Debian: r-cran-$(echo $package | tr A-Z a-z))"
        exit $SKIP
    fi
done

mkdir -p "$work"
work=$(cd "$work" && pwd)
"$here/stage.sh" "$work"
rm -rf "$work/lib"
mkdir -p "$work/lib"
(cd "$work" && R CMD build --no-manual nullrich >build.log 2>&1) || { cat "$work/build.log"; exit 1; }
R CMD INSTALL --no-test-load -l "$work/lib" "$work"/nullrich_*.tar.gz >"$work/install.log" 2>&1 ||
    { cat "$work/install.log"; exit 1; }
cd "$work/nullrich/tests"
R_LIBS="$work/lib" Rscript -e 'library(testthat); library(nullrich);
    results <- as.data.frame(test_dir("testthat", package = "nullrich", load_package = "installed",
                                      reporter = "summary", stop_on_failure = TRUE))'
