#!/usr/bin/env bash
# Importing a Yomitan dictionary as the app does it, varnook-invoke import_yomitan_dictionary:
# wall seconds and peak resident memory (median and spread of several runs) for three sources
# generated here by bench/yomitan_generate.py:
#   720k rows   one bank of 250 MB of JSON, rows with glossaries and structured content
#   6M rows     one bank of 250 MB of JSON, rows of a term, a reading and one word
#   2 x 6M rows two such banks
# Goal: the peak stays under 150 MiB for any source the caps accept (a bank may hold 256 MiB),
# the same for six million rows as for 720,000, for two banks as for one.
# Beside each, interleaved, `unzip -p` inflating the same banks: the share of the time that only
# reading the archive costs.
set -euo pipefail
build=$1
runs=${YOMITAN_BENCH_RUNS:-3}
top=$(cd "$(dirname "$0")/.." && pwd)
invoke="$build/varnook-invoke"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" HOME="$work/home"
mkdir -p "$HOME"
args() { echo "{\"path\":\"$work/$1.zip\",\"sourceLang\":\"ja\",\"targetLang\":\"en\"}"; }

stats() {  # "median (spread min-max)" of the numbers on stdin
  sort -g | awk '{a[NR]=$1} END {m=(NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2; printf "%.2f (spread %.2f-%.2f)", m, a[1], a[NR]}'
}

# One source: its name, then the generator's arguments after the path.
bench_source() {
  local name=$1
  shift
  local made
  made=$(python3 "$top/bench/yomitan_generate.py" "$work/$name.zip" "$@")
  for f in ours.s ours.mib peer.s peer.mib; do : >"$work/$f"; done
  local load_before
  load_before=$(cut -d' ' -f1 /proc/loadavg)
  for _ in $(seq "$runs"); do
    /usr/bin/time -f "%e %M" -o "$work/t" "$invoke" import_yomitan_dictionary "$(args "$name")" >"$work/answer" 2>&1 ||
      { cat "$work/answer"; exit 1; }
    read -r s kb <"$work/t"; echo "$s" >>"$work/ours.s"; awk -v k="$kb" 'BEGIN{printf "%.1f\n", k/1024}' >>"$work/ours.mib"
    /usr/bin/time -f "%e %M" -o "$work/t" bash -c "unzip -p '$work/$name.zip' 'term_bank_*.json' >/dev/null"
    read -r s kb <"$work/t"; echo "$s" >>"$work/peer.s"; awk -v k="$kb" 'BEGIN{printf "%.1f\n", k/1024}' >>"$work/peer.mib"
  done
  local rows
  rows=$(sqlite3 "$work/data/com.tollenvaart.varnook/dictionaries/ja-en_generated_ja.sqlite" "SELECT count(*) FROM entries")
  echo "$name: $made in a $(du -m "$work/$name.zip" | cut -f1) MB ZIP, $rows rows stored; $runs runs interleaved; load average $load_before -> $(cut -d' ' -f1 /proc/loadavg)"
  echo "  ours (varnook-invoke import_yomitan_dictionary): $(stats <"$work/ours.s") s, peak RSS $(stats <"$work/ours.mib") MiB (goal: under 150)"
  echo "  unzip -p of the banks (inflating alone):          $(stats <"$work/peer.s") s, peak RSS $(stats <"$work/peer.mib") MiB"
  rm -f "$work/$name.zip"
}

bench_source "720k-rows" 250
bench_source "6M-rows" 250 --short-rows
bench_source "2x6M-rows" 250 --short-rows --banks 2
