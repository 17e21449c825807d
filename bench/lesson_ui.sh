#!/usr/bin/env bash
# The lesson page on a long lesson (3,000 segments, 40,000 words) in Debian's Chromium against the
# release binary: first transcript paint, JS heap, DOM nodes, and the time from K to the marker.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
node "$top/bench/ui/lesson_bench.mjs" "$1"
