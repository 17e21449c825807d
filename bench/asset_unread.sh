#!/usr/bin/env bash
# Memory of 2,000 /asset streams that the page opens and never reads: `varnook --headless` serves a
# 64 MiB video to 2,000 connections that read only the status line; resident memory before, with
# them open, and 5 s after they closed.
#   bench/asset_unread.sh [build dir] [varnook binary to compare, e.g. an older build]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
work=$(mktemp -d)
. "$top/bench/headless_app.sh"
app=""
trap '[ -n "$app" ] && kill "$app" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
mkdir -p "$work/tmp"
file="$work/tmp/video.mp4"
printf '\0\0\0\x20ftypisom' >"$file"
truncate -s 64M "$file"

measure() {
  local exe=$1
  start_headless "$exe" "$work/home-$RANDOM" TMPDIR="$work/tmp"
  python3 - "$app" "$exe" "$app_port" "$app_asset_token" "$file" <<'PY'
import os, resource, socket, sys, time, urllib.parse
pid, exe, port, token, path = sys.argv[1:]
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
def rss():
    with open(f"/proc/{pid}/status") as f:
        return next(int(l.split()[1]) for l in f if l.startswith("VmRSS:"))
request = (f"GET /asset/{token}/{urllib.parse.quote(path, safe='')} HTTP/1.1\r\n"
           f"Host: 127.0.0.1:{port}\r\n\r\n").encode()
before = rss()
streams = []
for _ in range(2000):
    s = socket.create_connection(("127.0.0.1", int(port)))
    s.sendall(request)
    s.settimeout(20)
    status = b""
    while len(status) < 12:
        status += s.recv(12 - len(status))
    assert status.startswith(b"HTTP/1.1 200"), status
    streams.append(s)
time.sleep(1)
held = rss()
for s in streams: s.close()
time.sleep(5)
print(f"{exe}: resident memory {before} KiB before, {held} KiB with 2000 unread streams "
      f"({(held - before) / 2000:.1f} KiB each), {rss()} KiB 5 s after they closed "
      f"({len(os.listdir(f'/proc/{pid}/fd'))} descriptors open)")
PY
  stop_headless
}

measure "$build/varnook"
[ -n "${2:-}" ] && measure "$2"
exit 0
