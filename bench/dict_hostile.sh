#!/usr/bin/env bash
# Hostile dictionary sources (bench/dict_hostile.cpp) through the app's own commands, the way the
# settings screen calls them: varnook-invoke with a fresh data folder each run. For each: the wall
# time and peak resident memory of the refusal (median and spread of several runs), its message,
# and whether anything was left behind (a file under the dictionaries folder, a registry row, a
# temporary folder). Beside it, interleaved, the standard tool that tests the same file by
# expanding it whole (gzip -t, unzip -t, xz -t): what reading the file to its end costs.
# Also dictd data that does not belong to its index, a 60 MB value, and Yomitan banks with an
# unreadable score, a row nested a million deep (both imported, the row skipped with a log line),
# a bank that expands a thousandfold and FIFOs; dictd indexes that name one article hundreds of
# thousands of times, an article of braces nested a million deep, and the lookup of a word with
# twelve articles of 8 MiB (the answer's size beside the page channel's cap). Goal: each refused
# within 5 s and 300 MB. DICT_HOSTILE_ONLY=<regex> runs only the cases whose names match.
set -euo pipefail
build=$1
runs=${DICT_HOSTILE_RUNS:-3}
only=${DICT_HOSTILE_ONLY:-}  # a regular expression: only the cases whose names match
# Seconds after which a run is stopped (0: never), for builds that would take minutes.
stop_after=${DICT_HOSTILE_TIMEOUT:-0}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bench/dict_hostile" "$work/src"
src=$work/src
# dictd data that is not its index's, and one article larger than lookup can read back: a real
# index (FreeDict English-Spanish, installed by scripts/install-deps) beside 5 MB of zeros, the
# same index beside its data cut to a tenth, and a 60 MB article.
eng_spa=/usr/share/dictd/freedict-eng-spa
[ -f "$eng_spa.index" ] || { echo "$eng_spa.index is missing: scripts/install-deps installs dict-freedict-eng-spa"; exit 1; }
mkdir -p "$src/zeros" "$src/short" "$src/huge"
cp "$eng_spa.index" "$src/zeros/eng-spa.index"
head -c 5000000 /dev/zero | gzip >"$src/zeros/eng-spa.dict.dz"
cp "$eng_spa.index" "$src/short/eng-spa.index"
gzip -dc "$eng_spa.dict.dz" >"$src/short/eng-spa.dict"
truncate -s "$(( $(wc -c <"$src/short/eng-spa.dict") / 10 ))" "$src/short/eng-spa.dict"
python3 - "$src/huge" <<'PY'
import sys
digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
article = b"big\n" + b"word " * 12_000_000 + b"\n"
n, number = len(article), ""
while True:
    number, n = digits[n % 64] + number, n // 64
    if n == 0: break
open(sys.argv[1] + "/huge.index", "w").write(f"big\tA\t{number}\n")
open(sys.argv[1] + "/huge.dict", "wb").write(article)
PY
# dictd: the index of one real dictionary beside the data of another that reaches as far.
mkdir -p "$src/mixed"
cp "$eng_spa.index" "$src/mixed/eng-spa.index"
cp /usr/share/dictd/freedict-deu-eng.dict.dz "$src/mixed/eng-spa.dict.dz"
# dictd data that passes the sample check and still asks too much: the index names one article
# under one headword 380,000 times (4 MiB of index) or 1,150,000 times (12 MiB); one word with
# twelve articles of 8 MiB each (imported, then looked up); an article of 1.9 MiB of braces
# nested 950,000 deep.
python3 - "$src" <<'PY'
import os, sys
src = sys.argv[1]
digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
def b64(n):
    out = ""
    while True:
        out, n = digits[n % 64] + out, n // 64
        if n == 0: return out
def write(name, articles, index_lines):
    os.makedirs(f"{src}/{name}", exist_ok=True)
    data, offsets = b"", []
    for a in articles:
        offsets.append((len(data), len(a)))
        data += a
    open(f"{src}/{name}/{name}.dict", "wb").write(data)
    with open(f"{src}/{name}/{name}.index", "w") as f:
        for word, k in index_lines:
            f.write(f"{word}\t{b64(offsets[k][0])}\t{b64(offsets[k][1])}\n")
article = b"bomb\n   " + b"a long article about the bomb, " * 130 + b"\n"
write("amplify4", [article], [("bomb", 0)] * 380_000)
write("amplify12", [article], [("bomb", 0)] * 1_150_000)
big = [b"big\n   " + (b"sense %d of a very long article " % k) * 260_000 + b"\n" for k in range(12)]
write("bigword", big, [("big", k) for k in range(12)])
write("braces", [b"nest\n   " + b"{" * 950_000 + b"x" + b"}" * 950_000 + b"\n"], [("nest", 0)])
PY

# Yomitan: a score of 1e400, a row nested a million deep, a 20 MB bank packed a thousandfold,
# and FIFOs with no writer as the file and as a bank of a folder.
python3 - "$src" <<'PY'
import json, sys, zipfile
src = sys.argv[1]
index = json.dumps({"title": "Hostile", "format": 3})
def write(name, bank):
    with zipfile.ZipFile(f"{src}/{name}", "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("index.json", index)
        z.writestr("term_bank_1.json", bank)
write("score.zip", '[["a","","","",1e400,["x"]],["b","","","",0,["y"]]]')
write("deep.zip", '[["a","","","",0,["x"]],' + "[" * 1_000_000 + "]" * 1_000_000 + ',["b","","","",0,["y"]]]')
write("ratio.zip", "[" + ",".join(['["a","","","",0,["x"]]'] * 900_000) + "]")
PY
mkfifo "$src/fifo.zip"
mkdir -p "$src/fifobank"
echo '{"title":"Hostile","format":3}' >"$src/fifobank/index.json"
mkfifo "$src/fifobank/term_bank_1.json"
echo "sources: .dict.dz $(du -h "$src/dz/bomb.dict.dz" | cut -f1), StarDict ZIP $(du -h "$src/stardict.zip" | cut -f1), dictd .tar.xz $(du -h "$src/dictd.tar.xz" | cut -f1), Yomitan ZIP $(du -h "$src/yomitan.zip" | cut -f1); load: $(uptime | sed 's/.*load average: //')"

stats() {  # "median s (spread min-max)" of the numbers on stdin
  sort -n | awk '{a[NR]=$1} END {m=(NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2; printf "%.2f s (spread %.2f-%.2f)", m, a[1], a[NR]}'
}

invoke_bin=$build/varnook-invoke

# One case: name, the peer's command line, the command and its JSON arguments.
run_case() {
  local name=$1 peer=$2 command=$3 args=$4
  [[ -z $only || $name =~ $only ]] || return 0
  : >"$work/ours.s"; : >"$work/ours.kb"; : >"$work/peer.s"
  local message="" left=""
  for i in $(seq "$runs"); do
    rm -rf "$work/data" "$work/tmp"
    mkdir -p "$work/tmp"
    out=$(XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" HOME="$work" TMPDIR="$work/tmp" \
      /usr/bin/time -f "%e %M" -o "$work/time" timeout "$stop_after" "$invoke_bin" "$command" "$args" 2>"$work/stderr" || true)
    if [ -z "$out" ] && [ "$stop_after" != 0 ]; then out="(stopped after $stop_after s)"; fi
    # time puts "Command exited with non-zero status 1" above its figures when the command fails.
    tail -n 1 "$work/time" | cut -d' ' -f1 >>"$work/ours.s"
    tail -n 1 "$work/time" | cut -d' ' -f2 >>"$work/ours.kb"
    message=$(printf '%s\n' "$out" | tail -n 1)
    local dicts=$work/data/com.tollenvaart.varnook/dictionaries
    # A refusal may come before the dictionaries folder is made: find's complaint is no failure.
    files=$(find "$dicts" -mindepth 1 -not -type d 2>/dev/null | wc -l || true)
    folders=$(find "$dicts" "$work/tmp" -mindepth 1 -type d -name 'varnook-*' 2>/dev/null | wc -l || true)
    rows=$(sqlite3 "$work/data/com.tollenvaart.varnook/tavesh.db" "SELECT count(*) FROM installed_dictionaries" 2>/dev/null || echo 0)
    left="files $files, work folders $folders, registry rows $rows"
    /usr/bin/time -f "%e" -o "$work/peer.time" bash -c "$peer" >/dev/null 2>&1 || true
    tail -n 1 "$work/peer.time" >>"$work/peer.s"
  done
  echo "$name: ours $(stats <"$work/ours.s"), peak $(( $(sort -n "$work/ours.kb" | tail -n 1) / 1024 )) MB, left behind: $left"
  echo "  answer: $message"
  if [ -s "$work/stderr" ]; then echo "  log: $(tail -n 1 "$work/stderr")"; fi
  echo "  peer ($peer, full expansion): $(stats <"$work/peer.s")"
}

run_case "StarDict .dict.dz 2 MB -> 2 GB" "gzip -t $src/dz/bomb.dict.dz" \
  import_stardict_dictionary "{\"ifoPath\":\"$src/dz/bomb.ifo\",\"sourceLang\":\"de\",\"targetLang\":\"en\"}"
run_case "StarDict ZIP 2 MB -> 2 GB" "unzip -tq $src/stardict.zip" \
  import_stardict_zip_dictionary "{\"zipPath\":\"$src/stardict.zip\",\"sourceLang\":\"de\",\"targetLang\":\"en\"}"
run_case "dictd .tar.xz -> 3.8 GB" "xz -t $src/dictd.tar.xz" \
  import_dictd_dictionary "{\"filePath\":\"$src/dictd.tar.xz\",\"sourceLang\":\"de\",\"targetLang\":\"en\"}"
run_case "dictd real .index beside a 5 MB .dict.dz of zeros" "gzip -t $src/zeros/eng-spa.dict.dz" \
  import_dictd_dictionary "{\"filePath\":\"$src/zeros/eng-spa.index\",\"sourceLang\":\"en\",\"targetLang\":\"es\"}"
run_case "dictd .index past the end of its .dict" "wc -c $src/short/eng-spa.index $src/short/eng-spa.dict" \
  import_dictd_dictionary "{\"filePath\":\"$src/short/eng-spa.index\",\"sourceLang\":\"en\",\"targetLang\":\"es\"}"
run_case "dictd with one 60 MB article" "wc -c $src/huge/huge.dict" \
  import_dictd_dictionary "{\"filePath\":\"$src/huge/huge.index\",\"sourceLang\":\"en\",\"targetLang\":\"es\"}"
run_case "Yomitan ZIP 30 MB -> 10 GB (detect)" "unzip -tq $src/yomitan.zip" \
  detect_yomitan_languages "{\"path\":\"$src/yomitan.zip\"}"
run_case "Yomitan ZIP 30 MB -> 10 GB (import)" "unzip -tq $src/yomitan.zip" \
  import_yomitan_dictionary "{\"path\":\"$src/yomitan.zip\",\"sourceLang\":\"ja\",\"targetLang\":\"en\"}"
run_case "dictd FreeDict eng-spa .index beside deu-eng's .dict.dz" "gzip -t $src/mixed/eng-spa.dict.dz" \
  import_dictd_dictionary "{\"filePath\":\"$src/mixed/eng-spa.index\",\"sourceLang\":\"en\",\"targetLang\":\"es\"}"
run_case "Yomitan score 1e400 (imported: the score is skipped)" "unzip -tq $src/score.zip" \
  import_yomitan_dictionary "{\"path\":\"$src/score.zip\",\"sourceLang\":\"ja\",\"targetLang\":\"en\"}"
run_case "Yomitan row nested 1,000,000 deep (imported: the row is skipped)" "unzip -tq $src/deep.zip" \
  import_yomitan_dictionary "{\"path\":\"$src/deep.zip\",\"sourceLang\":\"ja\",\"targetLang\":\"en\"}"
run_case "Yomitan 20 MB bank packed a thousandfold" "unzip -tq $src/ratio.zip" \
  import_yomitan_dictionary "{\"path\":\"$src/ratio.zip\",\"sourceLang\":\"ja\",\"targetLang\":\"en\"}"
run_case "Yomitan FIFO as the file" "true" \
  import_yomitan_dictionary "{\"path\":\"$src/fifo.zip\",\"sourceLang\":\"ja\",\"targetLang\":\"en\"}"
run_case "Yomitan FIFO as a bank of a folder" "true" \
  import_yomitan_dictionary "{\"path\":\"$src/fifobank/index.json\",\"sourceLang\":\"ja\",\"targetLang\":\"en\"}"
run_case "dictd one article under 380,000 index lines (4 MiB)" "wc -c $src/amplify4/amplify4.index" \
  import_dictd_dictionary "{\"filePath\":\"$src/amplify4/amplify4.index\",\"sourceLang\":\"en\",\"targetLang\":\"es\"}"
run_case "dictd one article under 1,150,000 index lines (12 MiB)" "wc -c $src/amplify12/amplify12.index" \
  import_dictd_dictionary "{\"filePath\":\"$src/amplify12/amplify12.index\",\"sourceLang\":\"en\",\"targetLang\":\"es\"}"
run_case "dictd article of braces nested 950,000 deep (1.9 MB)" "wc -c $src/braces/braces.dict" \
  import_dictd_dictionary "{\"filePath\":\"$src/braces/braces.index\",\"sourceLang\":\"en\",\"targetLang\":\"es\"}"

# One word with twelve articles of 8 MiB: imported once, then looked up; the answer's size is
# what the page's channel would have to carry (it closes past 64 MiB queued).
[[ -z $only || "twelve 8 MiB articles" =~ $only ]] || exit 0
rm -rf "$work/data" "$work/tmp"
mkdir -p "$work/tmp"
lookup_env=(XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" HOME="$work" TMPDIR="$work/tmp")
env "${lookup_env[@]}" "$invoke_bin" import_dictd_dictionary \
  "{\"filePath\":\"$src/bigword/bigword.index\",\"sourceLang\":\"en\",\"targetLang\":\"es\"}" >/dev/null 2>&1 || true
: >"$work/ours.s"; : >"$work/ours.kb"
for i in $(seq "$runs"); do
  env "${lookup_env[@]}" /usr/bin/time -f "%e %M" -o "$work/time" "$invoke_bin" lookup_word \
    '{"word":"big","sourceLang":"en","targetLang":"es","offlineOnly":true}' >"$work/answer" 2>/dev/null || true
  tail -n 1 "$work/time" | cut -d' ' -f1 >>"$work/ours.s"
  tail -n 1 "$work/time" | cut -d' ' -f2 >>"$work/ours.kb"
done
python3 - "$work/answer" "$(stats <"$work/ours.s")" "$(( $(sort -n "$work/ours.kb" | tail -n 1) / 1024 ))" <<'PY'
import json, sys
text = open(sys.argv[1], encoding="utf-8").read().strip().splitlines()[-1]
answer = json.loads(text)
entries = answer.get("v", {}).get("entries", []) if answer.get("ok") else []
last = json.loads(entries[-1]["senses"])[0]["glosses"][0][:160] if entries else answer.get("e", "")
print(f"dictd word with twelve 8 MiB articles, lookup: ours {sys.argv[2]}, peak {sys.argv[3]} MB, "
      f"answer {len(text.encode()) / 2**20:.1f} MiB in {len(entries)} entries (channel closes past 64 MiB queued)")
print(f"  last entry: {last}")
PY
