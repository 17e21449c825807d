#pragma once
// The vocabulary store: the learner's words per language pair with their learning status,
// example sentences and surface forms; the word tokenizer; coverage of books and lessons.
//
// Words are stored lower-cased with the Unicode default full lower-case mapping; language codes
// are stored, bound and compared exactly as the caller passes them. Every time is produced by
// `unixepoch()` inside SQL. Deletion is soft (deleted_at, updated_at), so the sync merge sees it.
//
// Lemmas, lemma tables and Japanese analysis come from the Japanese language support, reached
// only through `LanguageSupport` below: the app registers an implementation as the shared state
// "lemmaState", and tests hand in a scripted one.
//
//   auto& lang = ...;  // LanguageSupport
//   vocab::upsert_vocab_word(pool, lang, "Häuser", "de", "en", 1, {}, {}, {}, {});
//   auto page = vocab::get_vocab_page(pool, "de", "en", {}, "hau", {}, {}, {}, {}, {}, {});
//
// Every database failure is thrown as shell::Error with the database layer's text, unchanged.
// All functions may run on any worker thread at once.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vocab {

// ---------------------------------------------------------------------------------------------
// Unicode text

// The Unicode default full lower-case mapping, locale-independent: "İ" becomes "i" + U+0307,
// a capital sigma at the end of a word becomes the final form "ς". Ill-formed UTF-8 passes through.
std::string to_lower(std::string_view text);

// `text` without the Unicode White_Space characters at both ends.
std::string_view trim_white_space(std::string_view text);

// The lower-cased primary subtag of a language tag: "pt-BR" -> "pt", "EN_us" -> "en", "" -> "".
std::string primary_lang_subtag(std::string_view tag);

// ---------------------------------------------------------------------------------------------
// Japanese language support, as the vocabulary uses it

// One token of Japanese text. Byte offsets index the analysed UTF-8 text.
struct JaToken {
  std::string surface;
  std::string lemma;
  std::string reading;  // hiragana; may be empty
  std::string pos;      // the major part of speech; may be empty
  int64_t byte_start = 0;
  int64_t byte_end = 0;
};

// A loaded lemma table, opaque to the vocabulary; kept usable by its handle after the language
// is released.
class LemmaTable {
 public:
  virtual ~LemmaTable() = default;
};

// The five services of the Japanese language support that the vocabulary calls. Implementations
// are thread-safe; none of these calls touches the database.
class LanguageSupport {
 public:
  virtual ~LanguageSupport() = default;

  // The lemma of `word` in `lang`; never fails. For exactly "ja" (after code normalisation) the
  // word goes unchanged to the analyser; otherwise it is lower-cased and looked up in the loaded
  // table, falling back to the lower-cased word.
  virtual std::string lemmatize_word(std::string_view word, std::string_view lang) const = 0;
  // The loaded table of `lang`, or null when none is loaded. Never fails.
  virtual std::shared_ptr<const LemmaTable> get_lemma_table(std::string_view lang) const = 0;
  // The forms the table lists under `lemma`, matched byte for byte; empty when none. Never fails.
  virtual std::vector<std::string> lemma_forms_lookup(const LemmaTable& table, std::string_view lemma) const = 0;
  // The tokens of Japanese text in text order; throws shell::Error when the analyser cannot run
  // ("UniDic dictionary not installed yet", ...). An empty text gives no tokens.
  virtual std::vector<JaToken> tokenize_ja(std::string_view text) const = 0;
  // True exactly for the function parts of speech 補助記号, 助動詞, 助詞, 記号, 空白.
  virtual bool is_function_pos(std::string_view pos) const = 0;
};

// The implementation used until the Japanese analyser and lemma tables are installed: no table
// is loaded for any language and the analyser reports "UniDic dictionary not installed yet".
class UninstalledLanguageSupport final : public LanguageSupport {
 public:
  std::string lemmatize_word(std::string_view word, std::string_view lang) const override;
  std::shared_ptr<const LemmaTable> get_lemma_table(std::string_view lang) const override;
  std::vector<std::string> lemma_forms_lookup(const LemmaTable& table, std::string_view lemma) const override;
  std::vector<JaToken> tokenize_ja(std::string_view text) const override;
  bool is_function_pos(std::string_view pos) const override;
};

// ---------------------------------------------------------------------------------------------
// Word tokenizer

// The distinct words of `text` in order of first occurrence, each lower-cased: a letter followed
// by the longest run of letters, apostrophes (', U+2018, U+2019) and hyphen-minus. Never fails.
std::vector<std::string> tokenize_words(std::string_view text);

// The distinct content words of a text in language `lang`: for a tag whose primary subtag is "ja"
// (any case) the lemmas of the analyser's non-function tokens, else (and whenever the analyser
// fails) `tokenize_words`. Never fails.
std::vector<std::string> content_words_for_lang(const LanguageSupport& lang_support, std::string_view text,
                                                std::string_view lang);

// The reading and part of speech stored with a Japanese word; both empty for other languages or
// when the analyser cannot run. Never fails.
struct ReadingAndPos {
  std::optional<std::string> reading;
  std::optional<std::string> part_of_speech;
};
ReadingAndPos japanese_reading_and_pos(const LanguageSupport& lang_support, std::string_view word,
                                       std::string_view tag);

}  // namespace vocab
