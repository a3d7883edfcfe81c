#!/usr/bin/env bash
# Builds Velquin and runs every test. Usage: scripts/test.sh [--sanitize]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

build_dir=build/release
# Warnings fail these builds (a developer's own configure keeps them as warnings).
cmake_args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_COMPILE_WARNING_AS_ERROR=ON)
if [ "${1:-}" = "--sanitize" ]; then
  build_dir=build/sanitize
  cmake_args=(-DCMAKE_BUILD_TYPE=Debug -DVELQUIN_SANITIZE=ON -DVELQUIN_BUILD_BENCH=OFF
              -DCMAKE_COMPILE_WARNING_AS_ERROR=ON)
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  export LSAN_OPTIONS="suppressions=$here/tests/lsan.supp"
fi

# Parallel jobs for the build and the tests; the number of cores unless VELQUIN_JOBS says.
jobs="${VELQUIN_JOBS:-$(nproc)}"
case "$jobs" in ''|*[!0-9]*|0) echo "VELQUIN_JOBS debe ser un número entero positivo." >&2; exit 2 ;; esac

bash scripts/setup.sh
cmake -S . -B "$build_dir" -G Ninja "${cmake_args[@]}"
cmake --build "$build_dir" -j"$jobs"
export QT_QPA_PLATFORM=offscreen
unset QT_QPA_PLATFORMTHEME
ctest --test-dir "$build_dir" --output-on-failure -j"$jobs"
