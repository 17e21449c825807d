#!/usr/bin/env bash
# The home page's main thread before its first paint, by function, from V8's CPU samples in Debian's
# Chromium against the release binary. See bench/ui/home_profile.mjs.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
node "$top/bench/ui/home_profile.mjs" "$1"
