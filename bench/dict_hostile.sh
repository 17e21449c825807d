#!/usr/bin/env bash
# Hostile dictionary sources (bench/dict_hostile.cpp) through the app's own commands, the way the
# settings screen calls them: varnook-invoke with a fresh data folder each run. For each: the wall
# time and peak resident memory of the refusal (median and spread of several runs), its message,
# and whether anything was left behind (a file under the dictionaries folder, a registry row, a
# temporary folder). Beside it, interleaved, the standard tool that tests the same file by
# expanding it whole (gzip -t, unzip -t, xz -t): what reading the file to its end costs.
# Goal: each refused within 5 s and 300 MB.
set -euo pipefail
build=$1
runs=${DICT_HOSTILE_RUNS:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bench/dict_hostile" "$work/src"
src=$work/src
echo "sources: .dict.dz $(du -h "$src/dz/bomb.dict.dz" | cut -f1), StarDict ZIP $(du -h "$src/stardict.zip" | cut -f1), dictd .tar.xz $(du -h "$src/dictd.tar.xz" | cut -f1), Yomitan ZIP $(du -h "$src/yomitan.zip" | cut -f1); load: $(uptime | sed 's/.*load average: //')"

stats() {  # "median s (spread min-max)" of the numbers on stdin
  sort -n | awk '{a[NR]=$1} END {m=(NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2; printf "%.2f s (spread %.2f-%.2f)", m, a[1], a[NR]}'
}

invoke_bin=$build/varnook-invoke

# One case: name, the peer's command line, the command and its JSON arguments.
run_case() {
  local name=$1 peer=$2 command=$3 args=$4
  : >"$work/ours.s"; : >"$work/ours.kb"; : >"$work/peer.s"
  local message="" left=""
  for i in $(seq "$runs"); do
    rm -rf "$work/data" "$work/tmp"
    mkdir -p "$work/tmp"
    out=$(XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" HOME="$work" TMPDIR="$work/tmp" \
      /usr/bin/time -f "%e %M" -o "$work/time" "$invoke_bin" "$command" "$args" 2>/dev/null || true)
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
  echo "  peer ($peer, full expansion): $(stats <"$work/peer.s")"
}

run_case "StarDict .dict.dz 2 MB -> 2 GB" "gzip -t $src/dz/bomb.dict.dz" \
  import_stardict_dictionary "{\"ifoPath\":\"$src/dz/bomb.ifo\",\"sourceLang\":\"de\",\"targetLang\":\"en\"}"
run_case "StarDict ZIP 2 MB -> 2 GB" "unzip -tq $src/stardict.zip" \
  import_stardict_zip_dictionary "{\"zipPath\":\"$src/stardict.zip\",\"sourceLang\":\"de\",\"targetLang\":\"en\"}"
run_case "dictd .tar.xz -> 3.8 GB" "xz -t $src/dictd.tar.xz" \
  import_dictd_dictionary "{\"filePath\":\"$src/dictd.tar.xz\",\"sourceLang\":\"de\",\"targetLang\":\"en\"}"
run_case "Yomitan ZIP 30 MB -> 10 GB (detect)" "unzip -tq $src/yomitan.zip" \
  detect_yomitan_languages "{\"path\":\"$src/yomitan.zip\"}"
run_case "Yomitan ZIP 30 MB -> 10 GB (import)" "unzip -tq $src/yomitan.zip" \
  import_yomitan_dictionary "{\"path\":\"$src/yomitan.zip\",\"sourceLang\":\"ja\",\"targetLang\":\"en\"}"
