#!/usr/bin/env bash
# Stale answers of word lookup while its dictionary is re-imported or deleted (registry_stale.cpp):
# 150 changes each, by the looking-up process itself and by varnook-invoke on the same data
# folder, one lookup every 20 ms. Runs in a fresh data folder.
set -euo pipefail
build=$1
changes=${REGISTRY_STALE_CHANGES:-150}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/tmp"
echo "load: $(uptime | sed 's/.*load average: //')"
XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" HOME="$work/home" TMPDIR="$work/tmp" \
  "$build/bench/registry_stale" "$build/varnook-invoke" "$changes"
