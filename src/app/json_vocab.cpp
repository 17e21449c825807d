/*
 * Writes the vocabulary's rows and results as JSON, and reads the example sentence that arrives as
 * an argument. Each row writer starts from an empty object, and empty optional members still get
 * their key. Key style is not uniform: `VocabExampleRow` goes out in snake_case, but
 * `VocabExampleInput` is read in camelCase. The reader tests for an array first, then for an
 * object, and throws on anything else.
 */
#include "app/json_vocab.h"

#include <fmt/format.h>

namespace vocab {

using app::optional_value;
using shell::Json;

void to_json(shell::Json& j, const VocabRow& r) {
  j = Json::object();
  // The shared writer only adds keys, so `j` has to be reset to an object first.
  app::write_vocab_row_fields(j, r);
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

// Replaces `out` with a bare value, not an object with a `word` key.
void to_json(shell::Json& out, const SplitOrigin& origin) { out = app::write_optional_string(origin.word); }

void to_json(shell::Json& out, const VocabCoverage& coverage) {
  out = shell::Json::object();
  // Any item other than `Book` goes under `lessonId`, so a further kind of item would need its own
  // case here.
  out[coverage.item == VocabCoverage::Item::Book ? "bookId" : "lessonId"] = coverage.id;
  out["totalUniqueWords"] = coverage.total_unique_words;
  out["unknown"] = coverage.unknown;
  out["learning"] = coverage.learning;
  out["known"] = coverage.known;
}

}  // namespace vocab

namespace shell {

vocab::VocabExampleInput JsonReader<vocab::VocabExampleInput>::read(const Json& value) {
  vocab::VocabExampleInput out;
  if (value.is_array()) {
    // Values are matched by position, so a short array is refused rather than padded: five values
    // give "invalid length 5". An absent optional has to be sent as null.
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
  // Only an object gets past this check, so the reads below can look fields up by key.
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
