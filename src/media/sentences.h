#pragma once
// Sentence re-segmentation of recognised text and the clean-up of sentence text. Pure functions,
// safe on any thread.

#include <string>
#include <string_view>
#include <vector>

#include "media/media.h"

namespace media {

// Indices of the words that end a sentence.
std::vector<size_t> sentence_end_indices(const std::vector<TranscriptWord>& words, std::string_view lang);
// Removes remarks ("(...)", "[...]", stage directions "*...*"), music signs, English fillers and
// outer ellipses.
std::string clean_sentence_text(std::string_view text, std::string_view lang);
std::vector<TranscriptSegment> split_into_sentences(float start, float end, std::string text,
                                                    std::vector<TranscriptWord> words, std::string_view lang);
// The analyser's words of `text` with times spread by length over start..end; none when the
// analyser fails or finds nothing.
std::vector<TranscriptWord> split_japanese_words(const Integrations& hooks, std::string_view text, float start,
                                                 float end);

}  // namespace media
