#!/usr/bin/env bash
# Word lookup (bench/lookup_bench.cpp) on a StarDict dictionary of 500,000 entries imported by the
# app, against sdcv reading the same StarDict source: the same 1,000 words, half of them forms
# that only their lemma reaches (sdcv, which knows no lemmas, searches them exactly and misses).
# Ours: p50, p95 and mean per lookup, one at a time and 8 at once. sdcv: one process given all the
# words as arguments, and one given a single word; the difference divided by the other words is
# its cost per word, the whole run divided by the words its cost with start-up. Ours is measured
# the same way around whole processes; the one-word process alone is each side's start-up. Several
# runs, interleaved; median and spread.
set -euo pipefail
build=$1
runs=${LOOKUP_BENCH_RUNS:-5}
command -v sdcv >/dev/null || { echo "sdcv is missing: scripts/install-deps installs it"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bench="$build/bench/lookup_bench"
"$build/bench/data_tools/lookup_bench_data" "$work"
words=$(wc -l <"$work/words.txt")
file=$(ls "$work/data/dictionaries/"*.sqlite)
echo "dictionary: $(du -h "$work/sdcv/dic/bench/bench.dict" | cut -f1) StarDict text, $(du -h "$file" | cut -f1) imported; $words words"
echo "query plan (word or lemma): $(sqlite3 "$file" "EXPLAIN QUERY PLAN SELECT id, lemma, pos, gender, ipa, senses, etymology, related FROM entries WHERE lemma = 'x' COLLATE NOCASE" | tr '\n' ' ')"

# sdcv keeps a cache of the index beside it; the first run builds it, untimed.
export HOME="$work/home" XDG_CACHE_HOME="$work/cache"
mkdir -p "$HOME"
mapfile -t word_list <"$work/words.txt"
# Non-interactive: its interactive mode waits for a choice on every word with several articles.
sdcv_run() { sdcv -n -x -e --data-dir "$work/sdcv" "$@" >"$work/sdcv.out"; }
sdcv_run "${word_list[@]}"
found=$(grep -c '^Found 1 items' "$work/sdcv.out" || true)
head -n 1 "$work/words.txt" >"$work/one.txt"

now() { date +%s%N; }
per_word() { awk -v t="$1" -v n="$2" 'BEGIN{printf "%.4f\n", t/1e6/n}'; }
ms() { awk -v t="$1" 'BEGIN{printf "%.2f\n", t/1e6}'; }
stats() {  # "median (spread min-max)" of the numbers on stdin
  sort -g | awk '{a[NR]=$1} END {m=(NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2; printf "%.4f (spread %.4f-%.4f)", m, a[1], a[NR]}'
}
median() { stats | cut -d' ' -f1; }
for f in p50.1 p95.1 mean.1 p50.8 p95.8 mean.8 ours.whole ours.marginal ours.start sdcv.whole sdcv.marginal sdcv.start; do : >"$work/$f"; done
for i in $(seq "$runs"); do
  for threads in 1 8; do
    read -r p50 p95 mean _ < <("$bench" "$work" "$threads")
    echo "$p50" >>"$work/p50.$threads"; echo "$p95" >>"$work/p95.$threads"; echo "$mean" >>"$work/mean.$threads"
  done
  # Whole processes, start-up included: all the words, then one word; ours, then sdcv.
  a=$(now); "$bench" "$work" 1 >/dev/null; b=$(now)
  cp "$work/words.txt" "$work/all.txt"; cp "$work/one.txt" "$work/words.txt"
  c=$(now); "$bench" "$work" 1 >/dev/null; d=$(now)
  cp "$work/all.txt" "$work/words.txt"
  per_word $((b - a)) "$words" >>"$work/ours.whole"
  per_word $(((b - a) - (d - c))) $((words - 1)) >>"$work/ours.marginal"
  ms $((d - c)) >>"$work/ours.start"
  a=$(now); sdcv_run "${word_list[@]}"; b=$(now)
  c=$(now); sdcv_run "${word_list[0]}"; d=$(now)
  per_word $((b - a)) "$words" >>"$work/sdcv.whole"
  per_word $(((b - a) - (d - c))) $((words - 1)) >>"$work/sdcv.marginal"
  ms $((d - c)) >>"$work/sdcv.start"
done
echo "ours, one at a time: p50 $(stats <"$work/p50.1"), p95 $(stats <"$work/p95.1"), mean $(stats <"$work/mean.1") ms per lookup"
echo "ours, 8 at once:     p50 $(stats <"$work/p50.8"), p95 $(stats <"$work/p95.8"), mean $(stats <"$work/mean.8") ms per lookup"
echo "ours, processes:     $(stats <"$work/ours.marginal") ms per word; with start-up $(stats <"$work/ours.whole") ms per word"
echo "sdcv, processes:     $(stats <"$work/sdcv.marginal") ms per word; with start-up $(stats <"$work/sdcv.whole") ms per word (exact search; found $found of $words)"
echo "start-up alone (a one-word process): ours $(stats <"$work/ours.start") ms, sdcv $(stats <"$work/sdcv.start") ms"
echo "ratio ours/sdcv per word: $(awk -v a="$(median <"$work/ours.marginal")" -v b="$(median <"$work/sdcv.marginal")" 'BEGIN{printf "%.2f", a/b}') (goal: below 1); with start-up $(awk -v a="$(median <"$work/ours.whole")" -v b="$(median <"$work/sdcv.whole")" 'BEGIN{printf "%.2f", a/b}')"
