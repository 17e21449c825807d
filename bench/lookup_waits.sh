#!/usr/bin/env bash
# Lookups waiting on a translator that never answers, against the page's other calls. See
# lookup_waits.cpp.
#   bench/lookup_waits.sh <build dir> [varnook binary to compare, e.g. an older build]
set -euo pipefail
build=${1:?usage: lookup_waits.sh <build dir> [older varnook]}
exec "$build/bench/lookup_waits" "$build/varnook" ${2:+"$2"}
