#!/usr/bin/env bash
# Another page's get_books while two pages side by side fetch 40 MB answers, and a page's own small
# answer behind its large one. See answer_waits.cpp.
#   bench/answer_waits.sh <build dir> [varnook binary to compare, e.g. an older build]
set -euo pipefail
build=${1:?usage: answer_waits.sh <build dir> [older varnook]}
exec "$build/bench/answer_waits" "$build/varnook" ${2:+"$2"}
