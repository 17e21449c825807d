#!/usr/bin/env bash
# Importing FreeDict's German-English dictd dictionary (dict-freedict-deu-eng, 519,411 entries) as
# the app does it, varnook-invoke import_dictd_dictionary, against the sqlite3 shell loading the
# same rows (those the app stored, as CSV) into the same tables and indexes with .import. Whole
# processes from exec; several runs interleaved; median and spread of wall seconds, and the peak
# resident memory of each side.
set -euo pipefail
build=$1
runs=${DICTD_BENCH_RUNS:-5}
index=/usr/share/dictd/freedict-deu-eng.index
invoke="$build/varnook-invoke"
[ -f "$index" ] || { echo "$index is missing: scripts/install-deps installs dict-freedict-deu-eng"; exit 1; }
command -v sqlite3 >/dev/null || { echo "sqlite3 is missing: scripts/install-deps installs it"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" HOME="$work/home"
mkdir -p "$HOME"
file="$work/data/com.tollenvaart.varnook/dictionaries/de-en_freedict-deu-eng.sqlite"
args="{\"filePath\":\"$index\",\"sourceLang\":\"de\",\"targetLang\":\"en\"}"

"$invoke" import_dictd_dictionary "$args" >/dev/null 2>&1
rows=$(sqlite3 "$file" "SELECT count(*) FROM entries")
sqlite3 -csv "$file" "SELECT lemma, pos, ifnull(gender, ''), ifnull(ipa, ''), senses, ifnull(related, '') FROM entries" >"$work/rows.csv"

peer_sql() {
  cat <<SQL
CREATE TABLE IF NOT EXISTS entries ( id INTEGER PRIMARY KEY, lemma TEXT NOT NULL, pos TEXT NOT NULL, gender TEXT, ipa TEXT, senses TEXT NOT NULL, etymology TEXT, related TEXT);
CREATE TABLE IF NOT EXISTS forms ( form TEXT NOT NULL, entry_id INTEGER NOT NULL, tags TEXT);
CREATE TEMP TABLE staging (lemma TEXT, pos TEXT, gender TEXT, ipa TEXT, senses TEXT, related TEXT);
.import --csv $work/rows.csv staging
BEGIN;
INSERT INTO entries (lemma, pos, gender, ipa, senses, etymology, related) SELECT lemma, pos, NULLIF(gender, ''), NULLIF(ipa, ''), senses, NULL, NULLIF(related, '') FROM staging;
COMMIT;
CREATE INDEX IF NOT EXISTS idx_entries_lemma ON entries(lemma);
CREATE INDEX IF NOT EXISTS idx_entries_lemma_pos ON entries(lemma, pos);
CREATE INDEX IF NOT EXISTS idx_entries_lemma_nocase ON entries(lemma COLLATE NOCASE);
SQL
}

stats() {  # "median (spread min-max)" of the numbers on stdin
  sort -g | awk '{a[NR]=$1} END {m=(NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2; printf "%.2f (spread %.2f-%.2f)", m, a[1], a[NR]}'
}
median() { stats | cut -d' ' -f1; }
for f in ours.s ours.mib peer.s peer.mib; do : >"$work/$f"; done
load_before=$(cut -d' ' -f1 /proc/loadavg)
for i in $(seq "$runs"); do
  /usr/bin/time -f "%e %M" -o "$work/t" "$invoke" import_dictd_dictionary "$args" >/dev/null 2>&1
  read -r s kb <"$work/t"; echo "$s" >>"$work/ours.s"; awk -v k="$kb" 'BEGIN{printf "%.1f\n", k/1024}' >>"$work/ours.mib"
  rm -f "$work/peer.sqlite"
  peer_sql >"$work/peer.sql"
  /usr/bin/time -f "%e %M" -o "$work/t" sqlite3 "$work/peer.sqlite" <"$work/peer.sql" >/dev/null
  read -r s kb <"$work/t"; echo "$s" >>"$work/peer.s"; awk -v k="$kb" 'BEGIN{printf "%.1f\n", k/1024}' >>"$work/peer.mib"
done
echo "dictionary: freedict-deu-eng, $rows rows; $runs runs interleaved; load average $load_before -> $(cut -d' ' -f1 /proc/loadavg)"
echo "ours (varnook-invoke import_dictd_dictionary): $(stats <"$work/ours.s") s, peak RSS $(stats <"$work/ours.mib") MiB (goal: under 100)"
echo "sqlite3 shell .import of the same rows:       $(stats <"$work/peer.s") s, peak RSS $(stats <"$work/peer.mib") MiB"
echo "ratio ours/sqlite3 time: $(awk -v a="$(median <"$work/ours.s")" -v b="$(median <"$work/peer.s")" 'BEGIN{printf "%.2f", a/b}') (goal: at most 2)"
