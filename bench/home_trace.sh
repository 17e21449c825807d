#!/usr/bin/env bash
# The home page and its static copy traced side by side in Debian's Chromium against the release
# binary: where each page's time goes before its first paint. See bench/ui/home_trace.mjs.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
node "$top/bench/ui/home_trace.mjs" "$1"
