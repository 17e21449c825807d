#!/usr/bin/env bash
# Book import on a generated EPUB of 60 chapters x 300 paragraphs with 40 images:
#   1. the whole command as the user waits for it, `varnook-invoke import_epub` from exec to exit
#      into a data folder that holds an empty migrated database, against the minimal pipeline
#      (bench/epub_minimal_import.py: unzip, regular expressions, one FTS5 INSERT ... SELECT) on
#      the same file into a new database; both warm (file, programs and libraries in the page
#      cache, one untimed run each first), one process each, the sides interleaved and their
#      order swapped every run. Median and spread (min..max) of wall seconds, and peak memory;
#   2. the import's full-text fill against SQLite's own INSERT ... SELECT of the same rows into
#      the same empty table, both timed by SQLite's statement profiler (bench/books_bench.cpp
#      `fill`), once a run;
#   3. the in-process figures of `books_bench run`: a concurrent write's longest wait, re-import,
#      deletion, search.
#   bench/books_bench.sh BUILD_DIR      (BOOKS_BENCH_RUNS sets the runs a side, default 7, at least 3)
set -euo pipefail
build=$(cd "$1" && pwd)
top=$(cd "$(dirname "$0")/.." && pwd)
runs=${BOOKS_BENCH_RUNS:-7}
(( runs >= 3 )) || runs=3
python=$(command -v /usr/bin/python3 || command -v python3)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
book="$work/book.epub"
"$build/bench/books_bench" generate "$book"
echo "generated EPUB: $(du -h "$book" | cut -f1) (60 chapters x 300 paragraphs, 40 images)"

# An empty, migrated data folder; each run of the app imports into a fresh copy of it.
XDG_DATA_HOME="$work/template" XDG_CACHE_HOME="$work/template-cache" HOME="$work" \
  "$build/varnook-invoke" get_books '{}' > /dev/null 2> "$work/err.txt" || { cat "$work/err.txt" >&2; exit 1; }

# side, timed (0/1): one import into fresh folders; appends "wall_s peak_kib" to $work/<side>.runs
# and the number of blocks it stored to $work/<side>.blocks.
import_once() {
  local side=$1 timed=$2 out
  rm -rf "$work/ours" "$work/ours-cache" "$work/peer"
  if [ "$side" = ours ]; then
    cp -a "$work/template" "$work/ours"
    set -- env XDG_DATA_HOME="$work/ours" XDG_CACHE_HOME="$work/ours-cache" HOME="$work" \
      "$build/varnook-invoke" import_epub "{\"path\":\"$book\"}"
  else
    mkdir -p "$work/peer"
    set -- "$python" "$top/bench/epub_minimal_import.py" "$book" "$work/peer/book.db" "$work/peer/images"
  fi
  if ! /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" > "$work/out.txt" 2> "$work/err.txt"; then
    echo "$side failed:" >&2
    tail -5 "$work/err.txt" "$work/out.txt" >&2
    exit 1
  fi
  if [ "$side" = ours ]; then
    out=$(grep -o '"block_count":[0-9]*' "$work/out.txt" | cut -d: -f2)
  else
    out=$(tail -1 "$work/out.txt")
  fi
  [ "$timed" = 1 ] || return 0
  tail -1 "$work/time.txt" >> "$work/$side.runs"
  echo "$out" >> "$work/$side.blocks"
}

# Median and spread of one column of numbers, one a line: "median min max".
spread() {
  sort -n | awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; print m, v[1], v[NR] }'
}

load() { cut -d' ' -f1-3 /proc/loadavg; }

echo "-- whole import, ${runs} runs a side interleaved; load: $(load)"
import_once ours 0
import_once peer 0
for ((i = 0; i < runs; i++)); do
  if (( i % 2 == 0 )); then import_once ours 1; import_once peer 1; else import_once peer 1; import_once ours 1; fi
done
if [ "$(sort -u "$work/ours.blocks")" != "$(sort -u "$work/peer.blocks")" ]; then
  echo "the sides stored different blocks: ours $(sort -u "$work/ours.blocks" | xargs), peer $(sort -u "$work/peer.blocks" | xargs)" >&2
  exit 1
fi
for side in ours peer; do
  read -r -a wall <<< "$(cut -d' ' -f1 "$work/$side.runs" | spread)"
  read -r -a peak <<< "$(awk '{ print $2 / 1024 }' "$work/$side.runs" | spread)"
  name=$([ "$side" = ours ] && echo "varnook-invoke import_epub" || echo "minimal pipeline (python3)")
  printf '  %-28s median %.3f s  spread %.3f..%.3f s   peak median %.1f MiB  spread %.1f..%.1f MiB\n' \
    "$name" "${wall[@]}" "${peak[@]}"
  echo "${wall[0]}" > "$work/$side.median"
done
echo "  $(head -1 "$work/ours.blocks") blocks each; load now: $(load)"
awk -v a="$(cat "$work/ours.median")" -v b="$(cat "$work/peer.median")" \
  'BEGIN { printf "  import / minimal pipeline = %.2f (goal: at most 1.2)\n", a / b }'

echo "-- full-text fill, ${runs} runs; load: $(load)"
: > "$work/fill.runs"
for ((i = 0; i < runs; i++)); do "$build/bench/books_bench" fill "$book" 2> /dev/null >> "$work/fill.runs"; done
read -r -a ours_fill <<< "$(cut -d' ' -f2 "$work/fill.runs" | spread)"
read -r -a peer_fill <<< "$(cut -d' ' -f4 "$work/fill.runs" | spread)"
read -r -a ours_all <<< "$(awk '{ print $2 + $3 }' "$work/fill.runs" | spread)"
read -r -a peer_all <<< "$(awk '{ print $4 + $5 }' "$work/fill.runs" | spread)"
printf '  import'"'"'s fill statements       median %.1f ms  spread %.1f..%.1f ms (with their commits %.1f ms, %.1f..%.1f)\n' \
  "${ours_fill[@]}" "${ours_all[@]}"
printf '  SQLite INSERT ... SELECT       median %.1f ms  spread %.1f..%.1f ms (with its commit %.1f ms, %.1f..%.1f)\n' \
  "${peer_fill[@]}" "${peer_all[@]}"
awk -v a="${ours_fill[0]}" -v b="${peer_fill[0]}" -v c="${ours_all[0]}" -v d="${peer_all[0]}" \
  'BEGIN { printf "  fill speed, import / SQLite = %.2f (goal: at least 0.8); with the commits %.2f\n", b / a, d / c }'
# The two fills of one run follow each other within a second, so under load their ratio is less
# at the mercy of when the load peaks than the ratio of the two medians.
read -r -a paired <<< "$(awk '{ print $4 / $2 }' "$work/fill.runs" | spread)"
printf '  fill speed paired by run, import / SQLite: median %.2f, spread %.2f..%.2f\n' "${paired[@]}"
echo "  $(head -1 "$work/fill.runs" | cut -d' ' -f1) rows; load now: $(load)"

echo "-- in process; load: $(load)"
"$build/bench/books_bench" run "$book" 2> /dev/null
