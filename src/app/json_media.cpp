#include "app/json_media.h"

#include <charconv>
#include <cmath>

namespace media {

namespace {

// The double whose shortest form equals the float's own shortest form, so the one JSON writer
// prints 0.01 for 0.01f.
shell::Json f32_json(float v) {
  if (!std::isfinite(v)) return nullptr;
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  double widened = 0;
  std::from_chars(buf, res.ptr, widened);
  return widened;
}

shell::Json word_json(const TranscriptWord& w) {
  shell::Json out = shell::Json::object();
  out["word"] = w.word;
  out["start"] = f32_json(w.start);
  out["end"] = f32_json(w.end);
  if (!w.reading.empty()) out["reading"] = w.reading;
  return out;
}

}  // namespace

void to_json(shell::Json& out, const TranscriptionResult& result) {
  shell::Json segments = shell::Json::array();
  for (const TranscriptSegment& s : result.segments) {
    shell::Json seg = shell::Json::object();
    seg["text"] = s.text;
    seg["start"] = f32_json(s.start);
    seg["end"] = f32_json(s.end);
    seg["speech_start"] = f32_json(s.speech_start);
    shell::Json words = shell::Json::array();
    for (const TranscriptWord& w : s.words) words.push_back(word_json(w));
    seg["words"] = std::move(words);
    segments.push_back(std::move(seg));
  }
  shell::Json perf = shell::Json::object();
  perf["transcription_ms"] = result.perf.transcription_ms;
  perf["audio_seconds"] = result.perf.audio_seconds;
  perf["backend"] = result.perf.backend;
  perf["device"] = result.perf.device ? shell::Json(*result.perf.device) : shell::Json(nullptr);
  perf["threads"] = result.perf.threads;
  out = shell::Json::object();
  out["segments"] = std::move(segments);
  out["source_lang"] = result.source_lang;
  out["perf"] = std::move(perf);
}

}  // namespace media
