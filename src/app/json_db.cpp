#include "app/json_db.h"

#include "app/record_reader.h"

#include <algorithm>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "shell/raw_json.h"

namespace db {
namespace {

using shell::Json;

using app::into;
using app::read_record;
using Field = app::RecordField;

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
  j["surfaceReading"] = t.surface_reading;
}

namespace {

// ,"key":"text" (null for no text).
void append_key(std::string& out, std::string_view key) {
  out += ",\"";
  out += key;
  out += "\":";
}
void append_text_field(std::string& out, std::string_view key, std::string_view text) {
  append_key(out, key);
  shell::append_json_string(out, text);
}
void append_optional_text_field(std::string& out, std::string_view key, const std::optional<std::string>& text) {
  if (!text) {
    append_key(out, key);
    out += "null";
    return;
  }
  append_text_field(out, key, *text);
}

void append_entry(std::string& out, const DictEntry& e) {
  out += fmt::format("{{\"id\":{}", e.id);
  append_text_field(out, "lemma", e.lemma);
  append_text_field(out, "pos", e.pos);
  append_optional_text_field(out, "gender", e.gender);
  append_optional_text_field(out, "ipa", e.ipa);
  append_text_field(out, "senses", e.senses);
  append_optional_text_field(out, "etymology", e.etymology);
  append_optional_text_field(out, "related", e.related);
  if (e.pitch)
    out += fmt::format(",\"pitch\":{{\"positions\":[{}],\"mora_count\":{}}}", fmt::join(e.pitch->positions, ","),
                       e.pitch->mora_count);
  if (e.frequency) {
    out += fmt::format(",\"frequency\":{{\"rank\":{}", e.frequency->rank);
    if (e.frequency->display) append_text_field(out, "display", *e.frequency->display);
    out += '}';
  }
  out += '}';
}

}  // namespace

// Written as text at once rather than as a tree: lookups are the calls the page makes most, and
// the tree of an answer costs more than the text it becomes.
void to_json(shell::Json& j, const LookupResult& r) {
  std::string out = "{\"word\":";
  shell::append_json_string(out, r.word);
  if (r.resolved_lemma) append_text_field(out, "resolved_lemma", *r.resolved_lemma);
  out += ",\"entries\":[";
  for (size_t i = 0; i < r.entries.size(); ++i) {
    if (i > 0) out += ',';
    append_entry(out, r.entries[i]);
  }
  out += ']';
  append_text_field(out, "source", r.source);
  out += '}';
  j = shell::raw_json(std::vector<uint8_t>(out.begin(), out.end()));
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

}  // namespace db

namespace app {

shell::Json write_optional_string(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  return shell::Json(*text);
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
