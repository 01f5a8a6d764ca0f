#!/usr/bin/env bash
# Builds the libFuzzer targets with clang under the address and undefined-
# behaviour sanitizers in build-fuzz, and runs each for a bounded time on
# seeds generated there. A crash, a sanitizer report, a leak or one input
# running longer than the per-input timeout fails the script.
# FUZZ_SECONDS (default 60) bounds each run, FUZZ_JOBS the build's jobs.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$here/build-fuzz"
seconds="${FUZZ_SECONDS:-60}"

CC=clang CXX=clang++ cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSANITIZE=ON \
  -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link" -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link" >/dev/null
cmake --build "$build" --target fuzz_rawfile fuzz_rawfile_seeds -j"${FUZZ_JOBS:-$(nproc)}"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=0"
export LSAN_OPTIONS="suppressions=$here/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

seeds="$build/fuzz/rawfile-seeds"
corpus="$build/fuzz/rawfile-corpus"
rm -rf "$seeds" "$corpus"
mkdir -p "$corpus"
"$build/bin/fuzz_rawfile_seeds" "$seeds"
"$build/bin/fuzz_rawfile" -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$build/fuzz/" "$corpus" "$seeds"
