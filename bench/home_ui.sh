#!/usr/bin/env bash
# The home page in Debian's Chromium against the release binary, beside a static copy of itself:
# the time to its first paint and the commands it sends before it. See bench/ui/home_paint.mjs.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
node "$top/bench/ui/home_paint.mjs" "$1"
