#!/usr/bin/env bash
# An AnkiConnect that answers "deckNames" with 300 MB: how long the app's own command takes to give
# up, and its peak memory, from exec to exit of `varnook-invoke list_anki_connect_decks`. Two
# replies: one that announces its length, one sent chunked without it. Peer: the curl command line
# posting the same request with its own reply cap (--max-filesize, the 4 MiB of the app's cap for
# that action), writing the body nowhere. The sides run in turn, several rounds.
#   bench/ankiconnect_reply.sh BUILD_DIR [RUNS=5]
set -euo pipefail
build=$(cd "$1" && pwd)
runs=${2:-5}
work=$(mktemp -d "${TMPDIR:-/tmp}/varnook-ac-reply-XXXXXX")
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# The add-on's place: "version" answers 6, "deckNames" 300 MB of deck names, with a
# Content-Length (path /announced) or chunked (path /chunked). Port 0; the port goes to a file.
cat > "$work/server.py" <<'EOF'
import http.server, json, sys

SIZE = 300_000_000
PIECE = b'"' + b"x" * (1 << 16) + b'",'

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        request = json.loads(self.rfile.read(int(self.headers["Content-Length"])))
        if request["action"] == "version":
            body = b'{"result":6,"error":null}'
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        chunked = self.path == "/chunked"
        self.send_header("Transfer-Encoding" if chunked else "Content-Length", "chunked" if chunked else str(SIZE))
        self.end_headers()
        head = b'{"result":['
        sent = 0
        try:
            while sent < SIZE:
                piece = (head if sent == 0 else PIECE)[: SIZE - sent]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece) if chunked else piece)
                sent += len(piece)
            if chunked:
                self.wfile.write(b"0\r\n\r\n")
        except (BrokenPipeError, ConnectionResetError):
            pass
        self.close_connection = True

server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
with open(sys.argv[1], "w") as f:
    f.write(str(server.server_address[1]))
server.serve_forever()
EOF
python3 "$work/server.py" "$work/port" &
server_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
base="http://127.0.0.1:$(cat "$work/port")"

export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
mkdir -p "$HOME"

# label, command...: appends "wall_s peak_kib" to $work/<label>.runs and keeps the last line the
# command printed (its error) in $work/<label>.said. Failing is the expected outcome here.
measure() {
  local label=$1; shift
  /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" > "$work/out.txt" 2>&1 || true
  tail -1 "$work/time.txt" >> "$work/$label.runs"
  tail -1 "$work/out.txt" > "$work/$label.said"
}

stats() {
  sort -g | awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2;
    printf "median %.3f (min %.3f, max %.3f)", m, v[1], v[NR] }'
}

report() {
  printf '  %-5s  s: %s   peak MiB: %s   (%d runs)\n' "$1" "$(cut -d' ' -f1 "$work/$1.runs" | stats)" \
    "$(awk '{ print $2 / 1024 }' "$work/$1.runs" | stats)" "$(wc -l < "$work/$1.runs")"
  echo "         said: $(cut -c1-150 "$work/$1.said")"
}

envelope='{"action":"deckNames","params":{},"version":6}'
echo "== AnkiConnect reply of 300 MB to deckNames, ${runs} runs a side interleaved; load: $(cut -d' ' -f1-3 /proc/loadavg)"
for kind in announced chunked; do
  rm -f "$work/app.runs" "$work/curl.runs"
  for ((i = 0; i < runs; i++)); do
    measure app "$build/varnook-invoke" list_anki_connect_decks "{\"host\":\"$base/$kind\"}"
    measure curl curl -sS --max-filesize 4194304 -o /dev/null -H 'Content-Type: application/json' \
      --data "$envelope" "$base/$kind"
  done
  echo "-- $kind (load now: $(cut -d' ' -f1-3 /proc/loadavg))"
  report app
  report curl
done
