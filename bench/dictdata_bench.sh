#!/usr/bin/env bash
# Dictionary imports (bench/dictdata_bench.cpp) against the sqlite3 shell loading the same rows
# from CSV into the same tables and indexes. Each side runs several times, interleaved; the
# figures are the median and the spread (min-max) of wall seconds, and the peak resident memory.
set -euo pipefail
build=$1
runs=${DICT_BENCH_RUNS:-5}  # DICT_BENCH_KINDS="yomitan" runs one kind alone
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bench="$build/bench/dictdata_bench"
"$bench" generate "$work/src"
echo "generated: StarDict $(du -sh "$work/src/stardict" | cut -f1) (300,000 entries), Yomitan ZIP $(du -h "$work/src/yomitan.zip" | cut -f1) (60 banks, 300,000 rows)"

# The peer: the same schema, the CSV staged by .import, moved into entries, then indexed.
peer_sql() {
  cat <<SQL
CREATE TABLE IF NOT EXISTS entries ( id INTEGER PRIMARY KEY, lemma TEXT NOT NULL, pos TEXT NOT NULL, gender TEXT, ipa TEXT, senses TEXT NOT NULL, etymology TEXT, related TEXT);
CREATE TABLE IF NOT EXISTS forms ( form TEXT NOT NULL, entry_id INTEGER NOT NULL, tags TEXT);
CREATE TEMP TABLE staging (lemma TEXT, pos TEXT, ipa TEXT, senses TEXT);
.import --csv $1 staging
BEGIN;
INSERT INTO entries (lemma, pos, gender, ipa, senses, etymology, related) SELECT lemma, pos, NULL, NULLIF(ipa, ''), senses, NULL, NULL FROM staging;
COMMIT;
CREATE INDEX IF NOT EXISTS idx_entries_lemma ON entries(lemma);
CREATE INDEX IF NOT EXISTS idx_entries_lemma_pos ON entries(lemma, pos);
CREATE INDEX IF NOT EXISTS idx_entries_lemma_nocase ON entries(lemma COLLATE NOCASE);
SQL
}

stats() {  # prints "median s (spread min-max)" of the numbers on stdin
  sort -n | awk '{a[NR]=$1} END {m=(NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2; printf "%.3f s (spread %.3f-%.3f)", m, a[1], a[NR]}'
}
max() { sort -n | tail -n 1; }

for kind in ${DICT_BENCH_KINDS:-stardict yomitan}; do
  : >"$work/ours.s"; : >"$work/ours.kb"; : >"$work/peer.s"; : >"$work/peer.kb"
  rows=0
  for i in $(seq "$runs"); do
    out=$(/usr/bin/time -f "%M" -o "$work/mem" "$bench" "$kind" "$work/src" "$work/data")
    rows=${out% *}
    echo "${out#* }" >>"$work/ours.s"
    cat "$work/mem" >>"$work/ours.kb"
    rm -rf "$work/data" "$work/peer.sqlite"
    peer_sql "$work/src/$kind.csv" >"$work/peer.sql"
    /usr/bin/time -f "%e %M" -o "$work/peer.time" sqlite3 "$work/peer.sqlite" <"$work/peer.sql"
    peer_rows=$(sqlite3 "$work/peer.sqlite" "SELECT count(*) FROM entries")
    [ "$peer_rows" = "$rows" ] || { echo "peer stored $peer_rows rows, we stored $rows"; exit 1; }
    cut -d' ' -f1 "$work/peer.time" >>"$work/peer.s"
    cut -d' ' -f2 "$work/peer.time" >>"$work/peer.kb"
    rm -f "$work/peer.sqlite"
  done
  ours=$(stats <"$work/ours.s")
  peer=$(stats <"$work/peer.s")
  ours_med=${ours%% *}
  peer_med=${peer%% *}
  echo "$kind import: $rows rows, ours $ours, $(awk -v r="$rows" -v s="$ours_med" 'BEGIN{printf "%.0f", r/s}') rows/s, peak $(( $(max <"$work/ours.kb") / 1024 )) MB"
  echo "$kind peer (sqlite3 .import): $peer, $(awk -v r="$rows" -v s="$peer_med" 'BEGIN{printf "%.0f", r/s}') rows/s, peak $(( $(max <"$work/peer.kb") / 1024 )) MB"
  echo "$kind ratio ours/peer: $(awk -v a="$ours_med" -v b="$peer_med" 'BEGIN{printf "%.2f", a/b}') (goal: at most 2)"
done
