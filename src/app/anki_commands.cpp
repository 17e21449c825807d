#include "anki/anki.h"
#include "app/commands.h"
#include "app/json_db.h"
#include "db/db.h"

namespace anki {

void to_json(shell::Json& j, const VocabApkgResult& r) {
  j = shell::Json::object();
  j["wordsExported"] = r.words_exported;
  j["sentencesExported"] = r.sentences_exported;
  j["ttsGenerated"] = r.tts_generated;
  j["sentenceClipsExported"] = r.sentence_clips_exported;
  j["outputPath"] = r.output_path;
  j["totalBytes"] = r.total_bytes;
}

void to_json(shell::Json& j, const PhraseApkgResult& r) {
  j = shell::Json::object();
  j["phrasesExported"] = r.phrases_exported;
  j["phrasesSkipped"] = r.phrases_skipped;
  j["audioClipsExported"] = r.audio_clips_exported;
  j["outputPath"] = r.output_path;
  j["totalBytes"] = r.total_bytes;
}

void to_json(shell::Json& j, const AnkiDeckPreview& p) {
  j = shell::Json::object();
  j["totalNotes"] = p.total_notes;
  j["fieldNames"] = p.field_names;
  j["samples"] = p.samples;
}

void to_json(shell::Json& j, const VocabAnkiConnectResult& r) {
  j = shell::Json::object();
  j["wordsAdded"] = r.words_added;
  j["wordsUpdated"] = r.words_updated;
  j["sentencesExported"] = r.sentences_exported;
  j["ttsGenerated"] = r.tts_generated;
  j["sentenceClipsExported"] = r.sentence_clips_exported;
  j["deckName"] = r.deck_name;
}

void to_json(shell::Json& j, const PhraseAnkiConnectResult& r) {
  j = shell::Json::object();
  j["phrasesAdded"] = r.phrases_added;
  j["phrasesUpdated"] = r.phrases_updated;
  j["phrasesMoved"] = r.phrases_moved;
  j["phrasesSkipped"] = r.phrases_skipped;
  j["audioClipsExported"] = r.audio_clips_exported;
  j["deckName"] = r.deck_name;
}

void to_json(shell::Json& j, const AnkiImportSummary& s) {
  j = shell::Json::object();
  j["cardsRead"] = s.cards_read;
  j["uniqueLemmas"] = s.unique_lemmas;
  j["targetStatus"] = s.target_status;
  j["inserted"] = s.inserted;
  j["upgraded"] = s.upgraded;
  j["alreadyAtTarget"] = s.already_at_target;
  j["keptHigher"] = s.kept_higher;
  j["ignoredPreserved"] = s.ignored_preserved;
}

}  // namespace anki

namespace app {
namespace {

// The AnkiConnect commands run with the product's deadline per request.
uint32_t ankiconnect_ping(const std::optional<std::string>& host) { return anki::ankiconnect_ping(host); }

std::vector<std::string> list_anki_connect_decks(const std::optional<std::string>& host) {
  return anki::list_anki_connect_decks(host);
}

anki::AnkiDeckPreview ankiconnect_preview_deck(const std::optional<std::string>& host, const std::string& deck) {
  return anki::ankiconnect_preview_deck(host, deck);
}

anki::VocabAnkiConnectResult export_vocab_anki_connect(db::Pool& pool, shell::Emitter& events,
                                                       const anki::Neighbours& neighbours,
                                                       const db::VocabExportFilter& filter,
                                                       const db::VocabExportOptions& options,
                                                       const std::optional<std::string>& host) {
  return anki::export_vocab_anki_connect(pool, events, neighbours, filter, options, host);
}

anki::PhraseAnkiConnectResult export_phrases_anki_connect(db::Pool& pool, shell::Emitter& events,
                                                          const anki::Neighbours& neighbours,
                                                          const db::PhraseExportFilter& filter,
                                                          const db::PhraseExportOptions& options,
                                                          const std::optional<std::string>& host) {
  return anki::export_phrases_anki_connect(pool, events, neighbours, filter, options, host);
}

anki::AnkiImportSummary import_vocab_from_ankiconnect(db::Pool& pool, const anki::Neighbours& neighbours,
                                                      const std::optional<std::string>& host,
                                                      const std::string& deck, const std::string& source_lang,
                                                      const std::string& target_lang, const std::string& field,
                                                      const std::optional<int32_t>& target_status) {
  return anki::import_vocab_from_ankiconnect(pool, neighbours, host, deck, source_lang, target_lang, field,
                                             target_status);
}

}  // namespace

using anki::Neighbours;
using db::PhraseExportFilter;
using db::PhraseExportOptions;
using db::VocabExportFilter;
using db::VocabExportOptions;
using StrList = std::vector<std::string>;

// clang-format off
void register_anki_commands(shell::CommandTable& table) {
  table.async("get_vocab_export_candidates", &anki::get_vocab_export_candidates, state<db::Pool>("pool"), arg<VocabExportFilter>("filter"));
  table.async("export_vocab_apkg", &anki::export_vocab_apkg, state<db::Pool>("pool"), shell::emitter(), state<Neighbours>("ankiNeighbours"), arg<VocabExportFilter>("filter"), arg<VocabExportOptions>("options"), arg<Str>("outputPath"));
  table.async("export_phrases_apkg", &anki::export_phrases_apkg, state<db::Pool>("pool"), shell::emitter(), state<Neighbours>("ankiNeighbours"), arg<PhraseExportFilter>("filter"), arg<PhraseExportOptions>("options"), arg<Str>("outputPath"));
  table.async("preview_vocab_card", &anki::preview_vocab_card, state<db::Pool>("pool"), state<Neighbours>("ankiNeighbours"), arg<int64_t>("vocabId"), arg<Str>("sourceLang"), arg<Str>("targetLang"), arg<Str>("layout"), opt<StrList>("dicts"));
  table.async("ankiconnect_ping", &ankiconnect_ping, opt<Str>("host"));
  table.async("list_anki_connect_decks", &list_anki_connect_decks, opt<Str>("host"));
  table.async("ankiconnect_preview_deck", &ankiconnect_preview_deck, opt<Str>("host"), arg<Str>("deckName"));
  table.async("export_vocab_anki_connect", &export_vocab_anki_connect, state<db::Pool>("pool"), shell::emitter(), state<Neighbours>("ankiNeighbours"), arg<VocabExportFilter>("filter"), arg<VocabExportOptions>("options"), opt<Str>("host"));
  table.async("export_phrases_anki_connect", &export_phrases_anki_connect, state<db::Pool>("pool"), shell::emitter(), state<Neighbours>("ankiNeighbours"), arg<PhraseExportFilter>("filter"), arg<PhraseExportOptions>("options"), opt<Str>("host"));
  table.async("import_vocab_from_ankiconnect", &import_vocab_from_ankiconnect, state<db::Pool>("pool"), state<Neighbours>("lemmaState"), opt<Str>("host"), arg<Str>("deckName"), arg<Str>("sourceLang"), arg<Str>("targetLang"), arg<Str>("fieldName"), opt<int32_t>("targetStatus"));
  table.async("preview_phrase_card", &anki::preview_phrase_card, arg<Str>("sourceText"), arg<Str>("translation"), arg<Str>("source"), arg<Str>("sourceLang"), arg<Str>("targetLang"));
}
// clang-format on

}  // namespace app
