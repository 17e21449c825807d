#pragma once
// JSON forms of the vocabulary's records: writers of the rows and results, and the reader of the
// example sentence that comes with a saved word. Found by ADL from the command table.

#include "app/json_db.h"
#include "shell/json.h"
#include "vocab/vocab.h"

namespace vocab {

void to_json(shell::Json& j, const VocabRow& r);
void to_json(shell::Json& j, const VocabSourceRow& r);
void to_json(shell::Json& j, const SplitSurfaceRow& r);
void to_json(shell::Json& j, const VocabStatusCount& r);
void to_json(shell::Json& j, const VocabLangPair& r);
void to_json(shell::Json& j, const SurfaceFormRow& r);
void to_json(shell::Json& j, const VocabExampleRow& r);

// The lemma word as a string, or null.
void to_json(shell::Json& out, const SplitOrigin& origin);
// "bookId" or "lessonId" first, by the item.
void to_json(shell::Json& out, const VocabCoverage& coverage);

}  // namespace vocab

namespace app {

// The ten fields of a vocabulary row, in their order, into the object `j`. The Anki export's
// candidate is such a row (with its status as stored, 64 bits) and writes them first too.
template <class Row>
void write_vocab_row_fields(shell::Json& j, const Row& r) {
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

}  // namespace app

namespace shell {

// An object with the camelCase keys, or an array of exactly six values in the record's order.
template <>
struct JsonReader<vocab::VocabExampleInput> {
  static vocab::VocabExampleInput read(const Json& value);
};

}  // namespace shell
