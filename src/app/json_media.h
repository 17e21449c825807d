#pragma once
// JSON forms of the media records, for the command table: the transcription's answer, keys in
// snake_case (segments, source_lang, perf), times in their short single-precision form.

#include "app/json_db.h"
#include "media/media.h"
#include "shell/json.h"

namespace media {

void to_json(shell::Json& j, const TranscriptSegment& r);
void to_json(shell::Json& j, const TranscriptionPerf& r);
void to_json(shell::Json& j, const TranscriptionResult& r);

}  // namespace media
