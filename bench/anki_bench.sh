#!/usr/bin/env bash
# The vocabulary package export of 2,000 words with a sentence clip each (bench/anki_bench.cpp)
# beside its peer: the same clips cut by the ffmpeg command line in a shell loop. Several runs
# of each, alternating; median and spread (max - min). ANKI_BENCH_WORDS and ANKI_BENCH_RUNS
# change the size and the number of runs.
set -euo pipefail
build=$1
words=${ANKI_BENCH_WORDS:-2000}
runs=${ANKI_BENCH_RUNS:-3}
seconds=120
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/tmp" "$work/peer"
ffmpeg -nostdin -v error -f lavfi -i "sine=frequency=440:duration=$seconds" -ac 1 -c:a aac "$work/lesson.m4a"
"$build/bench/anki_bench" prepare "$work" "$work/lesson.m4a" "$seconds" "$words"
echo "lesson: ${seconds} s mono AAC; $words words, one 2 s segment each spread over the file"

# "median M s, spread S s, C clips/s" of the run times on stdin, for C clips per run.
stats() {
  sort -g | awk -v clips="$1" '{ v[NR] = $1 } END {
    m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "median %.2f s, spread %.2f s, %.1f clips/s", m, v[NR] - v[1], clips / m }'
}
now() { date +%s.%N; }

ours=() peer=() line=""
for _ in $(seq "$runs"); do
  rm -f "$work/out.apkg"
  line=$(TMPDIR="$work/tmp" "$build/bench/anki_bench" run "$work")
  ours+=("${line%% *}")
  rm -f "$work/peer"/*
  start=$(now)
  i=0
  while read -r from to; do
    ffmpeg -nostdin -y -i "file:$work/lesson.m4a" -ss "$from" -to "$to" -vn -q:a 4 "$work/peer/$i.mp3" 2>/dev/null
    i=$((i + 1))
  done <"$work/cuts.txt"
  peer+=("$(awk -v a="$start" -v b="$(now)" 'BEGIN { printf "%.3f", b - a }')")
done

read -r _ clips mb rss child <<<"$line"
echo "export_vocab_apkg: $(printf '%s\n' "${ours[@]}" | stats "$clips") over $runs runs;" \
  "package $mb MB; peak RSS $rss MB (largest ffmpeg $child MB)"
echo "peer, ffmpeg command line in a shell loop: $(printf '%s\n' "${peer[@]}" | stats "$words") over $runs runs"
