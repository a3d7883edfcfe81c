#!/usr/bin/env bash
# Uploads of one package over an emulated link: a delayed and capped link between two network
# namespaces made here (a VDE hub on a tap in the server's namespace, a wirefilter between that
# hub and a tap in the client's), the local backend over TLS in one, the uploads made from the
# other. Per link: the round trip, the TCP ceiling (iperf3), and, in runs whose order rotates,
# `curl -T`, the service's single request, the service's resumable upload and the peer's
# reference client (tus-js-client) with the same 6 MiB chunks. Prints every run, the medians,
# the ratios and the resumable protocol's floor (the single request plus one round trip per
# chunk). Run by hand, as root; everything it makes is removed at its end, also on failure.
#
#   bench/link_bench.sh [--size-mb 256] [--runs 3] [--cases "RTT_MS:CAP_MBIT ..."]
#                       [--only curl,single,resumable,tus] [--keep-going] [--diagnose]
#                       [--baseline OTHER_LINK_DRIVER]
#
# --baseline adds the methods single0 and resumable0: the same uploads by another build's
# link_driver (copy it aside before changing the client), paired with this build's in each run.
#
# --diagnose adds, per case and method, one upload captured at the client's side of the link
# (connections, time awaiting replies, time from a reply to the next request), with `ss -tin`
# sampled meanwhile (congestion window, unsent queue, time limited by the receiver's window or
# the send buffer), and one under `strace -c` (system calls made); these runs are not counted.
# CAP_MBIT 0 means uncapped. The build comes from VELQUIN_BUILD_DIR (default build/release);
# it needs velquin-backend and bench/link_driver. Needs vde_switch, wirefilter, iperf3, curl,
# openssl, node/npm and python3.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
build=${VELQUIN_BUILD_DIR:-$repo/build/release}
size_mb=256
runs=3
cases="1:0 1:1000 20:100 20:1000 40:100 40:1000 40:0 80:0"
only="curl,single,resumable,tus"
keep_going=0
diagnose=0
baseline=
while [ $# -gt 0 ]; do
  case "$1" in
    --size-mb) size_mb=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --cases) cases=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    --keep-going) keep_going=1; shift ;;
    --diagnose) diagnose=1; shift ;;
    --baseline) baseline=$2; only+=",single0,resumable0"; shift 2 ;;
    *) sed -n '2,24p' "$0" >&2; exit 2 ;;
  esac
done

[ "$(id -u)" = 0 ] || { echo "link_bench: run as root (it makes network namespaces)" >&2; exit 1; }
tools="vde_switch wirefilter iperf3 curl openssl node npm python3 ip"
if [ "$diagnose" = 1 ]; then tools+=" tcpdump strace ss"; fi
for tool in $tools; do
  command -v "$tool" >/dev/null || { echo "link_bench: $tool is missing" >&2; exit 1; }
done
backend_bin=$build/backend/velquin-backend
driver_bin=$build/bench/link_driver
for f in "$backend_bin" "$driver_bin"; do
  [ -x "$f" ] || { echo "link_bench: $f is missing; build it first" >&2; exit 1; }
done

# Names of this run's own: namespaces, taps and the addresses on them.
tag=vql$$
ns_srv=${tag}s
ns_cli=${tag}c
tap_srv=${tag}t0
tap_cli=${tag}t1
ip_srv=10.227.27.1
ip_cli=10.227.27.2
port=8443
key=link-bench-project-key
bucket=archivos-cifrados
work=$(mktemp -d /tmp/velquin-link-bench-XXXXXX)
pids=()

cleanup() {
  local rc=$?
  trap - EXIT INT TERM
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for f in "$work"/*.pid; do [ -f "$f" ] && kill "$(cat "$f")" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  ip netns del "$ns_cli" 2>/dev/null || true
  ip netns del "$ns_srv" 2>/dev/null || true
  rm -rf "$work"
  exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

in_srv() { ip netns exec "$ns_srv" "$@"; }
in_cli() { ip netns exec "$ns_cli" "$@"; }

# ---- the peer's client, installed once into the build folder ----------------------------------
node_dir=$build/bench/link-node
if [ ! -d "$node_dir/node_modules/tus-js-client" ] ||
   ! cmp -s "$here/link/package-lock.json" "$node_dir/package-lock.json"; then
  mkdir -p "$node_dir"
  cp "$here/link/package.json" "$here/link/package-lock.json" "$node_dir/"
  (cd "$node_dir" && npm ci --no-audit --no-fund --ignore-scripts --loglevel=error >/dev/null)
fi
cp "$here/link/tus_upload.mjs" "$node_dir/"

# ---- the two namespaces and the link between them ---------------------------------------------
ip netns add "$ns_srv"
ip netns add "$ns_cli"
in_srv ip link set lo up
in_cli ip link set lo up
in_srv ip tuntap add dev "$tap_srv" mode tap
in_cli ip tuntap add dev "$tap_cli" mode tap
in_srv ip addr add "$ip_srv/24" dev "$tap_srv"
in_cli ip addr add "$ip_cli/24" dev "$tap_cli"
in_srv ip link set "$tap_srv" up
in_cli ip link set "$tap_cli" up
in_srv vde_switch --daemon --hub --tap "$tap_srv" --sock "$work/hub" --pidfile "$work/hub.pid" \
  </dev/null >"$work/hub.log" 2>&1

# (Re)starts the wirefilter with a one-way delay of half the round trip and a cap in bytes/s.
set_link() {
  local rtt_ms=$1 cap_mbit=$2
  if [ -f "$work/filter.pid" ]; then
    kill "$(cat "$work/filter.pid")" 2>/dev/null || true
    rm -f "$work/filter.pid"
  fi
  local args=(-d "$(python3 -c "print($rtt_ms / 2)")")
  [ "$cap_mbit" != 0 ] && args+=(-b "$((cap_mbit * 125000))")
  in_cli wirefilter --daemon --pidfile "$work/filter.pid" -v "$work/hub:tap://$tap_cli" "${args[@]}" \
    </dev/null >"$work/filter.log" 2>&1
  realtime "$work/filter.pid"
}

# The link's two processes get a real-time priority, so that other work on the machine delays
# their packets as little as possible: the link then behaves more like a link.
realtime() { chrt -f -p 20 "$(cat "$1")" >/dev/null 2>&1 || true; }

realtime "$work/hub.pid"

# ---- TLS: a throw-away authority and the server's certificate for its address -----------------
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=link bench CA" \
  -keyout "$work/ca.key" -out "$work/ca.pem" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=$ip_srv" \
  -keyout "$work/server.key" -out "$work/server.csr" 2>/dev/null
printf 'subjectAltName=IP:%s\nbasicConstraints=CA:FALSE\n' "$ip_srv" >"$work/ext.cnf"
openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" \
  -CAcreateserial -days 2 -extfile "$work/ext.cnf" -out "$work/server.pem" 2>/dev/null

# ---- the backend, the user and the package ----------------------------------------------------
set_link 1 0
mkdir -p "$work/data"
ip netns exec "$ns_srv" nice -n -10 "$backend_bin" --data-dir "$work/data" --host "$ip_srv" --port "$port" --key "$key" \
  --tls-cert "$work/server.pem" --tls-key "$work/server.key" --allow-remote \
  --sweep-interval 0 >"$work/backend.log" 2>&1 &
pids+=($!)
url=https://$ip_srv:$port
for _ in $(seq 1 100); do
  in_cli curl -s -o /dev/null --cacert "$work/ca.pem" --max-time 1 "$url/auth/v1/health" && break
  sleep 0.1
done

in_srv iperf3 -s -D -B "$ip_srv" -p 5227 --pidfile "$work/iperf.pid" >/dev/null 2>&1
for _ in $(seq 1 100); do
  in_cli python3 -c 'import socket,sys; socket.create_connection((sys.argv[1], 5227), 1).close()' \
    "$ip_srv" 2>/dev/null && break
  sleep 0.1
done

email=link-bench@example.com
password=link-bench-password-123
in_cli curl -sS -o /dev/null --cacert "$work/ca.pem" -H "apikey: $key" \
  -H 'Content-Type: application/json' -d "{\"email\":\"$email\",\"password\":\"$password\"}" \
  "$url/auth/v1/signup"

# A fresh session (the access token lives an hour): access, refresh, expires_at, one a line.
sign_in() {
  in_cli curl -sS --cacert "$work/ca.pem" -H "apikey: $key" -H 'Content-Type: application/json' \
    -d "{\"email\":\"$email\",\"password\":\"$password\"}" \
    "$url/auth/v1/token?grant_type=password" |
    python3 -c 'import json,sys; d=json.load(sys.stdin); print(d["access_token"]); print(d["refresh_token"]); print(d["expires_at"])' \
      >"$work/session"
  chmod 600 "$work/session"
  printf 'apikey: %s\nAuthorization: Bearer %s\nContent-Type: application/octet-stream\nx-upsert: false\nExpect:\n' \
    "$key" "$(head -1 "$work/session")" >"$work/curl-headers"
}

package=$work/package.vqn
head -c "$((size_mb << 20))" /dev/urandom >"$package"

uuid() { python3 -c 'import uuid; print(uuid.uuid4())'; }
delete_object() {
  in_cli curl -sS -o /dev/null --cacert "$work/ca.pem" -X DELETE -H "apikey: $key" \
    -H "Authorization: Bearer $(head -1 "$work/session")" "$url/storage/v1/object/$bucket/$1" || true
}

# Put before the upload's command: the same priority as the backend's (and strace, for
# --diagnose).
wrap=(nice -n -10)

# One upload by one method; prints its seconds, or FAIL.
upload() {
  local method=$1 id out
  id=$(uuid)
  case "$method" in
    curl)
      out=$(in_cli "${wrap[@]}" curl -sS --cacert "$work/ca.pem" -o /dev/null -w '%{http_code} %{time_total}' \
        -H @"$work/curl-headers" -X POST -T "$package" "$url/storage/v1/object/$bucket/$id") || out=fail
      delete_object "$id"
      [ "${out%% *}" = 200 ] && printf '%.3f\n' "${out#* }" || echo FAIL
      ;;
    single | resumable | single0 | resumable0)
      local bin=$driver_bin
      if [ "${method%0}" != "$method" ]; then bin=$baseline; fi
      out=$(in_cli "${wrap[@]}" env SUPABASE_URL="$url" SUPABASE_KEY="$key" SUPABASE_CA_FILE="$work/ca.pem" \
        "$bin" "${method%0}" "$package" <"$work/session" 2>>"$work/errors.log") || out=
      out=$(sed -n 's/^seconds=//p' <<<"$out")
      echo "${out:-FAIL}"
      ;;
    tus)
      out=$(in_cli "${wrap[@]}" env SUPABASE_KEY="$key" NODE_EXTRA_CA_CERTS="$work/ca.pem" \
        node "$node_dir/tus_upload.mjs" "$url" "$bucket" "$id" "$package" \
        <"$work/session" 2>>"$work/errors.log") || out=
      delete_object "$id"
      out=$(sed -n 's/^seconds=//p' <<<"$out")
      echo "${out:-FAIL}"
      ;;
  esac
}

# The round trip as the client sees it: the fastest of ten TCP handshakes, in ms.
round_trip_ms() {
  in_cli python3 - "$ip_srv" "$port" <<'EOF'
import socket, sys, time
best = 1e9
for _ in range(10):
    t = time.perf_counter()
    s = socket.create_connection((sys.argv[1], int(sys.argv[2])))
    best = min(best, time.perf_counter() - t)
    s.close()
    time.sleep(0.02)
print(f"{best * 1e3:.2f}")
EOF
}

# The TCP ceiling of the link as it is now: iperf3 for 6 s with $1 streams, in Mbit/s.
tcp_ceiling_mbit() {
  in_cli iperf3 -c "$ip_srv" -p 5227 -P "$1" -t 6 -O 1 -J 2>/dev/null |
    python3 -c 'import json,sys
try: print(round(json.load(sys.stdin)["end"]["sum_received"]["bits_per_second"] / 1e6))
except Exception: print(0)'
}


# One more upload by each method, watched on the wire and by the kernel, then one under strace.
diagnose_case() {
  local m
  for m in "${methods[@]}"; do
    echo "   $m (diagnosed):"
    rm -f "$work/stop" "$work/capture.pcap"
    ip netns exec "$ns_cli" tcpdump -i "$tap_cli" -s 96 -U -w "$work/capture.pcap" \
      "tcp port $port" 2>"$work/tcpdump.log" &
    local dump=$!
    for _ in $(seq 1 100); do grep -q listening "$work/tcpdump.log" && break; sleep 0.05; done
    in_cli python3 "$here/link_diagnose.py" sample "$ip_srv" "$port" "$work/stop" >"$work/ss.txt" &
    local sampler=$!
    sync
    local dropped
    dropped=$(in_cli cat "/sys/class/net/$tap_cli/statistics/tx_dropped")
    echo "    upload: $(upload "$m") s; packets dropped at the client's tap:" \
      "$(($(in_cli cat "/sys/class/net/$tap_cli/statistics/tx_dropped") - dropped))"
    touch "$work/stop"
    wait "$sampler" || true
    sleep 0.2
    kill -INT "$dump" 2>/dev/null || true
    wait "$dump" 2>/dev/null || true
    python3 "$here/link_diagnose.py" gaps "$work/capture.pcap" "$ip_srv" "$port"
    cat "$work/ss.txt"
    wrap=(nice -n -10 strace -f -c -o "$work/strace.txt")
    echo "    under strace -c: $(upload "$m") s"
    wrap=(nice -n -10)
    awk 'NR > 2 && $1 ~ /^[0-9.]+$/ && NF >= 5 { name = $NF; calls = ($4 ~ /^[0-9]+$/) ? $4 : 0;
         printf "%s %s %s\n", calls, name, $2 }' "$work/strace.txt" | sort -rn | head -6 |
      awk '{ printf "%s %s calls (%s s); ", $2, $1, $3 } END { print "" }' | sed 's/^/    top calls: /'
  done
}

IFS=, read -r -a methods <<<"$only"
results=$work/results.txt
echo "link_bench: ${size_mb} MiB package, $runs runs per case, methods: $only"
echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg); client tcp_wmem: $(in_cli cat /proc/sys/net/ipv4/tcp_wmem | tr '\t' ' '), server tcp_rmem: $(in_srv cat /proc/sys/net/ipv4/tcp_rmem | tr '\t' ' ')"
for case_ in $cases; do
  rtt=${case_%%:*}
  cap=${case_#*:}
  set_link "$rtt" "$cap"
  sign_in
  measured_rtt=$(round_trip_ms)
  ceiling=$(tcp_ceiling_mbit 1)
  ceiling4=$(tcp_ceiling_mbit 4)
  label="${rtt} ms, $([ "$cap" = 0 ] && echo uncapped || echo "${cap} Mbit/s")"
  echo "== $label: round trip ${measured_rtt} ms, TCP ceiling ${ceiling} Mbit/s" \
    "(4 streams: ${ceiling4}), load $(cut -d' ' -f1 /proc/loadavg)"
  for run in $(seq 1 "$runs"); do
    line="   run $run:"
    n=${#methods[@]}
    for i in $(seq 0 $((n - 1))); do
      m=${methods[$(((i + run - 1) % n))]}
      sync
      s=$(upload "$m")
      if [ "$s" = FAIL ]; then
        echo "link_bench: the $m upload failed on $label (see below)" >&2
        tail -5 "$work/errors.log" >&2 || true
        [ "$keep_going" = 1 ] || exit 1
        continue
      fi
      line+=" $m $s s"
      echo "$label|$measured_rtt|$ceiling|$run|$m|$s" >>"$results"
    done
    echo "$line"
  done
  if [ "$diagnose" = 1 ]; then diagnose_case; fi
done

echo
python3 - "$results" "$size_mb" <<'EOF'
import math, statistics, sys
size_mb = int(sys.argv[2])
chunks = math.ceil(size_mb / 6)
rows, order = {}, []
for line in open(sys.argv[1]):
    label, rtt, ceiling, run, method, seconds = line.strip().split("|")
    if label not in rows:
        rows[label] = {"rtt": float(rtt), "ceiling": ceiling, "runs": {}}
        order.append(label)
    rows[label]["runs"].setdefault(int(run), {})[method] = float(seconds)

def med(label, method):
    v = [r[method] for r in rows[label]["runs"].values() if method in r]
    return statistics.median(v) if v else None

def paired(label, a, b):
    v = [r[a] / r[b] for r in rows[label]["runs"].values() if a in r and b in r]
    return statistics.median(v) if v else None

def f(x, fmt="{:.2f}"):
    return "-" if x is None else fmt.format(x)

print(f"medians in seconds; ratios are medians of each run's own pair; floor = single + {chunks} round trips")
print("| link (round trip, cap) | rtt ms | TCP Mbit/s | curl -T | single | resumable | tus-js-client "
      "| single/curl | resumable/tus | floor | resumable/floor |")
print("|---|---|---|---|---|---|---|---|---|---|---|")
for label in order:
    r = rows[label]
    single = med(label, "single")
    resumable = med(label, "resumable")
    floor = single + chunks * r["rtt"] / 1e3 if single is not None else None
    print(f"| {label} | {r['rtt']:.1f} | {r['ceiling']} | {f(med(label, 'curl'))} | {f(single)} "
          f"| {f(resumable)} | {f(med(label, 'tus'))} | {f(paired(label, 'single', 'curl'), '{:.3f}')} "
          f"| {f(paired(label, 'resumable', 'tus'), '{:.3f}')} | {f(floor)} "
          f"| {f(resumable / floor if resumable and floor else None, '{:.3f}')} |")
if any("single0" in run or "resumable0" in run for r in rows.values() for run in r["runs"].values()):
    print()
    print("against the baseline build (medians; ratios paired per run)")
    print("| link | single0 | single | single/single0 | resumable0 | resumable | resumable/resumable0 |")
    print("|---|---|---|---|---|---|---|")
    for label in order:
        print(f"| {label} | {f(med(label, 'single0'))} | {f(med(label, 'single'))} "
              f"| {f(paired(label, 'single', 'single0'), '{:.3f}')} | {f(med(label, 'resumable0'))} "
              f"| {f(med(label, 'resumable'))} | {f(paired(label, 'resumable', 'resumable0'), '{:.3f}')} |")
EOF
echo "load at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
