#pragma once
// JSON forms of the database's shared records (db/records.h), for the command table: writers
// (to_json) of the timed words, Japanese tokens and lookup results, and the reader of the timed
// words with its exact messages; and what every subsystem's forms (app/json_<subsystem>.h) use.
//
// Argument records accept an object (keys matched exactly, unknown keys skipped, entries visited
// in byte order of their keys, the first missing required field named after every value was
// read) or an array of the field values in order. Readers throw shell::JsonReadError with the
// reader's message; the dispatcher wraps it into "invalid args `{}` for command `{}`: {}".

#include <optional>
#include <string>

#include "db/db.h"
#include "shell/json.h"

namespace db {

// Rows and results (compact keys in the records' documented order).
void to_json(shell::Json& j, const TranscriptWord& w);
// {"surface","lemma","reading","pos","byteStart","byteEnd"}.
void to_json(shell::Json& j, const JaToken& t);
// {"word", "resolved_lemma" (only when present), "entries", "source"}; each entry has "gender",
// "ipa", "etymology" and "related" as text or null, "pitch" and "frequency" only when present.
// Made as JSON text (shell::raw_json): to code that reads the value it is a binary.
void to_json(shell::Json& j, const LookupResult& r);

// Argument records (both object and array forms).
void from_json_strict(const shell::Json& j, TranscriptWord& out);

}  // namespace db

namespace app {

// Results that may be absent: null, else the value (an empty text stays "").
shell::Json write_optional_string(const std::optional<std::string>& text);

// A record field that may be absent: null, else the value's own form.
template <class T>
shell::Json optional_value(const std::optional<T>& value) {
  if (!value) return nullptr;
  return shell::Json(*value);
}

}  // namespace app

// The records read their own kind of value (object or array, with their own expectation text),
// so they bypass the generic record reader, which takes objects only.
namespace shell {
namespace detail {
template <class Record>
struct ArgumentRecordReader {
  static Record read(const Json& value) {
    Record out{};
    from_json_strict(value, out);
    return out;
  }
};
}  // namespace detail
template <>
struct JsonReader<db::TranscriptWord> : detail::ArgumentRecordReader<db::TranscriptWord> {};
}  // namespace shell
