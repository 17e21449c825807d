#!/usr/bin/env bash
# Word lookup as the app answers it: varnook-invoke given 2,000 `lookup_word` calls on a StarDict
# dictionary installed from Debian (stardict-czech, imported by the app), against sdcv given the
# same 2,000 words on the same dictionary, twice: on the files as Debian installs them (.dict.dz,
# where sdcv inflates a dictzip chunk for each article) and on the articles inflated beforehand
# (.dict, sdcv's fastest form). All whole processes from exec, start-up included, every word in
# one process, output written to a file. Per word, every side the same way: (time of N words -
# time of 1 word) / (N - 1). Several runs, interleaved; median and spread; the load average beside.
set -euo pipefail
build=$1
runs=${LOOKUP_BENCH_RUNS:-7}
count=${LOOKUP_BENCH_WORDS:-2000}
ifo=/usr/share/stardict/dic/czech-cizi.ifo
invoke="$build/varnook-invoke"
command -v sdcv >/dev/null || { echo "sdcv is missing: scripts/install-deps installs it"; exit 1; }
[ -f "$ifo" ] || { echo "$ifo is missing: scripts/install-deps installs stardict-czech"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Private folders for both: the app's data, and sdcv's index cache (it writes one beside the files).
export XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" HOME="$work/home"
mkdir -p "$HOME" "$work/sdcv" "$work/sdcv-plain"
cp /usr/share/stardict/dic/czech-cizi.* "$work/sdcv/"
cp /usr/share/stardict/dic/czech-cizi.{ifo,idx} "$work/sdcv-plain/"
gzip -dc /usr/share/stardict/dic/czech-cizi.dict.dz >"$work/sdcv-plain/czech-cizi.dict"
"$invoke" import_stardict_dictionary "{\"ifoPath\":\"$ifo\",\"sourceLang\":\"cs\",\"targetLang\":\"cs\"}" \
  >/dev/null 2>&1

# Headwords that are one word of letters with one article each, picked at random but the same
# every run.
python3 - "$work/sdcv/czech-cizi.idx" "$count" >"$work/words.txt" <<'PY'
import collections, random, re, sys
idx = open(sys.argv[1], 'rb').read()
words, p = [], 0
while p < len(idx):
    z = idx.index(b'\0', p)
    words.append(idx[p:z].decode())
    p = z + 9
seen = collections.Counter(words)
single = sorted(w for w in seen if seen[w] == 1 and re.fullmatch(r'[^\W\d_]+', w))
random.seed(36)
print('\n'.join(random.sample(single, int(sys.argv[2]))))
PY
mapfile -t words <"$work/words.txt"
calls=()
for w in "${words[@]}"; do calls+=(lookup_word "{\"word\":\"$w\",\"sourceLang\":\"cs\",\"targetLang\":\"cs\",\"offlineOnly\":true}"); done

ours() { "$invoke" "$@" >"$work/ours.out" 2>/dev/null; }
# Non-interactive and exact, as the app looks words up.
dz() { sdcv -n -x -e --data-dir "$work/sdcv" "$@" >"$work/sdcv.out"; }
plain() { sdcv -n -x -e --data-dir "$work/sdcv-plain" "$@" >"$work/sdcv.out"; }
dz "${words[0]}"; plain "${words[0]}"  # builds sdcv's index caches, untimed
ours "${calls[@]}"
found_ours=$(grep -c '"entries":\[{' "$work/ours.out" || true)
dz "${words[@]}"
found_peer=$(grep -c '^Found 1 items' "$work/sdcv.out" || true)

now() { date +%s%N; }
stats() {  # "median (spread min-max)" of the numbers on stdin
  sort -g | awk '{a[NR]=$1} END {m=(NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2; printf "%.2f (spread %.2f-%.2f)", m, a[1], a[NR]}'
}
median() { stats | cut -d' ' -f1; }
# One run of a side: all the words, then one; appends ms for both and µs per word.
measure() {
  local side=$1 all=$2 one=$3
  shift 3
  local a b c
  a=$(now); "$side" "${@:1:$all}"; b=$(now); "$side" "${@:1:$one}"; c=$(now)
  awk -v n="$count" -v all=$((b - a)) -v one=$((c - b)) 'BEGIN{printf "%.3f %.3f %.3f\n", all/1e6, one/1e6, (all-one)/1e3/(n-1)}' >>"$work/$side.runs"
}
for side in ours dz plain; do : >"$work/$side.runs"; done
load_before=$(cut -d' ' -f1 /proc/loadavg)
for i in $(seq "$runs"); do
  measure ours "${#calls[@]}" 2 "${calls[@]}"
  measure dz "$count" 1 "${words[@]}"
  measure plain "$count" 1 "${words[@]}"
done
column() { awk -v k="$2" '{print $k}' "$work/$1.runs"; }
echo "dictionary: stardict-czech ($(sed -n 's/^wordcount=//p' "$ifo") entries); $count words; $runs runs interleaved; load average $load_before -> $(cut -d' ' -f1 /proc/loadavg)"
echo "found: ours $found_ours, sdcv $found_peer of $count"
for side in ours dz plain; do
  case $side in
    ours) name="ours (varnook-invoke lookup_word)";;
    dz) name="sdcv, .dict.dz as installed";;
    plain) name="sdcv, .dict inflated";;
  esac
  echo "$name: whole $(column "$side" 1 | stats) ms, one word $(column "$side" 2 | stats) ms, per word $(column "$side" 3 | stats) µs"
done
for peer in dz plain; do
  echo "ratio ours/sdcv ($peer): whole $(awk -v a="$(column ours 1 | median)" -v b="$(column "$peer" 1 | median)" 'BEGIN{printf "%.2f", a/b}'), per word $(awk -v a="$(column ours 3 | median)" -v b="$(column "$peer" 3 | median)" 'BEGIN{printf "%.2f", a/b}') (goal: at most 1)"
done
