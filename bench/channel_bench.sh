#!/usr/bin/env bash
# Start-up to READY beside varnook-invoke's exec to exit, and the channel round trip, measured
# against the built programs.
set -euo pipefail
build=${1:?usage: channel_bench.sh <build dir>}
exec "$build/bench/channel_bench" "$build/varnook" "$build/varnook-invoke"
