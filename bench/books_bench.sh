#!/usr/bin/env bash
# Book import, re-import, deletion and search (bench/books_bench.cpp), with pandoc as the peer.
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bench/books_bench" generate "$work/book.epub"
echo "generated EPUB: $(du -h "$work/book.epub" | cut -f1) (60 chapters x 300 paragraphs, 40 images)"
"$build/bench/books_bench" run "$work/book.epub" 2>/dev/null
