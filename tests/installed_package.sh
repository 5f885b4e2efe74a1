#!/bin/sh
# The installed package as a program outside the project meets it. Installs
# the build into a temporary prefix (library_only configures one of its
# own instead), then checks one thing:
#   headers  each public header includes only its siblings and standard
#            headers, and compiles alone from the prefix
#   symbols  the library defines no strong symbol outside namespace nullrich
#            (weak ones are inline functions and template instances, local
#            ones are private to their file)
#   embed    examples/embed builds against find_package(nullrich) and prints
#            the very report that nullrich-batch writes for the same passes
#   library_only  without the tests and benchmarks (and with figures as SVG
#            only), the project configures with GoogleTest, Google Benchmark,
#            libxml2 and libpng out of reach, and links none of them nor GMP
# Usage: installed_package.sh CHECK BUILD_DIR SOURCE_DIR CXX [LINK_FLAGS]
# Exit status 77 (skipped) when a tool it needs is missing.
set -eu
check=$1
build=$(cd "$2" && pwd)
source=$(cd "$3" && pwd)
cxx=$4
link_flags=${5:-}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
[ "$check" = library_only ] || cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || {
    cat "$work/install.log"
    exit 1
}

check_headers() {
    status=0
    for header in "$prefix"/include/nullrich/*.h; do
        name=nullrich/$(basename "$header")
        # Quoted includes name a sibling; angle includes a standard header
        # (no extension, no folder).
        sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*//p' "$header" | while read -r included; do
            case "$included" in
            \"nullrich/*.h\")
                sibling=${included#\"}
                [ -f "$prefix/include/${sibling%\"}" ] || {
                    echo "$name includes $included, which is not installed"
                    exit 1
                }
                ;;
            \<*[./]*\> | \"*)
                echo "$name includes $included, neither a public nullrich header nor a standard one"
                exit 1
                ;;
            esac
        done || status=1
        printf '#include <%s>\n' "$name" |
            "$cxx" -std=c++20 -Wall -Wextra -Wpedantic -Werror -fsyntax-only -I "$prefix/include" -x c++ - ||
            {
                echo "$name does not compile alone from the install prefix"
                status=1
            }
    done
    return $status
}

check_symbols() {
    command -v nm >/dev/null 2>&1 || {
        echo "skipped: nm is not installed (binutils)"
        exit 77
    }
    library=$(find "$prefix" -name libnullrich.a | head -n 1)
    [ -n "$library" ] || {
        echo "libnullrich.a is not installed"
        return 1
    }
    # The programs' own code stays out of the library: the interactive
    # program's reader and console, the batch program's run.
    programs=$(nm -C --defined-only "$library" | grep -E ' nullrich::(read_community_data_from|read_community_stream|console_out|run_batch)\(' || true)
    [ -z "$programs" ] || {
        echo "libnullrich.a holds the programs' own code:"
        echo "$programs"
        return 1
    }
    # Lines "address type name"; T, D, B, R (and G, S on some targets) are
    # strong global definitions. A name may start with what it belongs to
    # ("typeinfo for nullrich::Error"); the sanitizers add their own.
    nm -C --defined-only "$library" | awk '
        NF >= 3 && $2 ~ /^[TDBRGS]$/ {
            name = $0
            sub(/^[^ ]+ [^ ]+ /, "", name)
            sub(/^(typeinfo name for|typeinfo for|vtable for|VTT for|construction vtable for|guard variable for|non-virtual thunk to|virtual thunk to|covariant return thunk to|TLS init function for|TLS wrapper function for) /, "", name)
            if (name ~ /^nullrich::/ || name ~ /^__(odr_asan|asan|ubsan|sancov)[._]/) next
            print "outside namespace nullrich: " $2 " " name
            found = 1
        }
        END { exit found }'
}

check_embed() {
    embed_build="$work/embed"
    if ! cmake -S "$source/examples/embed" -B "$embed_build" -DCMAKE_PREFIX_PATH="$prefix" \
        -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_EXE_LINKER_FLAGS="$link_flags" >"$work/embed.log" 2>&1 ||
        ! cmake --build "$embed_build" >>"$work/embed.log" 2>&1; then
        cat "$work/embed.log"
        echo "examples/embed does not build against the installed package"
        return 1
    fi
    table="$source/examples/forest_plots.csv"
    "$embed_build/embed" "$table" 199 42 >"$work/embed.csv"
    expected_header="column,type,size,observed,mean,sd,ses,q025,median,q975,p_lower,p_upper,p_two_sided"
    header=$(head -n 1 "$work/embed.csv")
    case "$header" in
    "$expected_header"*) ;;
    *)
        echo "embed's report starts with \"$header\", not \"$expected_header\""
        return 1
        ;;
    esac
    "$prefix/bin/nullrich-batch" "$table" -n 199 -s 42 -m shuffle -q --report "$work/batch.csv" -o "$work/results.txt" \
        2>"$work/batch.log" || {
        cat "$work/batch.log"
        echo "nullrich-batch failed"
        return 1
    }
    cmp "$work/batch.csv" "$work/embed.csv" || {
        diff "$work/batch.csv" "$work/embed.csv" | head -20
        echo "embed's report differs from nullrich-batch's for the same seed and passes"
        return 1
    }
    echo "embed: $(($(wc -l <"$work/embed.csv") - 1)) rows, as nullrich-batch writes them"
}

check_library_only() {
    library_build="$work/library-only"
    cmake -S "$source" -B "$library_build" -DCMAKE_CXX_COMPILER="$cxx" -DBUILD_TESTING=OFF -DNULLRICH_BENCH=OFF \
        -DNULLRICH_RENDER=OFF -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON \
        -DCMAKE_DISABLE_FIND_PACKAGE_LibXml2=ON -DCMAKE_DISABLE_FIND_PACKAGE_PNG=ON >"$work/configure.log" 2>&1 || {
        cat "$work/configure.log"
        echo "the library alone does not configure without the tests' packages"
        return 1
    }
    linked=$(find "$library_build" -name link.txt -exec cat {} + | tr ' ' '\n' | grep -iE 'gtest|gmock|benchmark|xml2|png|gmp' || true)
    [ -z "$linked" ] || {
        echo "the library and programs link what only the tests need:" $linked
        return 1
    }
}

case "$check" in
headers) check_headers ;;
library_only) check_library_only ;;
symbols) check_symbols ;;
embed) check_embed ;;
*)
    echo "unknown check: $check" >&2
    exit 2
    ;;
esac
