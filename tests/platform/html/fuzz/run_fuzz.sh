#!/usr/bin/env bash
# run_fuzz.sh <fuzz source folder> <build folder> [seconds] [clang++] [seed folder...]
# Builds the HTML reader's fuzz target with clang and runs it for a fixed time from the seed pages,
# with a dictionary of the markup the parser's modes turn on; fails when the build fails or the
# fuzzer finds a crash (an assertion of the parser included), a leak, undefined behaviour or a
# slow input.
set -euo pipefail
src=$1
build=$2
seconds=${3:-60}
compiler=${4:-clang++}
shift $(($# < 4 ? $# : 4))

mkdir -p "$build"
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_COMPILER="$compiler" >"$build/configure.log" 2>&1 ||
    { cat "$build/configure.log"; exit 1; }
cmake --build "$build" >"$build/build.log" 2>&1 || { cat "$build/build.log"; exit 1; }

# Fresh corpus each run; the seed folders themselves are only read.
corpus="$build/corpus"
rm -rf "$corpus"
mkdir -p "$corpus"
exec "$build/fuzz_html_document" -max_total_time="$seconds" -max_len=4096 -timeout=20 -rss_limit_mb=2048 \
    -dict="$src/html.dict" -artifact_prefix="$build/" -print_final_stats=1 "$corpus" "$@"
