#!/usr/bin/env bash
# Word lookup as the app answers it: varnook-invoke given 2,000 `lookup_word` calls on a StarDict
# dictionary installed from Debian (stardict-czech, imported by the app), against sdcv given the
# same 2,000 words on the same dictionary, twice: on the files as Debian installs them (.dict.dz,
# where sdcv inflates a dictzip chunk for each article) and on the articles inflated beforehand
# (.dict, sdcv's fastest form). All whole processes from exec to exit, start-up included, every
# word in one process, output written to a file. Per word, every side the same way: (time of N
# words - time of 1 word) / (N - 1). Several runs, interleaved; median and spread; the load average
# beside.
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

stats() {  # "median (spread min-max)" of the numbers on stdin
  sort -g | awk '{a[NR]=$1} END {m=(NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2; printf "%.2f (spread %.2f-%.2f)", m, a[1], a[NR]}'
}
median() { stats | cut -d' ' -f1; }
# Each run of a side, all the words and then one, is timed from just before the program's start
# to its end, its output written to a file, by one timer for every side. The arguments are made
# before the clock starts: a shell expanding 4,000 of them into a program's arguments spends tens
# of milliseconds that nobody waits for in use. Appends ms for both and µs per word.
for side in ours dz plain; do : >"$work/$side.runs"; done
load_before=$(cut -d' ' -f1 /proc/loadavg)
python3 - "$work" "$runs" "$count" "$invoke" <<'PY'
import json, subprocess, sys, time
work, runs, count, invoke = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
words = open(f'{work}/words.txt', encoding='utf-8').read().split('\n')[:count]
calls = []
for word in words:
    request = {'word': word, 'sourceLang': 'cs', 'targetLang': 'cs', 'offlineOnly': True}
    calls += ['lookup_word', json.dumps(request, ensure_ascii=False, separators=(',', ':'))]
sdcv = ['sdcv', '-n', '-x', '-e', '--data-dir']
sides = {  # program, the arguments of all the words, how many of them make one word
    'ours': ([invoke], calls, 2),
    'dz': (sdcv + [f'{work}/sdcv'], words, 1),
    'plain': (sdcv + [f'{work}/sdcv-plain'], words, 1),
}

def timed(argv, output):
    with open(output, 'wb') as sink:
        start = time.perf_counter_ns()
        subprocess.run(argv, stdout=sink, stderr=subprocess.DEVNULL)
        return time.perf_counter_ns() - start

for _ in range(runs):
    for side, (program, arguments, one_word) in sides.items():
        whole = timed(program + arguments, f'{work}/{side}.out')
        one = timed(program + arguments[:one_word], f'{work}/{side}.out')
        with open(f'{work}/{side}.runs', 'a') as runs_file:
            runs_file.write(f'{whole / 1e6:.3f} {one / 1e6:.3f} {(whole - one) / 1e3 / (count - 1):.3f}\n')
PY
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
