#!/usr/bin/env bash
# Importing a Yomitan dictionary with one large term bank (250 MB of JSON in one ZIP entry,
# generated here by bench/yomitan_generate.py) as the app does it, varnook-invoke
# import_yomitan_dictionary: wall seconds and peak resident memory (median and spread of several
# runs). Goal: the peak stays under 300 MB for any bank the caps accept (a bank may hold 256 MiB).
# Beside it, interleaved, `unzip -p` inflating the same bank: the share of the time that only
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
made=$(python3 "$top/bench/yomitan_generate.py" "$work/bank.zip" 250)
args="{\"path\":\"$work/bank.zip\",\"sourceLang\":\"ja\",\"targetLang\":\"en\"}"

stats() {  # "median (spread min-max)" of the numbers on stdin
  sort -g | awk '{a[NR]=$1} END {m=(NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2; printf "%.2f (spread %.2f-%.2f)", m, a[1], a[NR]}'
}
for f in ours.s ours.mib peer.s peer.mib; do : >"$work/$f"; done
load_before=$(cut -d' ' -f1 /proc/loadavg)
for _ in $(seq "$runs"); do
  /usr/bin/time -f "%e %M" -o "$work/t" "$invoke" import_yomitan_dictionary "$args" >"$work/answer" 2>&1 ||
    { cat "$work/answer"; exit 1; }
  read -r s kb <"$work/t"; echo "$s" >>"$work/ours.s"; awk -v k="$kb" 'BEGIN{printf "%.1f\n", k/1024}' >>"$work/ours.mib"
  /usr/bin/time -f "%e %M" -o "$work/t" bash -c "unzip -p '$work/bank.zip' term_bank_1.json >/dev/null"
  read -r s kb <"$work/t"; echo "$s" >>"$work/peer.s"; awk -v k="$kb" 'BEGIN{printf "%.1f\n", k/1024}' >>"$work/peer.mib"
done
rows=$(sqlite3 "$work/data/com.tollenvaart.varnook/dictionaries/ja-en_generated_ja.sqlite" "SELECT count(*) FROM entries")
echo "bank: $made in a $(du -m "$work/bank.zip" | cut -f1) MB ZIP, $rows rows stored; $runs runs interleaved; load average $load_before -> $(cut -d' ' -f1 /proc/loadavg)"
echo "ours (varnook-invoke import_yomitan_dictionary): $(stats <"$work/ours.s") s, peak RSS $(stats <"$work/ours.mib") MiB (goal: under 300)"
echo "unzip -p of the bank (inflating alone):          $(stats <"$work/peer.s") s, peak RSS $(stats <"$work/peer.mib") MiB"
