#!/usr/bin/env bash
# Channel round trip and start-up to READY, measured against the built program.
set -euo pipefail
build=${1:?usage: channel_bench.sh <build dir>}
exec "$build/bench/channel_bench" "$build/varnook"
