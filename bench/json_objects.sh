#!/usr/bin/env bash
# A channel call whose arguments hold one object of many distinct keys (a frame of a few MB, far
# under the channel's frame cap): how long the real app takes to answer it, beside node's own
# JSON.parse of the same frame (the peer: a parser that indexes an object's keys). Interleaved,
# several runs per size, median and spread. The app's time includes the round trip of the
# channel, which an empty call measures (the first row).
#   bench/json_objects.sh <build dir>     JSON_OBJECTS_RUNS=<n> (default 5)
set -euo pipefail
build=$1
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/bench/headless_app.sh"
home=$(mktemp -d)
trap 'stop_headless; rm -rf "$home"' EXIT
start_headless "$build/varnook" "$home"
node "$top/bench/ui/json_objects.mjs" "$app_port" "$app_token" "${JSON_OBJECTS_RUNS:-5}"
