# shellcheck shell=bash
# The real app started headless for a benchmark script, the shell twin of headless_app.h: its
# folders under `home`, the READY line waited for, the app's address and tokens taken from it.
# Sourced by the scripts beside it (not a benchmark itself: scripts/run-bench passes it over):
#   . "$top/bench/headless_app.sh"
#   start_headless <varnook binary> <home> [NAME=value ...]   # extra variables for the app
#   ...
#   stop_headless
# start_headless sets
#   app              the app's process id
#   app_url          http://localhost:<port>, the address the page is served at
#   app_port         its port
#   app_token        the channel's token
#   app_asset_token  the token in /asset URLs
# and fails, naming the binary, when no READY line comes within $headless_ready_seconds. The app's
# output goes to <home>/stdout.txt and <home>/stderr.txt.

headless_ready_seconds=30

# shellcheck disable=SC2034 # app_* are read by the scripts that source this file
start_headless() {
  local exe=$1 home=$2
  shift 2
  mkdir -p "$home"
  # The same folders and variables as bench::use_home: the yt-dlp update check at start asks a
  # loopback address where nothing listens, so nothing leaves the machine.
  env HOME="$home" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" \
    TAVESH_GITHUB_API_URL=http://127.0.0.1:9 "$@" \
    "$exe" --headless >"$home/stdout.txt" 2>"$home/stderr.txt" &
  app=$!
  local ready="" tries why="within $headless_ready_seconds s"
  for ((tries = 0; tries < headless_ready_seconds * 10; tries++)); do
    ready=$(grep -m1 '^READY url=' "$home/stdout.txt" || true)
    [ -n "$ready" ] && break
    if ! kill -0 "$app" 2>/dev/null; then
      ready=$(grep -m1 '^READY url=' "$home/stdout.txt" || true)
      why="before it exited"
      break
    fi
    sleep 0.1
  done
  if [ -z "$ready" ]; then
    echo "no READY line from $exe $why; the end of its stderr:" >&2
    tail -n 5 "$home/stderr.txt" >&2
    stop_headless
    return 1
  fi
  # READY url=http://localhost:<port>/#token=<hex>&assetToken=<hex>
  app_url=${ready#READY url=}
  app_url=${app_url%%/#token=*}
  app_port=${app_url##*:}
  app_token=${ready#*#token=}
  app_token=${app_token%%&*}
  app_asset_token=${ready##*assetToken=}
}

# Stops the app that start_headless started, if it still runs.
stop_headless() {
  [ -n "${app:-}" ] || return 0
  kill "$app" 2>/dev/null || true
  wait "$app" 2>/dev/null || true
  app=""
}
