#pragma once
// JSON forms of the media records, found by ADL from the command table.

#include "media/media.h"
#include "shell/json.h"

namespace media {

// {"segments":[{"text","start","end","speech_start","words":[{"word","start","end","reading"?}]}],
//  "source_lang", "perf":{"transcription_ms","audio_seconds","backend","device","threads"}}.
// Times are 32-bit floats written in their own shortest form (0.01, not 0.009999999776482582);
// a time that is not finite is null; "reading" only when not empty.
void to_json(shell::Json& out, const TranscriptionResult& result);

}  // namespace media
