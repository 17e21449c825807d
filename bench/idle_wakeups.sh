#!/usr/bin/env bash
# Wake-ups of an idle app: `varnook --headless` with fresh folders is left alone for 3 s, then every
# thread's context switches are counted over 10 s (from /proc/<pid>/task/*/status). Prints the
# threads that woke, and the total per second.
#   bench/idle_wakeups.sh [build dir] [varnook binary to compare, e.g. an older build]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
work=$(mktemp -d)
. "$top/bench/headless_app.sh"
app=""
trap '[ -n "$app" ] && kill "$app" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT

measure() {
  local exe=$1
  start_headless "$exe" "$work/home-$RANDOM"
  sleep 3
  python3 - "$app" "$exe" <<'PY'
import os, sys, time
pid, exe = sys.argv[1], sys.argv[2]
def sample():
    out = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as f: name = f.read().strip()
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                fields = dict(l.split(":", 1) for l in f if "ctxt_switches" in l)
            out[tid] = (name, sum(int(v) for v in fields.values()))
        except FileNotFoundError:
            pass
    return out
seconds = 10
a = sample(); time.sleep(seconds); b = sample()
woke = [(b[t][1] - a[t][1], b[t][0], t) for t in b if t in a and b[t][1] > a[t][1]]
total = sum(w for w, _, _ in woke)
print(f"{exe}: {len(b)} threads, {total / seconds:.1f} wake-ups/s in all   (goal: none while idle)")
for w, name, tid in sorted(woke, reverse=True):
    print(f"  thread {tid} ({name}): {w / seconds:.1f}/s")
PY
  stop_headless
}

measure "$build/varnook"
[ -n "${2:-}" ] && measure "$2"
exit 0
