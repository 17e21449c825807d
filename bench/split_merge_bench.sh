#!/usr/bin/env bash
# Split and merge at index 0 of a 10,000-segment lesson (bench/split_merge_bench.cpp) against the
# same statements in the sqlite3 shell on the same database file: ours, then the shell, in turn,
# SPLIT_MERGE_RUNS times (default 10); median and spread of each, and the ratio. The shell's
# figure includes its start and the parsing of one statement per moved row.
set -euo pipefail
build=$1
runs=${SPLIT_MERGE_RUNS:-10}
command -v sqlite3 >/dev/null || { echo "sqlite3 is missing: scripts/install-deps installs it"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bench="$build/bench/split_merge_bench"
"$bench" prepare "$work"
db="$work/data/tavesh.db"

now() { date +%s%N; }
ms() { awk -v t="$1" 'BEGIN{printf "%.2f\n", t/1e6}'; }
stats() {  # "median (spread min-max)" of the numbers on stdin
  sort -g | awk '{a[NR]=$1} END {m=(NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2; printf "%.1f (spread %.1f-%.1f)", m, a[1], a[NR]}'
}
median() { stats | cut -d' ' -f1; }
for f in ours.split ours.merge shell.split shell.merge; do : >"$work/$f"; done
for _ in $(seq "$runs"); do
  read -r split merge < <("$bench" run "$work")
  echo "$split" >>"$work/ours.split"; echo "$merge" >>"$work/ours.merge"
  "$bench" script "$work"
  a=$(now); sqlite3 "$db" <"$work/split.sql" >/dev/null; b=$(now)
  sqlite3 "$db" <"$work/merge.sql" >/dev/null; c=$(now)
  ms $((b - a)) >>"$work/shell.split"; ms $((c - b)) >>"$work/shell.merge"
done
ratio() { awk -v a="$(median <"$work/ours.$1")" -v b="$(median <"$work/shell.$1")" 'BEGIN{printf "%.2f", a/b}'; }
echo "split_segment at 0 of 10,000: ours $(stats <"$work/ours.split") ms, sqlite3 shell $(stats <"$work/shell.split") ms, ratio $(ratio split) (goal: ours under 100 ms)"
echo "merge_segments at 0 of 10,000: ours $(stats <"$work/ours.merge") ms, sqlite3 shell $(stats <"$work/shell.merge") ms, ratio $(ratio merge) (goal: ours under 100 ms)"
