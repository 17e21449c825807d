#!/bin/sh
# Makes the media tests' inputs: espeak-ng speech, ffmpeg containers and the generated speech
# model. CTest runs it once before the media tests (the MediaFixtures setup test); a test binary
# started by hand runs it into a temporary folder of its own.
#   make_media_fixtures.sh DIR MAKE_TEST_WHISPER_MODEL
# The files appear in DIR all at once: they are made in a side folder renamed into place.
set -eu
dir=$1
tool=$2
side="$dir.part.$$"
rm -rf "$side"
mkdir -p "$side"
trap 'rm -rf "$side"' EXIT

espeak-ng -w "$side/raw.wav" "Hello world. This is a short test of the speech recognition. \
We read a few sentences aloud. How are you today? The weather is fine."
# Speech padded with silence to 30 s, 22.05 kHz mono.
ffmpeg -v error -y -i "$side/raw.wav" -af apad=whole_dur=30 "$side/speech.wav"
# The speech alone as AAC in MP4, for the download stand-in.
ffmpeg -v error -y -i "$side/raw.wav" -c:a aac -b:a 48k "$side/speech.m4a"
# A small test picture with the same speech.
ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=10 -i "$side/raw.wav" -shortest \
  -c:v mpeg4 -c:a aac "$side/video.mp4"
# Video without an audio track.
ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=10:duration=2 -c:v mpeg4 "$side/silent.mp4"
# Clips longer and shorter than the thumbnail's seek point.
ffmpeg -v error -y -f lavfi -i testsrc=size=480x270:rate=10:duration=8 -c:v mpeg4 "$side/clip8.mp4"
ffmpeg -v error -y -f lavfi -i testsrc=size=480x270:rate=10:duration=3 -c:v mpeg4 "$side/clip3.mp4"
"$tool" "$side/ggml-test.bin"

rm -rf "$dir"
mv "$side" "$dir"
trap - EXIT
