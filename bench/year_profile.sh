#!/usr/bin/env bash
# A learner's profile after a year, page by page in Debian's Chromium: each page's time to its
# content, its longest task and its element count (bench/ui/year_profile.mjs), for this build and,
# when YEAR_PROFILE_PEER names another build folder, for that build beside it, interleaved.
#   bench/year_profile.sh <build> [YEAR_PROFILE_RUNS=5] [YEAR_PROFILE_PEER=<build>]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
runs=${YEAR_PROFILE_RUNS:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home"
XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" HOME="$work/home" \
  "$build/varnook-invoke" get_lessons '{}' >/dev/null 2>&1  # the database, every migration applied
db="$work/data/com.tollenvaart.varnook/tavesh.db"
[ -f "$db" ] || { echo "no database at $db"; exit 1; }
python3 "$top/bench/year_profile_seed.py" "$db"
sqlite3 "$db" 'PRAGMA wal_checkpoint(TRUNCATE);' >/dev/null
sides=("this=$build/varnook")
[ -n "${YEAR_PROFILE_PEER:-}" ] && sides+=("peer=$(cd "$YEAR_PROFILE_PEER" && pwd)/varnook")
node "$top/bench/ui/year_profile.mjs" "$db" "$runs" "${sides[@]}"
