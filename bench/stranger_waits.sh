#!/usr/bin/env bash
# The page's load among local strangers, against `varnook --headless`:
#   1. 1,200 connections that each send part of a request head and stop; then the page's first
#      load: GET / and its channel (upgrade, hello, host_os), timed.
#   2. The same strangers kept up (each one that is closed is opened again at once): 4 loads.
#   3. and 4. The same with 1,200 strangers that upgrade to the channel and then send nothing
#      (they read only to learn that they were closed, and never answer a close).
#   5. One thread (a process of its own) that opens connections as fast as it can and sends
#      nothing on them, for 10 s: how many page loads are done in those 10 s, one after another.
#   6. A crowd of 200 clients connecting at once, each then sending GET /: how many are served.
# The load is also timed on a second, quiet instance (the floor), in turn.
#   bench/stranger_waits.sh [build dir] [varnook binary to compare, e.g. an older build]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
work=$(mktemp -d)
. "$top/bench/headless_app.sh"
app=""
floor_app=""
trap '[ -n "$app" ] && kill "$app" 2>/dev/null; [ -n "$floor_app" ] && kill "$floor_app" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT

measure() {
  local exe=$1
  start_headless "$exe" "$work/floor-$RANDOM"
  floor_app=$app floor_port=$app_port floor_token=$app_token
  start_headless "$exe" "$work/home-$RANDOM"
  python3 - "$exe" "$app_port" "$app_token" "$floor_port" "$floor_token" <<'PY'
import os, resource, socket, statistics, sys, threading, time
exe, port, token, floor_port, floor_token = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4]), sys.argv[5]
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

def connect(p):
    s = socket.create_connection(("127.0.0.1", p))
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s

def read_head(s):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = s.recv(65536)
        if not chunk: raise ConnectionError("closed: " + data[:40].decode("latin1"))
        data += chunk
    return data

def read_all(s):
    data = b""
    while True:
        chunk = s.recv(65536)
        if not chunk: return data
        data += chunk

def frame(text):
    payload = text.encode()
    head = bytes([0x81, 0x80 | len(payload)]) if len(payload) < 126 else bytes([0x81, 0x80 | 126, len(payload) >> 8, len(payload) & 0xff])
    return head + b"\0\0\0\0" + payload

def page_load(p, tok):
    """GET / then the channel: upgrade, hello, host_os. Seconds, or None when refused."""
    t0 = time.monotonic()
    try:
        s = connect(p); s.settimeout(120)
        s.sendall(f"GET / HTTP/1.1\r\nHost: localhost:{p}\r\n\r\n".encode())
        if not read_all(s).startswith(b"HTTP/1.1 200"): return None
        s.close()
        s = connect(p); s.settimeout(120)
        s.sendall((f"GET /__ipc HTTP/1.1\r\nHost: localhost:{p}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                   f"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                   f"Origin: http://localhost:{p}\r\n\r\n").encode())
        if not read_head(s).startswith(b"HTTP/1.1 101"): return None
        s.sendall(frame('{"t":"hello","token":"%s"}' % tok) + frame('{"t":"call","id":1,"cmd":"host_os","args":{}}'))
        answer = b""
        while b"linux" not in answer:
            chunk = s.recv(4096)
            if not chunk: return None
            answer += chunk
        s.close()
    except (OSError, ConnectionError):
        return None
    return time.monotonic() - t0

partial = f"GET / HTTP/1.1\r\nHost: localhost:{port}\r\nUser-Agent: half".encode()
upgrade = (f"GET /__ipc HTTP/1.1\r\nHost: localhost:{port}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           f"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
           f"Origin: http://localhost:{port}\r\n\r\n").encode()
def stranger():
    s = socket.socket(); s.setblocking(False)
    try: s.connect(("127.0.0.1", port))
    except BlockingIOError: pass
    return s

# The strangers: each connects, sends part of a request head once it can, then nothing more. With
# `keep`, one that the app closes is opened again at once.
import selectors
strangers = {}
opened = 0  # strangers opened since start_strangers
stop = threading.Event()
def strangers_loop(count, keep, payload):
    global opened
    sel = selectors.DefaultSelector()
    while not stop.is_set():
        while len(strangers) < count and (keep or opened < count):
            s = stranger(); strangers[s.fileno()] = s; opened += 1
            sel.register(s, selectors.EVENT_WRITE)
        for key, events in sel.select(0.05):
            s = key.fileobj
            if events & selectors.EVENT_WRITE:
                try: s.send(payload)
                except OSError: pass
                sel.modify(s, selectors.EVENT_READ)
                continue
            try: data = s.recv(4096)
            except OSError: data = b""
            if not data:
                sel.unregister(s); del strangers[s.fileno()]; s.close()
    sel.close()

def start_strangers(keep, payload=partial):
    global opened
    stop.clear()
    opened = 0
    t = threading.Thread(target=strangers_loop, args=(1200, keep, payload), daemon=True); t.start()
    # Waits for all 1,200 to be opened, not to be open at once: an app that closes them early
    # (as it should) never holds 1,200.
    while opened < 1200: time.sleep(0.05)
    time.sleep(0.1)  # their part heads are sent
    return t

def stop_strangers(t):
    stop.set(); t.join()
    for s in list(strangers.values()): s.close()
    strangers.clear()

fmt = lambda xs: (f"median {statistics.median(xs) * 1000:.0f} ms (spread {min(xs) * 1000:.0f}-{max(xs) * 1000:.0f})"
                  if xs else "none served")
print(f"{exe}:")
for kind, payload in (("half-open strangers", partial), ("silent channel upgrades", upgrade)):
    t = start_strangers(False, payload)
    first = page_load(port, token); quiet = page_load(floor_port, floor_token)
    print(f"  first load among 1,200 {kind}: {first * 1000:.0f} ms" if first else f"  first load among 1,200 {kind}: refused",
          f"  (quiet app: {quiet * 1000:.0f} ms)   (goal: under 1 s)")
    stop_strangers(t)

    t = start_strangers(True, payload)
    loads, quiet, refused = [], [], 0
    for _ in range(4):
        l = page_load(port, token)
        if l is None: refused += 1
        else: loads.append(l)
        quiet.append(page_load(floor_port, floor_token))
    print(f"  4 loads with the {kind} kept up: {fmt(loads)}, {refused} refused;   quiet app: {fmt(quiet)}")
    stop_strangers(t)
    time.sleep(1)

def flood(seconds, cap=10000):
    """One thread: connects as fast as it can, sends nothing, closes what the app closed."""
    sel = selectors.DefaultSelector()
    held = {}
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        for _ in range(64):
            if len(held) >= cap: break
            s = socket.socket(); s.setblocking(False)
            try: s.connect(("127.0.0.1", port))
            except BlockingIOError: pass
            except OSError:
                s.close(); break
            held[s.fileno()] = s; sel.register(s, selectors.EVENT_READ)
        for key, _ in sel.select(0):
            s = key.fileobj
            try: data = s.recv(4096)
            except OSError: data = b""
            if not data:
                sel.unregister(s); del held[s.fileno()]; s.close()
    for s in held.values(): s.close()

import multiprocessing
flooder = multiprocessing.get_context("fork").Process(target=flood, args=(11,))
flooder.start()
time.sleep(0.5)  # the flood is under way
done, failed, end = 0, 0, time.monotonic() + 10
while time.monotonic() < end:
    if page_load(port, token) is None: failed += 1
    else: done += 1
flooder.join()
print(f"  page loads done in 10 s of a one-thread flood of silent connections: {done} ({failed} refused)   (goal: 90 or more)")
time.sleep(1)

crowd = [connect(port) for _ in range(200)]
for s in crowd:
    s.settimeout(60)
    s.sendall(f"GET / HTTP/1.1\r\nHost: localhost:{port}\r\n\r\n".encode())
served = refused = 0
for s in crowd:
    try: answer = read_all(s)
    except OSError: answer = b""
    if answer.startswith(b"HTTP/1.1 200"): served += 1
    else: refused += 1
    s.close()
print(f"  a crowd of 200 connecting at once: {served} served, {refused} turned away   (goal: all served)")
PY
  stop_headless
  app=$floor_app
  stop_headless
  floor_app=""
}

measure "$build/varnook"
[ -n "${2:-}" ] && measure "$2"
exit 0
