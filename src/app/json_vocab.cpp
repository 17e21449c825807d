#include "app/json_vocab.h"

#include <fmt/format.h>

namespace vocab {

void to_json(shell::Json& out, const VocabRow& row) {
  out = shell::Json::object();
  out["id"] = row.id;
  out["word"] = row.word;
  out["sourceLang"] = row.source_lang;
  out["targetLang"] = row.target_lang;
  out["status"] = row.status;
  out["definition"] = row.definition ? shell::Json(*row.definition) : shell::Json(nullptr);
  out["phonetic"] = row.phonetic ? shell::Json(*row.phonetic) : shell::Json(nullptr);
  out["lessonId"] = row.lesson_id ? shell::Json(*row.lesson_id) : shell::Json(nullptr);
  out["createdAt"] = row.created_at;
  out["updatedAt"] = row.updated_at;
}

namespace {
template <class T>
shell::Json or_null(const std::optional<T>& value) {
  return value ? shell::Json(*value) : shell::Json(nullptr);
}
}  // namespace

void to_json(shell::Json& out, const VocabExampleRow& row) {
  out = shell::Json::object();
  out["sentence"] = row.sentence;
  out["sentence_translation"] = or_null(row.sentence_translation);
  out["source_kind"] = or_null(row.source_kind);
  out["source_id"] = or_null(row.source_id);
  out["chapter_idx"] = or_null(row.chapter_idx);
  out["segment_idx"] = or_null(row.segment_idx);
}

void to_json(shell::Json& out, const SurfaceFormEntry& entry) {
  out = shell::Json::object();
  out["surface"] = entry.surface;
  out["isSplit"] = entry.is_split;
  out["splitVocabId"] = or_null(entry.split_vocab_id);
}

void to_json(shell::Json& out, const SplitSurfaceForm& form) {
  out = shell::Json::object();
  out["surface"] = form.surface;
  out["status"] = form.status;
}

void to_json(shell::Json& out, const SplitOrigin& origin) { out = or_null(origin.word); }

void to_json(shell::Json& out, const VocabStatusCount& count) {
  out = shell::Json::object();
  out["status"] = count.status;
  out["count"] = count.count;
}

void to_json(shell::Json& out, const VocabLangPair& pair) {
  out = shell::Json::object();
  out["sourceLang"] = pair.source_lang;
  out["targetLang"] = pair.target_lang;
}

void to_json(shell::Json& out, const VocabCoverage& coverage) {
  out = shell::Json::object();
  out[coverage.item == VocabCoverage::Item::Book ? "bookId" : "lessonId"] = coverage.id;
  out["totalUniqueWords"] = coverage.total_unique_words;
  out["unknown"] = coverage.unknown;
  out["learning"] = coverage.learning;
  out["known"] = coverage.known;
}

void to_json(shell::Json& out, const VocabSource& source) {
  out = shell::Json::object();
  out["kind"] = source.kind;
  out["id"] = source.id;
  out["title"] = or_null(source.title);
}

}  // namespace vocab

namespace shell {

vocab::VocabExampleInput JsonReader<vocab::VocabExampleInput>::read(const Json& value) {
  vocab::VocabExampleInput out;
  if (value.is_array()) {
    if (value.size() != 6)
      throw JsonReadError(
          fmt::format("invalid length {}, expected struct VocabExampleInput with 6 elements", value.size()));
    out.sentence = read_json<std::string>(value[0]);
    out.sentence_translation = read_json<std::optional<std::string>>(value[1]);
    out.source_kind = read_json<std::string>(value[2]);
    out.source_id = read_json<std::string>(value[3]);
    out.chapter_idx = read_json<std::optional<int64_t>>(value[4]);
    out.segment_idx = read_json<std::optional<int64_t>>(value[5]);
    return out;
  }
  if (!value.is_object()) detail::throw_invalid_type(value, "struct VocabExampleInput");
  out.sentence = read_field<std::string>(value, "sentence");
  out.sentence_translation = read_optional_field<std::string>(value, "sentenceTranslation");
  out.source_kind = read_field<std::string>(value, "sourceKind");
  out.source_id = read_field<std::string>(value, "sourceId");
  out.chapter_idx = read_optional_field<int64_t>(value, "chapterIdx");
  out.segment_idx = read_optional_field<int64_t>(value, "segmentIdx");
  return out;
}

}  // namespace shell
