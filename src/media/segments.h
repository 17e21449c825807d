#pragma once
// From one recognised segment to sentence segments with word timings. Pure, safe on any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "media/media.h"

namespace media {

// What the recogniser hands back for one segment: times in centiseconds, -1 when missing.
struct RecognizedToken {
  std::optional<std::string> text;  // none when the library has no text for it
  int64_t t0 = -1;
  int64_t t1 = -1;
  int64_t t_dtw = -1;
};
struct RecognizedSegment {
  std::optional<std::string> text;
  int64_t t0 = 0;
  int64_t t1 = 0;
  std::vector<RecognizedToken> tokens;
};
// Turns one recognised segment into sentence segments with word timings.
std::vector<TranscriptSegment> build_sentence_segments(const Integrations& hooks, const RecognizedSegment& segment,
                                                       std::string_view lang);

}  // namespace media
