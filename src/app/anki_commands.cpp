/*
 * Binds the front end's Anki commands to the functions in anki. Each table line gives a command
 * name, the function to run and one binding per parameter, in parameter order; the bindings draw
 * on shared states, the paths, the emitter and the call's JSON arguments. The AnkiConnect commands
 * go through thin forwarders in the anonymous namespace, while the others point at the anki
 * functions directly. Commands whose input is one record use a request builder that pairs JSON
 * keys with struct members.
 */
#include "anki/anki.h"
#include "app/commands.h"
#include "app/json_anki.h"
#include "db/db.h"

namespace app {
namespace {

// The AnkiConnect commands run with the product's deadline per request.
uint32_t ankiconnect_ping(const std::optional<std::string>& host) { return anki::ankiconnect_ping(host); }

// An empty optional is handed on unchanged, so which host serves a call that names none is settled
// in anki, not here.
std::vector<std::string> list_anki_connect_decks(const std::optional<std::string>& host) {
  return anki::list_anki_connect_decks(host);
}

anki::AnkiDeckPreview ankiconnect_preview_deck(const std::optional<std::string>& host, const std::string& deck) {
  return anki::ankiconnect_preview_deck(host, deck);
}

// The parameters must stay in step with the bindings of the table line: pool, emitter, neighbours,
// filter, options, host. The table takes this function's address, and a function pointer carries
// no default arguments, so every parameter needs a binding.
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

// Unlike the two exports above, it gets no emitter, and its host travels inside the request
// instead of as an argument of its own.
anki::AnkiImportSummary import_vocab_from_ankiconnect(db::Pool& pool, const anki::Neighbours& neighbours,
                                                      const anki::AnkiImportRequest& request) {
  return anki::import_vocab_from_ankiconnect(pool, neighbours, request);
}

// The keys are the front end's spelling and the members are the C++ one: deckName fills deck_name.
// Renaming a key changes what callers must send; renaming a member does not.
shell::RequestParam<anki::AnkiImportRequest> import_request() {
  using R = anki::AnkiImportRequest;
  return shell::request<R>(shell::field("host", &R::host), shell::field("deckName", &R::deck_name),
                           shell::field("sourceLang", &R::source_lang), shell::field("targetLang", &R::target_lang),
                           shell::field("fieldName", &R::field_name), shell::field("targetStatus", &R::target_status));
}

shell::RequestParam<anki::VocabCardPreviewRequest> vocab_card_request() {
  using R = anki::VocabCardPreviewRequest;
  return shell::request<R>(shell::field("vocabId", &R::vocab_id), shell::field("sourceLang", &R::source_lang),
                           shell::field("targetLang", &R::target_lang), shell::field("layout", &R::layout),
                           shell::field("dicts", &R::dicts));
}

// The card's text arrives with the call instead of being looked up by an id, so the table line for
// this preview binds no pool.
shell::RequestParam<anki::PhraseCardPreviewRequest> phrase_card_request() {
  using R = anki::PhraseCardPreviewRequest;
  return shell::request<R>(shell::field("sourceText", &R::source_text), shell::field("translation", &R::translation),
                           shell::field("source", &R::source), shell::field("sourceLang", &R::source_lang),
                           shell::field("targetLang", &R::target_lang));
}

}  // namespace

using anki::Neighbours;
using anki::PhraseExportFilter;
using anki::PhraseExportOptions;
using anki::VocabExportFilter;
using anki::VocabExportOptions;

// clang-format off
void register_anki_commands(shell::CommandTable& table) {
  table.async("get_vocab_export_candidates", &anki::get_vocab_export_candidates, state<db::Pool>("pool"), arg<VocabExportFilter>("filter"));
  // Here paths() stands between the pool and the emitter and outputPath comes last, while the
  // AnkiConnect export has no paths and ends with the host.
  table.slow("export_vocab_apkg", &anki::export_vocab_apkg, state<db::Pool>("pool"), paths(), shell::emitter(), state<Neighbours>("ankiNeighbours"), arg<VocabExportFilter>("filter"), arg<VocabExportOptions>("options"), arg<Str>("outputPath"));
  table.slow("export_phrases_apkg", &anki::export_phrases_apkg, state<db::Pool>("pool"), paths(), shell::emitter(), state<Neighbours>("ankiNeighbours"), arg<PhraseExportFilter>("filter"), arg<PhraseExportOptions>("options"), arg<Str>("outputPath"));
  table.async("preview_vocab_card", &anki::preview_vocab_card, state<db::Pool>("pool"), state<Neighbours>("ankiNeighbours"), vocab_card_request());
  // AnkiConnect answers over HTTP, so its commands may wait on another program; the slow lane
  // keeps that wait off the quick threads.
  table.slow("ankiconnect_ping", &ankiconnect_ping, opt<Str>("host"));
  table.slow("list_anki_connect_decks", &list_anki_connect_decks, opt<Str>("host"));
  table.slow("ankiconnect_preview_deck", &ankiconnect_preview_deck, opt<Str>("host"), arg<Str>("deckName"));
  table.slow("export_vocab_anki_connect", &export_vocab_anki_connect, state<db::Pool>("pool"), shell::emitter(), state<Neighbours>("ankiNeighbours"), arg<VocabExportFilter>("filter"), arg<VocabExportOptions>("options"), opt<Str>("host"));
  table.slow("export_phrases_anki_connect", &export_phrases_anki_connect, state<db::Pool>("pool"), shell::emitter(), state<Neighbours>("ankiNeighbours"), arg<PhraseExportFilter>("filter"), arg<PhraseExportOptions>("options"), opt<Str>("host"));
  table.slow("import_vocab_from_ankiconnect", &import_vocab_from_ankiconnect, state<db::Pool>("pool"), state<Neighbours>("lemmaState"), import_request());
  table.async("preview_phrase_card", &anki::preview_phrase_card, phrase_card_request());
}
// clang-format on

}  // namespace app
