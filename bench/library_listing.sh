#!/usr/bin/env bash
# The library's listing as the app answers it, on a library of 500 lessons of 2,000 segments each
# (half of them translated, every lesson with a web thumbnail):
#   - through the channel of the running app, as the library page waits for it: the release binary
#     started headless, `get_lessons` timed from the call to the answer, the first call after the
#     start (the library opened) and the median of the 20 calls after it (reloads);
#   - varnook-invoke given `get_lessons`, against the sqlite3 shell printing the same rows as JSON
#     from the same database file, twice: with the app's statement (the counts the database keeps
#     per lesson), and with the statement that counted every lesson's segments on each listing (on
#     a copy holding the index it used).
#
# The processes are timed whole, from exec, start-up included, output written to a file; every side
# the same way:
#   first call = time of (one call) - time of (one trivial read of the same database), the library's
#                opening in a running app (the database is open by then: the trivial read opens it);
#   next call  = (time of N calls - time of one call) / (N - 1), a reload while the app runs.
# The counting statement takes a second a call on a busy machine: it runs fewer calls a process.
# Several runs, interleaved; median and spread; the load average beside. The goal is read on the
# channel's figures: that is what the page waits for.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
runs=${LIBRARY_BENCH_RUNS:-11}
calls=${LIBRARY_BENCH_CALLS:-20}
counted_calls=${LIBRARY_BENCH_COUNTED_CALLS:-4}
invoke="$build/varnook-invoke"
command -v sqlite3 >/dev/null || { echo "sqlite3 is missing: scripts/install-deps installs it"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" HOME="$work/home"
mkdir -p "$HOME"
"$invoke" get_lessons '{}' >/dev/null 2>&1  # creates the database with every migration
db="$XDG_DATA_HOME/com.tollenvaart.varnook/tavesh.db"
[ -f "$db" ] || { echo "no database at $db"; exit 1; }

# Through SQL, so the database's own triggers keep the counts as the app's writers would.
python3 - "$db" <<'PY'
import sqlite3, sys
conn = sqlite3.connect(sys.argv[1])
conn.execute('PRAGMA foreign_keys = ON')
with conn:
    for l in range(500):
        vid = f'{l:064x}'
        conn.execute(
            "INSERT INTO lessons (id, url, title, uploader, duration, thumbnail, target_lang, source_lang, created_at, "
            "media_type, updated_at) VALUES (?, ?, ?, 'Uploader', 600, ?, 'en', 'de', ?, 'video', 1)",
            (vid, f'https://www.youtube.com/watch?v=v{l:010d}', f'Lesson {l}',
             f'https://i.ytimg.com/vi/v{l:010d}/hqdefault.jpg', 1_700_000_000 + l))
        conn.executemany(
            "INSERT INTO segments (video_id, idx, start, end, speech_start, original, translation, updated_at) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, 1)",
            ((vid, i, i * 4.0, i * 4.0 + 3.9, i * 4.0,
              ' '.join(f'word{w}x{i % 97}' for w in range(15)),
              'A translated line of moderate length.' if i % 2 == 0 else None) for i in range(2000)))
PY

columns="v.id, v.url, v.title, v.uploader, v.duration, v.thumbnail, v.target_lang, v.source_lang, v.created_at, v.media_type"
kept="SELECT $columns, COALESCE(c.live, 0) AS segment_count, COALESCE(c.translated, 0) AS translated_count
FROM lessons v LEFT JOIN lesson_segment_counts c ON c.video_id = v.id WHERE v.deleted_at IS NULL ORDER BY v.created_at DESC;"
counted="SELECT $columns,
  (SELECT COUNT(*) FROM segments WHERE video_id = v.id AND deleted_at IS NULL) AS segment_count,
  (SELECT COUNT(*) FROM segments WHERE video_id = v.id AND deleted_at IS NULL AND translation IS NOT NULL
     AND translation != '') AS translated_count
FROM lessons v WHERE v.deleted_at IS NULL ORDER BY v.created_at DESC;"
cp "$db" "$work/counted.db"
sqlite3 "$work/counted.db" \
  "CREATE INDEX idx_segments_live_tr ON segments(video_id, translation) WHERE deleted_at IS NULL; ANALYZE;"

repeat() { local n=$1 text=$2; for _ in $(seq "$n"); do printf '%s\n' "$text"; done; }
repeat "$calls" "$kept" >"$work/kept.sql"
repeat "$counted_calls" "$counted" >"$work/counted.sql"
printf '%s\n' "$kept" >"$work/kept1.sql"
printf '%s\n' "$counted" >"$work/counted1.sql"
printf 'SELECT id FROM lessons WHERE id = 1;\n' >"$work/none.sql"
many=()
for _ in $(seq "$calls"); do many+=(get_lessons '{}'); done

# Each side: start-up only, one call, N calls.
ours() {
  case $1 in
    none) "$invoke" get_lesson '{"id":"none"}' >"$work/ours.out" 2>/dev/null;;
    one) "$invoke" get_lessons '{}' >"$work/ours.out" 2>/dev/null;;
    many) "$invoke" "${many[@]}" >"$work/ours.out" 2>/dev/null;;
  esac
}
peer_on() {
  local file=$1 stem=$2
  case $3 in
    none) sqlite3 -json "$file" <"$work/none.sql" >"$work/$stem.out";;
    one) sqlite3 -json "$file" <"$work/${stem}1.sql" >"$work/$stem.out";;
    many) sqlite3 -json "$file" <"$work/$stem.sql" >"$work/$stem.out";;
  esac
}
kept() { peer_on "$db" kept "$1"; }
counted() { peer_on "$work/counted.db" counted "$1"; }

# Same answers on every side before anything is timed.
ours one
rows_ours=$(grep -o '"segment_count":2000' "$work/ours.out" | wc -l)
translated_ours=$(grep -o '"translated_count":1000' "$work/ours.out" | wc -l)
kept one
rows_kept=$(grep -o '"segment_count":2000' "$work/kept.out" | wc -l)
counted one
rows_counted=$(grep -o '"segment_count":2000' "$work/counted.out" | wc -l)
node "$top/bench/ui/library_channel.mjs" "$build" "$HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" 1 >"$work/channel.out"
rows_channel=$(cut -d' ' -f3 "$work/channel.out")

now() { date +%s%N; }
stats() {  # "median (spread min-max)" of the numbers on stdin
  sort -g | awk '{a[NR]=$1} END {m=(NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2; printf "%.1f (spread %.1f-%.1f)", m, a[1], a[NR]}'
}
median() { stats | cut -d' ' -f1; }
channel() {
  node "$top/bench/ui/library_channel.mjs" "$build" "$HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$calls" >"$work/channel.out"
  cut -d' ' -f1,2 "$work/channel.out" >>"$work/channel.runs"
}
# One run of a side: appends first call and next call in ms.
measure() {
  [ "$1" = channel ] && { channel; return; }
  local side=$1 n=$calls a b c d
  [ "$side" = counted ] && n=$counted_calls
  a=$(now); "$side" none; b=$(now); "$side" one; c=$(now); "$side" many; d=$(now)
  awk -v n="$n" -v none=$((b - a)) -v one=$((c - b)) -v many=$((d - c)) \
    'BEGIN{printf "%.3f %.3f\n", (one-none)/1e6, (many-one)/1e6/(n-1)}' >>"$work/$side.runs"
}
for side in channel ours kept counted; do : >"$work/$side.runs"; done
load_before=$(cut -d' ' -f1 /proc/loadavg)
for _ in $(seq "$runs"); do
  for side in channel ours kept counted; do measure "$side"; done
done
column() { awk -v k="$2" '{print $k}' "$work/$1.runs"; }
echo "library: 500 lessons x 2,000 segments (1,000 translated each); $calls calls a process ($counted_calls counting); $runs runs interleaved; load average $load_before -> $(cut -d' ' -f1 /proc/loadavg)"
echo "lessons listed through the channel: $rows_channel"
echo "lessons with 2,000 segments listed: ours $rows_ours (1,000 translated: $translated_ours), sqlite3 kept counts $rows_kept, sqlite3 counting $rows_counted"
for side in channel ours kept counted; do
  case $side in
    channel) name="app channel (varnook --headless, get_lessons)";;
    ours) name="ours (varnook-invoke get_lessons)";;
    kept) name="sqlite3 -json, the same statement";;
    counted) name="sqlite3 -json, counting segments each time";;
  esac
  echo "$name: first call $(column "$side" 1 | stats) ms, next call $(column "$side" 2 | stats) ms"
done
first=$(column channel 1 | median)
next=$(column channel 2 | median)
verdict=$(awk -v f="$first" -v n="$next" 'BEGIN{print (f < 100 && n < 100) ? "met" : "NOT met"}')
echo "ratio varnook-invoke/sqlite3 same statement: next call $(awk -v a="$(column ours 2 | median)" -v b="$(column kept 2 | median)" 'BEGIN{printf "%.2f", a/b}')"
echo "goal: get_lessons through the channel under 100 ms (first call $first ms, next call $next ms): $verdict"
