#!/usr/bin/env bash
# Builds Velquin and starts it. Without SUPABASE_URL/SUPABASE_KEY (environment or ./.env) it
# starts the local backend on loopback first and points the application at it.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

# Parallel build jobs: the number of cores unless VELQUIN_JOBS says.
jobs="${VELQUIN_JOBS:-$(nproc)}"
case "$jobs" in ''|*[!0-9]*|0) echo "VELQUIN_JOBS debe ser un número entero positivo." >&2; exit 2 ;; esac

bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j"$jobs" --target velquin velquin-backend

settings_given=false
if [ -n "${SUPABASE_URL:-}" ] && [ -n "${SUPABASE_KEY:-}" ]; then settings_given=true; fi
if [ -f .env ] && grep -q '^SUPABASE_URL=' .env && grep -q '^SUPABASE_KEY=' .env; then settings_given=true; fi

backend_pid=""
cleanup() { [ -n "$backend_pid" ] && kill "$backend_pid" 2>/dev/null || true; }
trap cleanup EXIT

if [ "$settings_given" = false ]; then
  port="${VELQUIN_BACKEND_PORT:-54321}"
  data="${VELQUIN_BACKEND_DATA:-${XDG_DATA_HOME:-$HOME/.local/share}/velquin-local-backend}"
  export VELQUIN_BACKEND_KEY="${VELQUIN_BACKEND_KEY:-velquin-local-development-key}"
  mkdir -p "$data"
  build/release/backend/velquin-backend --host 127.0.0.1 --port "$port" --data-dir "$data" &
  backend_pid=$!
  for _ in $(seq 1 50); do
    curl -fsS -o /dev/null -H "apikey: $VELQUIN_BACKEND_KEY" "http://127.0.0.1:$port/auth/v1/health" 2>/dev/null && break
    sleep 0.1
  done
  export SUPABASE_URL="http://127.0.0.1:$port"
  export SUPABASE_KEY="$VELQUIN_BACKEND_KEY"
  echo "Página para recibir paquetes: http://127.0.0.1:$port/recibir/"
else
  echo "Página para recibir paquetes: publique web/ con su config.js (véase README, «Recibir un paquete»)."
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  xvfb_display="${VELQUIN_DISPLAY:-:99}"
  number="${xvfb_display#:}"
  # An X server that holds the display already (its lock file names a live process) would make
  # Xvfb give up.
  lock="/tmp/.X${number}-lock"
  if [ -e "$lock" ] && kill -0 "$(tr -d ' \n' <"$lock" 2>/dev/null)" 2>/dev/null; then
    echo "La pantalla $xvfb_display ya está en uso: elija otra con VELQUIN_DISPLAY (por ejemplo VELQUIN_DISPLAY=:42)." >&2
    exit 1
  fi
  echo "No hay pantalla: se abre la ventana en Xvfb ($xvfb_display)." >&2
  Xvfb "$xvfb_display" -screen 0 1280x800x24 >/dev/null 2>&1 &
  xvfb_pid=$!
  trap 'cleanup; kill $xvfb_pid 2>/dev/null || true' EXIT
  # The server is ready once its socket exists.
  for _ in $(seq 1 50); do
    [ -S "/tmp/.X11-unix/X$number" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  if ! kill -0 "$xvfb_pid" 2>/dev/null; then
    echo "Xvfb no ha podido abrir la pantalla $xvfb_display." >&2
    exit 1
  fi
  export DISPLAY="$xvfb_display"
fi

build/release/src/velquin
