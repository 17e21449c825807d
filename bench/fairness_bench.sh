#!/usr/bin/env bash
# One page's 4,000 calls to a silent AnkiConnect against another page's get_books, beside the same
# call to an idle app; then the memory after the flooding page closes. See fairness_bench.cpp.
set -euo pipefail
build=${1:?usage: fairness_bench.sh <build dir>}
exec "$build/bench/fairness_bench" "$build/varnook"
