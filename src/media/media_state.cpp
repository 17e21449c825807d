/*
 * Passes cancel requests to the shared state where running jobs register their flags.
 */
#include "media/media.h"

namespace media {

// Both registries get the id, so callers need not know which holds it.
void cancel_transcription(MediaState& state, const std::string& job_id) {
  state.transcription_cancels.cancel(job_id);
  state.preview_cancels.cancel(job_id);
}

void cancel_whisper_download(MediaState& state) { state.whisper_download_cancel.cancel(); }

}  // namespace media
