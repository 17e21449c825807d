#!/usr/bin/env bash
# The sync transport on 127.0.0.1 beside openssl moving the same bytes, and a whole data exchange
# of the library of sync_bench between the service and varnook-sync-peer:
#   - transfer of the same 300 MB file one way: our TLS transport (framing, back-pressure) vs
#     openssl s_server and s_client (TLS 1.3, Ed25519 certificate, the same cipher suite), each
#     timed as a whole command from its start to its exit, runs interleaved (ours starts both ends
#     in one process inside its time; s_server is listening before the clock starts);
#   - transfer of 300 MB each way at once (ours only: s_client cannot half-close);
#   - file exchange: the served desktop receives 4 files of 25 MiB from the phone, beside openssl's
#     pair writing the same 100 MiB into a file; seconds from the phone's start to "sync-completed"
#     (each file hashed, fsynced and renamed into the store), runs interleaved;
#   - full exchange: seconds from the phone's start to "sync-completed", both sides holding the
#     library, so the phone's whole snapshot is read and judged.
# The openssl pair needs three settings to move the whole file at all: s_client's -nocommands
# (otherwise a piece of input starting with "Q" ends it, "R" or "K" renegotiates), s_server's
# stdin kept open (at its end s_server drops the connection), and -num_tickets 0 (a client closing
# with unread tickets resets the connection and the server loses what it had not read yet). A
# first untimed run checks that s_server receives every byte.
# Prints the median and the spread (min-max) and peak memory from GNU time.
#   [SYNC_BENCH_PART=files] bench/sync_transport_bench.sh <build dir> [runs]   (files: that part only)
set -euo pipefail
build=$1
runs=${2:-5}
bench=$build/bench/sync_transport_bench
work=$(mktemp -d "${TMPDIR:-/tmp}/varnook-sync-transport-XXXXXX")
server_pid=
trap '[ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; rm -rf "$work"' EXIT
mb=300

# median and min-max of the numbers on standard input, with $1 decimals (1 when absent)
stats() { sort -g | awk -v d="${1:-1}" '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2;
  f = "%." d "f"; printf "median " f " (min " f ", max " f ", %d runs)", m, v[1], v[NR], NR }'; }
peak() { cut -d' ' -f2 "$1" | sort -n | tail -1; }

now() { date +%s.%N; }
rate() { echo "$1 $2 $3" | awk '{ print $1 / ($3 - $2) }'; }

openssl genpkey -algorithm ed25519 -out "$work/key.pem" 2>/dev/null
openssl req -new -x509 -key "$work/key.pem" -subj /CN=bench -days 2 -out "$work/cert.pem" 2>/dev/null
[ "${SYNC_BENCH_PART:-all}" = files ] || head -c $((mb << 20)) /dev/urandom >"$work/payload"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
mkfifo "$work/stdin"
exec 3<>"$work/stdin"  # never ends: s_server's input

# openssl s_server receiving one connection into <sink>; returns once it listens.
start_server() {
  openssl s_server -accept "127.0.0.1:$port" -cert "$work/cert.pem" -key "$work/key.pem" -tls1_3 -naccept 1 \
    -num_tickets 0 -quiet <&3 >"$1" 2>>"$work/server.err" &
  server_pid=$!
  # Wait for the listening socket without connecting: s_server takes one connection only.
  for _ in $(seq 100); do [ -n "$(ss -Hltn "sport = :$port")" ] && break; sleep 0.05; done
}
client=(openssl s_client -connect "127.0.0.1:$port" -tls1_3 -quiet -no_ign_eof -nocommands)

# Checks that s_server receives every byte of <file>.
check_openssl_pair() {
  start_server "$work/received"
  "${client[@]}" <"$1" >/dev/null 2>>"$work/client.err"
  wait "$server_pid" || true
  server_pid=
  if ! cmp -s "$1" "$work/received"; then
    echo "openssl s_server received $(stat -c %s "$work/received") of $(stat -c %s "$1") bytes" >&2
    exit 1
  fi
  rm -f "$work/received"
}

# The file exchange: the phone offers 4 files of 25 MiB that its store holds already (a phone hashed
# them when it took them in), which the served desktop lacks; beside openssl's pair moving the same
# 100 MiB into a file. Ours is timed from the phone's start to "sync-completed" (each file received,
# hashed, fsynced and renamed) and to its exit.
files_mb=100
files=()
hashes=()
mkdir -p "$work/phone-store"
for i in 0 1 2 3; do
  head -c $((files_mb / 4 << 20)) /dev/urandom >"$work/file-$i"
  files+=("$work/file-$i")
  hashes+=("$(sha256sum "$work/file-$i" | cut -c1-64)")
  cp "$work/file-$i" "$work/phone-store/${hashes[$i]}"
done
cat "${files[@]}" >"$work/files-payload"
check_openssl_pair "$work/files-payload"
for i in $(seq "$runs"); do
  rm -rf "$work/serve"
  mkdir -p "$work/serve"
  line=$(/usr/bin/time -f "%e %M" -o "$work/files.last" "$bench" serve-files "$work/serve" "$build/varnook-sync-peer" \
    "$work/phone-store" "${hashes[@]}" 2>>"$work/serve.log")
  echo "$line" | awk '{ print $1 }' >>"$work/files.secs"
  echo "$line" | awk '{ print $9 }' >>"$work/files.exit"
  cut -d' ' -f2 "$work/files.last" | sed 's/^/0 /' >>"$work/files.mem"
  files_last=$line

  start_server "$work/received"
  start=$(now)
  "${client[@]}" <"$work/files-payload" >/dev/null 2>>"$work/client.err"
  wait "$server_pid" || true
  server_pid=
  echo "$start $(now)" | awk '{ print $2 - $1 }' >>"$work/files.ossl"
  rm -f "$work/received"
done
echo "file exchange, 4 x 25 MiB, s to sync-completed: $(stats 2 <"$work/files.secs"), to the phone's exit: $(stats 2 <"$work/files.exit"), peak $(peak "$work/files.mem") KiB"
echo "openssl pair, 100 MiB into a file, s:          $(stats 2 <"$work/files.ossl")"
ratio=$(paste "$work/files.secs" "$work/files.ossl" | awk '{ print $1 / $2 }' | stats 2)
echo "file exchange / openssl: $ratio (goal: at most 1.5); last: $files_last"
[ "${SYNC_BENCH_PART:-all}" = files ] && exit 0

check_openssl_pair "$work/payload"
for i in $(seq "$runs"); do
  start=$(now)
  /usr/bin/time -f "%e %M" -o "$work/ours.last" "$bench" transfer "$work/payload" oneway >>"$work/ours.log"
  rate "$mb" "$start" "$(now)" >>"$work/ours.rate"
  cut -d' ' -f2 "$work/ours.last" | sed 's/^/0 /' >>"$work/ours.mem"

  start_server /dev/null
  start=$(now)
  /usr/bin/time -f "%e %M" -o "$work/ossl.last" "${client[@]}" <"$work/payload" >/dev/null 2>>"$work/client.err"
  wait "$server_pid" || true
  server_pid=
  rate "$mb" "$start" "$(now)" >>"$work/ossl.rate"
  cut -d' ' -f2 "$work/ossl.last" | sed 's/^/0 /' >>"$work/ossl.mem"

  start=$(now)
  /usr/bin/time -f "%e %M" -o "$work/both.last" "$bench" transfer "$work/payload" both >>"$work/both.log"
  rate "$mb" "$start" "$(now)" >>"$work/both.rate"
  cut -d' ' -f2 "$work/both.last" | sed 's/^/0 /' >>"$work/both.mem"
done
ours=$(stats <"$work/ours.rate")
ossl=$(stats <"$work/ossl.rate")
echo "transfer one way   MB/s: ours $ours, peak $(peak "$work/ours.mem") KiB (both ends in one process)"
echo "openssl pair       MB/s: $ossl, peak $(peak "$work/ossl.mem") KiB (client only)"
ratio=$(paste "$work/ours.rate" "$work/ossl.rate" | awk '{ print $2 / $1 }' | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
echo "openssl / ours: median ratio $ratio (goal: at most 1.5)"
echo "transfer both ways MB/s per direction: $(stats <"$work/both.rate"), peak $(peak "$work/both.mem") KiB"


# The library of sync_bench, served; the phone sends the library's own snapshot.
"$build/bench/sync_bench" seed "$work" >/dev/null
"$build/bench/sync_bench" build "$work" >/dev/null
cp "$work/out/snapshot.db" "$work/phone.db"
for i in $(seq "$runs"); do
  rm -rf "$work/serve"
  mkdir -p "$work/serve"
  cp "$work/tavesh.db" "$work/serve/"
  line=$(/usr/bin/time -f "%e %M" -o "$work/full.last" "$bench" serve "$work/serve" "$build/varnook-sync-peer" \
    "$work/phone.db" 2>>"$work/serve.log")
  echo "$line" | awk '{ print $1 }' >>"$work/full.secs"
  cut -d' ' -f2 "$work/full.last" | sed 's/^/0 /' >>"$work/full.mem"
  last=$line
done
echo "full data exchange s: $(stats <"$work/full.secs"), peak $(peak "$work/full.mem") KiB; last: $last"
