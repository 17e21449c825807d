// From one recognised segment (text and tokens with centisecond times) to timed words and
// sentence segments. Pure, so it is tested with hand-made token tables.

#include <cmath>

#include "media/segments.h"
#include "media/sentences.h"
#include "shell/unicode.h"

namespace media {

namespace {

constexpr float kMinSegment = 0.1f;
constexpr float kMinDuration = 0.01f;

float seconds(int64_t centiseconds) { return static_cast<float>(centiseconds) / 100.0f; }

bool is_remark(std::string_view s) {
  return (s.starts_with('(') && s.ends_with(')')) || (s.starts_with('[') && s.ends_with(']'));
}

// Timestamp and control tokens never become words: "[_BEG_]", "<|en|>".
bool is_control_token(std::string_view trimmed) {
  return trimmed.empty() || trimmed.starts_with('[') || (trimmed.size() > 1 && trimmed.starts_with("<|"));
}

std::vector<TranscriptWord> build_words(const RecognizedSegment& segment) {
  std::vector<TranscriptWord> words;
  std::optional<TranscriptWord> current;
  for (const RecognizedToken& token : segment.tokens) {
    if (!token.text) continue;
    std::string piece = shell::lossy_utf8(*token.text);
    if (is_control_token(shell::trim_white_space(piece))) continue;
    int64_t start_cs = token.t_dtw >= 0 ? token.t_dtw : token.t0;
    if (start_cs < 0) continue;
    float start = seconds(start_cs);
    // DTW can place a token after the token's own end time: the end never comes before the start.
    float end = std::fmax(token.t1 >= 0 ? seconds(token.t1) : start, start);
    if (piece.starts_with(' ') || !current) {
      if (current) words.push_back(std::move(*current));
      current = TranscriptWord{std::move(piece), start, end, {}};
      continue;
    }
    current->word += piece;
    current->end = std::fmax(current->end, end);
  }
  if (current) words.push_back(std::move(*current));
  return words;
}

}  // namespace

std::vector<TranscriptSegment> build_sentence_segments(const Integrations& hooks, const RecognizedSegment& segment,
                                                       std::string_view lang) {
  std::string raw = segment.text ? shell::lossy_utf8(*segment.text) : std::string();
  std::string cleaned(shell::trim_white_space(clean_sentence_text(shell::trim_white_space(raw), lang)));
  if (cleaned.empty() || is_remark(cleaned)) return {};

  float start = seconds(segment.t0);
  float end = seconds(segment.t1);
  if (end < start + kMinSegment) end = start + kMinSegment;

  std::vector<TranscriptWord> words = build_words(segment);
  if (lang == "ja" && !words.empty()) {
    float first = words.front().start, last = words.back().end;
    std::vector<TranscriptWord> split = split_japanese_words(hooks, cleaned, first, last);
    if (!split.empty()) words = std::move(split);
    else if (!cleaned.empty()) words = {TranscriptWord{cleaned, first, last, {}}};
  }
  if (!words.empty()) {
    start = words.front().start;
    end = words.back().end;
  }
  if (end < start + kMinDuration) end = start + kMinDuration;
  return split_into_sentences(start, end, std::move(cleaned), std::move(words), lang);
}

}  // namespace media
