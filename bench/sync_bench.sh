#!/usr/bin/env bash
# The sync's data work on a whole library (bench/sync_bench.cpp), each beside a Debian program
# doing the same job on the same input, the two run in turn so that a busy machine hits both:
#   - build_snapshot  vs the sqlite3 shell running the same ATTACH + CREATE TABLE AS SELECT script;
#   - the first merge of that snapshot into an empty database (rows per second), which runs in
#     transactions of 10,000 rows under synchronous FULL: a commit per row took 24 minutes;
#   - the file exchange of 200 blobs of 10 MB  vs sha256sum reading the same files.
# Prints the median and the spread (min-max) of each, and peak memory from GNU time.
#   bench/sync_bench.sh <build dir> [runs]
set -euo pipefail
build=$1
runs=${2:-5}
bench=$build/bench/sync_bench
work=$(mktemp -d "${TMPDIR:-/tmp}/varnook-sync-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

# median and min-max of the numbers on standard input
stats() { sort -g | awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2;
  printf "median %.3f (min %.3f, max %.3f, %d runs)", m, v[1], v[NR], NR }'; }

# runs a command under GNU time, appending "<seconds> <peak KiB>" to the file $1
timed() { local out=$1; shift; /usr/bin/time -f "%e %M" -o "$out.last" "$@" >>"$work/log" 2>&1; cat "$out.last" >>"$out"; }

"$bench" seed "$work" >/dev/null
"$bench" script "$work"
echo "library: $(du -m "$work/tavesh.db" | cut -f1) MB database (50,000 words, 100,000 sentences, 20 books x 3,000 blocks, 500 lessons x 300 segments)"

for i in $(seq "$runs"); do
  timed "$work/build.ours" "$bench" build "$work"
  rm -f "$work/out-shell/snapshot.db"
  timed "$work/build.shell" sqlite3 "$work/tavesh.db" ".read $work/snapshot.sql"
done
echo "snapshot: $(du -m "$work/out/snapshot.db" | cut -f1) MB"
echo "build_snapshot   s: $(cut -d' ' -f1 "$work/build.ours" | stats), peak $(cut -d' ' -f2 "$work/build.ours" | sort -n | tail -1) KiB (the file is then read into memory whole, to be sent)"
echo "sqlite3 shell    s: $(cut -d' ' -f1 "$work/build.shell" | stats), peak $(cut -d' ' -f2 "$work/build.shell" | sort -n | tail -1) KiB"

merge_runs=$(( runs < 3 ? runs : 3 ))
for i in $(seq "$merge_runs"); do
  "$bench" merge "$work" "$i" | tee -a "$work/merge.log" >/dev/null
done
grep -o '= [0-9]* rows/s' "$work/merge.log" | tr -dc '0-9\n' >"$work/merge.rate"
grep -o 'in [0-9.]* s' "$work/merge.log" | tr -dc '0-9.\n' >"$work/merge.secs"
echo "$(head -1 "$work/merge.log" | sed 's/ in .*//')"
echo "first merge      s: $(stats <"$work/merge.secs")"
echo "first merge rows/s: $(stats <"$work/merge.rate")"

rm -rf "$work/out" "$work/out-shell" "$work/tavesh.db"*
"$bench" blobs "$work" >/dev/null
for i in $(seq "$runs"); do
  timed "$work/files.ours" "$bench" files "$work"
  timed "$work/files.sum" sh -c "sha256sum '$work'/send-store/* >/dev/null"
done
awk '{ print 2000 / $1 }' "$work/files.ours" >"$work/files.ours.rate"
awk '{ print 2000 / $1 }' "$work/files.sum" >"$work/files.sum.rate"
echo "file exchange MB/s: $(stats <"$work/files.ours.rate") (2,000 MB both sides in one process, hashed, stored, fsynced), peak $(cut -d' ' -f2 "$work/files.ours" | sort -n | tail -1) KiB"
echo "sha256sum     MB/s: $(stats <"$work/files.sum.rate"), peak $(cut -d' ' -f2 "$work/files.sum" | sort -n | tail -1) KiB"
