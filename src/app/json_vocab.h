#pragma once
// JSON forms of the vocabulary's records: writers for results, and the reader of the example
// sentence that comes with a saved word. Found by ADL from the command table.

#include "shell/json.h"
#include "vocab/vocab.h"

namespace vocab {

// camelCase keys, all ten always written.
void to_json(shell::Json& out, const VocabRow& row);
// snake_case keys, as the columns.
void to_json(shell::Json& out, const VocabExampleRow& row);
void to_json(shell::Json& out, const SurfaceFormEntry& entry);
void to_json(shell::Json& out, const SplitSurfaceForm& form);
// The lemma word as a string, or null.
void to_json(shell::Json& out, const SplitOrigin& origin);
void to_json(shell::Json& out, const VocabStatusCount& count);
void to_json(shell::Json& out, const VocabLangPair& pair);
// "bookId" or "lessonId" first, by the item.
void to_json(shell::Json& out, const VocabCoverage& coverage);
void to_json(shell::Json& out, const VocabSource& source);

}  // namespace vocab

namespace shell {

// An object with the camelCase keys, or an array of exactly six values in the record's order.
template <>
struct JsonReader<vocab::VocabExampleInput> {
  static vocab::VocabExampleInput read(const Json& value);
};

}  // namespace shell
