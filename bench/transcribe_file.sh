#!/usr/bin/env bash
# Transcription benchmark: the pipeline (what transcribe_local_file runs: ffmpeg conversion, WAV
# read, whisper.cpp with DTW word timings, re-segmentation) against whisper-cli built from the same
# source, on the same audio and the same generated model, with the same thread count; then the
# pipeline's peak memory on a long file.
#   bench/transcribe_file.sh BUILD_DIR [PEER_SECONDS=600] [LONG_SECONDS=3600] [MEMORY_RUNS=50]
# BENCH_THREADS sets the thread count of both (default: min(4, half the cores)): whisper.cpp's
# workers spin, and with as many threads as cores on a busy machine they starve each other.
# BENCH_RUNS (default 3, at least 3) sets how many times each side runs, the sides interleaved so a
# change of load falls on both. MEMORY_RUNS short transcriptions in one process show its growth.
set -euo pipefail
build=$(cd "$1" && pwd)
peer_seconds=${2:-600}
long_seconds=${3:-3600}
memory_runs=${4:-50}
half=$(( $(nproc) / 2 ))
default_threads=$(( half < 4 ? half : 4 ))
threads=${BENCH_THREADS:-$(( default_threads > 0 ? default_threads : 1 ))}
runs=${BENCH_RUNS:-3}
(( runs >= 3 )) || runs=3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
data="$work/data/com.tollenvaart.varnook"
mkdir -p "$data/models"
"$build/tools/make_test_whisper_model" "$data/models/ggml-bench.bin"

espeak-ng -w "$work/speech.wav" "Hello world. This is a benchmark of the speech recognition pipeline. \
We read the same sentences again and again until the file is long enough. How are you today?"
make_audio() {  # seconds, output: 16 kHz mono 16-bit WAV, the form whisper-cli reads
  ffmpeg -v error -y -stream_loop -1 -i "$work/speech.wav" -t "$1" -ar 16000 -ac 1 -c:a pcm_s16le "$2"
}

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

# label: prints the median and the spread (min..max) of its wall times, and its peak memory.
summary() {
  sort -n "$work/$1.runs" | awk -v label="$1" '
    { wall[NR] = $1; if ($2 > peak) peak = $2 }
    END {
      median = (NR % 2) ? wall[(NR + 1) / 2] : (wall[NR / 2] + wall[NR / 2 + 1]) / 2
      printf "%-12s median %8.2f s  spread %.2f..%.2f s  (%d runs)  peak %7.1f MiB\n",
        label, median, wall[1], wall[NR], NR, peak / 1024
      print median > "/dev/stderr"
    }' 2> "$work/$1.median"
}

make_audio "$peer_seconds" "$work/peer.wav"
echo "== transcription of ${peer_seconds} s of speech, ${threads} threads, generated model, ${runs} runs each, interleaved"
for ((i = 0; i < runs; i++)); do
  measure pipeline "$build/bench/transcribe_file" "$data" bench "$work/peer.wav" "$threads"
  # The peer: greedy decoding with token timestamps (-ojf), flash attention off, like the pipeline.
  # whisper-cli has no DTW mode for an unnamed model, so the pipeline also pays for DTW here.
  measure whisper-cli "$build/bin/whisper-cli" -m "$data/models/ggml-bench.bin" -f "$work/peer.wav" \
    -t "$threads" -bs 1 -bo 1 -l en -nfa -np -ojf -of "$work/peer"
done
summary pipeline
summary whisper-cli
printf 'ratio of medians pipeline / whisper-cli: %.3f (goal: at most 1.05)\n' \
  "$(echo "$(cat "$work/pipeline.median") / $(cat "$work/whisper-cli.median")" | bc -l)"

make_audio "$long_seconds" "$work/long.wav"
echo "== peak memory of the pipeline on ${long_seconds} s"
measure pipeline-long "$build/bench/transcribe_file" "$data" bench "$work/long.wav" "$threads"
read -r long_s long_kib < "$work/pipeline-long.runs"
model_mib=$(echo "$(stat -c %s "$data/models/ggml-bench.bin") / 1048576" | bc -l)
samples_mib=$(echo "$long_seconds * 16000 * 4 / 1048576" | bc -l)
printf 'pipeline %.0f s of audio: %.2f s, peak %.1f MiB (samples %.1f MiB + model %.1f MiB + DTW working memory up to 128 MiB)\n' \
  "$long_seconds" "$long_s" "$(echo "$long_kib / 1024" | bc -l)" "$samples_mib" "$model_mib"

make_audio 10 "$work/short.wav"
echo "== resident size over ${memory_runs} short transcriptions in one process"
"$build/bench/transcribe_file" "$data" bench "$work/short.wav" "$threads" "$memory_runs" | tail -1
