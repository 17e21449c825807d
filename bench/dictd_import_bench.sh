#!/usr/bin/env bash
# Importing large dictd dictionaries as the app does it, varnook-invoke import_dictd_dictionary,
# against the sqlite3 shell loading the same rows (those the app stored, as CSV) into the same
# tables and indexes with .import. Whole processes from exec; several runs interleaved; median and
# spread of wall seconds, and the peak resident memory of each side. Goal: at most 2x the shell's
# time, under 100 MiB.
#   - a dictionary of the size and shape of Debian's large English one (dict-gcide: 203,645
#     entries, 1913-style articles), generated here by bench/dictd_generate.py;
#   - FreeDict's German-English (dict-freedict-deu-eng, 519,411 entries), installed by
#     scripts/install-deps;
#   - dict-gcide itself when it is installed (it is not a dependency).
set -euo pipefail
build=$1
runs=${DICTD_BENCH_RUNS:-5}
top=$(cd "$(dirname "$0")/.." && pwd)
invoke="$build/varnook-invoke"
command -v sqlite3 >/dev/null || { echo "sqlite3 is missing: scripts/install-deps installs it"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" HOME="$work/home"
mkdir -p "$HOME" "$work/gen"
dicts="$work/data/com.tollenvaart.varnook/dictionaries"

stats() {  # "median (spread min-max)" of the numbers on stdin
  sort -g | awk '{a[NR]=$1} END {m=(NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2; printf "%.2f (spread %.2f-%.2f)", m, a[1], a[NR]}'
}
median() { stats | cut -d' ' -f1; }
ratio() { awk -v a="$(median <"$work/ours.$1")" -v b="$(median <"$work/peer.$1")" 'BEGIN{printf "%.2f", a/b}'; }
# Appends the figures of the last /usr/bin/time run to <side>.s, <side>.cpu and <side>.mib. CPU
# time (user + system) is shown beside the wall time: on a busy machine the wall time of both
# sides mostly measures waiting for a core.
record() {
  read -r s kb user sys < <(tail -n 1 "$work/t")
  echo "$s" >>"$work/$1.s"
  awk -v u="$user" -v y="$sys" 'BEGIN{printf "%.2f\n", u+y}' >>"$work/$1.cpu"
  awk -v k="$kb" 'BEGIN{printf "%.1f\n", k/1024}' >>"$work/$1.mib"
}

peer_sql() {  # the shell's work: the app's tables, the rows from CSV, the app's indexes
  cat <<SQL
CREATE TABLE IF NOT EXISTS entries ( id INTEGER PRIMARY KEY, lemma TEXT NOT NULL, pos TEXT NOT NULL, gender TEXT, ipa TEXT, senses TEXT NOT NULL, etymology TEXT, related TEXT);
CREATE TABLE IF NOT EXISTS forms ( form TEXT NOT NULL, entry_id INTEGER NOT NULL, tags TEXT);
CREATE TEMP TABLE staging (lemma TEXT, pos TEXT, gender TEXT, ipa TEXT, senses TEXT, related TEXT);
.import --csv $1 staging
BEGIN;
INSERT INTO entries (lemma, pos, gender, ipa, senses, etymology, related) SELECT lemma, pos, NULLIF(gender, ''), NULLIF(ipa, ''), senses, NULL, NULLIF(related, '') FROM staging;
COMMIT;
CREATE INDEX IF NOT EXISTS idx_entries_lemma ON entries(lemma);
CREATE INDEX IF NOT EXISTS idx_entries_lemma_pos ON entries(lemma, pos);
CREATE INDEX IF NOT EXISTS idx_entries_lemma_nocase ON entries(lemma COLLATE NOCASE);
SQL
}

# One dictionary: a label, its .index, the languages it is imported as.
bench_one() {
  local label=$1 index=$2 source=$3 target=$4
  local file="$dicts/$source-$target"_"$(basename "$index" .index).sqlite"
  local args="{\"filePath\":\"$index\",\"sourceLang\":\"$source\",\"targetLang\":\"$target\"}"
  "$invoke" import_dictd_dictionary "$args" >"$work/answer" 2>&1 || { cat "$work/answer"; return 1; }
  local rows
  rows=$(sqlite3 "$file" "SELECT count(*) FROM entries")
  sqlite3 -csv "$file" "SELECT lemma, pos, ifnull(gender, ''), ifnull(ipa, ''), senses, ifnull(related, '') FROM entries" >"$work/rows.csv"
  peer_sql "$work/rows.csv" >"$work/peer.sql"
  for f in ours.s ours.cpu ours.mib peer.s peer.cpu peer.mib; do : >"$work/$f"; done
  local load_before s kb user sys
  load_before=$(cut -d' ' -f1 /proc/loadavg)
  for _ in $(seq "$runs"); do
    /usr/bin/time -f "%e %M %U %S" -o "$work/t" "$invoke" import_dictd_dictionary "$args" >/dev/null 2>&1
    record ours
    rm -f "$work/peer.sqlite"
    /usr/bin/time -f "%e %M %U %S" -o "$work/t" sqlite3 "$work/peer.sqlite" <"$work/peer.sql" >/dev/null
    record peer
  done
  echo "dictionary: $label, $rows rows; $runs runs interleaved; load average $load_before -> $(cut -d' ' -f1 /proc/loadavg)"
  echo "  ours (varnook-invoke import_dictd_dictionary): wall $(stats <"$work/ours.s") s, CPU $(stats <"$work/ours.cpu") s, peak RSS $(stats <"$work/ours.mib") MiB (goal: under 100)"
  echo "  sqlite3 shell .import of the same rows:       wall $(stats <"$work/peer.s") s, CPU $(stats <"$work/peer.cpu") s, peak RSS $(stats <"$work/peer.mib") MiB"
  echo "  ratio ours/sqlite3: wall $(ratio s), CPU $(ratio cpu) (goal: wall at most 2)"
  rm -f "$work/rows.csv" "$work/peer.sqlite"
}

python3 "$top/bench/dictd_generate.py" "$work/gen" large-eng
bench_one "generated, the size and shape of dict-gcide" "$work/gen/large-eng.index" en de

deu=/usr/share/dictd/freedict-deu-eng.index
if [ -f "$deu" ]; then bench_one "freedict-deu-eng" "$deu" de en
else echo "$deu is missing: scripts/install-deps installs dict-freedict-deu-eng"; exit 1; fi

gcide=/usr/share/dictd/gcide.index
if [ -f "$gcide" ]; then bench_one "dict-gcide (installed)" "$gcide" en de
else echo "dict-gcide is not installed: its figure is left out"; fi
