#!/usr/bin/env python3
"""Helpers of bench/link_bench.sh --diagnose: where an upload's time goes on the wire.

  link_diagnose.py gaps PCAP SERVER_IP PORT
      From a capture taken at the client's side of the link (headers only): the connections
      opened, and for every exchange (the client's bytes, then the server's reply) how long the
      client waited for the reply after its last byte and how long it took from the reply to the
      first byte of its next request.
  link_diagnose.py sample SERVER_IP PORT STOP_FILE
      Samples `ss -tin` every 50 ms until STOP_FILE exists, then prints per connection the
      largest congestion window and unsent queue seen and the kernel's last count of the time
      the sender was limited by the receiver's window or by its own send buffer.
"""
import os
import re
import statistics
import struct
import subprocess
import sys
import time


def read_pcap(path):
    with open(path, "rb") as f:
        data = f.read()
    magic = struct.unpack("<I", data[:4])[0]
    endian = "<" if magic in (0xA1B2C3D4, 0xA1B23C4D) else ">"
    nano = magic in (0xA1B23C4D, 0x4D3CB2A1)
    linktype = struct.unpack(endian + "I", data[20:24])[0]
    pos = 24
    while pos + 16 <= len(data):
        sec, frac, incl, _ = struct.unpack(endian + "IIII", data[pos:pos + 16])
        pos += 16
        frame = data[pos:pos + incl]
        pos += incl
        ts = sec + frac / (1e9 if nano else 1e6)
        off = 14 if linktype == 1 else 16  # Ethernet, or Linux cooked capture
        if len(frame) < off + 20 or frame[off] >> 4 != 4 or frame[off + 9] != 6:
            continue
        ihl = (frame[off] & 0x0F) * 4
        total = struct.unpack("!H", frame[off + 2:off + 4])[0]
        src = ".".join(str(b) for b in frame[off + 12:off + 16])
        dst = ".".join(str(b) for b in frame[off + 16:off + 20])
        tcp = off + ihl
        if len(frame) < tcp + 14:
            continue
        sport, dport = struct.unpack("!HH", frame[tcp:tcp + 4])
        doff = (frame[tcp + 12] >> 4) * 4
        yield ts, src, sport, dst, dport, total - ihl - doff


def gaps(path, server, port):
    conns = {}
    for ts, src, sport, dst, dport, payload in read_pcap(path):
        if dst == server and dport == port:
            key, from_client = sport, True
        elif src == server and sport == port:
            key, from_client = dport, False
        else:
            continue
        c = conns.setdefault(key, {"first": ts, "last": ts, "events": []})
        c["last"] = ts
        if payload > 0:
            c["events"].append((ts, from_client))
    waits, thinks = [], []
    for c in conns.values():
        last_client = None
        reply_at = None
        prev = None
        for ts, from_client in c["events"]:
            if from_client:
                if prev is False and reply_at is not None:
                    thinks.append(ts - reply_at)
                last_client = ts
            elif prev is True and last_client is not None:
                waits.append(ts - last_client)
                reply_at = ts
            elif prev is False:
                reply_at = ts
            prev = from_client
    if not conns:
        print("    capture: no packets of the upload")
        return
    span = max(c["last"] for c in conns.values()) - min(c["first"] for c in conns.values())
    ms = lambda v: f"{v * 1e3:.1f}"
    print(f"    capture: {len(conns)} connection(s), {span:.2f} s on the wire; "
          f"{len(waits)} replies awaited, {ms(sum(waits))} ms in all "
          f"(median {ms(statistics.median(waits)) if waits else '-'} ms); "
          f"reply to next request: {len(thinks)} times, {ms(sum(thinks))} ms in all "
          f"(median {ms(statistics.median(thinks)) if thinks else '-'}, "
          f"max {ms(max(thinks)) if thinks else '-'} ms)")


def sample(server, port, stop):
    peak = {}
    last = {}
    while not os.path.exists(stop):
        out = subprocess.run(["ss", "-tinH", "dst", f"{server}:{port}"], capture_output=True,
                             text=True).stdout
        lines = out.splitlines()
        for i in range(0, len(lines) - 1, 2):
            head, info = lines[i], lines[i + 1]
            fields = head.split()
            if len(fields) < 4:
                continue
            local = fields[3]
            sendq = int(fields[2])
            cwnd = int(m.group(1)) if (m := re.search(r"\bcwnd:(\d+)", info)) else 0
            notsent = int(m.group(1)) if (m := re.search(r"\bnotsent:(\d+)", info)) else 0
            p = peak.setdefault(local, [0, 0, 0])
            p[0] = max(p[0], cwnd)
            p[1] = max(p[1], notsent)
            p[2] = max(p[2], sendq)
            last[local] = info
        time.sleep(0.05)
    for local, info in last.items():
        cwnd, notsent, sendq = peak[local]
        keep = [w for w in info.split() if re.match(
            r"(rtt|busy|rwnd_limited|sndbuf_limited|delivery_rate|retrans|snd_wnd):", w)]
        print(f"    ss {local}: cwnd max {cwnd}, unsent max {notsent} B, send queue max "
              f"{sendq} B; last: {' '.join(keep)}")


if __name__ == "__main__":
    if len(sys.argv) == 5 and sys.argv[1] == "gaps":
        gaps(sys.argv[2], sys.argv[3], int(sys.argv[4]))
    elif len(sys.argv) == 5 and sys.argv[1] == "sample":
        sample(sys.argv[2], int(sys.argv[3]), sys.argv[4])
    else:
        sys.exit(__doc__)
