#pragma once
// The records that two subsystems share and neither may take from the other (folders of one
// layer include no header of each other): the timed words of a transcript (media recognises
// them, lessons store them), the tokens of Japanese text (the analyser makes them; vocabulary,
// media, Anki and sync read them) and the dictionary lookup records (word lookup and the online
// translator both answer them). A record one subsystem owns lives in that subsystem's header.
// Included by db/db.h; include that.
//
// Their JSON forms live with the command table (src/app/json_db.h); the one JSON text stored in
// the database, the words of a segment, is written and read here.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace db {

// ---- transcript words ----

// One timed word. Times are seconds held at single precision wherever a word exists.
struct TranscriptWord {
  std::string word;  // as recognised, with the leading space the recogniser put, if any
  float start = 0.0f;
  float end = 0.0f;
  std::string reading;  // hiragana reading of a Japanese word; empty when there is none
  bool operator==(const TranscriptWord&) const = default;
};

// The words text of a segment (segment_words.words): a compact JSON array of word objects,
// "reading" only when not empty, times as the shortest text that reads back as the same float
// ("[]" when empty).
std::string write_transcript_words(std::span<const TranscriptWord> words);

// Reads a words text. Objects ({"word","start","end"[,"reading"]}, other keys skipped) and arrays
// ([word, start, end[, reading]]) are both accepted. Throws shell::Error with the reader's message:
// "missing field `end`", "duplicate field `word`", "invalid type: null, expected a string",
// "invalid length 2, expected struct TranscriptWord with 4 elements", or the JSON parser's text.
std::vector<TranscriptWord> read_transcript_words(std::string_view text);

// The double whose shortest text equals the float's shortest text (0.1f -> 0.1, not
// 0.10000000149011612), so a float written through a double-based JSON writer keeps its short form.
// Non-finite values stay non-finite.
double widen_shortest(float value);

// ---- Japanese tokens ----

// One token of Japanese text as the analyser splits it. Offsets are byte offsets into the
// analysed UTF-8 text, end exclusive; after an auxiliary-verb merge the surface spans the merged
// tokens while lemma, reading and pos stay the first token's.
struct JaToken {
  std::string surface;
  std::string lemma;    // never absent, may be empty
  std::string reading;  // the lexeme's reading (食べた: たべる), hiragana; may be empty
  std::string pos;      // the major part of speech as UniDic names it; may be empty
  uint64_t byte_start = 0;
  uint64_t byte_end = 0;
  // The reading of the text as written (食べた: たべた), hiragana; may be empty. What is shown
  // above the text and stored with timed words; `reading` is the word's, for the vocabulary.
  std::string surface_reading;
  bool operator==(const JaToken&) const = default;
};

// ---- dictionary lookup records (built by offline lookup and by the online translator) ----

// The pitch accent of one (lemma, reading) pair: accent positions and the number of morae.
struct DictPitch {
  std::vector<uint8_t> positions;
  uint8_t mora_count = 0;
  bool operator==(const DictPitch&) const = default;
};

// A word's place in the language's frequency list, and the list's own way of showing it.
struct DictFrequency {
  int64_t rank = 0;
  std::optional<std::string> display;
  bool operator==(const DictFrequency&) const = default;
};

// One dictionary entry. `senses` and `related` are JSON texts handed on as stored, never parsed.
// `id` is the row id inside its own file, so it is not unique across files.
struct DictEntry {
  int64_t id = 0;
  std::string lemma;
  std::string pos;
  std::optional<std::string> gender;
  std::optional<std::string> ipa;  // the kana reading in Japanese dictionaries
  std::string senses;
  std::optional<std::string> etymology;
  std::optional<std::string> related;
  std::optional<DictPitch> pitch;
  std::optional<DictFrequency> frequency;
  bool operator==(const DictEntry&) const = default;
};

// The answer of every word lookup. JSON keys in field order; "resolved_lemma", "pitch",
// "frequency" and "display" are left out when absent, the other optional texts are null.
struct LookupResult {
  std::string word;  // exactly as the caller sent it
  std::optional<std::string> resolved_lemma;
  std::vector<DictEntry> entries;
  std::string source;  // "offline" or "online"
  bool operator==(const LookupResult&) const = default;
};

}  // namespace db
