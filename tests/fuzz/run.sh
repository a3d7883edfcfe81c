#!/usr/bin/env bash
# Builds the backend's fuzz targets with clang + libFuzzer and runs each one for a bounded time
# from its seed corpus (tests/fuzz/corpus/<target>/). Inputs it finds go to a scratch directory,
# never into the repository. Exit 77 (skipped) when clang with libFuzzer is not installed.
#
#   tests/fuzz/run.sh [build-dir]        VELQUIN_FUZZ_SECONDS=N (default 4) per target
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${1:-$root/build/fuzz}"
seconds="${VELQUIN_FUZZ_SECONDS:-4}"

cxx="$(command -v clang++ || command -v clang++-14 || true)"
if [ -z "$cxx" ]; then
  echo "fuzz: clang++ not installed; skipped"
  exit 77
fi
probe="$(mktemp -d)"
trap 'rm -rf "$probe"' EXIT
printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' \
  >"$probe/p.cpp"
if ! "$cxx" -fsanitize=fuzzer "$probe/p.cpp" -o "$probe/p" 2>/dev/null; then
  echo "fuzz: $cxx has no libFuzzer (Debian: libclang-rt-14-dev); skipped"
  exit 77
fi

# The sanitizer settings of the surrounding test run do not fit libFuzzer's own handling.
unset ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=Debug >/dev/null
nice cmake --build "$build" -j"$(nproc)"

export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# The HTTP targets keep one backend running for the whole run; what it holds at exit is no leak.
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1"
status=0
for target in "$build"/fuzz_*; do
  [ -x "$target" ] || continue
  name="$(basename "$target")"
  corpus="$here/corpus/$name"
  scratch="$probe/$name"
  mkdir -p "$scratch"
  echo "fuzz: $name for ${seconds}s"
  mkdir -p "$build/artifacts"
  if ! (cd "$probe" && "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
          -print_final_stats=1 -artifact_prefix="$build/artifacts/$name-" "$scratch" "$corpus" \
          2>&1 | tail -n 40); then
    echo "fuzz: $name FAILED; the input is in $build/artifacts/"
    status=1
  fi
done
exit $status
