#!/usr/bin/env bash
# The book reader (first page and relayout of a 2,000-paragraph chapter), the library reload with
# 500 lessons and the vocabulary search over 5,000 words, in Debian's Chromium against the
# release binary.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
node "$top/bench/ui/book_bench.mjs" "$1"
