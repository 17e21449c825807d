#pragma once
// Japanese language support: the morphological analyser over a downloaded UniDic, the UniDic
// download, the lemma tables of the other languages with their rules, corrections and
// lemma-to-forms index, kanji information and pitch accent.
//
//   japanese::set_dict_path(japanese::unidic_dir(paths));
//   japanese::init_tokenizer(paths);                      // throws until UniDic is installed
//   auto tokens = japanese::tokenize_ja("食べさせた");     // one token 食べさせた, lemma 食べる
//
//   japanese::LemmaState lemmas;
//   japanese::acquire_lemma_table(lemmas, paths, "es");   // maps resources/lemmas/es.{fst,lemmas}
//   japanese::lemmatize_word(lemmas, "Casas", "es");       // "casa"
//   japanese::unref_lemma_table(lemmas, "es");
//
// Threads: every function may run on any thread. The analyser, the KANJIDIC map, the pitch map
// and the correction tables are process-wide and written once; a loaded `LemmaTable` is
// immutable apart from its forms index, built once on first use. Opening a pack, loading
// KANJIDIC or pitch data and the UniDic download block their thread: call them from workers.
// Failures throw `shell::Error` with the user's text.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "db/db.h"
#include "shell/shell.h"

namespace japanese {

using JaToken = db::JaToken;

// ---------------------------------------------------------------------------------------------
// Analyser (process-wide, built once)

// "<data>/dictionaries/<build>-<version>": the installed UniDic folder. Creates nothing.
std::filesystem::path unidic_dir(const shell::Paths& paths);
// True when the folder holds the marker ".ready".
bool is_unidic_installed(const shell::Paths& paths);

// Remembers the UniDic folder once; later calls change nothing.
void set_dict_path(const std::filesystem::path& folder);
// Builds the analyser when it is not built yet. Throws "UniDic dict path not configured",
// "UniDic dictionary not installed yet at {}; ..." or "load UniDic from file://{}: {}".
void init_tokenizer(const shell::Paths& paths);
// True once the analyser is built.
bool tokenizer_ready();

// The tokens of `text` in order, auxiliary verbs merged into a preceding verb or adjective.
// An empty text gives none at once. Throws "UniDic dictionary not installed yet" (and the other
// texts of the analyser's load), or "tokenize: {}".
std::vector<JaToken> tokenize_ja(std::string_view text);
// True exactly for 補助記号, 助動詞, 助詞, 記号 and 空白.
bool is_function_pos(std::string_view pos);
// A token with what UniDic says of it beyond a token's fields, which the tokens of running text
// do not carry.
struct JaWord {
  JaToken token;
  // The conjugation type as UniDic names it (五段-ラ行, 上一段-ア行, 形容詞); empty for a word
  // that does not inflect. A merged token has its verb's.
  std::string conjugation;
  // The lexeme (語彙素), cut at its '-': the word under the spelling UniDic files its spellings
  // under, most often the usual one (時 for とき, 居る for いる); empty when UniDic gives none.
  std::string lexeme;
  bool operator==(const JaWord&) const = default;
};
// The token `word` is taken for when analysed alone: the longest content token (the later one on
// a tie; the first token when all are function tokens); none for no tokens. Its lemma, part of
// speech, conjugation type and lexeme are those of the word. Throws what tokenize_ja throws.
std::optional<JaWord> analyse_ja_word(std::string_view word);
// The lemma of the token analyse_ja_word gives; but when `word` alone reads as several tokens and
// UniDic has a word for the whole of it, that word's. Throws what tokenize_ja throws.
std::optional<std::string> lemmatize_ja_word(std::string_view word);
// The token UniDic has for the whole of `text` read as one word (関する, which alone it cuts as
// 関|する), or none when it has no such word. Throws what tokenize_ja throws.
std::optional<JaToken> ja_whole_word(std::string_view text);
// word -> lemma for every word whose lemma differs from it; failures are left out.
std::unordered_map<std::string, std::string> batch_lemmatize_ja(const std::vector<std::string>& words);

// One token list per text; a text that fails gives an empty list.
std::vector<std::vector<JaToken>> batch_tokenize_ja(const std::vector<std::string>& texts);
// The same lists handed to `visit` one at a time, in text order, so a caller that writes them out
// never holds them all.
void for_each_tokenized(const std::vector<std::string>& texts,
                        const std::function<void(const std::vector<JaToken>&)>& visit);

// ---------------------------------------------------------------------------------------------
// UniDic download

// Where the archive comes from and the SHA-256 (64 hex digits) it must have.
struct UnidicSource {
  std::string url;
  std::string sha256;
  // The same archive on this machine, installed from in place of the download when it has the
  // digest; empty for none.
  std::filesystem::path local_archive;
};
// The pinned release: TAVESH_GITHUB_DOWNLOAD_URL (else GitHub) + the release path, the pinned
// digest, and "<resources>/unidic/<build>-<version>.zip" (what `make run` packs from Debian's
// unidic-mecab) as the local archive.
UnidicSource pinned_unidic_source(const shell::Paths& paths);

// Where an install would take UniDic from, for the offer shown before it starts: the local
// archive when one is there (its digest is checked only by the install, as hashing it takes a
// while), else the download. `archive_bytes` is the local file's size, or the pinned archive's
// approximate size for a download.
struct UnidicOffer {
  bool local = false;
  uint64_t archive_bytes = 0;
};
UnidicOffer unidic_offer(const UnidicSource& source);

// The cancel slot of the UniDic download (the shared state "state").
struct UnidicDownloads {
  shell::CancelSlot cancel;
};

// Downloads, verifies and unpacks the archive into unidic_dir, writes the marker last and builds
// the analyser; a local archive with the digest is unpacked without any request (a local archive
// with another digest is passed over). Returns at once when installed. Emits "unidic-download-progress"
// with the phase in hand and its whole percent: "verifying" while a local archive is hashed,
// "downloading" (with sizes), "extracting", then "done". Throws the
// failing step's text ("Network error: {}", "Download failed: HTTP 404 Not Found",
// "integrity check failed for ...", "entry 3 has an unsafe path", ...) or "cancelled" after a
// cancel through `downloads`. One run at a time: a second call waits for the first and then finds
// the dictionary installed.
void download_unidic(const shell::Paths& paths, shell::Emitter& events, UnidicDownloads& downloads,
                     const UnidicSource& source);

// Unpacks `archive` into `out_dir`, dropping every entry's first path component. Refuses the
// whole archive ("entry {} has an unsafe path") when a name is absolute, holds a NUL or climbs
// out; throws "size limit of {} exceeded" past `max_total_bytes` of unpacked data; "cancelled"
// when the flag is set before an entry or a read. `on_percent` hears each whole percent of the
// entries' declared size written, 0 first and 100 last.
inline constexpr uint64_t kUnidicUnpackLimit = 8ull << 30;
void extract_unidic_zip(const std::filesystem::path& archive, const std::filesystem::path& out_dir,
                        const shell::CancelFlag& cancel, uint64_t max_total_bytes = kUnidicUnpackLimit,
                        const std::function<void(uint32_t percent)>& on_percent = {});

// ---------------------------------------------------------------------------------------------
// Lemma tables

// One language's opened pack (memory-mapped), its corrections and its forms index.
class LemmaTable;

// The registry of loaded tables with their load counts (the shared state "lemmaState").
class LemmaState {
 public:
  LemmaState() = default;
  LemmaState(const LemmaState&) = delete;
  LemmaState& operator=(const LemmaState&) = delete;

 private:
  struct Entry {
    std::shared_ptr<const LemmaTable> table;
    uint32_t count = 0;
  };
  friend void acquire_lemma_table(LemmaState&, const std::filesystem::path&, std::string_view);
  friend void unref_lemma_table(LemmaState&, std::string_view);
  friend std::shared_ptr<const LemmaTable> get_lemma_table(const LemmaState&, std::string_view);
  friend uint32_t lemma_load_count(const LemmaState&, std::string_view);
  // Guards `tables_` only: held for a find, a count change, an insert or an erase, never while
  // a pack is opened.
  mutable std::mutex mu_;
  std::unordered_map<std::string, Entry> tables_;
};

// "no" -> "nb", "pt-BR" and "pt-PT" -> "pt"; anything else unchanged (exact, case-sensitive).
std::string normalize_lemma_lang(std::string_view lang);

// "<resources>/lemmas": where the packs {code}.fst and {code}.lemmas are shipped.
std::filesystem::path lemma_packs_dir(const shell::Paths& paths);

// Loads the pack of `lang` from `packs_dir` (with its .case-pairs list, when there is one) or
// counts one more load of a loaded one. A language
// without pack files (or a code that cannot name one) loads nothing and is no error. Throws
// "open {}: {}", "mmap {}: {}" or "fst parse {}: {}" with the registry unchanged. Blocks while
// the files are opened; the registry is not locked meanwhile.
void acquire_lemma_table(LemmaState& state, const std::filesystem::path& packs_dir, std::string_view lang);
// One release: the table leaves the registry when its count was 1 (or 0). Never fails.
void unref_lemma_table(LemmaState& state, std::string_view lang);
// The loaded table of `lang`, or null. The handle keeps the table usable after a release.
std::shared_ptr<const LemmaTable> get_lemma_table(const LemmaState& state, std::string_view lang);
// The load count of `lang`; 0 when not loaded.
uint32_t lemma_load_count(const LemmaState& state, std::string_view lang);
// True for "ja", else whether a table is loaded.
bool lemma_table_loaded(const LemmaState& state, std::string_view lang);

// Opens one pack; throws as acquire_lemma_table does. For tools and tests.
std::shared_ptr<const LemmaTable> open_lemma_table(const std::filesystem::path& fst_path,
                                                   const std::filesystem::path& lemmas_path, std::string_view lang);

// The lemma of one word; never fails. "ja" goes to the analyser unchanged (the word itself when
// it cannot answer); other languages are lower-cased and looked up, falling back to the
// lower-cased word with plain apostrophes (shell::plain_apostrophes).
std::string lemmatize_word(const LemmaState& state, std::string_view word, std::string_view lang);
// Whether the word list the pack of `lang` was made from holds `small`, a word in small letters,
// and also, as a word of its own, a spelling of it with capitals: "it" and "IT", "he" and "He",
// but not "tv", listed only as "TV". False without a pack, or with one from before such lists
// ("<code>.case-pairs" beside it), or for a language whose pack was not made from a word list.
bool capitals_spell_another_word(const LemmaState& state, const std::string& small, std::string_view lang);
// word -> lemma, the same lemmatize_word gives, for the words whose lemma differs from the
// lower-cased word; empty without a table. The key is the lower-cased word, but for a word with a
// capital whose lemma the capital changes (German "Weiche", the noun, not "weiche" of "weich";
// English "Fields", a name): that one is keyed as written, even where its lemma is the lower-cased
// word. A caller looks a token up as written, then lower-cased.
std::unordered_map<std::string, std::string> batch_lemmatize(const LemmaState& state,
                                                             const std::vector<std::string>& words,
                                                             std::string_view lang);

// The lemma of an already lower-cased form: corrections, the language's suffix rules and the
// pack, then the rules for what the pack lacks (English -ly; French and Italian elided words
// and French hyphenated pronouns: "l'homme" is "homme", "dis-moi" "dire"), and all of it again
// with plain apostrophes for a form written with typographic ones; none when nothing is found.
std::optional<std::string> lookup_lemma(const LemmaTable& table, std::string_view form);
// How the text writes a word: its first letter small ("tritt"), a capital and then small letters
// only ("Tritt"), in capitals only ("TRITT"), or a capital first and others after it ("GtkWindow").
enum class WrittenCase { small, capitalised, capitals, mixed };
// The lemma of a form where the case the text writes it in tells what the lower-cased form cannot,
// given `lemma`, what lookup_lemma gives the lower-cased `form`: German in small letters is no
// noun ("weiche" is of "weich", "tritt" of "treten"), English with a capital may be a name spelt
// like a plural ("Fields"), Dutch or Swedish capitalised opens a sentence, most often an
// instruction on a verb spelt like a noun ("Toon", show; "Sätt", set). None where the case changes
// nothing.
std::optional<std::string> lemma_as_written(const LemmaTable& table, std::string_view form, std::string_view lemma,
                                            WrittenCase written);
// The forms filed under `lemma` (pack forms in byte order, then correction forms); builds the
// table's index on first use. Empty when none.
std::vector<std::string> lemma_forms_lookup(const LemmaTable& table, std::string_view lemma);

// Hand-made corrections: form -> lemma. parse_lemma_corrections throws
// "lemmatizer corrections JSON is malformed"; lemma_corrections answers null for a code without
// a table.
using LemmaCorrections = std::unordered_map<std::string, std::string>;
LemmaCorrections parse_lemma_corrections(std::string_view json_text);
const LemmaCorrections* lemma_corrections(std::string_view code);

// ---------------------------------------------------------------------------------------------
// Kanji information (process-wide, loaded once at set-up)

struct KanjiRecord {
  std::string character;
  std::vector<std::string> on_readings;
  std::vector<std::string> kun_readings;
  std::vector<std::string> meanings;
  std::optional<int64_t> jlpt;
  std::optional<int64_t> grade;
  std::optional<int64_t> stroke_count;
  std::optional<int64_t> freq;
  std::optional<int64_t> radical_number;
  std::optional<std::string> radical_char;
  std::optional<std::string> radical_meaning;
  bool operator==(const KanjiRecord&) const = default;
};
using KanjiMap = std::unordered_map<std::string, KanjiRecord>;

// "<resources>/dictionaries/kanjidic2-ja.sqlite".
std::filesystem::path kanjidic_path(const shell::Paths& paths);
// Reads the table `kanji` of a KANJIDIC database. Throws "open {}: {}" or "query: {}".
KanjiMap query_kanjidic(const std::filesystem::path& db_path);
// Names the file the process-wide map is read from, without reading it.
void use_kanjidic(const std::filesystem::path& db_path);
// Fills the process-wide map once from the named file: empty when the file is absent, empty
// with one line on stderr when it cannot be read. Nothing when no file is named. Never throws.
void load_kanjidic();
// The records of the strings found, in argument order (repeats repeated); the first call reads
// the named file if no one has yet (or waits for the read under way); [] when none is named.
std::vector<KanjiRecord> lookup_kanjis(const std::vector<std::string>& chars);

// ---------------------------------------------------------------------------------------------
// Pitch accent (process-wide, loaded in the background)

struct PitchEntry {
  std::vector<uint8_t> positions;
  uint8_t mora_count = 0;
  bool operator==(const PitchEntry&) const = default;
};

// Loads the `pitch` table of the JMdict database once per process; a missing file or table, a
// failure (one line on stderr) or no usable row leave pitch data absent, for a later try.
void load_pitch_accent(const std::filesystem::path& jmdict_db);
// The entry of exactly (lemma, reading), or null. Never blocks.
const PitchEntry* pitch_accent_lookup(std::string_view lemma, std::string_view reading);

}  // namespace japanese
