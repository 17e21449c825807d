#pragma once
// Anki package export: the words and phrases of an export, their notes in five fixed note types,
// the card audio, the card previews, and the .apkg file itself (a ZIP of an Anki collection
// database, the media files and their map). And the AnkiConnect client: the same notes sent to a
// running Anki through its AnkiConnect add-on, the decks read back for the import dialog, and
// the words of a deck imported into the vocabulary.
//
//   anki::Neighbours hooks;                                  // Japanese analysis and speech
//   anki::VocabApkgResult r = anki::export_vocab_apkg(pool, paths, events, hooks, filter, options,
//                                                     "/home/me/words.apkg");
//   std::optional<CardPreview> card = anki::preview_phrase_card({.source_text = "a < b", .source_lang = "en",
//                                                                .target_lang = "de"});
//   uint32_t v = anki::ankiconnect_ping(std::nullopt);       // 6, from http://127.0.0.1:8765
//
// Every id of a package (note, card, guid, model, deck) is derived from the note's first field,
// so exporting the same words again gives the same notes and Anki updates them instead of
// adding copies. Commands never leave a half-written package: the archive is built in a side
// file and renamed over the output path only when it is complete.
//
// Threads: every function may run on any thread; the exports and previews block their thread
// (statements, ffmpeg runs, speech requests, file writes one after another), so commands run
// them on worker threads; so do the AnkiConnect commands, each with its own connection, one
// request after another. Failures throw `shell::Error` with the user's text.
//
// This header is what the app and the benchmarks call. The building blocks stay inside src/anki,
// one header each: export_rows.h (the words an export selects), note_types.h, note_fields.h,
// card_audio.h, apkg_package.h (the file itself), ankiconnect_client.h and export_work.h.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "db/db.h"
#include "shell/shell.h"

namespace anki {

// ---------------------------------------------------------------------------------------------
// Export selection records: what the export dialogs send (read from the front end's camelCase
// JSON), shared by the package export and the AnkiConnect client, and what they list.

// Which words of a language pair an export takes; tagged by "kind" in JSON.
struct VocabScope {
  struct Book {
    std::string book_id;
    bool operator==(const Book&) const = default;
  };
  struct Lesson {
    std::string video_id;
    bool operator==(const Lesson&) const = default;
  };
  struct AllBooks {
    bool operator==(const AllBooks&) const = default;
  };
  struct AllLessons {
    bool operator==(const AllLessons&) const = default;
  };
  struct AllSources {
    bool operator==(const AllSources&) const = default;
  };
  struct Words {
    std::vector<int64_t> ids;
    bool operator==(const Words&) const = default;
  };
  std::variant<Book, Lesson, AllBooks, AllLessons, AllSources, Words> value = AllSources{};
  bool operator==(const VocabScope&) const = default;
};

struct VocabExportFilter {
  std::string source_lang;
  std::string target_lang;
  VocabScope scope;
  std::vector<int64_t> statuses;  // empty keeps every status
  // Dictionary names whose entries cards may show; nullopt places no restriction, an empty list
  // leaves out every entry that names a dictionary.
  std::optional<std::vector<std::string>> dicts;
};

enum class VocabCardLayout : uint8_t { SentenceFirst = 0, WordFirst = 1 };

struct VocabExportOptions {
  std::string deck_name;
  bool include_audio = false;  // JSON "includeAudio", or "includeTts" in its place
  VocabCardLayout layout = VocabCardLayout::SentenceFirst;
};

// One phrase, usually one transcript segment; video_id and the times locate its audio clip.
struct PhrasePayload {
  std::string source_text;
  std::string translation;
  std::string source;
  std::optional<std::string> video_id;
  std::optional<float> start_secs;
  std::optional<float> end_secs;
};

struct PhraseExportFilter {
  std::string source_lang;
  std::string target_lang;
  std::vector<PhrasePayload> phrases;
};

struct PhraseExportOptions {
  std::string deck_name;
  bool include_audio = false;
};

// JSON keys camelCase, as VocabRow plus hasSentence. The status is read as stored (64 bits), so
// the export dialog lists a word whose status no 32-bit value equals as it is, never wrapped.
struct VocabExportCandidate {
  int64_t id = 0;
  std::string word;
  std::string source_lang;
  std::string target_lang;
  int64_t status = 0;
  std::optional<std::string> definition;
  std::optional<std::string> phonetic;
  std::optional<std::string> lesson_id;
  int64_t created_at = 0;
  int64_t updated_at = 0;
  bool has_sentence = false;
};

// One rendered card of an Anki note, for the preview pane.
struct CardPreview {
  std::string variant;
  std::map<std::string, std::string> fields;
  std::string qfmt;
  std::string afmt;
  std::string css;
};

// ---------------------------------------------------------------------------------------------
// Neighbours: the Japanese analyser and pitch accent, and the online translator's speech. The
// app fills these with the real services; the defaults behave as if none were installed.

using JaToken = db::JaToken;

// Accent positions (the first is used; 0 flat, k a drop after mora k) and the mora count.
struct PitchEntry {
  std::vector<uint32_t> positions;
  uint8_t mora_count = 0;
};

class Japanese {
 public:
  virtual ~Japanese() = default;
  // Tokens of `text` in order; throws shell::Error when the analyser cannot run.
  virtual std::vector<JaToken> tokenize_ja(std::string_view text) const = 0;
  // The pitch entry of (word, reading), byte for byte; none when unknown or not loaded.
  virtual std::optional<PitchEntry> pitch_accent_lookup(std::string_view word, std::string_view reading) const = 0;
};

// No analyser and no pitch table: words are found by substring only and get no pitch drawing.
class NoJapanese final : public Japanese {
 public:
  std::vector<JaToken> tokenize_ja(std::string_view text) const override;
  std::optional<PitchEntry> pitch_accent_lookup(std::string_view, std::string_view) const override;
};

class Speech {
 public:
  virtual ~Speech() = default;
  // MP3 bytes of `text` spoken in `lang`; throws shell::Error ("TTS returned HTTP 500", ...).
  virtual std::string google_tts(std::string_view text, std::string_view lang) const = 0;
};

// No speech service: every request fails, so notes without a lesson clip get no audio.
class NoSpeech final : public Speech {
 public:
  std::string google_tts(std::string_view text, std::string_view lang) const override;
};

// The lemma tables, for the import from an Anki deck.
class Lemmas {
 public:
  virtual ~Lemmas() = default;
  // Loads the table of `lang` or counts one more user; a language without a table loads
  // nothing and succeeds. Throws shell::Error with the table's text.
  virtual void acquire(std::string_view lang) const = 0;
  // The lemma of a whole text taken as one word; never fails.
  virtual std::string lemmatize(std::string_view word, std::string_view lang) const = 0;
  // Gives back one reference taken by acquire.
  virtual void release(std::string_view lang) const = 0;
};

// No tables: every word is its own lemma, lower-cased ("ja" unchanged).
class NoLemmas final : public Lemmas {
 public:
  void acquire(std::string_view) const override {}
  std::string lemmatize(std::string_view word, std::string_view lang) const override;
  void release(std::string_view) const override {}
};

struct Neighbours {
  std::shared_ptr<const Japanese> japanese = std::make_shared<NoJapanese>();
  std::shared_ptr<const Speech> speech = std::make_shared<NoSpeech>();
  std::shared_ptr<const Lemmas> lemmas = std::make_shared<NoLemmas>();
};

// ---------------------------------------------------------------------------------------------
// Export dialog's list

// The command: the words a filter selects, for the export dialog's list.
std::vector<VocabExportCandidate> get_vocab_export_candidates(db::Pool& pool, const VocabExportFilter& filter);

// ---------------------------------------------------------------------------------------------
// Package export commands

struct VocabApkgResult {
  int64_t words_exported = 0;
  int64_t sentences_exported = 0;
  int64_t tts_generated = 0;
  int64_t sentence_clips_exported = 0;
  std::string output_path;
  uint64_t total_bytes = 0;
};

struct PhraseApkgResult {
  int64_t phrases_exported = 0;
  int64_t phrases_skipped = 0;
  int64_t audio_clips_exported = 0;
  std::string output_path;
  uint64_t total_bytes = 0;
};

// Throws the refusal of the output path, "No vocabulary words match the selected filter.", the
// temporary folder's, the selection's or the package writer's text.
VocabApkgResult export_vocab_apkg(db::Pool& pool, const shell::Paths& paths, shell::Emitter& events,
                                  const Neighbours& neighbours, const VocabExportFilter& filter,
                                  const VocabExportOptions& options, const std::string& output_path);
// Throws the refusal of the output path, "No phrases selected.", or the folder's or writer's text.
PhraseApkgResult export_phrases_apkg(db::Pool& pool, const shell::Paths& paths, shell::Emitter& events,
                                     const Neighbours& neighbours, const PhraseExportFilter& filter,
                                     const PhraseExportOptions& options, const std::string& output_path);

// ---------------------------------------------------------------------------------------------
// Card previews (no audio, no writes, no events)

// A phrase card as the preview pane asks for it.
struct PhraseCardPreviewRequest {
  std::string source_text;
  std::string translation;
  std::string source;
  std::string source_lang;
  std::string target_lang;
};
// None for a blank phrase.
std::optional<CardPreview> preview_phrase_card(const PhraseCardPreviewRequest& request);

// A saved word's card as the preview pane asks for it. Any layout other than "word_first"
// previews the sentence-first card; `dicts` as in VocabExportFilter.
struct VocabCardPreviewRequest {
  int64_t vocab_id = 0;
  std::string source_lang;
  std::string target_lang;
  std::string layout;
  std::optional<std::vector<std::string>> dicts;
};
// None when the id names no live word of the pair; throws the database text.
std::optional<CardPreview> preview_vocab_card(db::Pool& pool, const Neighbours& neighbours,
                                              const VocabCardPreviewRequest& request);

// ---------------------------------------------------------------------------------------------
// AnkiConnect: a running Anki through its add-on (http or https only; 30 s per request)

// Each command builds its own connection to `host` (absent or blank: "http://127.0.0.1:8765")
// and sends "version" first. Every failure of a request ends the command with one of: "Can't
// reach AnkiConnect. Make sure Anki is open and the AnkiConnect add-on is installed.",
// "AnkiConnect network error: {}", "AnkiConnect returned HTTP {}", "AnkiConnect response parse
// error: {}", "AnkiConnect: {}" (the add-on's own error) or "AnkiConnect result shape: {}".
// `deadline` is each request's limit; only tests shorten it.
inline constexpr std::chrono::milliseconds kAnkiConnectDeadline{30'000};

// The add-on's version number.
uint32_t ankiconnect_ping(const std::optional<std::string>& host,
                          std::chrono::milliseconds deadline = kAnkiConnectDeadline);
// The deck names in Anki's order.
std::vector<std::string> list_anki_connect_decks(const std::optional<std::string>& host,
                                                 std::chrono::milliseconds deadline = kAnkiConnectDeadline);

struct AnkiDeckPreview {
  uint64_t total_notes = 0;
  std::vector<std::string> field_names;           // the first note's type, without "UID"
  std::vector<std::vector<std::string>> samples;  // at most 5 rows, one text per field name
};
AnkiDeckPreview ankiconnect_preview_deck(const std::optional<std::string>& host, const std::string& deck_name,
                                         std::chrono::milliseconds deadline = kAnkiConnectDeadline);

struct VocabAnkiConnectResult {
  uint64_t words_added = 0;  // notes that Anki accepted
  uint64_t words_updated = 0;
  uint64_t sentences_exported = 0;
  uint64_t tts_generated = 0;
  uint64_t sentence_clips_exported = 0;
  std::string deck_name;
};
// Brings the note type up to date (creating it when missing), makes sure the deck exists, adds
// the words without a note and rewrites the notes of the others where they lie. Reports
// "anki-export-progress". Throws the request texts, "Deck name is empty.", the selection's text,
// "No vocabulary words match the selected filter." or the temporary folder's text.
VocabAnkiConnectResult export_vocab_anki_connect(db::Pool& pool, shell::Emitter& events, const Neighbours& neighbours,
                                                 const VocabExportFilter& filter, const VocabExportOptions& options,
                                                 const std::optional<std::string>& host,
                                                 std::chrono::milliseconds deadline = kAnkiConnectDeadline);

struct PhraseAnkiConnectResult {
  uint64_t phrases_added = 0;  // notes that Anki accepted
  uint64_t phrases_updated = 0;
  uint64_t phrases_moved = 0;
  uint64_t phrases_skipped = 0;
  uint64_t audio_clips_exported = 0;
  std::string deck_name;
};
// As the vocabulary export, for "Tavesh Phrases" (never styled), and the cards of existing notes
// are moved into the deck. "No phrases selected." comes before any request.
PhraseAnkiConnectResult export_phrases_anki_connect(db::Pool& pool, shell::Emitter& events,
                                                    const Neighbours& neighbours, const PhraseExportFilter& filter,
                                                    const PhraseExportOptions& options,
                                                    const std::optional<std::string>& host,
                                                    std::chrono::milliseconds deadline = kAnkiConnectDeadline);

struct AnkiImportSummary {
  uint64_t cards_read = 0;
  uint64_t unique_lemmas = 0;
  int32_t target_status = 2;
  uint64_t inserted = 0;
  uint64_t upgraded = 0;
  uint64_t already_at_target = 0;
  uint64_t kept_higher = 0;
  uint64_t ignored_preserved = 0;
};
// What the import dialog sends: the deck, the note field whose text is the word, the language
// pair the words go to and their status (absent: 2).
struct AnkiImportRequest {
  std::optional<std::string> host;
  std::string deck_name;
  std::string source_lang;
  std::string target_lang;
  std::string field_name;
  std::optional<int32_t> target_status;
};
// Reads every note of the deck, takes the plain text of the field as one word, lemmatises it
// and gives the lemmas the target status in one transaction, never lowering a status and never
// touching an ignored word. The database is written only after every request succeeded. Throws
// the argument checks' texts before any request, the request texts, the lemma table's or the
// database's text.
AnkiImportSummary import_vocab_from_ankiconnect(db::Pool& pool, const Neighbours& neighbours,
                                                const AnkiImportRequest& request,
                                                std::chrono::milliseconds deadline = kAnkiConnectDeadline);

}  // namespace anki
