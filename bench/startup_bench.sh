#!/usr/bin/env bash
# Start-up to READY with the language data in place (KANJIDIC) beside the same binary without
# it, and the first kanji lookup. KANJIDIC is the one the build has (`make run` builds it into
# build/resources); without one, it is built here from kanjidic-xml as scripts/build-resources does.
set -euo pipefail
build=$(cd "${1:?usage: startup_bench.sh <build dir>}" && pwd)
top=$(cd "$(dirname "$0")/.." && pwd)
command -v sqlite3 >/dev/null || { echo "sqlite3 is missing: scripts/install-deps installs it"; exit 1; }
kanjidic=""
for candidate in "$build/resources/dictionaries/kanjidic2-ja.sqlite" "$top/build/resources/dictionaries/kanjidic2-ja.sqlite"; do
  [ -f "$candidate" ] && { kanjidic=$candidate; break; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ -z "$kanjidic" ]; then
  if [ ! -f /usr/share/edict/kanjidic2.xml.gz ] || [ ! -f /usr/share/unicode/UnicodeData.txt ]; then
    echo "no KANJIDIC built and kanjidic-xml or unicode-data missing: scripts/install-deps --resources installs them"
    exit 1
  fi
  cmake --build "$build" --target build_kanjidic >/dev/null
  zcat /usr/share/edict/kanjidic2.xml.gz >"$work/kanjidic2.xml"
  "$build/resources/tools/build_kanjidic" "$work/kanjidic2.xml" /usr/share/unicode/CJKRadicals.txt \
    /usr/share/unicode/UnicodeData.txt "$work/kanjidic2-ja.sqlite" >/dev/null
  kanjidic=$work/kanjidic2-ja.sqlite
fi
echo "KANJIDIC: $kanjidic ($(sqlite3 "$kanjidic" 'SELECT count(*) FROM kanji') kanji); load average $(cut -d' ' -f1 /proc/loadavg)"
exec "$build/bench/startup_bench" "$build/varnook" "$kanjidic" "${STARTUP_BENCH_RUNS:-9}"
