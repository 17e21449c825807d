#!/usr/bin/env bash
# Japanese tokenizer against the mecab command line on one dictionary, and lemmatization of a
# million words (bench/japanese_bench.cpp). The dictionary is the tests' tiny UniDic unless
# UNIDIC_DIR names a compiled UniDic (for example the one resources/tools/pack_unidic.sh packs);
# the lemma pack is the German one of `make resources` when built, else a synthetic one.
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dict=${UNIDIC_DIR:-$build/tests/unit/japanese/unidic-mini}
[ -f "$dict/sys.dic" ] || cmake --build "$build" --target unidic_mini >/dev/null
# The analyser wants the install marker; link the dictionary's files beside one.
mkdir "$work/unidic"
for f in "$dict"/*; do ln -s "$(cd "$(dirname "$f")" && pwd)/$(basename "$f")" "$work/unidic/"; done
echo "v" > "$work/unidic/.ready"
"$build/bench/japanese_bench" tokenize "$work/unidic" "$work"
"$build/bench/japanese_bench" lemmatize "$build/resources/lemmas" de "$work"
