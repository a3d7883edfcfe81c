#!/usr/bin/env bash
# Builds the Debian package with CPack and checks its control fields and contents: the runtime
# dependencies a clean Debian 12 needs to start the program, the files in their places under
# /usr, the unpacked program answering --version, and no run path in the programs.
# Usage: deb_test.sh BUILD_DIR VERSION
set -euo pipefail
build="$1"
version="$2"
app_id=app.velquin.Velquin

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$tmp/out" >"$tmp/cpack.log" 2>&1 ||
  { cat "$tmp/cpack.log"; fail "cpack -G DEB failed"; }
deb="$(ls "$tmp"/out/velquin_*.deb)"
[ -f "$deb" ] || fail "no .deb written"

echo "== control fields"
[ "$(dpkg-deb -f "$deb" Package)" = velquin ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version $(dpkg-deb -f "$deb" Version)"
[ "$(dpkg-deb -f "$deb" Architecture)" = amd64 ] || fail "architecture"
depends="$(dpkg-deb -f "$deb" Depends)"
echo "Depends: $depends"
# Linked libraries (Qt 6 widgets, OpenSSL, SQLite, libcurl) and what is loaded without linking:
# the platform plugins and the text font.
for dep in libqt6widgets6 libqt6gui6 libqt6core6 libssl3 libsqlite3-0 libcurl4 \
           qt6-qpa-plugins fonts-roboto; do
  printf '%s\n' "$depends" | tr ',' '\n' | grep -qE "^ *$dep( |$)" || fail "Depends lacks $dep"
done

echo "== contents"
dpkg-deb -c "$deb" | awk '{print $6}' >"$tmp/contents"
for f in ./usr/bin/velquin ./usr/bin/velquin-backend ./usr/bin/velquin-launcher \
         ./usr/share/applications/$app_id.desktop ./usr/share/metainfo/$app_id.metainfo.xml \
         ./usr/share/icons/hicolor/scalable/apps/$app_id.svg \
         ./usr/share/icons/hicolor/48x48/apps/$app_id.png; do
  grep -qxF "$f" "$tmp/contents" || fail "package lacks $f"
done

echo "== unpacked program"
dpkg-deb -x "$deb" "$tmp/root"
[ "$(env -u DISPLAY "$tmp/root/usr/bin/velquin" --version)" = "velquin $version" ] ||
  fail "unpacked velquin --version"

echo "== run paths"
# Every library comes from the system. A run path would make the loader look elsewhere first;
# an empty entry in one means the directory the program was started from.
for f in "$tmp/root/usr/bin/velquin" "$tmp/root/usr/bin/velquin-backend" \
         "$build/src/velquin" "$build/backend/velquin-backend"; do
  if readelf -d "$f" | grep -qE '\((RPATH|RUNPATH)\)'; then
    fail "$f has a run path: $(readelf -d "$f" | grep -E 'R(UN)?PATH')"
  fi
done

echo "PASS"
