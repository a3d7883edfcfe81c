#!/usr/bin/env bash
# Renders every screen and state offscreen at 1100x700 and 900x600 into PNG files.
# Usage: scripts/screenshots.sh [folder]   (default: screenshots/, ignored by git)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
out="${1:-screenshots}"

build_dir="${VELQUIN_BUILD_DIR:-build/release}"
if [ ! -f "$build_dir/build.ninja" ]; then
  bash scripts/setup.sh
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build_dir" -j"$(nproc)" --target velquin_screenshots

export QT_QPA_PLATFORM=offscreen
unset QT_QPA_PLATFORMTHEME
"$build_dir/tests/velquin_screenshots" "$out"
