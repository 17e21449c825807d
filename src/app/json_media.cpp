/*
 * Writes a transcription's answer as nested JSON, with the result's writer relying on the segment
 * and perf writers for its parts.
 */
#include "app/json_media.h"

namespace media {

using app::optional_value;
using shell::Json;

void to_json(shell::Json& j, const TranscriptSegment& r) {
  j = Json::object();
  j["text"] = r.text;
  // Plain widening of a float would expose its rounding: 0.1f becomes 0.10000000149011612 as a
  // double.
  j["start"] = db::widen_shortest(r.start);
  j["end"] = db::widen_shortest(r.end);
  j["speech_start"] = db::widen_shortest(r.speech_start);
  j["words"] = r.words;
}

void to_json(shell::Json& j, const TranscriptionPerf& r) {
  j = Json::object();
  j["transcription_ms"] = r.transcription_ms;
  j["audio_seconds"] = r.audio_seconds;
  j["backend"] = r.backend;
  j["device"] = optional_value(r.device);
  j["threads"] = r.threads;
}

void to_json(shell::Json& j, const TranscriptionResult& r) {
  j = Json::object();
  j["segments"] = r.segments;
  j["source_lang"] = r.source_lang;
  j["perf"] = r.perf;
}

}  // namespace media
