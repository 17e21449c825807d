#pragma once
// The reader behind every argument record of the command table: a record comes as an object
// (keys matched exactly, unknown keys skipped, entries visited in byte order of their keys, the
// first missing required field named after every value was read) or as an array of its field
// values in declared order. Failures throw shell::JsonReadError with the reader's message.
//
//   std::vector<app::RecordField> fields{{"id", true, app::into(out.id)}, {"title", false, app::into(out.title)}};
//   app::read_record(json, "struct SaveLessonMetadataInput", fields, 9);

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

#include "shell/json.h"

namespace app {

struct RecordField {
  const char* key;
  bool required;                                 // object form: a missing key fails the read
  std::function<void(const shell::Json&)> read;  // stores the value; throws JsonReadError
  const char* alias = nullptr;                   // a second key filling the same field
};

// `name` is the record's expectation text ("struct X"); an array needs at least `min_values`
// values ("invalid length {}, expected struct X with N elements") and at most one per field
// ("... expected fewer elements in array").
void read_record(const shell::Json& value, std::string_view name, std::vector<RecordField>& fields, size_t min_values);

[[noreturn]] void throw_invalid_length(size_t length, std::string_view expected);
[[noreturn]] void throw_missing_field(std::string_view key);

template <class T>
std::function<void(const shell::Json&)> into(T& target) {
  return [&target](const shell::Json& v) { target = shell::read_json<T>(v); };
}

}  // namespace app
