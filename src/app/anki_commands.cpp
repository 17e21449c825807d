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

}  // namespace anki

namespace app {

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
  table.async("preview_phrase_card", &anki::preview_phrase_card, arg<Str>("sourceText"), arg<Str>("translation"), arg<Str>("source"), arg<Str>("sourceLang"), arg<Str>("targetLang"));
}
// clang-format on

}  // namespace app
