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
//   vocab::upsert_vocab_word(pool, lang, {.word = "Häuser", .source_lang = "de", .target_lang = "en", .status = 1});
//   auto page = vocab::get_vocab_page(pool, {.filter = {.source_lang = "de", .target_lang = "en", .search = "hau"}});
//
// Every database failure is thrown as shell::Error with the database layer's text, unchanged.
// All functions may run on any worker thread at once.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.h"

namespace vocab {

// ---------------------------------------------------------------------------------------------
// Records

// Learning status values; the store keeps any 32-bit value it is given.
inline constexpr int32_t kStatusLearning = 1;
inline constexpr int32_t kStatusKnown = 2;
inline constexpr int32_t kStatusIgnored = 3;

// Row records, read by column name. The Anki export reads VocabExampleRow too.

// Learning status: 1 learning, 2 known, 3 ignored (a word not stored is unknown).
// JSON keys camelCase: sourceLang, targetLang, lessonId, createdAt, updatedAt.
struct VocabRow {
  int64_t id = 0;
  std::string word;
  std::string source_lang;
  std::string target_lang;
  int32_t status = 0;
  std::optional<std::string> definition;
  std::optional<std::string> phonetic;
  std::optional<std::string> lesson_id;
  int64_t created_at = 0;
  int64_t updated_at = 0;
};
void from_row(const db::Row& row, VocabRow& out);

struct VocabSourceRow {
  std::string kind;  // "book" or "lesson"
  std::string id;
  std::optional<std::string> title;
};
void from_row(const db::Row& row, VocabSourceRow& out);

struct SplitSurfaceRow {
  std::string surface;
  int32_t status = 0;
};
void from_row(const db::Row& row, SplitSurfaceRow& out);

struct VocabStatusCount {
  int32_t status = 0;
  int64_t count = 0;
};
void from_row(const db::Row& row, VocabStatusCount& out);

// JSON keys camelCase: sourceLang, targetLang.
struct VocabLangPair {
  std::string source_lang;
  std::string target_lang;
};
void from_row(const db::Row& row, VocabLangPair& out);

// JSON keys camelCase: surface, isSplit, splitVocabId. is_split comes from the query
// ("split_vocab_id IS NOT NULL AS is_split").
struct SurfaceFormRow {
  std::string surface;
  bool is_split = false;
  std::optional<int64_t> split_vocab_id;
};
void from_row(const db::Row& row, SurfaceFormRow& out);

struct VocabExampleRow {
  std::string sentence;
  std::optional<std::string> sentence_translation;
  std::optional<std::string> source_kind;
  std::optional<std::string> source_id;
  std::optional<int64_t> chapter_idx;
  std::optional<int64_t> segment_idx;
};
void from_row(const db::Row& row, VocabExampleRow& out);

// The sentence in which a saved word was met. `source_kind` is checked by the save, not the reader.
struct VocabExampleInput {
  std::string sentence;
  std::optional<std::string> sentence_translation;
  std::string source_kind;
  std::string source_id;
  std::optional<int64_t> chapter_idx;
  std::optional<int64_t> segment_idx;
};

// The lemma word a split row was split from; empty when the row is no split row.
struct SplitOrigin {
  std::optional<std::string> word;
};

// How much of one book's or lesson's distinct words the learner knows.
// total_unique_words == unknown + learning + known.
struct VocabCoverage {
  enum class Item { Book, Lesson };
  Item item = Item::Book;
  std::string id;
  int64_t total_unique_words = 0;
  int64_t unknown = 0;
  int64_t learning = 0;
  int64_t known = 0;
};

// ---------------------------------------------------------------------------------------------
// Unicode text

// The lower-cased primary subtag of a language tag: "pt-BR" -> "pt", "EN_us" -> "en", "" -> "".
std::string primary_lang_subtag(std::string_view tag);
// True when the primary subtag (before the first "_" or "-") is "ja" in any ASCII case.
bool is_japanese_tag(std::string_view tag);

// ---------------------------------------------------------------------------------------------
// Japanese language support, as the vocabulary uses it

// One token of Japanese text (the shared record).
using db::JaToken;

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
  // The token the analyser has for the whole of a Japanese text read as one word (関する, which
  // alone it cuts as 関|する), or none when it has no such word. Throws as tokenize_ja does.
  virtual std::optional<JaToken> ja_whole_word(std::string_view text) const = 0;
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
  std::optional<JaToken> ja_whole_word(std::string_view text) const override;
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

// ---------------------------------------------------------------------------------------------
// Commands. Each throws shell::Error: the database layer's text unchanged, or its own text.

// A clicked word, as written, turned into the stored word: the lower-cased form itself when it was
// split off (`split` true), else its lemma in the source language, which a capital may change.
struct ResolvedWord {
  std::string word;
  bool split = false;
};
ResolvedWord resolve_vocab_word(db::Pool& pool, const LanguageSupport& lang_support, std::string_view word,
                                const std::string& source_lang, const std::string& target_lang);

// A clicked word to save, as the word popup sends it. An absent definition or phonetic keeps
// the stored one.
struct VocabUpsertRequest {
  std::string word;
  std::string source_lang;
  std::string target_lang;
  int32_t status = 0;
  std::optional<std::string> definition;
  std::optional<std::string> phonetic;
  std::optional<std::string> lesson_id;
  std::optional<VocabExampleInput> example;
};

// Saves a clicked word with its status (a deleted row comes back to life), the dictionary data
// given, a Japanese reading and part of speech, and the example sentence; then records the
// lemma's inflected forms. Throws "invalid source_kind '{}' (must be 'book' or 'lesson')" with
// nothing saved. When only the inflection recording fails, the word stays saved and its text is thrown.
void upsert_vocab_word(db::Pool& pool, const LanguageSupport& lang_support, const VocabUpsertRequest& request);

// A word as the learner clicked it, before it is resolved to the stored word, with the language
// pair it was clicked in. The surface form commands take the clicked form as `word`.
struct ClickedWord {
  std::string word;
  std::string source_lang;
  std::string target_lang;
};

// Sets the status of the stored word a clicked word resolves to; no row, no change.
void update_vocab_status(db::Pool& pool, const LanguageSupport& lang_support, const ClickedWord& clicked,
                         int32_t status);

// What a status import did with each lemma.
struct ImportStatusCounts {
  uint64_t inserted = 0;           // no live row: created, or a deleted row revived
  uint64_t upgraded = 0;           // a lower status raised to the chosen one
  uint64_t already_at_target = 0;  // left as it was
  uint64_t kept_higher = 0;        // left as it was
  uint64_t ignored_preserved = 0;  // status 3: left as it was
};
// Gives each lemma (lower-cased) the status 1 or 2 in one transaction: a status is never
// lowered and an ignored word never touched; a deleted row comes back with the status and keeps
// its other columns. Throws "Import target_status must be 1 (Learning) or 2 (Known), got {}" or
// the database's text, and then nothing of it is written.
ImportStatusCounts import_vocab_statuses(db::Pool& pool, const std::vector<std::string>& lemmas,
                                         const std::string& source_lang, const std::string& target_lang,
                                         int32_t status);

// Makes a recorded surface form a word of its own with its lemma's status, in one transaction.
// Throws "surface form has not been encountered yet" or "surface form is already split".
VocabRow split_surface_form(db::Pool& pool, const ClickedWord& surface);
// Undoes a split, in one transaction: every form pointing at the split row is unsplit and the
// split row soft-deleted (its sentences stay). A form that is not split changes nothing.
void restore_surface_form(db::Pool& pool, const ClickedWord& surface);
SplitOrigin get_vocab_split_origin(db::Pool& pool, int64_t vocab_id);

// The forms recorded under a lemma row, oldest first; tombstoned rows included.
std::vector<SurfaceFormRow> list_surface_forms_for_vocab(db::Pool& pool, int64_t vocab_id);
// The split forms of a language pair with the split rows' status.
std::vector<SplitSurfaceRow> list_split_surface_forms(db::Pool& pool, const std::string& source_lang,
                                                      const std::string& target_lang);

// The rows the vocabulary page, its count and the bulk delete cover; an absent field does not
// filter. `search` matches the text literally. Without `status_filter` ignored words are hidden;
// `source_kind` applies only as "book" or "lesson" together with `source_id`.
struct VocabFilter {
  std::optional<std::string> source_lang;
  std::optional<std::string> target_lang;
  std::optional<int32_t> status_filter;
  std::optional<std::string> search;
  std::optional<std::string> source_kind;
  std::optional<std::string> source_id;
};

// What the vocabulary page asks for: the rows of `filter`, ordered by `sort_by` ("word",
// "status", else the last edit) in `sort_dir` ("asc", else descending), `limit` entries (negative:
// all) after skipping `offset`. `with_definitions` false leaves every definition null: the page's
// list shows words only and reads a row's definition when it opens (get_vocab_definition), so a
// keystroke in its search does not carry every saved entry.
struct VocabPageRequest {
  VocabFilter filter;
  std::optional<std::string> sort_by;
  std::optional<std::string> sort_dir;
  int64_t limit = 100;
  int64_t offset = 0;
  bool with_definitions = true;
};

// The vocabulary page: one entry per (word, source language) among the live rows the filter
// matches, showing its most recently updated row.
std::vector<VocabRow> get_vocab_page(db::Pool& pool, const VocabPageRequest& request);
// The saved definition of a live row; none when it has none or the row is gone.
std::optional<std::string> get_vocab_definition(db::Pool& pool, int64_t vocab_id);
// The number of entries get_vocab_page would list for the filter without a limit.
int64_t count_vocab_filtered(db::Pool& pool, const VocabFilter& filter);

// Soft-deletes the live row a clicked word resolves to, with its sentences and surface forms.
void delete_vocab_word(db::Pool& pool, const LanguageSupport& lang_support, const ClickedWord& clicked);
// Soft-deletes every row the filter matches (one per word and target language) with their
// sentences and surface forms, in one transaction, however many; returns how many rows.
int64_t delete_vocab_filtered(db::Pool& pool, const VocabFilter& filter);

// Records the forms the loaded lemma table lists under `lemma` as its surface forms, all or none.
// Nothing to do (no table, no row, no forms) is success.
void record_inflections(db::Pool& pool, const LanguageSupport& lang_support, const std::string& lemma,
                        const std::string& source_lang, const std::string& target_lang);
// Runs record_inflections for one stored row; returns how many surface forms the row has then.
int64_t backfill_inflections_for_vocab(db::Pool& pool, const LanguageSupport& lang_support, int64_t vocab_id);

std::vector<VocabStatusCount> get_vocab_stats(db::Pool& pool, const std::string& source_lang,
                                              const std::string& target_lang);
// Every live row of the pair, newest edit first.
std::vector<VocabRow> get_vocab_for_lang_pair(db::Pool& pool, const std::string& source_lang,
                                              const std::string& target_lang);
std::vector<VocabLangPair> get_vocab_lang_pairs(db::Pool& pool);
// The sentences of a row, oldest first, deleted ones included.
std::vector<VocabExampleRow> get_vocab_examples(db::Pool& pool, int64_t vocab_id);

// Coverage of each found book (by the primary subtag of its language) or lesson (by its source
// language as stored); ids without a row, a language or text give no record. Ignored words are
// left out of every count, the total included.
std::vector<VocabCoverage> get_books_vocab_coverage(db::Pool& pool, const LanguageSupport& lang_support,
                                                    const std::vector<std::string>& book_ids);
std::vector<VocabCoverage> get_lessons_vocab_coverage(db::Pool& pool, const LanguageSupport& lang_support,
                                                      const std::vector<std::string>& lesson_ids);

// ---------------------------------------------------------------------------------------------
// Where example sentences came from
//
// A sentence points at the lesson segment (by idx) or the book chapter it was taken from. The
// lessons and books that own those places call these on their own connection, inside the
// transaction that moves or deletes the place, so the pointer never disagrees with it.

// Moves the sentences of segments after `after_idx` of a lesson by `shift` places.
void shift_lesson_sentences(db::Connection& conn, const std::string& lesson_id, int64_t after_idx, int64_t shift,
                            int64_t now);
// Points one sentence at the segment that now holds its text.
void point_sentence_at_segment(db::Connection& conn, int64_t sentence_id, int64_t segment_idx, int64_t now);
// Cuts the sentences off a lesson or book that is being deleted; the sentences stay.
void detach_lesson_sentences(db::Connection& conn, const std::string& lesson_id);
void detach_book_sentences(db::Connection& conn, const std::string& book_id);

// The books, then the lessons, that have example sentences of the pair's words, by title.
std::vector<VocabSourceRow> list_vocab_sources(db::Pool& pool, const std::optional<std::string>& source_lang,
                                               const std::optional<std::string>& target_lang);

}  // namespace vocab
