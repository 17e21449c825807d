/*
 * Converts the Anki export's records to and from JSON. Each writer replaces the target with a
 * fresh object and fills in its keys. Most readers describe their record as a list of fields and
 * leave the work to read_record, which accepts an object or an array and calls each field's
 * reader. VocabScope and the card layout are variants rather than plain records, so they are taken
 * apart by hand here. Bad input ends in a thrown exception, and by then the output record may be
 * partly filled.
 */
#include "app/json_anki.h"

#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "app/json_vocab.h"
#include "app/record_reader.h"

namespace anki {
namespace {

using app::into;
using app::read_record;
using app::throw_invalid_length;
using shell::Json;
using shell::JsonReadError;
using Field = app::RecordField;

// Must not return: the scope reader dereferences the iterator it has just tested right after this
// call.
[[noreturn]] void throw_missing(std::string_view key) { app::throw_missing_field(key); }

// ---- VocabScope and the layout ----

constexpr std::string_view kScopeKinds[] = {"book", "lesson", "allBooks", "allLessons", "allSources", "words"};

// The index returned ties three places together: kScopeKinds, kScopeFieldKeys and the cases of
// scope_from. For example "lesson" gives 1, whose field is "videoId" and whose case calls
// make_lesson. A new kind has to be added to all three at the same position, and to the message
// below, which spells the names out.
size_t scope_kind_index(const Json& kind) {
  if (!kind.is_string()) shell::detail::throw_invalid_type(kind, "variant identifier");
  const std::string& text = kind.get_ref<const std::string&>();
  for (size_t i = 0; i < std::size(kScopeKinds); ++i)
    if (text == kScopeKinds[i]) return i;
  throw JsonReadError(fmt::format(
      "unknown variant `{}`, expected one of `book`, `lesson`, `allBooks`, `allLessons`, `allSources`, `words`", text));
}

// The variant from its kind and the one field value that book, lesson and words carry.
VocabScope::Book make_book(const Json& v) { return {shell::read_json<std::string>(v)}; }
VocabScope::Lesson make_lesson(const Json& v) { return {shell::read_json<std::string>(v)}; }
VocabScope::Words make_words(const Json& v) { return {shell::read_json<std::vector<int64_t>>(v)}; }

// A null entry marks a kind that carries no value; the reader uses it to decide whether to look
// for a field at all.
constexpr const char* kScopeFieldKeys[] = {"bookId", "videoId", nullptr, nullptr, nullptr, "ids"};

// The field must not be null for kinds 0, 1 and 5, which read it. The default case stands for 5,
// "words", as scope_kind_index gives nothing above that.
VocabScope scope_from(size_t kind, const Json* field) {
  switch (kind) {
    case 0:
      return {make_book(*field)};
    case 1:
      return {make_lesson(*field)};
    case 2:
      return {VocabScope::AllBooks{}};
    case 3:
      return {VocabScope::AllLessons{}};
    case 4:
      return {VocabScope::AllSources{}};
    default:
      return {make_words(*field)};
  }
}

VocabCardLayout layout_named(const std::string& name) {
  if (name == "sentence_first") return VocabCardLayout::SentenceFirst;
  if (name == "word_first") return VocabCardLayout::WordFirst;
  throw JsonReadError(fmt::format("unknown variant `{}`, expected `sentence_first` or `word_first`", name));
}

// Takes the bare name or an object whose single key is the name and whose value is null:
// "word_first" and {"word_first": null} give the same layout.
VocabCardLayout read_layout(const Json& v) {
  if (v.is_string()) return layout_named(v.get_ref<const std::string&>());
  if (!v.is_object()) shell::detail::throw_invalid_type(v, "string or map");
  // Tested before begin() is used, since an empty object has no first entry to read.
  if (v.size() != 1) shell::detail::throw_invalid_value(v, "map with a single key");
  // The name is checked before the value, so {"other": 1} is reported as an unknown variant and
  // not as a wrong value.
  VocabCardLayout layout = layout_named(v.begin().key());
  if (!v.begin().value().is_null()) shell::detail::throw_invalid_type(v.begin().value(), "unit variant");
  return layout;
}

}  // namespace

// ---- writers ----

void to_json(shell::Json& j, const VocabExportCandidate& r) {
  j = Json::object();
  // Adds the shared vocabulary fields to the object made above, so a candidate reads as a
  // vocabulary row with one more key.
  app::write_vocab_row_fields(j, r);
  j["hasSentence"] = r.has_sentence;
}

void to_json(shell::Json& j, const CardPreview& r) {
  j = Json::object();
  j["variant"] = r.variant;
  Json fields = Json::object();
  // Turns the list of name and text pairs into one object; were a name to occur twice, the later
  // text would stand.
  for (const auto& [name, text] : r.fields) fields[name] = text;
  j["fields"] = std::move(fields);
  j["qfmt"] = r.qfmt;
  j["afmt"] = r.afmt;
  j["css"] = r.css;
}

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

// ---- readers ----

void from_json_strict(const shell::Json& j, VocabScope& out) {
  // Array form: the kind, then its value if it has one, as in ["book", "b1"], ["words", [3, 7]] or
  // ["allBooks"].
  if (j.is_array()) {
    // Has to come first, because the kind is read from element 0.
    if (j.empty()) throw_invalid_length(0, "internally tagged enum VocabScope");
    size_t kind = scope_kind_index(j[0]);
    const char* field_key = kScopeFieldKeys[kind];
    size_t wanted = field_key ? 2 : 1;
    // Only a kind with a value can fall short here, since the empty array is already refused;
    // field_key is therefore not null when the message uses it.
    if (j.size() < wanted)
      throw_invalid_length(0, fmt::format("struct variant VocabScope::{} with 1 element", field_key));
    if (j.size() > wanted) throw_invalid_length(j.size(), "fewer elements in array");
    out = scope_from(kind, field_key ? &j[1] : nullptr);
    return;
  }
  if (!j.is_object()) shell::detail::throw_invalid_type(j, "internally tagged enum VocabScope");
  auto kind_entry = j.find("kind");
  if (kind_entry == j.end()) throw_missing("kind");
  size_t kind = scope_kind_index(*kind_entry);
  const char* field_key = kScopeFieldKeys[kind];
  // These kinds are complete without a value, and other keys in the object are ignored.
  if (!field_key) {
    out = scope_from(kind, nullptr);
    return;
  }
  auto field = j.find(field_key);
  if (field == j.end()) throw_missing(field_key);
  out = scope_from(kind, &*field);
}

void from_json_strict(const shell::Json& j, VocabExportFilter& out) {
  // The order of this list is the order of the values in the array form, so a new optional field
  // belongs at the end.
  std::vector<Field> fields{
      {"sourceLang", true, into(out.source_lang)},
      {"targetLang", true, into(out.target_lang)},
      {"scope", true, into(out.scope)},
      {"statuses", true, into(out.statuses)},
      {"dicts", false, into(out.dicts)},
  };
  // The 4 is the number of leading required fields: an array may leave out dicts but nothing
  // before it.
  read_record(j, "struct VocabExportFilter", fields, 4);
}

void from_json_strict(const shell::Json& j, VocabExportOptions& out) {
  // The old and the new key fill the same field, so an object with both includeAudio and
  // includeTts is refused as a duplicate. An optional field that is not given leaves the record's
  // own value in place.
  std::vector<Field> fields{
      {"deckName", true, into(out.deck_name)},
      {"includeAudio", false, into(out.include_audio), "includeTts"},
      {"layout", false, [&out](const Json& v) { out.layout = read_layout(v); }},
  };
  read_record(j, "struct VocabExportOptions", fields, 1);
}

void from_json_strict(const shell::Json& j, PhrasePayload& out) {
  std::vector<Field> fields{
      {"sourceText", true, into(out.source_text)}, {"translation", true, into(out.translation)},
      {"source", false, into(out.source)},         {"videoId", false, into(out.video_id)},
      {"startSecs", false, into(out.start_secs)},  {"endSecs", false, into(out.end_secs)},
  };
  // An array may stop after the translation; to give startSecs it must also hold values for source
  // and videoId, which come before it.
  read_record(j, "struct PhrasePayload", fields, 2);
}

void from_json_strict(const shell::Json& j, PhraseExportFilter& out) {
  std::vector<Field> fields{
      {"sourceLang", true, into(out.source_lang)},
      {"targetLang", true, into(out.target_lang)},
      {"phrases", true, into(out.phrases)},
  };
  read_record(j, "struct PhraseExportFilter", fields, 3);
}

void from_json_strict(const shell::Json& j, PhraseExportOptions& out) {
  // No alias is listed here, unlike in VocabExportOptions: an includeTts key would be skipped as
  // unknown.
  std::vector<Field> fields{
      {"deckName", true, into(out.deck_name)},
      {"includeAudio", false, into(out.include_audio)},
  };
  read_record(j, "struct PhraseExportOptions", fields, 1);
}

}  // namespace anki

namespace app {

shell::Json write_card_preview(const std::optional<anki::CardPreview>& preview) {
  if (!preview) return nullptr;
  return shell::Json(*preview);
}

}  // namespace app
