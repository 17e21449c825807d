#!/usr/bin/env bash
# /asset streams that the page opens and never reads: `varnook --headless` serves a 64 MiB video to
# $STREAMS connections (default 100) that read only the status line. Prints the kernel's TCP
# memory (/proc/net/sockstat "TCP: ... mem", pages of the whole machine; the app's send queues and
# these readers' receive queues both count in it, and only streams answered 200 hold any), the
# app's resident memory, how many streams were answered 200 and 503, whether the page's own
# index and script are still served whole while the streams are open, and whether the page's own
# video is: a seek (a 1 MB range) read whole beside them; then the same 5 s after they closed. The machine's TCP memory is shared with every program on it: keep STREAMS modest.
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
  python3 - "$app" "$exe" "$app_port" "$app_asset_token" "$file" "${STREAMS:-100}" <<'PY'
import os, re, resource, socket, subprocess, sys, time, urllib.parse
pid, exe, port, token, path, count = sys.argv[1:7]
count = int(count)
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
def rss():
    with open(f"/proc/{pid}/status") as f:
        return next(int(l.split()[1]) for l in f if l.startswith("VmRSS:"))
def tcp_mem_kib():
    with open("/proc/net/sockstat") as f:
        line = next(l for l in f if l.startswith("TCP:"))
    return int(re.search(r"mem (\d+)", line).group(1)) * os.sysconf("SC_PAGESIZE") // 1024
def queued_kib(side, field):
    """KiB the kernel holds in skmem `field` for the established sockets on the app's port: the
    app's send queues (sport, w) or the readers' receive queues (dport, r)."""
    out = subprocess.run(["ss", "-tmnH", "state", "established", f"{side} = :{port}"],
                         capture_output=True, text=True).stdout
    return sum(int(v) for v in re.findall(rf"[(,]{field}(\d+)", out)) // 1024
def get(target):
    """The whole answer to GET target, or the error."""
    try:
        s = socket.create_connection(("127.0.0.1", int(port)), timeout=20)
        s.sendall(f"GET {target} HTTP/1.1\r\nHost: localhost:{port}\r\n\r\n".encode())
        chunks = []  # joined once: appending to one bytes object copies it at every piece
        while chunk := s.recv(1 << 20): chunks.append(chunk)
        s.close()
        return b"".join(chunks)
    except OSError as e:
        return str(e).encode()
def whole(answer):
    head, _, body = answer.partition(b"\r\n\r\n")
    m = re.search(rb"content-length: (\d+)", head, re.I)
    return head.startswith(b"HTTP/1.1 200") and m is not None and int(m.group(1)) == len(body)
def own_stream():
    """The page's video beside the unread streams: a 1 MB range, read whole within 20 s."""
    try:
        s = socket.create_connection(("127.0.0.1", int(port)), timeout=20)
        s.sendall((f"GET /asset/{token}/{urllib.parse.quote(path, safe='')} HTTP/1.1\r\n"
                   f"Host: 127.0.0.1:{port}\r\nRange: bytes=1000000-1999999\r\n\r\n").encode())
        chunks = []
        while chunk := s.recv(1 << 20): chunks.append(chunk)
        s.close()
        data = b"".join(chunks)
    except OSError as e:
        return f"REFUSED ({e})"
    head, _, body = data.partition(b"\r\n\r\n")
    status = head[9:12].decode(errors="replace")
    return "served" if status == "206" and len(body) == 1000000 else f"REFUSED ({status}, {len(body)} bytes)"
def page_ok():
    index = get("/")
    script = re.search(rb'src="(/assets/[^"]+\.js)"', index)
    return whole(index) and (script is None or whole(get(script.group(1).decode())))
request = (f"GET /asset/{token}/{urllib.parse.quote(path, safe='')} HTTP/1.1\r\n"
           f"Host: 127.0.0.1:{port}\r\n\r\n").encode()
rss_before, mem_before = rss(), tcp_mem_kib()
streams, statuses = [], {}
for _ in range(count):
    s = socket.create_connection(("127.0.0.1", int(port)))
    s.sendall(request)
    s.settimeout(20)
    status = b""
    while len(status) < 12:
        chunk = s.recv(12 - len(status))
        if not chunk: break  # closed before a status line
        status += chunk
    code = status[9:12].decode() if len(status) == 12 else "closed"
    statuses[code] = statuses.get(code, 0) + 1
    streams.append(s)
time.sleep(1)
rss_held, mem_held, served = rss(), tcp_mem_kib(), page_ok()
own = own_stream()
app_queued, readers_queued = queued_kib("sport", "w"), queued_kib("dport", "r")
for s in streams: s.close()
time.sleep(5)
print(f"{exe}: {count} unread streams answered {statuses}; machine TCP memory {mem_before} KiB before, "
      f"{mem_held} KiB with them open ({(mem_held - mem_before) / max(1, statuses.get('200', 0)):.0f} KiB a stream answered 200; "
      f"app's send queues {app_queued} KiB, readers' receive queues {readers_queued} KiB), "
      f"{tcp_mem_kib()} KiB 5 s after they closed; app resident memory {rss_before} KiB, {rss_held} KiB, {rss()} KiB; "
      f"the page's index and script served whole while they were open: {'yes' if served else 'NO'}; "
      f"the page's own video (a seek) beside them: {own}   (goal: served); "
      f"a stream after they closed: {'served' if get('/asset/' + token + '/' + urllib.parse.quote(path, safe='')).startswith(b'HTTP/1.1 200') else 'REFUSED'}")
PY
  stop_headless
}

measure "$build/varnook"
[ -n "${2:-}" ] && measure "$2"
exit 0
