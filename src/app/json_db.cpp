#include "app/json_db.h"

#include "app/record_reader.h"

#include <algorithm>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace db {
namespace {

using shell::Json;
using shell::JsonReadError;

template <class T>
Json optional_value(const std::optional<T>& value) {
  if (!value) return nullptr;
  return Json(*value);
}

using app::into;
using app::read_record;
using app::throw_invalid_length;
using Field = app::RecordField;

[[noreturn]] void throw_missing(std::string_view key) { app::throw_missing_field(key); }

// ---- VocabScope and the layout ----

constexpr std::string_view kScopeKinds[] = {"book", "lesson", "allBooks", "allLessons", "allSources", "words"};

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

constexpr const char* kScopeFieldKeys[] = {"bookId", "videoId", nullptr, nullptr, nullptr, "ids"};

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

VocabCardLayout read_layout(const Json& v) {
  if (v.is_string()) return layout_named(v.get_ref<const std::string&>());
  if (!v.is_object()) shell::detail::throw_invalid_type(v, "string or map");
  if (v.size() != 1) shell::detail::throw_invalid_value(v, "map with a single key");
  VocabCardLayout layout = layout_named(v.begin().key());
  if (!v.begin().value().is_null()) shell::detail::throw_invalid_type(v.begin().value(), "unit variant");
  return layout;
}

}  // namespace

// ---- writers ----

void to_json(shell::Json& j, const TranscriptWord& w) {
  j = Json::object();
  j["word"] = w.word;
  j["start"] = widen_shortest(w.start);
  j["end"] = widen_shortest(w.end);
  if (!w.reading.empty()) j["reading"] = w.reading;
}

void to_json(shell::Json& j, const JaToken& t) {
  j = shell::Json::object();
  j["surface"] = t.surface;
  j["lemma"] = t.lemma;
  j["reading"] = t.reading;
  j["pos"] = t.pos;
  j["byteStart"] = t.byte_start;
  j["byteEnd"] = t.byte_end;
}

void to_json(shell::Json& j, const SegmentRow& r) {
  j = Json::object();
  j["id"] = r.id;
  j["video_id"] = r.video_id;
  j["idx"] = r.idx;
  j["start"] = r.start;
  j["end"] = r.end;
  j["speech_start"] = optional_value(r.speech_start);
  j["start_offset_ms"] = r.start_offset_ms;
  j["end_offset_ms"] = r.end_offset_ms;
  j["original"] = r.original;
  j["translation"] = optional_value(r.translation);
  j["words"] = optional_value(r.words);
}

void to_json(shell::Json& j, const LessonRow& r) {
  j = Json::object();
  j["id"] = r.id;
  j["url"] = r.url;
  j["title"] = optional_value(r.title);
  j["uploader"] = optional_value(r.uploader);
  j["duration"] = optional_value(r.duration);
  j["thumbnail"] = optional_value(r.thumbnail);
  j["target_lang"] = optional_value(r.target_lang);
  j["source_lang"] = optional_value(r.source_lang);
  j["created_at"] = r.created_at;
  j["media_type"] = r.media_type;
  j["segment_count"] = optional_value(r.segment_count);
  j["translated_count"] = optional_value(r.translated_count);
}

void to_json(shell::Json& j, const BookRow& r) {
  j = Json::object();
  j["id"] = r.id;
  j["source_path"] = r.source_path;
  j["title"] = optional_value(r.title);
  j["author"] = optional_value(r.author);
  j["language"] = optional_value(r.language);
  j["target_lang"] = optional_value(r.target_lang);
  j["cover_path"] = optional_value(r.cover_path);
  j["block_count"] = r.block_count;
  j["last_block_idx"] = r.last_block_idx;
  j["last_chapter_idx"] = r.last_chapter_idx;
  j["created_at"] = r.created_at;
}

void to_json(shell::Json& j, const BookBlockRow& r) {
  j = Json::object();
  j["id"] = r.id;
  j["book_id"] = r.book_id;
  j["idx"] = r.idx;
  j["chapter_idx"] = r.chapter_idx;
  j["kind"] = r.kind;
  j["text"] = optional_value(r.text);
  j["translation"] = optional_value(r.translation);
  j["image_path"] = optional_value(r.image_path);
  j["heading_level"] = optional_value(r.heading_level);
  j["image_alt"] = optional_value(r.image_alt);
  j["image_caption"] = optional_value(r.image_caption);
}

void to_json(shell::Json& j, const BookSearchHit& r) {
  j = Json::object();
  j["blockId"] = r.block_id;
  j["chapterIdx"] = r.chapter_idx;
  j["idx"] = r.idx;
  j["snippet"] = r.snippet;
}

void to_json(shell::Json& j, const BookChapterInfo& r) {
  j = Json::object();
  j["idx"] = r.idx;
  j["title"] = optional_value(r.title);
  j["block_count"] = r.block_count;
  j["start_block_idx"] = optional_value(r.start_block_idx);
  j["translated_at"] = optional_value(r.translated_at);
}

void to_json(shell::Json& j, const VocabRow& r) {
  j = Json::object();
  j["id"] = r.id;
  j["word"] = r.word;
  j["sourceLang"] = r.source_lang;
  j["targetLang"] = r.target_lang;
  j["status"] = r.status;
  j["definition"] = optional_value(r.definition);
  j["phonetic"] = optional_value(r.phonetic);
  j["lessonId"] = optional_value(r.lesson_id);
  j["createdAt"] = r.created_at;
  j["updatedAt"] = r.updated_at;
}

void to_json(shell::Json& j, const VocabSourceRow& r) {
  j = Json::object();
  j["kind"] = r.kind;
  j["id"] = r.id;
  j["title"] = optional_value(r.title);
}

void to_json(shell::Json& j, const SplitSurfaceRow& r) {
  j = Json::object();
  j["surface"] = r.surface;
  j["status"] = r.status;
}

void to_json(shell::Json& j, const VocabStatusCount& r) {
  j = Json::object();
  j["status"] = r.status;
  j["count"] = r.count;
}

void to_json(shell::Json& j, const VocabLangPair& r) {
  j = Json::object();
  j["sourceLang"] = r.source_lang;
  j["targetLang"] = r.target_lang;
}

void to_json(shell::Json& j, const SurfaceFormRow& r) {
  j = Json::object();
  j["surface"] = r.surface;
  j["isSplit"] = r.is_split;
  j["splitVocabId"] = optional_value(r.split_vocab_id);
}

void to_json(shell::Json& j, const VocabExampleRow& r) {
  j = Json::object();
  j["sentence"] = r.sentence;
  j["sentence_translation"] = optional_value(r.sentence_translation);
  j["source_kind"] = optional_value(r.source_kind);
  j["source_id"] = optional_value(r.source_id);
  j["chapter_idx"] = optional_value(r.chapter_idx);
  j["segment_idx"] = optional_value(r.segment_idx);
}

void to_json(shell::Json& j, const VocabExportCandidate& r) {
  j = Json::object();
  j["id"] = r.id;
  j["word"] = r.word;
  j["sourceLang"] = r.source_lang;
  j["targetLang"] = r.target_lang;
  j["status"] = r.status;
  j["definition"] = optional_value(r.definition);
  j["phonetic"] = optional_value(r.phonetic);
  j["lessonId"] = optional_value(r.lesson_id);
  j["createdAt"] = r.created_at;
  j["updatedAt"] = r.updated_at;
  j["hasSentence"] = r.has_sentence;
}

void to_json(shell::Json& j, const CardPreview& r) {
  j = Json::object();
  j["variant"] = r.variant;
  Json fields = Json::object();
  for (const auto& [name, text] : r.fields) fields[name] = text;
  j["fields"] = std::move(fields);
  j["qfmt"] = r.qfmt;
  j["afmt"] = r.afmt;
  j["css"] = r.css;
}

void to_json(shell::Json& j, const TranscriptionSegment& r) {
  j = Json::object();
  j["text"] = r.text;
  j["start"] = widen_shortest(r.start);
  j["end"] = widen_shortest(r.end);
  j["speech_start"] = widen_shortest(r.speech_start);
  j["words"] = r.words;
}

void to_json(shell::Json& j, const TranscriptionPerf& r) {
  j = Json::object();
  j["transcription_ms"] = r.transcription_ms;
  j["audio_seconds"] = r.audio_seconds;
  j["backend"] = r.backend;
  j["device"] = optional_value(r.device);
  j["threads"] = r.threads;
}

void to_json(shell::Json& j, const TranscriptionResult& r) {
  j = Json::object();
  j["segments"] = r.segments;
  j["source_lang"] = r.source_lang;
  j["perf"] = r.perf;
}

void to_json(shell::Json& j, const DictEntry& e) {
  j = Json::object();
  j["id"] = e.id;
  j["lemma"] = e.lemma;
  j["pos"] = e.pos;
  j["gender"] = optional_value(e.gender);
  j["ipa"] = optional_value(e.ipa);
  j["senses"] = e.senses;
  j["etymology"] = optional_value(e.etymology);
  j["related"] = optional_value(e.related);
  if (e.pitch) j["pitch"] = Json{{"positions", e.pitch->positions}, {"mora_count", e.pitch->mora_count}};
  if (e.frequency) {
    Json frequency = Json{{"rank", e.frequency->rank}};
    if (e.frequency->display) frequency["display"] = *e.frequency->display;
    j["frequency"] = std::move(frequency);
  }
}

void to_json(shell::Json& j, const LookupResult& r) {
  j = Json::object();
  j["word"] = r.word;
  if (r.resolved_lemma) j["resolved_lemma"] = *r.resolved_lemma;
  j["entries"] = r.entries;
  j["source"] = r.source;
}

// ---- readers ----

void from_json_strict(const shell::Json& j, TranscriptWord& out) {
  std::vector<Field> fields{
      {"word", true, into(out.word)},
      {"start", true, into(out.start)},
      {"end", true, into(out.end)},
      {"reading", false, into(out.reading)},  // null refused: a reading, when given, is text
  };
  read_record(j, "struct TranscriptWord", fields, 3);
}

void from_json_strict(const shell::Json& j, SaveSegmentInput& out) {
  std::vector<Field> fields{
      {"idx", true, into(out.idx)},           {"start", true, into(out.start)},
      {"end", true, into(out.end)},           {"speechStart", false, into(out.speech_start)},
      {"original", true, into(out.original)}, {"translation", false, into(out.translation)},
      {"words", false, into(out.words)},
  };
  // The array form carries every value, the optional ones as null.
  read_record(j, "struct SaveSegmentInput", fields, 7);
}

void from_json_strict(const shell::Json& j, TranslationUpdate& out) {
  std::vector<Field> fields{
      {"idx", true, into(out.idx)},
      {"translation", true, into(out.translation)},
  };
  read_record(j, "struct TranslationUpdate", fields, 2);
}

void from_json_strict(const shell::Json& j, VocabScope& out) {
  if (j.is_array()) {
    if (j.empty()) throw_invalid_length(0, "internally tagged enum VocabScope");
    size_t kind = scope_kind_index(j[0]);
    const char* field_key = kScopeFieldKeys[kind];
    size_t wanted = field_key ? 2 : 1;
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
  if (!field_key) {
    out = scope_from(kind, nullptr);
    return;
  }
  auto field = j.find(field_key);
  if (field == j.end()) throw_missing(field_key);
  out = scope_from(kind, &*field);
}

void from_json_strict(const shell::Json& j, VocabExportFilter& out) {
  std::vector<Field> fields{
      {"sourceLang", true, into(out.source_lang)},
      {"targetLang", true, into(out.target_lang)},
      {"scope", true, into(out.scope)},
      {"statuses", true, into(out.statuses)},
      {"dicts", false, into(out.dicts)},
  };
  read_record(j, "struct VocabExportFilter", fields, 4);
}

void from_json_strict(const shell::Json& j, VocabExportOptions& out) {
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
  std::vector<Field> fields{
      {"deckName", true, into(out.deck_name)},
      {"includeAudio", false, into(out.include_audio)},
  };
  read_record(j, "struct PhraseExportOptions", fields, 1);
}

}  // namespace db

namespace app {

shell::Json write_optional_string(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  return shell::Json(*text);
}

shell::Json write_card_preview(const std::optional<db::CardPreview>& preview) {
  if (!preview) return nullptr;
  return shell::Json(*preview);
}

}  // namespace app

namespace app {

using shell::Json;
using shell::JsonReadError;

void throw_invalid_length(size_t length, std::string_view expected) {
  throw JsonReadError(fmt::format("invalid length {}, expected {}", length, expected));
}

void throw_missing_field(std::string_view key) { throw JsonReadError(fmt::format("missing field `{}`", key)); }

namespace {

// An object's entries in byte order of their keys, the order in which the readers visit them, so
// which of two faults is reported does not depend on how the caller ordered its keys.
std::vector<std::pair<const std::string*, const Json*>> sorted_entries(const Json& object) {
  std::vector<std::pair<const std::string*, const Json*>> entries;
  for (auto it = object.begin(); it != object.end(); ++it) entries.emplace_back(&it.key(), &it.value());
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
  return entries;
}

}  // namespace

// `name` is the record's expectation text ("struct X"); an array needs at least `min_values`.
void read_record(const Json& value, std::string_view name, std::vector<RecordField>& fields, size_t min_values) {
  if (value.is_array()) {
    const size_t n = value.size();
    for (size_t i = 0; i < fields.size() && i < n; ++i) fields[i].read(value[i]);
    if (n < min_values) throw_invalid_length(n, fmt::format("{} with {} elements", name, fields.size()));
    if (n > fields.size()) throw_invalid_length(n, "fewer elements in array");
    return;
  }
  if (!value.is_object()) shell::detail::throw_invalid_type(value, name);

  std::vector<bool> seen(fields.size(), false);
  for (const auto& [key, item] : sorted_entries(value)) {
    for (size_t i = 0; i < fields.size(); ++i) {
      if (*key != fields[i].key && !(fields[i].alias && *key == fields[i].alias)) continue;
      if (seen[i]) throw JsonReadError(fmt::format("duplicate field `{}`", fields[i].key));
      seen[i] = true;
      fields[i].read(*item);
    }
  }
  for (size_t i = 0; i < fields.size(); ++i)
    if (fields[i].required && !seen[i]) throw_missing_field(fields[i].key);
}

}  // namespace app
