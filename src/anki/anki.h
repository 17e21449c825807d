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
//   std::optional<CardPreview> card = anki::preview_phrase_card("a < b", "", "", "en", "de");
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
// request after another. Failures throw `shell::Error` with the user's text; the field builders
// and the card audio never fail.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "db/db.h"
#include "shell/shell.h"
#include "vocab/vocab.h"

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
void from_row(const db::Row& row, VocabExportCandidate& out);

// One rendered card of an Anki note, for the preview pane.
struct CardPreview {
  std::string variant;
  std::map<std::string, std::string> fields;
  std::string qfmt;
  std::string afmt;
  std::string css;
};

// One example sentence of an exported word.
using VocabExportSentence = vocab::VocabExampleRow;

// One selected word with every example sentence it has, oldest first.
struct VocabExportRow {
  int64_t id = 0;
  std::string word;
  int64_t status = 0;
  std::optional<std::string> definition;
  std::optional<std::string> phonetic;
  std::optional<std::string> reading;         // Japanese reading (hiragana)
  std::optional<std::string> part_of_speech;  // Japanese major part of speech
  std::vector<VocabExportSentence> sentences;
};

// Title by (source kind "book"/"lesson", source id); a NULL title is "".
using SourceTitleMap = std::map<std::pair<std::string, std::string>, std::string>;
// Surface forms recorded under a lemma row, by the row's id.
using SurfaceFormMap = std::map<int64_t, std::vector<std::string>>;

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
// Note types

enum class AnkiNoteType : uint8_t { VocabContext = 0, JPVocab = 1, PhraseContext = 2, VocabWord = 3, JPVocabWord = 4 };

// The note type of a vocabulary export or preview: Japanese (primary subtag "ja", any ASCII
// case) or not, word-first or sentence-first. Never PhraseContext.
AnkiNoteType pick_variant(std::string_view source_lang, VocabCardLayout layout);
// True when the primary subtag (before the first "_" or "-") is "ja" in any ASCII case.
bool is_japanese_tag(std::string_view tag);

std::string_view note_type_variant_name(AnkiNoteType type);  // "VocabContext", ...
std::string_view note_type_key(AnkiNoteType type);           // "tavesh-vocab-model-v3", ...
std::string_view note_type_name(AnkiNoteType type);          // "Tavesh Vocab", ...
std::vector<std::string> note_type_field_names(AnkiNoteType type);
std::pair<std::string_view, std::string_view> note_type_templates(AnkiNoteType type);  // front, back
std::string_view note_type_css(AnkiNoteType type);
// The model object stored in a collection, as compact JSON with keys in ascending order.
std::string build_models_json(AnkiNoteType type, int64_t model_id, int64_t mod);

// ---------------------------------------------------------------------------------------------
// Package file

// SipHash-1-3 (keys 0) of the bytes and 0xFF, low 30 bits, plus 1: 1 to 1073741824.
int64_t stable_id_hash(std::string_view text);
// The first four bytes of the SHA-1 of the text, big-endian.
int64_t field_checksum(std::string_view text);
// A deck object (14 members) as compact JSON with keys in ascending order.
std::string build_deck_json(int64_t deck_id, std::string_view name, int64_t now);

struct PackageNote {
  std::vector<std::string> fields;  // in the note type's field order
  int64_t model_id = 0;
  // The note's UID as built, before uid_field: ids, guid, sfld and csum derive from it, so a
  // note keeps its identity in Anki whatever its field needs escaped.
  std::string key;
};

struct PackageMedia {
  std::string file_name;  // the name in "[sound:{}]"
  std::filesystem::path source;
  bool operator==(const PackageMedia&) const = default;
};

// Creates the collection database at `file` (which must not exist) in one transaction. A note
// whose note id, card id or guid is taken by an earlier note gets the next free value, so no
// note is lost or merged and the same list always gets the same ids. Throws the database text.
void write_collection(const std::filesystem::path& file, const std::string& deck_name, int64_t deck_id,
                      const std::vector<PackageNote>& notes, AnkiNoteType type);

// Writes the package to `output`: the archive is built in a side file in the same folder, flushed
// and renamed over `output`; on failure the side file is removed and `output` is untouched.
// Entries are stored uncompressed. Throws the system's text ("No such file or directory (os
// error 2)") or the ZIP writer's.
void write_apkg_zip(const std::filesystem::path& output, const std::filesystem::path& collection,
                    const std::vector<PackageMedia>& media);

// ---------------------------------------------------------------------------------------------
// Note fields (pure; none fails)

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

// The eight fields of VocabContext / VocabWord.
std::vector<std::string> build_vocab_note(const Japanese& japanese, const VocabExportRow& row, const std::string& uid,
                                          const std::optional<VocabExportSentence>& sentence,
                                          const SourceTitleMap& titles, const std::string& sentence_audio,
                                          std::string_view source_lang,
                                          const std::optional<std::vector<std::string>>& dicts,
                                          const std::vector<std::string>& surface_forms);

// Anki's furigana form of a word: "取[と]り 扱[あつか]い", else "word[reading]".
std::string build_jp_reading(std::string_view word, const std::optional<std::string>& reading);
// The pitch drawing as one SVG text; "" without reading, positions or morae.
std::string render_pitch_svg(std::string_view reading, const std::vector<uint32_t>& positions, uint8_t mora_count);
// The twelve fields of JPVocab / JPVocabWord.
std::vector<std::string> build_jp_note(const Japanese& japanese, const VocabExportRow& row, const std::string& uid,
                                       const std::optional<VocabExportSentence>& sentence,
                                       const std::string& sentence_audio,
                                       const std::optional<std::vector<std::string>>& dicts);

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

// ---------------------------------------------------------------------------------------------
// Export selection (reads only)

// The words a filter selects, newest edit first (ties: higher id first), each with all its
// sentences. Throws the database text.
std::vector<VocabExportRow> query_vocab_for_export(db::Pool& pool, const VocabExportFilter& filter);
// Never fail: what cannot be read is left out.
SourceTitleMap load_source_titles(db::Pool& pool, const std::vector<VocabExportRow>& rows);
SurfaceFormMap load_surface_forms(db::Pool& pool, const std::vector<int64_t>& ids);

// The command: the words a filter selects, for the export dialog's list.
std::vector<VocabExportCandidate> get_vocab_export_candidates(db::Pool& pool, const VocabExportFilter& filter);

// ---------------------------------------------------------------------------------------------
// Card audio (never fails: "nothing" means no audio for that note)

struct SentenceAudioResult {
  enum class Kind { LessonClip, Speech, NoAudio };
  Kind kind = Kind::NoAudio;
  std::optional<PackageMedia> media;
};

// Lesson url -> local media path, or none (the lesson is not local); per phrase export run.
using LessonUrlCache = std::map<std::string, std::optional<std::string>>;

// Cuts [start - 0.1 s, end + 0.3 s] of a local media file (an absolute path to a regular file;
// anything else gives nothing) into `folder` / `name` with ffmpeg.
std::optional<PackageMedia> cut_audio_clip(const std::string& media_url, const std::string& name,
                                           const std::filesystem::path& folder, float start, float end);
// Speech of `text` with 0.15 s of silence appended, as `folder` / (stem + ".mp3").
std::optional<PackageMedia> generate_tts_clip(const Speech& speech, std::string_view text, std::string_view lang,
                                              const std::string& stem, const std::filesystem::path& folder);
SentenceAudioResult build_sentence_clip(db::Pool& pool, const Speech& speech, const VocabExportRow& row,
                                        std::string_view source_lang, const std::filesystem::path& folder,
                                        const std::optional<VocabExportSentence>& sentence);
std::optional<PackageMedia> build_phrase_audio(db::Pool& pool, const Speech& speech, const PhraseNote& note,
                                               std::string_view source_lang, LessonUrlCache& cache,
                                               const std::filesystem::path& folder);

// ---------------------------------------------------------------------------------------------
// Package export commands

// Sends "anki-export-progress" {phase, progress}; a failed emission is ignored.
void emit_export_progress(shell::Emitter& events, std::string_view phase, uint32_t progress);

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

// None for a blank phrase.
std::optional<CardPreview> preview_phrase_card(const std::string& source_text, const std::string& translation,
                                               const std::string& source, const std::string& source_lang,
                                               const std::string& target_lang);
// None when the id names no live word of the pair; throws the database text. Any layout other
// than "word_first" previews the sentence-first card.
std::optional<CardPreview> preview_vocab_card(db::Pool& pool, const Neighbours& neighbours, int64_t vocab_id,
                                              const std::string& source_lang, const std::string& target_lang,
                                              const std::string& layout,
                                              const std::optional<std::vector<std::string>>& dicts);

// ---------------------------------------------------------------------------------------------
// AnkiConnect: a running Anki through its add-on (http or https only; 30 s per request)

// Each command builds its own connection to `host` (absent or blank: "http://127.0.0.1:8765")
// and sends "version" first. Every failure of a request ends the command with one of: "Can't
// reach AnkiConnect. Make sure Anki is open and the AnkiConnect add-on is installed.",
// "AnkiConnect network error: {}", "AnkiConnect returned HTTP {}", "AnkiConnect response parse
// error: {}", "AnkiConnect: {}" (the add-on's own error) or "AnkiConnect result shape: {}".
// `deadline` is each request's limit; only tests shorten it.
inline constexpr std::chrono::milliseconds kAnkiConnectDeadline{30'000};

// The address to use: the trimmed host, or the default when absent or blank.
std::string resolve_anki_connect_host(const std::optional<std::string>& host);

// Search texts. `anki_search_escape` escapes "\", the double quote, "*" and "_", so a name is
// matched literally; the deck's search is "\"deck:{name}\"", the cards of notes outside a deck
// "(nid:1 OR nid:2) -deck:\"{name}\"".
std::string anki_search_escape(std::string_view text);
std::string deck_search_query(std::string_view deck_name);
std::string cards_outside_deck_query(const std::vector<int64_t>& note_ids, std::string_view deck_name);
// The plain text of an Anki field: tags and [..] runs (sound references) removed, six entities
// decoded, white space trimmed.
std::string html_to_text(std::string_view html);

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
// Reads every note of the deck, takes the plain text of `field_name` as one word, lemmatises it
// and gives the lemmas `target_status` (absent: 2) in one transaction, never lowering a status
// and never touching an ignored word. The database is written only after every request
// succeeded. Throws the argument checks' texts before any request, the request texts, the lemma
// table's or the database's text.
AnkiImportSummary import_vocab_from_ankiconnect(db::Pool& pool, const Neighbours& neighbours,
                                                const std::optional<std::string>& host, const std::string& deck_name,
                                                const std::string& source_lang, const std::string& target_lang,
                                                const std::string& field_name,
                                                const std::optional<int32_t>& target_status,
                                                std::chrono::milliseconds deadline = kAnkiConnectDeadline);

}  // namespace anki
