#!/usr/bin/env bash
# The app's memory during and after large answers to two pages. See answer_memory.cpp.
#   bench/answer_memory.sh <build dir> [varnook binary to compare, e.g. an older build]
set -euo pipefail
build=${1:?usage: answer_memory.sh <build dir> [older varnook]}
exec "$build/bench/answer_memory" "$build/varnook" ${2:+"$2"}
