#!/usr/bin/env bash
# Installs the Material Icons fonts (five styles, woff2) from a pinned npm package into
# third_party/fonts/material-icons/ (ignored by git) and checks every file's sha256.
# The build embeds them as a Qt resource (src/views/resources.cmake). Safe to run again.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
package="@material-design-icons/font"
version="0.14.15"
dest="$here/third_party/fonts/material-icons"

declare -A digests=(
  [material-icons.woff2]=8265f64786397d6b832d1ca0aafdf149ad84e72759fffa9f7272e91a0fb015d1
  [material-icons-outlined.woff2]=35dca8a7145a17c8d1306f25a3ca091578e15396f0b22d61eb8e73262ac75577
  [material-icons-round.woff2]=c948f1263341699b3c1e9c55d8d0f3e446669d0f2b9d55494c6169222c0243a6
  [material-icons-sharp.woff2]=d31bfb81d56e790e0d9e2fa00b83df8f7159f9063114cdc014859b1d483956c8
  [material-icons-two-tone.woff2]=1e673ba8589654794d2ad375c2873f1870a4578f2b3e847dcc407add03b57ac2
)

all_present() {
  local f
  for f in "${!digests[@]}"; do
    [ -f "$dest/$f" ] || return 1
    echo "${digests[$f]}  $dest/$f" | sha256sum --check --status || return 1
  done
}

if all_present; then
  exit 0
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
npm install --prefix "$work" --no-save --no-package-lock --ignore-scripts --no-audit --no-fund \
  --loglevel=error "$package@$version" >/dev/null

src="$work/node_modules/$package"
mkdir -p "$dest"
for f in "${!digests[@]}"; do
  if ! echo "${digests[$f]}  $src/$f" | sha256sum --check --status; then
    echo "fetch_icon_fonts: $f from $package@$version does not match its known sha256" >&2
    exit 1
  fi
  cp "$src/$f" "$dest/$f"
done
cp "$src/LICENSE" "$dest/LICENSE"
echo "Material Icons fonts ($package@$version) installed in $dest"
