#!/usr/bin/env bash
# The CI body: the README's test command, then the same tests built with the
# address and undefined-behaviour sanitizers (LeakSanitizer on), then the
# fuzz targets for a bounded time under the sanitizers.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"

bash "$here/scripts/test.sh"

bash "$here/scripts/build.sh" "$here/build-asan" -DSANITIZE=ON
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=0"
export LSAN_OPTIONS="suppressions=$here/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
(cd "$here/build-asan" && ctest --output-on-failure -j"$(nproc)")

if [ -x "$here/scripts/fuzz.sh" ]; then
  bash "$here/scripts/fuzz.sh"
fi
