#!/usr/bin/env bash
# The Anki export dialog opened on 5,000 words in Debian's Chromium against the release binary:
# the time from the click to the painted list, and the dialog's DOM nodes.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
node "$top/bench/ui/export_bench.mjs" "$1"
