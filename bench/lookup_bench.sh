#!/usr/bin/env bash
# Word lookup (bench/lookup_bench.cpp) on a StarDict dictionary of 500,000 entries imported by the
# app, against sdcv reading the same StarDict source: the same 1,000 words, half of them forms
# that only their lemma reaches (sdcv, which knows no lemmas, searches them exactly and misses).
# Ours: p50 and p95 per lookup, one at a time and 8 at once. sdcv: one process reading the words
# from its input (its interactive mode), whole run divided by the words. Several runs,
# interleaved; median and spread.
set -euo pipefail
build=$1
runs=${LOOKUP_BENCH_RUNS:-5}
command -v sdcv >/dev/null || { echo "sdcv is missing: scripts/install-deps installs it"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bench="$build/bench/lookup_bench"
"$bench" generate "$work"
words=$(wc -l <"$work/words.txt")
file=$(ls "$work/data/dictionaries/"*.sqlite)
echo "dictionary: $(du -h "$work/dic/bench/bench.dict" | cut -f1) StarDict text, $(du -h "$file" | cut -f1) imported; $words words"
echo "query plan (word or lemma): $(sqlite3 "$file" "EXPLAIN QUERY PLAN SELECT id, lemma, pos, gender, ipa, senses, etymology, related FROM entries WHERE lemma = 'x' COLLATE NOCASE" | tr '\n' ' ')"

# sdcv keeps its own cache of the index beside its home; the first run builds it, untimed.
export HOME="$work/home" XDG_CACHE_HOME="$work/cache"
mkdir -p "$HOME"
sdcv_run() { sdcv -x -e --data-dir "$work" <"$work/words.txt" >"$work/sdcv.out"; }
sdcv_run

stats() {  # "median (spread min-max)" of the numbers on stdin
  sort -g | awk '{a[NR]=$1} END {m=(NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2; printf "%.4f (spread %.4f-%.4f)", m, a[1], a[NR]}'
}
: >"$work/p50.1"; : >"$work/p95.1"; : >"$work/p50.8"; : >"$work/p95.8"; : >"$work/sdcv.ms"; : >"$work/ours.ms"
for i in $(seq "$runs"); do
  for threads in 1 8; do
    out=$("$bench" run "$work" "$threads")
    echo "$out" | cut -d' ' -f1 >>"$work/p50.$threads"
    echo "$out" | cut -d' ' -f2 >>"$work/p95.$threads"
  done
  # Whole runs, process start included on both sides: ours one at a time, then sdcv.
  start=$(date +%s%N); "$bench" run "$work" 1 >/dev/null; end=$(date +%s%N)
  awk -v a="$start" -v b="$end" -v n="$words" 'BEGIN{printf "%.4f\n", (b-a)/1e6/n}' >>"$work/ours.ms"
  start=$(date +%s%N); sdcv_run; end=$(date +%s%N)
  awk -v a="$start" -v b="$end" -v n="$words" 'BEGIN{printf "%.4f\n", (b-a)/1e6/n}' >>"$work/sdcv.ms"
done
found=$(grep -c '^Found 1 items' "$work/sdcv.out" || true)
echo "ours, one at a time: p50 $(stats <"$work/p50.1") ms, p95 $(stats <"$work/p95.1") ms per lookup"
echo "ours, 8 at once:     p50 $(stats <"$work/p50.8") ms, p95 $(stats <"$work/p95.8") ms per lookup"
echo "ours, whole run:     $(stats <"$work/ours.ms") ms per word (process start, opening and $words lookups)"
echo "sdcv, whole run:     $(stats <"$work/sdcv.ms") ms per word (exact search; found $found of $words)"
ours_med=$(stats <"$work/ours.ms" | cut -d' ' -f1)
sdcv_med=$(stats <"$work/sdcv.ms" | cut -d' ' -f1)
echo "ratio ours/sdcv per word (whole runs): $(awk -v a="$ours_med" -v b="$sdcv_med" 'BEGIN{printf "%.2f", a/b}') (goal: below 1)"
