#!/usr/bin/env bash
# The lesson page in Debian's Chromium against the release binary:
#   - the first line of lessons of 200, 2,000 and 10,000 lines from the click on their card, cold
#     and warm, beside a plain page that puts the same lines into its DOM on a click;
#   - on a long lesson (3,000 segments, 40,000 words): first transcript paint, JS heap, DOM nodes,
#     and the time from K to the marker.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
node "$top/bench/ui/lesson_first_line.mjs" "$1"
node "$top/bench/ui/lesson_bench.mjs" "$1"
