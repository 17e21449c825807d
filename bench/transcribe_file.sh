#!/usr/bin/env bash
# Transcription benchmark: the pipeline (what transcribe_local_file runs: ffprobe, ffmpeg
# conversion, WAV read, whisper.cpp with DTW word timings, re-segmentation) against what a user
# would run by hand: ffmpeg to a 16 kHz WAV, then whisper-cli built from the same source with the
# same alignment (DTW with the tiny preset), on the same compressed source, the same generated
# model and the same thread count. A third side is the pipeline with the thread count the app
# chooses itself from the cores and the load ("auto"), which should be the fastest of the three.
# Each side is timed as a whole command, from exec to exit; its peak memory is the largest
# resident size of any process of the command (wait4's maximum).
#   bench/transcribe_file.sh BUILD_DIR [LENGTHS="30 60 600 3600"] [MEMORY_RUNS=50]
# LENGTHS are the source lengths in seconds; the peaks of the longest one are compared. Under
# BENCH_BUSY (scripts/run-bench keeps every core busy) LENGTHS default to "30 60".
# BENCH_THREADS sets the thread count of both fixed sides (default: min(4, half the cores), which
# is also whisper-cli's own default on this machine): whisper.cpp's workers spin, and with as
# many threads as cores on a busy machine they starve each other.
# BENCH_RUNS (default 3, 5 under BENCH_BUSY; at least 3) sets how many times each side runs, the
# sides interleaved and their order turned each round, so a change of load falls on all of them.
# MEMORY_RUNS short transcriptions in one process show its growth.
set -euo pipefail
build=$(cd "$1" && pwd)
if [ -n "${BENCH_BUSY:-}" ]; then default_lengths="30 60" default_runs=5; else default_lengths="30 60 600 3600" default_runs=3; fi
lengths=${2:-$default_lengths}
memory_runs=${3:-50}
half=$(( $(nproc) / 2 ))
default_threads=$(( half < 4 ? half : 4 ))
threads=${BENCH_THREADS:-$(( default_threads > 0 ? default_threads : 1 ))}
runs=${BENCH_RUNS:-$default_runs}
(( runs >= 3 )) || runs=3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
data="$work/data/com.tollenvaart.varnook"
mkdir -p "$data/models"
# Named after the tiny preset, so the generated model has the published tiny model's size and both
# sides align words with the same heads. It speaks: its decoder writes ten timed sentences in each
# 30 s window and ends the window without falling back, as a real model does on clear speech (a
# random decoder falls back up to five times a window, and an hour would take half an hour a run).
model="$data/models/ggml-tiny.bin"
"$build/tools/make_test_whisper_model" --speaking "$model"

espeak-ng -w "$work/speech.wav" "Hello world. This is a benchmark of the speech recognition pipeline. \
We read the same sentences again and again until the file is long enough. How are you today?"
make_source() {  # seconds, output: AAC in MP4 at 44.1 kHz stereo, as media a user has
  ffmpeg -v error -y -stream_loop -1 -i "$work/speech.wav" -t "$1" -ar 44100 -ac 2 -c:a aac -b:a 96k "$2"
}

# The peer as one command: the conversion whisper-cli needs, then whisper-cli with greedy decoding,
# token timestamps (-ojf) and DTW, flash attention off, like the pipeline.
cat > "$work/peer.sh" <<EOF
#!/bin/sh
set -e
ffmpeg -v error -y -i "\$1" -ar 16000 -ac 1 -c:a pcm_s16le "$work/peer.wav"
"$build/bin/whisper-cli" -m "$model" -f "$work/peer.wav" -t "$threads" -bs 1 -bo 1 -l en -nfa -np \
  -dtw tiny -ojf -of "$work/peer"
rm -f "$work/peer.wav"
EOF
chmod +x "$work/peer.sh"

# label, command...: appends "wall_s peak_kib" to $work/<label>.runs. A failing side prints its
# errors to the terminal (not into a captured variable) and ends the benchmark.
measure() {
  local label=$1; shift
  if ! /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" > "$work/out.txt" 2> "$work/err.txt"; then
    echo "$label failed:" >&2
    tail -20 "$work/err.txt" >&2
    tail -5 "$work/out.txt" >&2
    exit 1
  fi
  tail -1 "$work/time.txt" >> "$work/$label.runs"
}

# Median and spread of one column of numbers, one a line: "median min max".
spread() {
  sort -n | awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; print m, v[1], v[NR] }'
}

# label: prints the median and the spread (min..max) of its wall times and peaks, and leaves the
# two medians in $work/<label>.median.
summary() {
  local wall peak
  read -r -a wall <<< "$(cut -d' ' -f1 "$work/$1.runs" | spread)"
  read -r -a peak <<< "$(awk '{ print $2 / 1024 }' "$work/$1.runs" | spread)"
  printf '  %-8s median %8.2f s  spread %.2f..%.2f s   peak median %7.1f MiB  spread %.1f..%.1f MiB  (%d runs)\n' \
    "$1" "${wall[@]}" "${peak[@]}" "$(wc -l < "$work/$1.runs")"
  echo "${wall[0]} ${peak[0]}" > "$work/$1.median"
}

ratio() { echo "$1 / $2" | bc -l; }

# side: runs it once on $work/source.m4a; "auto" also keeps the thread count the app chose.
run_side() {
  case $1 in
    pipeline) measure pipeline "$build/bench/transcribe_file" "$data" tiny "$work/source.m4a" "$threads" ;;
    peer) measure peer "$work/peer.sh" "$work/source.m4a" ;;
    auto)
      measure auto "$build/bench/transcribe_file" "$data" tiny "$work/source.m4a" auto
      sed -n 's/.*threads \([0-9]*\).*/\1/p' "$work/out.txt" >> "$work/auto.threads"
      ;;
  esac
}

echo "== transcription, ${threads} threads (auto: the app's own choice), generated speaking tiny-sized model, ${runs} runs a side interleaved; $(nproc) cores; load: $(cut -d' ' -f1-3 /proc/loadavg)"
sides=(pipeline peer auto)
for seconds in $lengths; do
  make_source "$seconds" "$work/source.m4a"
  rm -f "$work/pipeline.runs" "$work/peer.runs" "$work/auto.runs" "$work/auto.threads"
  for ((i = 0; i < runs; i++)); do
    for ((k = 0; k < ${#sides[@]}; k++)); do run_side "${sides[(i + k) % ${#sides[@]}]}"; done
  done
  echo "-- ${seconds} s of speech (load now: $(cut -d' ' -f1-3 /proc/loadavg))"
  summary pipeline
  summary peer
  summary auto
  read -r pipeline_s pipeline_mib < "$work/pipeline.median"
  read -r peer_s peer_mib < "$work/peer.median"
  read -r auto_s _ < "$work/auto.median"
  printf '  pipeline / (ffmpeg + whisper-cli), both %d threads: time %.3f (goal: at most 1.05), peak memory %.3f\n' \
    "$threads" "$(ratio "$pipeline_s" "$peer_s")" "$(ratio "$pipeline_mib" "$peer_mib")"
  faster_s=$(echo "if ($pipeline_s < $peer_s) $pipeline_s else $peer_s" | bc -l)
  printf '  auto (threads chosen: %s) / the faster of the two at %d threads: time %.3f (goal: at most 1)\n' \
    "$(paste -sd, "$work/auto.threads")" "$threads" "$(ratio "$auto_s" "$faster_s")"
  last_seconds=$seconds last_pipeline_mib=$pipeline_mib last_peer_mib=$peer_mib
done
printf '== peak memory on %s s: pipeline %.1f MiB, whisper-cli with the same alignment %.1f MiB, ratio %.3f (goal: at most 1.05)\n' \
  "$last_seconds" "$last_pipeline_mib" "$last_peer_mib" "$(ratio "$last_pipeline_mib" "$last_peer_mib")"

ffmpeg -v error -y -stream_loop -1 -i "$work/speech.wav" -t 10 -ar 16000 -ac 1 -c:a pcm_s16le "$work/short.wav"
echo "== resident size over ${memory_runs} short transcriptions in one process"
"$build/bench/transcribe_file" "$data" tiny "$work/short.wav" "$threads" "$memory_runs" | tail -1
