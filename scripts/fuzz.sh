#!/usr/bin/env bash
# Builds the libFuzzer targets with clang under the address and undefined-
# behaviour sanitizers in build-fuzz, and runs each for a bounded time on
# seeds generated there. A crash, a sanitizer report, a leak or one input
# running longer than the per-input timeout fails the script.
# Every fuzz/fuzz_<name>.cpp is a target; a fuzz/fuzz_<name>_seeds.cpp beside
# it is a program that writes its seeds into the folder it is given.
# FUZZ_SECONDS (default 45) bounds each target's run, FUZZ_JOBS the build's jobs.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$here/build-fuzz"
seconds="${FUZZ_SECONDS:-45}"

targets=()
for src in "$here"/fuzz/fuzz_*.cpp; do
  name="$(basename "$src" .cpp)"
  case "$name" in *_seeds) continue ;; esac
  targets+=("$name")
done
build_targets=()
for t in "${targets[@]}"; do
  build_targets+=("$t")
  [ -f "$here/fuzz/${t}_seeds.cpp" ] && build_targets+=("${t}_seeds")
done

CC=clang CXX=clang++ cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSANITIZE=ON \
  -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link" -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link" >/dev/null
cmake --build "$build" --target "${build_targets[@]}" -j"${FUZZ_JOBS:-$(nproc)}"

# A small quarantine: the default 256 MiB keeps every freed block out of use
# for many inputs, so that each input faults in and zeroes fresh pages and
# the targets that read a file per input run at a fraction of their speed.
# Use after free within an input is still caught.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=0:quarantine_size_mb=16"
export LSAN_OPTIONS="suppressions=$here/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export QT_QPA_PLATFORM=offscreen

for t in "${targets[@]}"; do
  seeds="$build/fuzz/$t-seeds"
  corpus="$build/fuzz/$t-corpus"
  rm -rf "$seeds" "$corpus"
  mkdir -p "$seeds" "$corpus"
  if [ -x "$build/bin/${t}_seeds" ]; then
    "$build/bin/${t}_seeds" "$seeds"
  fi
  echo "== $t for ${seconds}s"
  "$build/bin/$t" -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$build/fuzz/$t-" "$corpus" "$seeds"
done
