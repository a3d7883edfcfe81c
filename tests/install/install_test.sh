#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what a desktop user gets: the files in
# their places, a valid desktop entry and metainfo, icons of the sizes their folders name,
# `--version`/`--help` without a window, and the installed program starting from a terminal
# (history in the current folder) and from the menu entry (history and .env in its data folder).
# Usage: install_test.sh BUILD_DIR VERSION
set -euo pipefail
build="$1"
version="$2"
app_id=app.velquin.Velquin

tmp="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

# Waits up to $2 seconds for the shell test $1 to hold.
wait_for() {
  local deadline=$((SECONDS + $2))
  until eval "$1"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

prefix="$tmp/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null

echo "== files under the prefix"
for f in bin/velquin bin/velquin-backend bin/velquin-launcher \
         share/applications/$app_id.desktop share/metainfo/$app_id.metainfo.xml \
         share/icons/hicolor/scalable/apps/$app_id.svg; do
  [ -f "$prefix/$f" ] || fail "missing $f"
done
for f in bin/velquin bin/velquin-backend bin/velquin-launcher; do
  [ -x "$prefix/$f" ] || fail "$f is not executable"
done

echo "== desktop entry and metainfo"
desktop-file-validate "$prefix/share/applications/$app_id.desktop"
appstreamcli validate --no-net "$prefix/share/metainfo/$app_id.metainfo.xml"
appstreamcli validate-tree --no-net "$prefix"
grep -qx "Categories=Utility;Security;" "$prefix/share/applications/$app_id.desktop" ||
  fail "desktop entry: categories"
grep -q "<release version=\"$version\"" "$prefix/share/metainfo/$app_id.metainfo.xml" ||
  fail "metainfo does not name version $version"

echo "== icon sizes"
found=0
for png in "$prefix"/share/icons/hicolor/*x*/apps/$app_id.png; do
  size="$(basename "$(dirname "$(dirname "$png")")")"
  # PNG header: width and height are the big-endian words at bytes 16 and 20.
  read -r w h < <(od -An -tu1 -j16 -N8 "$png" |
    awk '{print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8}')
  [ "${w}x${h}" = "$size" ] || fail "$png is ${w}x${h}"
  found=$((found + 1))
done
[ "$found" -ge 4 ] || fail "only $found PNG sizes installed"

echo "== --version and --help: one line each, no window"
# No display and the xcb platform: opening a window here would fail.
for opt in --version --help; do
  out="$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb "$prefix/bin/velquin" "$opt")" ||
    fail "$opt exited with $?"
  [ "$(printf '%s\n' "$out" | wc -l)" -eq 1 ] || fail "$opt printed more than one line: $out"
  [ -n "$out" ] || fail "$opt printed nothing"
done
[ "$(env -u DISPLAY "$prefix/bin/velquin" --version)" = "velquin $version" ] ||
  fail "--version does not print 'velquin $version'"

start_line="Iniciando Interfaz Gráfica de Velquin..."

# Starts a command in the background with output to $tmp/out.N; sets $pid.
start() {
  local n=${#pids[@]}
  out="$tmp/out.$n"
  "$@" >"$out" 2>&1 &
  pid=$!
  pids+=("$pid")
}
stop() { kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; }

echo "== from a terminal: the current folder holds the history"
mkdir -p "$tmp/terminal"
start env -C "$tmp/terminal" QT_QPA_PLATFORM=offscreen \
  SUPABASE_URL=http://127.0.0.1:9 SUPABASE_KEY=install-test "$prefix/bin/velquin"
wait_for "grep -qxF '$start_line' '$out'" 60 || fail "no start line: $(cat "$out")"
wait_for "[ -f '$tmp/terminal/boveda_local.db' ]" 60 || fail "no history in the current folder"
stop

echo "== from the menu entry: its own data folder, mode 0700"
exec_line="$(sed -n 's/^Exec=//p' "$prefix/share/applications/$app_id.desktop")"
[ -n "$exec_line" ] || fail "desktop entry has no Exec line"
mkdir -p "$tmp/elsewhere" "$tmp/home"
# XDG_DATA_HOME unset: the XDG default under HOME. No settings yet: the program starts and
# shows what to fix, and writes no history.
start env -C "$tmp/elsewhere" -u XDG_DATA_HOME -u SUPABASE_URL -u SUPABASE_KEY \
  HOME="$tmp/home" PATH="$prefix/bin:$PATH" QT_QPA_PLATFORM=offscreen $exec_line
wait_for "grep -qxF '$start_line' '$out'" 60 || fail "menu entry: no start line: $(cat "$out")"
folder="$tmp/home/.local/share/velquin"
[ -d "$folder" ] || fail "launcher did not create $folder"
[ "$(stat -c %a "$folder")" = 700 ] || fail "$folder has mode $(stat -c %a "$folder")"
stop

# With a .env in the data folder and XDG_DATA_HOME set to the same place: the settings are
# read from there and the history is written there, not in the folder the menu started from.
printf 'SUPABASE_URL=http://127.0.0.1:9\nSUPABASE_KEY=install-test\n' >"$folder/.env"
chmod 755 "$folder"
start env -C "$tmp/elsewhere" -u SUPABASE_URL -u SUPABASE_KEY \
  XDG_DATA_HOME="$tmp/home/.local/share" PATH="$prefix/bin:$PATH" QT_QPA_PLATFORM=offscreen $exec_line
wait_for "[ -f '$folder/boveda_local.db' ]" 60 || fail "menu entry: no history in $folder: $(cat "$out")"
[ "$(stat -c %a "$folder")" = 700 ] || fail "launcher left $folder at mode $(stat -c %a "$folder")"
[ ! -e "$tmp/elsewhere/boveda_local.db" ] || fail "menu entry wrote the history where it started"
stop

echo "PASS"
