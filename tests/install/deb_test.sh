#!/usr/bin/env bash
# Builds the Debian packages with CPack and checks them: velquin holds the desktop program and
# its desktop files, velquin-local-backend the local development backend, no file is in both;
# each package's run-time dependencies (those a clean Debian 12 needs to start its program)
# resolve on this system; both install side by side into a private dpkg root, and each can be
# removed without the other; the unpacked programs answer; no run path in the programs.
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
app="$tmp/out/velquin_${version}_amd64.deb"
backend="$tmp/out/velquin-local-backend_${version}_amd64.deb"
for deb in "$app" "$backend"; do [ -f "$deb" ] || fail "no $(basename "$deb") written: $(ls "$tmp/out")"; done
[ "$(ls "$tmp"/out/*.deb | wc -l)" -eq 2 ] || fail "other packages written: $(ls "$tmp/out")"

depends_of() { dpkg-deb -f "$1" Depends | tr ',' '\n' | sed -E 's/^ +//; s/ .*//'; }
has_dep() { depends_of "$1" | grep -qxE "$2"; }

echo "== control fields"
for pair in "velquin:$app" "velquin-local-backend:$backend"; do
  name="${pair%%:*}" deb="${pair#*:}"
  [ "$(dpkg-deb -f "$deb" Package)" = "$name" ] || fail "$name: package name"
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "$name: version $(dpkg-deb -f "$deb" Version)"
  [ "$(dpkg-deb -f "$deb" Architecture)" = amd64 ] || fail "$name: architecture"
  synopsis="$(dpkg-deb -f "$deb" Description | sed -n 1p)"
  echo "$name: $synopsis"
  echo "$name Depends: $(dpkg-deb -f "$deb" Depends)"
done
[ "$(dpkg-deb -f "$app" Description | sed -n 1p)" != "$(dpkg-deb -f "$backend" Description | sed -n 1p)" ] ||
  fail "both packages have the same summary"
dpkg-deb -f "$backend" Description | sed -n 1p | grep -q "desarrollo y pruebas" ||
  fail "the backend's summary does not say it is for development and tests"
# The desktop program: linked libraries (Qt 6 widgets, OpenSSL, SQLite) and what it loads
# without linking: libcurl, the platform plugins, the text font and Qt's Spanish translation.
for dep in libqt6widgets6 libqt6gui6 libqt6core6 libssl3 libsqlite3-0 libcurl4 \
           qt6-qpa-plugins fonts-roboto qt6-translations-l10n; do
  has_dep "$app" "$dep" || fail "velquin Depends lacks $dep"
done
# The backend: what its program links (found by dpkg-shlibdeps for this package alone).
for dep in libssl3 libsqlite3-0 'libcpp-httplib[0-9.]*|libmicrohttpd[0-9]*'; do
  has_dep "$backend" "$dep" || fail "velquin-local-backend Depends lacks $dep"
done
# Neither drags in what only the other needs.
for dep in 'libqt6.*' qt6-qpa-plugins fonts-roboto libcurl4; do
  ! has_dep "$backend" "$dep" || fail "velquin-local-backend depends on $dep"
done
for dep in 'libcpp-httplib.*' 'libmicrohttpd.*' velquin-local-backend; do
  ! has_dep "$app" "$dep" || fail "velquin depends on $dep"
done

echo "== contents"
dpkg-deb -c "$app" | awk '$1 !~ /^d/ {print $6}' | sort >"$tmp/app.files"
dpkg-deb -c "$backend" | awk '$1 !~ /^d/ {print $6}' | sort >"$tmp/backend.files"
for f in ./usr/bin/velquin ./usr/bin/velquin-launcher \
         ./usr/share/applications/$app_id.desktop ./usr/share/metainfo/$app_id.metainfo.xml \
         ./usr/share/icons/hicolor/scalable/apps/$app_id.svg \
         ./usr/share/icons/hicolor/48x48/apps/$app_id.png; do
  grep -qxF "$f" "$tmp/app.files" || fail "velquin lacks $f"
done
# The backend's program and the receiving page it serves: every page file of web/ but the
# config.js it makes per request.
page_dir=./usr/share/velquin-local-backend/recibir
src_web="$(cd "$(dirname "$0")/../../web" && pwd)"
{
  echo ./usr/bin/velquin-backend
  for f in "$src_web"/*.html "$src_web"/*.css "$src_web"/*.js; do
    [ "$(basename "$f")" = config.js ] || echo "$page_dir/$(basename "$f")"
  done
} | sort >"$tmp/backend.expected"
[ "$(cat "$tmp/backend.files")" = "$(cat "$tmp/backend.expected")" ] ||
  fail "velquin-local-backend holds: $(tr '\n' ' ' <"$tmp/backend.files")"
shared="$(comm -12 "$tmp/app.files" "$tmp/backend.files")"
[ -z "$shared" ] || fail "in both packages: $shared"

echo "== dependencies resolve here"
# A simulated installation by apt against this system's packages: what is missing or in
# conflict makes it fail. Each package alone, then both.
for debs in "$app" "$backend" "$app $backend"; do
  # shellcheck disable=SC2086
  apt-get install -s -qq $debs >"$tmp/apt.log" 2>&1 ||
    { cat "$tmp/apt.log"; fail "apt cannot install $debs"; }
done

echo "== install and remove in a private root"
# dpkg with a database of its own: only the two packages are known there (their dependencies
# were checked above), so it finds any file both claim and shows that each goes on its own.
root="$tmp/root"
mkdir -p "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/info"
: >"$root/var/lib/dpkg/status"
pkg() { dpkg --root="$root" --log=/dev/null --force-not-root --force-depends "$@"; }
pkg -i "$app" >"$tmp/dpkg.log" 2>&1 || { cat "$tmp/dpkg.log"; fail "dpkg -i velquin"; }
pkg -i "$backend" >"$tmp/dpkg.log" 2>&1 || { cat "$tmp/dpkg.log"; fail "dpkg -i velquin-local-backend"; }
for f in usr/bin/velquin usr/bin/velquin-launcher usr/bin/velquin-backend \
         usr/share/applications/$app_id.desktop; do
  [ -f "$root/$f" ] || fail "installed root lacks /$f"
done
[ "$(env -u DISPLAY "$root/usr/bin/velquin" --version)" = "velquin $version" ] ||
  fail "installed velquin --version"
"$root/usr/bin/velquin-backend" --help | grep -q -- "--data-dir" || fail "installed velquin-backend --help"

pkg -r velquin >"$tmp/dpkg.log" 2>&1 || { cat "$tmp/dpkg.log"; fail "dpkg -r velquin"; }
[ ! -e "$root/usr/bin/velquin" ] && [ ! -e "$root/usr/share/applications/$app_id.desktop" ] ||
  fail "velquin's files stayed after its removal"
[ -x "$root/usr/bin/velquin-backend" ] || fail "removing velquin took the backend"
pkg -r velquin-local-backend >"$tmp/dpkg.log" 2>&1 || { cat "$tmp/dpkg.log"; fail "dpkg -r velquin-local-backend"; }
[ ! -e "$root/usr/bin/velquin-backend" ] || fail "the backend stayed after its removal"
pkg -i "$backend" >"$tmp/dpkg.log" 2>&1 || { cat "$tmp/dpkg.log"; fail "dpkg -i velquin-local-backend alone"; }
[ ! -e "$root/usr/bin/velquin" ] || fail "the backend package brought the program"

echo "== run paths"
# Every library comes from the system. A run path would make the loader look elsewhere first;
# an empty entry in one means the directory the program was started from.
dpkg-deb -x "$app" "$tmp/unpacked"
dpkg-deb -x "$backend" "$tmp/unpacked"
for f in "$tmp/unpacked/usr/bin/velquin" "$tmp/unpacked/usr/bin/velquin-backend" \
         "$build/src/velquin" "$build/backend/velquin-backend"; do
  if readelf -d "$f" | grep -qE '\((RPATH|RUNPATH)\)'; then
    fail "$f has a run path: $(readelf -d "$f" | grep -E 'R(UN)?PATH')"
  fi
done

echo "== the unpacked backend serves its installed page"
# Marked, so that the source tree's copy the build also knows cannot pass for it.
echo "<!-- copia instalada -->" >>"$tmp/unpacked/${page_dir#./}/index.html"
data="$tmp/data"
mkdir -p "$data"
"$tmp/unpacked/usr/bin/velquin-backend" --data-dir "$data" --port 0 --key clave-de-prueba >"$tmp/backend.log" 2>&1 &
backend_pid=$!
trap 'kill "$backend_pid" 2>/dev/null; rm -rf "$tmp"' EXIT
port=""
for _ in $(seq 100); do
  port="$(sed -nE 's|^SUPABASE_URL=http://127\.0\.0\.1:([0-9]+)$|\1|p' "$tmp/backend.log")"
  [ -n "$port" ] && break
  kill -0 "$backend_pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "$port" ] || { cat "$tmp/backend.log"; fail "the unpacked backend did not start"; }
page="$(curl -fsS "http://127.0.0.1:$port/recibir/")" || fail "GET /recibir/ from the unpacked backend"
grep -q "copia instalada" <<<"$page" || fail "/recibir/ is not the installed page"
curl -fsS -o /dev/null "http://127.0.0.1:$port/recibir/app.js" || fail "GET /recibir/app.js"
kill "$backend_pid"

echo "PASS"
