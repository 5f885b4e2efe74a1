#!/bin/sh
# Installs the Python package from this tree as its README says, into a
# virtual environment in DIR, and runs its tests there against the installed
# package. Exit status: 0 when they pass, 77 when Python, its headers, venv,
# pybind11, numpy, pandas or pytest is missing (ctest reports a skip), else 1.
# Usage: python/run-tests.sh DIR   (NULLRICH_PYTHON names the interpreter;
# NULLRICH_BATCH_EXE names nullrich-batch, which the tests compare against)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=${1:?usage: run-tests.sh DIR}
SKIP=77
MODULES="pybind11 numpy pandas pytest setuptools"

# The modules of $MODULES that the interpreter $1 cannot import.
missing_modules() {
    "$1" - $MODULES <<'PYTHON' 2>/dev/null || echo "$MODULES"
import importlib.util, sys
print(" ".join(name for name in sys.argv[1:] if importlib.util.find_spec(name) is None))
PYTHON
}

# The first interpreter with every module: a python3 first on the PATH (from
# pyenv, say) may lack the ones Debian installed for /usr/bin/python3.
python=""
reason=""
for candidate in ${NULLRICH_PYTHON:-} python3 /usr/bin/python3; do
    command -v "$candidate" >/dev/null 2>&1 || continue
    missing=$(missing_modules "$candidate")
    if [ -z "$missing" ]; then
        python=$candidate
        break
    fi
    [ -z "$reason" ] && reason="$candidate lacks the modules: $missing (Debian: $(printf 'python3-%s ' $missing | sed 's/ $//'))"
done
if [ -z "$python" ]; then
    echo "run-tests.sh: skipped: ${reason:-Python 3 is not installed (Debian: python3)}"
    exit $SKIP
fi
headers=$("$python" -c 'import os, sysconfig; print(os.path.exists(os.path.join(sysconfig.get_paths()["include"], "Python.h")))')
if [ "$headers" != "True" ]; then
    echo "run-tests.sh: skipped: $python has no headers to build against (Debian: python3-dev)"
    exit $SKIP
fi

mkdir -p "$work"
work=$(cd "$work" && pwd)
# The README's install: a virtual environment that sees this Python's own
# numpy, pandas, pybind11 and setuptools, then pip install --no-build-isolation
# (nothing is fetched). The objects stay in DIR/build for the next run.
rm -rf "$work/venv" "$work/lib"
if ! "$python" -m venv --system-site-packages "$work/venv" >"$work/build.log" 2>&1; then
    if grep -q ensurepip "$work/build.log"; then
        echo "run-tests.sh: skipped: $python cannot make a virtual environment with pip (Debian: python3-venv)"
        exit $SKIP
    fi
    cat "$work/build.log"
    exit 1
fi
NULLRICH_BUILD_BASE="$work/build" "$work/venv/bin/pip" install --no-build-isolation "$here" >>"$work/build.log" 2>&1 ||
    { cat "$work/build.log"; exit 1; }
cd "$work"
installed=$("$work/venv/bin/python" -c 'import nullrich; print(nullrich.__file__)')
case "$installed" in
"$work/venv/"*) ;;
*)
    echo "run-tests.sh: the tests would import nullrich from $installed, not from the package installed in $work/venv"
    exit 1
    ;;
esac
# -rs prints the reason of every skipped test.
"$work/venv/bin/python" -m pytest -q -rs -p no:cacheprovider "$here/tests" || exit 1
