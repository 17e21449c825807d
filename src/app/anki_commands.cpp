#include "anki/anki.h"
#include "app/commands.h"
#include "app/json_anki.h"
#include "db/db.h"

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
                                                       const anki::VocabExportFilter& filter,
                                                       const anki::VocabExportOptions& options,
                                                       const std::optional<std::string>& host) {
  return anki::export_vocab_anki_connect(pool, events, neighbours, filter, options, host);
}

anki::PhraseAnkiConnectResult export_phrases_anki_connect(db::Pool& pool, shell::Emitter& events,
                                                          const anki::Neighbours& neighbours,
                                                          const anki::PhraseExportFilter& filter,
                                                          const anki::PhraseExportOptions& options,
                                                          const std::optional<std::string>& host) {
  return anki::export_phrases_anki_connect(pool, events, neighbours, filter, options, host);
}

anki::AnkiImportSummary import_vocab_from_ankiconnect(db::Pool& pool, const anki::Neighbours& neighbours,
                                                      const std::optional<std::string>& host, const std::string& deck,
                                                      const std::string& source_lang, const std::string& target_lang,
                                                      const std::string& field,
                                                      const std::optional<int32_t>& target_status) {
  return anki::import_vocab_from_ankiconnect(pool, neighbours, host, deck, source_lang, target_lang, field,
                                             target_status);
}

}  // namespace

using anki::Neighbours;
using anki::PhraseExportFilter;
using anki::PhraseExportOptions;
using anki::VocabExportFilter;
using anki::VocabExportOptions;
using StrList = std::vector<std::string>;

// clang-format off
void register_anki_commands(shell::CommandTable& table) {
  table.async("get_vocab_export_candidates", &anki::get_vocab_export_candidates, state<db::Pool>("pool"), arg<VocabExportFilter>("filter"));
  table.slow("export_vocab_apkg", &anki::export_vocab_apkg, state<db::Pool>("pool"), paths(), shell::emitter(), state<Neighbours>("ankiNeighbours"), arg<VocabExportFilter>("filter"), arg<VocabExportOptions>("options"), arg<Str>("outputPath"));
  table.slow("export_phrases_apkg", &anki::export_phrases_apkg, state<db::Pool>("pool"), paths(), shell::emitter(), state<Neighbours>("ankiNeighbours"), arg<PhraseExportFilter>("filter"), arg<PhraseExportOptions>("options"), arg<Str>("outputPath"));
  table.async("preview_vocab_card", &anki::preview_vocab_card, state<db::Pool>("pool"), state<Neighbours>("ankiNeighbours"), arg<int64_t>("vocabId"), arg<Str>("sourceLang"), arg<Str>("targetLang"), arg<Str>("layout"), opt<StrList>("dicts"));
  table.slow("ankiconnect_ping", &ankiconnect_ping, opt<Str>("host"));
  table.slow("list_anki_connect_decks", &list_anki_connect_decks, opt<Str>("host"));
  table.slow("ankiconnect_preview_deck", &ankiconnect_preview_deck, opt<Str>("host"), arg<Str>("deckName"));
  table.slow("export_vocab_anki_connect", &export_vocab_anki_connect, state<db::Pool>("pool"), shell::emitter(), state<Neighbours>("ankiNeighbours"), arg<VocabExportFilter>("filter"), arg<VocabExportOptions>("options"), opt<Str>("host"));
  table.slow("export_phrases_anki_connect", &export_phrases_anki_connect, state<db::Pool>("pool"), shell::emitter(), state<Neighbours>("ankiNeighbours"), arg<PhraseExportFilter>("filter"), arg<PhraseExportOptions>("options"), opt<Str>("host"));
  table.slow("import_vocab_from_ankiconnect", &import_vocab_from_ankiconnect, state<db::Pool>("pool"), state<Neighbours>("lemmaState"), opt<Str>("host"), arg<Str>("deckName"), arg<Str>("sourceLang"), arg<Str>("targetLang"), arg<Str>("fieldName"), opt<int32_t>("targetStatus"));
  table.async("preview_phrase_card", &anki::preview_phrase_card, arg<Str>("sourceText"), arg<Str>("translation"), arg<Str>("source"), arg<Str>("sourceLang"), arg<Str>("targetLang"));
}
// clang-format on

}  // namespace app
