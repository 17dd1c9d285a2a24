#!/usr/bin/env bash
# run_fuzz.sh <fuzz source folder> <build folder> <seed folder> [seconds] [clang++]
# Builds the ExamineMime fuzz target with clang and runs it for a fixed time from the seed messages;
# fails when the build fails or the fuzzer finds a crash, a leak, undefined behaviour or a slow input.
set -euo pipefail
src=$1
build=$2
seeds=$3
seconds=${4:-60}
compiler=${5:-clang++}

mkdir -p "$build"
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_COMPILER="$compiler" >"$build/configure.log" 2>&1 ||
    { cat "$build/configure.log"; exit 1; }
cmake --build "$build" >"$build/build.log" 2>&1 || { cat "$build/build.log"; exit 1; }

# Fresh corpus each run; the seed folder itself is only read.
corpus="$build/corpus"
rm -rf "$corpus"
mkdir -p "$corpus"
exec "$build/fuzz_examine_mime" -max_total_time="$seconds" -max_len=8192 -timeout=20 -rss_limit_mb=2048 \
    -artifact_prefix="$build/" -print_final_stats=1 "$corpus" "$seeds"
