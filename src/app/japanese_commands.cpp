/*
 * Binds the Japanese analyser, the lemma registry, the kanji lookup and the UniDic download to
 * named commands, and wraps some of the same services in the interfaces that vocab and anki
 * define. Some commands go straight to a japanese:: function; the wrappers here resolve paths,
 * pick the download source or write tokens out. Tokens pass through append_tokens_json into a byte
 * buffer, which becomes one raw JSON value for a single text and a stream of pieces for a batch.
 * Download and cancel meet only in the UnidicDownloads state that both receive.
 */
#include "app/japanese_commands.h"

#include <cstdlib>
#include <iterator>

#include <fmt/format.h>

#include "app/commands.h"
#include "app/json_db.h"
#include "shell/json.h"
#include "shell/raw_json.h"
#include "shell/test_hooks.h"

namespace japanese {

// JSON form of a kanji record: keys in the database's column order, absent values as null.
void to_json(shell::Json& j, const KanjiRecord& r) {
  j = shell::Json::object();
  j["char"] = r.character;
  j["on_readings"] = r.on_readings;
  j["kun_readings"] = r.kun_readings;
  j["meanings"] = r.meanings;
  j["jlpt"] = r.jlpt;
  j["grade"] = r.grade;
  j["stroke_count"] = r.stroke_count;
  j["freq"] = r.freq;
  j["radical_number"] = r.radical_number;
  j["radical_char"] = r.radical_char;
  j["radical_meaning"] = r.radical_meaning;
}

}  // namespace japanese

namespace app {
namespace {

// Lets the vocabulary hold a table through its own base type. The shared pointer inside keeps the
// table alive for as long as the handle exists.
class LemmaTableHandle final : public vocab::LemmaTable {
 public:
  explicit LemmaTableHandle(std::shared_ptr<const japanese::LemmaTable> table) : table(std::move(table)) {}
  std::shared_ptr<const japanese::LemmaTable> table;
};

class JapaneseLanguageSupport final : public vocab::LanguageSupport {
 public:
  explicit JapaneseLanguageSupport(std::shared_ptr<japanese::LemmaState> lemmas) : lemmas_(std::move(lemmas)) {}

  std::string lemmatize_word(std::string_view word, std::string_view lang) const override {
    return japanese::lemmatize_word(*lemmas_, word, lang);
  }
  std::shared_ptr<const vocab::LemmaTable> get_lemma_table(std::string_view lang) const override {
    auto table = japanese::get_lemma_table(*lemmas_, lang);
    // An absent table stays a null handle, because lemma_forms_lookup dereferences the pointer
    // inside a handle without testing it.
    if (!table) return nullptr;
    return std::make_shared<const LemmaTableHandle>(std::move(table));
  }
  std::vector<std::string> lemma_forms_lookup(const vocab::LemmaTable& table, std::string_view lemma) const override {
    // The cast is unchecked, so the table must be one that get_lemma_table of this class handed
    // out.
    return japanese::lemma_forms_lookup(*static_cast<const LemmaTableHandle&>(table).table, lemma);
  }
  // The vector is passed on unconverted, which needs vocab::JaToken and japanese::JaToken to be
  // one type.
  std::vector<vocab::JaToken> tokenize_ja(std::string_view text) const override { return japanese::tokenize_ja(text); }
  std::optional<vocab::JaToken> ja_whole_word(std::string_view text) const override {
    return japanese::ja_whole_word(text);
  }
  bool is_function_pos(std::string_view pos) const override { return japanese::is_function_pos(pos); }

 private:
  // Must not be null: the lookups above dereference it untested.
  std::shared_ptr<japanese::LemmaState> lemmas_;
};

// The cards' view of the analyser and the pitch map.
class CardJapanese final : public anki::Japanese {
 public:
  std::vector<anki::JaToken> tokenize_ja(std::string_view text) const override { return japanese::tokenize_ja(text); }
  std::optional<anki::PitchEntry> pitch_accent_lookup(std::string_view word, std::string_view reading) const override {
    const japanese::PitchEntry* entry = japanese::pitch_accent_lookup(word, reading);
    if (!entry) return std::nullopt;
    // Copies the positions, so the cards' entry does not depend on the storage the looked-up
    // pointer refers to.
    return anki::PitchEntry{{entry->positions.begin(), entry->positions.end()}, entry->mora_count};
  }
};

using StrList = std::vector<std::string>;

// Token lists go out as JSON text written token by token: as a JSON tree, the tokens of a book
// would take several times the memory of their text.
void append_tokens_json(std::vector<uint8_t>& out, const std::vector<japanese::JaToken>& tokens) {
  // Reused for all tokens: assign replaces the text but keeps the capacity, so later tokens seldom
  // allocate.
  std::string piece;  // a token at a time, then into `out`
  out.push_back('[');
  for (size_t i = 0; i < tokens.size(); ++i) {
    const japanese::JaToken& t = tokens[i];
    piece.assign(i > 0 ? ",{\"surface\":" : "{\"surface\":");
    shell::append_json_string(piece, t.surface);
    piece += ",\"lemma\":";
    shell::append_json_string(piece, t.lemma);
    piece += ",\"reading\":";
    shell::append_json_string(piece, t.reading);
    piece += ",\"pos\":";
    shell::append_json_string(piece, t.pos);
    // The offsets are numbers and need no escaping, unlike the texts around them. The keys are the
    // same as in db::to_json for a JaToken, so a change to the token's form belongs in both
    // places.
    fmt::format_to(std::back_inserter(piece), ",\"byteStart\":{},\"byteEnd\":{},\"surfaceReading\":", t.byte_start,
                   t.byte_end);
    shell::append_json_string(piece, t.surface_reading);
    piece += '}';
    // Through byte pointers the copy is one memmove; through the text's own iterators it would
    // go a byte at a time.
    const auto* bytes = reinterpret_cast<const uint8_t*>(piece.data());
    out.insert(out.end(), bytes, bytes + piece.size());
  }
  out.push_back(']');
}

// Room for the answer up front: untouched room costs no memory, and the text is never moved.
std::vector<uint8_t> answer_buffer(size_t text_bytes) {
  std::vector<uint8_t> out;
  // An estimate, not a limit: a text of 100 bytes reserves 64 + 2400 = 2464 bytes, and a longer
  // answer makes the vector grow.
  out.reserve(64 + text_bytes * 24);
  return out;
}

shell::Json tokenize_japanese(const Str& text) {
  std::vector<uint8_t> out = answer_buffer(text.size());
  append_tokens_json(out, japanese::tokenize_ja(text));
  return shell::raw_json(std::move(out));
}

// Written out a megabyte at a time where the destination takes pieces: the answer is some 24
// times its text, and held whole it would be most of the memory the command takes.
shell::StreamedJson batch_tokenize_japanese(StrList texts) {
  size_t text_bytes = 0;
  // The 2 extra bytes give even an empty text a share of the estimate. Texts of 10 and 20 bytes
  // count as 34, which makes 64 + 34 * 24 = 880 below. The sum has to be taken before the texts
  // are moved into the writer.
  for (const std::string& text : texts) text_bytes += text.size() + 2;
  // The writer owns the texts, since it leaves this function inside the result and runs later.
  auto write = [texts = std::move(texts)](const shell::JsonPieceSink& sink) {
    constexpr size_t kPiece = 1 << 20;
    std::vector<uint8_t> out;
    // The size is tested only after a whole list is appended, so the buffer can pass kPiece. The
    // extra 64 KiB takes that overshoot without a reallocation, unless a list is longer still.
    out.reserve(kPiece + (64 << 10));
    const auto flush = [&] {
      // The sink gets a view into the buffer, which is cleared right afterwards, so it must be
      // done with the bytes when it returns. Clearing keeps the reserved room for the next piece.
      sink(std::string_view(reinterpret_cast<const char*>(out.data()), out.size()));
      out.clear();
    };
    out.push_back('[');
    bool first = true;
    // The callback changes out and first without a lock and writes no index, so the lists must
    // arrive one at a time and in the order of the texts.
    japanese::for_each_tokenized(texts, [&](const std::vector<japanese::JaToken>& tokens) {
      if (!first) out.push_back(',');
      first = false;
      append_tokens_json(out, tokens);
      if (out.size() >= kPiece) flush();
    });
    out.push_back(']');
    // Sends what is left, which is at least the closing bracket; with no texts the whole answer is
    // "[]" in one piece.
    flush();
  };
  return shell::StreamedJson{64 + text_bytes * 24, std::move(write)};
}

void load_lemma_table(japanese::LemmaState& lemmas, const shell::Paths& paths, const Str& lang) {
  japanese::acquire_lemma_table(lemmas, japanese::lemma_packs_dir(paths), lang);
}

void download_unidic(const shell::Paths& paths, shell::Emitter& events, japanese::UnidicDownloads& downloads) {
  // Chooses the source exactly as get_unidic_offer does, so that the offer describes the archive
  // this command would fetch.
  japanese::download_unidic(paths, events, downloads, unidic_source(paths, shell::TestHooks::get().enabled()));
}

void cancel_unidic_download(japanese::UnidicDownloads& downloads) { downloads.cancel.cancel(); }

shell::Json get_unidic_offer(const shell::Paths& paths) {
  const auto offer = japanese::unidic_offer(unidic_source(paths, shell::TestHooks::get().enabled()));
  return shell::Json{{"local", offer.local}, {"archive_bytes", offer.archive_bytes}};
}

}  // namespace

std::shared_ptr<vocab::LanguageSupport> japanese_language_support(std::shared_ptr<japanese::LemmaState> lemmas) {
  return std::make_shared<JapaneseLanguageSupport>(std::move(lemmas));
}

std::shared_ptr<const anki::Japanese> anki_japanese() { return std::make_shared<CardJapanese>(); }

japanese::UnidicSource unidic_source(const shell::Paths& paths, bool test_hooks) {
  auto source = japanese::pinned_unidic_source(paths);
  const char* digest = std::getenv("TAVESH_TEST_UNIDIC_SHA256");
  // Replaces the digest alone; the rest of the source stays pinned. A variable that is set but
  // empty counts as not set.
  if (test_hooks && digest && *digest) source.sha256 = digest;
  return source;
}

// clang-format off
void register_japanese_commands(shell::CommandTable& table) {
  using japanese::LemmaState;
  // For the handlers defined above, the extractors stand in the order of the handler's parameters,
  // so reordering either side means reordering the other.
  table.sync("tokenize_japanese", &tokenize_japanese, arg<Str>("text"));
  table.sync("batch_tokenize_japanese", &batch_tokenize_japanese, arg<StrList>("texts"));
  table.sync("batch_lemmatize_japanese", &japanese::batch_lemmatize_ja, arg<StrList>("words"));
  table.sync("lookup_kanjis", &japanese::lookup_kanjis, arg<StrList>("chars"));
  table.sync("batch_lemmatize_words", &japanese::batch_lemmatize, state<LemmaState>("state"), arg<StrList>("words"), arg<Str>("lang"));
  table.sync("has_lemma_table_loaded", &japanese::lemma_table_loaded, state<LemmaState>("state"), arg<Str>("lang"));
  table.slow("load_lemma_table", &load_lemma_table, state<LemmaState>("state"), paths(), arg<Str>("lang"));
  // Counterpart of load_lemma_table: that one acquires the table for a language, this one gives
  // the reference back.
  table.async("release_lemma_table", &japanese::unref_lemma_table, state<LemmaState>("state"), arg<Str>("lang"));
  table.slow("download_unidic", &download_unidic, paths(), shell::emitter(), state<japanese::UnidicDownloads>("state"));
  table.sync("cancel_unidic_download", &cancel_unidic_download, state<japanese::UnidicDownloads>("state"));
  table.async("check_unidic_installed", &japanese::is_unidic_installed, paths());
  table.async("get_unidic_offer", &get_unidic_offer, paths());
}
// clang-format on

}  // namespace app
