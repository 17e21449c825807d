#!/usr/bin/env bash
# Transcription benchmark: the pipeline (what transcribe_local_file runs: ffmpeg conversion, WAV
# read, whisper.cpp with DTW word timings, re-segmentation) against whisper-cli built from the same
# source, on the same audio and the same generated model, with the same thread count; then the
# pipeline's peak memory on a long file.
#   bench/transcribe_file.sh BUILD_DIR [PEER_SECONDS=600] [LONG_SECONDS=3600] [RUNS=50]
# BENCH_THREADS (default: all cores) sets the thread count of both; on a shared machine fewer
# threads than cores keep whisper.cpp's spinning workers from starving each other.
set -euo pipefail
build=$(cd "$1" && pwd)
peer_seconds=${2:-600}
long_seconds=${3:-3600}
runs=${4:-50}
threads=${BENCH_THREADS:-$(nproc)}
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

measure() {  # label, command...: prints "label wall_s peak_kib"
  local label=$1; shift
  /usr/bin/time -f "$label %e %M" -o "$work/time.txt" "$@" > "$work/out.txt" 2> "$work/err.txt" || {
    echo "$label failed:"; tail -5 "$work/err.txt"; tail -2 "$work/out.txt"; exit 1; }
  cat "$work/time.txt"
}

make_audio "$peer_seconds" "$work/peer.wav"
echo "== transcription of ${peer_seconds} s of speech, ${threads} threads, generated model"
pipe=$(measure pipeline "$build/bench/transcribe_file" "$data" bench "$work/peer.wav" "$threads")
# The peer: greedy decoding with token timestamps (-ojf), flash attention off, like the pipeline.
# whisper-cli has no DTW mode for an unnamed model, so the pipeline also pays for DTW here.
peer=$(measure whisper-cli "$build/bin/whisper-cli" -m "$data/models/ggml-bench.bin" -f "$work/peer.wav" \
  -t "$threads" -bs 1 -bo 1 -l en -nfa -np -ojf -of "$work/peer")
read -r _ pipe_s pipe_kib <<<"$pipe"
read -r _ peer_s peer_kib <<<"$peer"
printf 'pipeline     %8.2f s  peak %7.1f MiB\n' "$pipe_s" "$(echo "$pipe_kib / 1024" | bc -l)"
printf 'whisper-cli  %8.2f s  peak %7.1f MiB\n' "$peer_s" "$(echo "$peer_kib / 1024" | bc -l)"
printf 'ratio pipeline / whisper-cli: %.3f (goal: at most 1.05)\n' "$(echo "$pipe_s / $peer_s" | bc -l)"

make_audio "$long_seconds" "$work/long.wav"
echo "== peak memory of the pipeline on ${long_seconds} s"
long=$(measure pipeline-long "$build/bench/transcribe_file" "$data" bench "$work/long.wav" "$threads")
read -r _ long_s long_kib <<<"$long"
model_mib=$(echo "$(stat -c %s "$data/models/ggml-bench.bin") / 1048576" | bc -l)
samples_mib=$(echo "$long_seconds * 16000 * 4 / 1048576" | bc -l)
printf 'pipeline %.0f s of audio: %.2f s, peak %.1f MiB (samples %.1f MiB + model %.1f MiB + DTW working memory up to 128 MiB)\n' \
  "$long_seconds" "$long_s" "$(echo "$long_kib / 1024" | bc -l)" "$samples_mib" "$model_mib"

make_audio 10 "$work/short.wav"
echo "== resident size over ${runs} short transcriptions in one process"
"$build/bench/transcribe_file" "$data" bench "$work/short.wav" "$threads" "$runs" | tail -1
