#!/usr/bin/env bash
# /asset streaming: a 2 GiB video-sized file served by `varnook --headless`.
#   50 random single-range reads of 1 MiB (time to first byte, total), then one full read
#   (MB/s, the server's resident memory afterwards), with `cat` of the same cached file as the floor.
#   bench/asset_stream.sh [build dir]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
work=$(mktemp -d)
. "$top/bench/headless_app.sh"
app=""
trap '[ -n "$app" ] && kill "$app" 2>/dev/null; rm -rf "$work"' EXIT

size=$((2 << 30))
file="$work/tmp/big.mp4"
mkdir -p "$work/tmp"
head -c "$size" /dev/urandom >"$file"
printf '\0\0\0\x20ftypisom' | dd of="$file" conv=notrunc status=none

start_headless "$build/varnook" "$work/home" TMPDIR="$work/tmp"
encoded=$(python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1], safe=""))' "$file")
url="$app_url/asset/$app_asset_token/$encoded"

cat "$file" >/dev/null  # page cache warm for both sides
floor=$( { /usr/bin/time -f '%e' cat "$file" >/dev/null; } 2>&1)
echo "floor: cat of the cached file: $(python3 -c "print(round($size/1e6/$floor))") MB/s"

python3 - "$url" "$size" <<'PY'
import random, subprocess, sys, statistics
url, size = sys.argv[1], int(sys.argv[2])
random.seed(7)
ttfb, total = [], []
for _ in range(50):
    first = random.randrange(0, size - (1 << 20))
    out = subprocess.run(["curl", "-s", "-o", "/dev/null", "-r", f"{first}-{first + (1 << 20) - 1}",
                          "-w", "%{http_code} %{time_starttransfer} %{time_total}", url],
                         capture_output=True, text=True, check=True).stdout.split()
    assert out[0] == "206", out
    ttfb.append(float(out[1]) * 1000); total.append(float(out[2]) * 1000)
q = lambda xs, p: sorted(xs)[int(p * (len(xs) - 1))]
print(f"50 ranges of 1 MiB: first byte p50 {q(ttfb, .5):.2f} ms p99 {q(ttfb, .99):.2f} ms; "
      f"whole range p50 {q(total, .5):.2f} ms p99 {q(total, .99):.2f} ms")
PY

speed=$(curl -s -o /dev/null -w '%{http_code} %{speed_download}' "$url")
echo "full read: HTTP ${speed%% *}, $(python3 -c "print(round(${speed##* }/1e6))") MB/s"
echo "server resident memory after the full read: $(ps -o rss= -p "$app" | tr -d ' ') KiB"
