#!/usr/bin/env bash
# run_fuzz.sh <fuzz source folder> <build folder> <target> <seconds> <clang++> [libFuzzer argument...]
# Builds a libFuzzer target with clang in a project of its own and runs it for a fixed time on a fresh
# corpus; the arguments after the compiler (seed folders, -max_len, -dict) go to the fuzzer. Fails when
# the build fails or the fuzzer finds a crash, an assertion, a leak, undefined behaviour or a slow input.
set -euo pipefail
src=$1
build=$2
target=$3
seconds=$4
compiler=$5
shift 5

mkdir -p "$build"
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_COMPILER="$compiler" >"$build/configure.log" 2>&1 ||
    { cat "$build/configure.log"; exit 1; }
cmake --build "$build" >"$build/build.log" 2>&1 || { cat "$build/build.log"; exit 1; }

# Fresh corpus each run, named first so that new inputs go there: the seed folders are only read.
corpus="$build/corpus"
rm -rf "$corpus"
mkdir -p "$corpus"
exec "$build/$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -artifact_prefix="$build/" \
    -print_final_stats=1 "$corpus" "$@"
