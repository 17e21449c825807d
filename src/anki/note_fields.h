#pragma once
// Internal to src/anki: the field texts of a note (UIDs, escaped sentences, definitions,
// furigana, pitch drawings) and the phrase notes of a phrase export. Pure; none fails.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "anki/anki.h"
#include "anki/export_rows.h"

namespace anki {

std::string html_escape(std::string_view text);
// The UID as its note field holds it: "&", "<" and ">" as entities, so a word such as "<img ...>"
// is text in Anki's editor, and every UID without them is stored exactly as earlier exports
// stored it. Anki reads the field back to the UID when it strips markup for its sort field.
std::string uid_field(std::string_view uid);
// "v:{src}:{tgt}:{lower-cased word}".
std::string vocab_uid(std::string_view source_lang, std::string_view target_lang, std::string_view word);
// "p:{src}:{tgt}:{16 hex digits of the SHA-1 of the white-space-collapsed phrase}".
std::string phrase_uid(std::string_view source_lang, std::string_view target_lang, std::string_view phrase);
bool looks_like_sense_key(std::string_view text);

// The sentence the card shows: the shortest that holds the word (the earlier on a tie), else the
// last; none without sentences.
std::optional<VocabExportSentence> pick_example_sentence(const Japanese& japanese,
                                                         const std::vector<VocabExportSentence>& sentences,
                                                         std::string_view word, std::string_view source_lang,
                                                         const std::optional<std::string>& reading);
// Byte range of the first token whose lemma (and reading, when given) matches.
std::optional<std::pair<size_t, size_t>> find_word_in_sentence(const Japanese& japanese, std::string_view sentence,
                                                               std::string_view word,
                                                               const std::optional<std::string>& reading);
// The escaped sentence with the word's first occurrence in <b>; "" without a sentence.
std::string build_context_html(const Japanese& japanese, const std::optional<std::string>& sentence,
                               std::string_view word, std::string_view source_lang,
                               const std::optional<std::string>& reading,
                               const std::vector<std::string>& surface_forms);
std::string format_sources(const std::vector<VocabExportSentence>& sentences, const SourceTitleMap& titles);
std::string format_definition_html(const std::optional<std::string>& definition,
                                   const std::optional<std::string>& reading,
                                   const std::optional<std::string>& part_of_speech,
                                   const std::optional<std::vector<std::string>>& dicts);

// What a word's note is built from besides its row. The note builders take it whole, so none of
// its texts can trade places with another unnoticed.
struct VocabNoteInput {
  std::string uid;                              // vocab_uid of the word
  std::optional<VocabExportSentence> sentence;  // the one the card shows (pick_example_sentence)
  std::string sentence_audio;                   // "[sound:{file}]", or "" without audio
  std::string source_lang;
  // Dictionary names whose entries the definition shows; nullopt places no restriction.
  std::optional<std::vector<std::string>> dicts;
  // Forms recorded under the word, marked in the sentence as the word is; Japanese notes mark the
  // word alone.
  std::vector<std::string> surface_forms;
};

// The eight fields of VocabContext / VocabWord.
std::vector<std::string> build_vocab_note(const Japanese& japanese, const VocabExportRow& row,
                                          const VocabNoteInput& note, const SourceTitleMap& titles);

// Anki's furigana form of a word: "取[と]り 扱[あつか]い", else "word[reading]".
std::string build_jp_reading(std::string_view word, const std::optional<std::string>& reading);
// The pitch drawing as one SVG text; "" without reading, positions or morae.
std::string render_pitch_svg(std::string_view reading, const std::vector<uint32_t>& positions, uint8_t mora_count);
// The twelve fields of JPVocab / JPVocabWord; the sentence is analysed as Japanese whatever the
// note's source language.
std::vector<std::string> build_jp_note(const Japanese& japanese, const VocabExportRow& row, const VocabNoteInput& note);

// One phrase of a phrase export; texts trimmed, not escaped.
struct PhraseNote {
  std::string uid;
  std::string phrase;
  std::string translation;
  std::string source;
  std::string sentence_audio;
  struct Clip {
    std::string video_id;
    float start = 0.0f;
    float end = 0.0f;
  };
  std::optional<Clip> clip;  // only with a non-blank video id and end after start
};
// The notes of distinct UIDs in input order (the first occurrence wins) and how many were dropped.
std::pair<std::vector<PhraseNote>, int64_t> build_phrase_note(const std::vector<PhrasePayload>& phrases,
                                                              std::string_view source_lang,
                                                              std::string_view target_lang);

}  // namespace anki
