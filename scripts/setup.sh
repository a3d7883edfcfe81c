#!/usr/bin/env bash
# Installs everything Velquin needs to build, test and run on Debian 12.
# Safe to run again: apt-get and npm skip what is already present.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

packages=(
  build-essential cmake ninja-build pkg-config git
  libssl-dev libsqlite3-dev libcurl4-openssl-dev nlohmann-json3-dev libcpp-httplib-dev libmicrohttpd-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev libxkbcommon-dev
  fonts-roboto qt6-translations-l10n
  age curl xvfb xauth
  openssl strace  # the sealing and send benchmarks compare with openssl enc and time steps
  chromium firefox-esr postgresql-15
  desktop-file-utils appstream dpkg-dev file libxcb-damage0-dev woff2
  clang libclang-rt-14-dev
  clang-format e2fsprogs  # the format check in CI; the free-space test makes an ext4 image
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ "${#missing[@]}" -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo_cmd apt-get update -qq
  $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm: the machine image ships Node.js with npm; fall back to Debian's packages elsewhere.
if ! command -v npm >/dev/null 2>&1; then
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get install -y -qq --no-install-recommends nodejs npm
fi

# Icon fonts: pinned npm package, checked against known digests, embedded at build time.
"$here/scripts/fetch_icon_fonts.sh"

# The receiving page's browser test and benchmark: puppeteer-core at the version pinned in
# tests/web/package-lock.json, into tests/web/node_modules (ignored by git). Reinstalled only
# when the lock file changes.
web_tests="$here/tests/web"
lock_sum="$(sha256sum "$web_tests/package-lock.json" | cut -d' ' -f1)"
if [ "$(cat "$web_tests/node_modules/.velquin-lock" 2>/dev/null)" != "$lock_sum" ]; then
  PUPPETEER_SKIP_DOWNLOAD=1 npm ci --prefix "$web_tests" --no-audit --no-fund --loglevel=error
  echo "$lock_sum" >"$web_tests/node_modules/.velquin-lock"
fi

# The hosted clean-up job's test: supabase-js (and ws, for Node 20) at the versions pinned in
# tests/limpieza/package-lock.json, into tests/limpieza/node_modules (ignored by git).
cleanup_tests="$here/tests/limpieza"
lock_sum="$(sha256sum "$cleanup_tests/package-lock.json" | cut -d' ' -f1)"
if [ "$(cat "$cleanup_tests/node_modules/.velquin-lock" 2>/dev/null)" != "$lock_sum" ]; then
  npm ci --prefix "$cleanup_tests" --no-audit --no-fund --loglevel=error
  echo "$lock_sum" >"$cleanup_tests/node_modules/.velquin-lock"
fi
