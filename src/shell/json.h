#pragma once
// JSON at the edges: the one writer for every JSON text the project produces, and strict
// readers that turn JSON values into C++ values with the reader's own messages.
//
// Used by the command table and by subsystem .cpp files that store JSON text; never by a
// subsystem's public header.

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/shell.h"

// An empty optional answers null; a filled one its value.
namespace nlohmann {
template <class T>
struct adl_serializer<std::optional<T>> {
  template <class BasicJson>
  static void to_json(BasicJson& j, const std::optional<T>& value) {
    if (value) j = *value;
    else j = nullptr;
  }
};
}  // namespace nlohmann

namespace shell {

// Objects keep their keys in insertion order, so records come out in their fields' order.
using Json = nlohmann::ordered_json;

// Writes compact JSON. Floats take their shortest round-trip form, with ".0" when integral
// (2.0 stays 2.0); invalid UTF-8 in strings becomes U+FFFD instead of failing.
std::string write_json(const Json& value);

// Appends `text` as a JSON string the way write_json writes strings; for records that are
// written field by field because they are written once per imported row.
void append_json_string(std::string& out, std::string_view text);

// How deep JSON read from outside may nest. Far deeper than any record the project reads (a
// lesson's words sit five levels down), and shallow enough that copying or writing a value,
// which recurse, stay well within a thread's stack.
inline constexpr size_t kJsonMaxDepth = 128;

// Parses JSON text nested at most `max_depth` levels. Anything else (a syntax error, a lone
// UTF-16 surrogate, a number beyond a double's range, deeper nesting) throws `Error` with a
// short text of ours that never quotes the input.
Json parse_json(std::string_view text, size_t max_depth = kJsonMaxDepth);

// The scalar value of member `key` of the object that `text` holds, read only as far as that
// member, so a text that turns invalid after it still gives it. nullopt when the text is no
// object, the member is missing, is an object or array, or comes after the first fault.
std::optional<Json> read_leading_member(std::string_view text, std::string_view key);

// A reader failure. Its message is the reader's own ("invalid type: string \"x\", expected u32");
// callers put it into their template.
struct JsonReadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// How a JSON value is described in reader messages: "integer `-1`", "string \"x\"", "null" ...
std::string describe_json(const Json& value);

template <class T>
struct JsonReader;  // specialised below and by record types (see `read_json`)

// Reads a value of type T strictly: integers only from JSON integers in range, never from
// floats, strings or booleans; -1 never becomes an unsigned value.
template <class T>
T read_json(const Json& value) {
  return JsonReader<T>::read(value);
}

// A required field of an object: "missing field `name`" when absent.
template <class T>
T read_field(const Json& object, const char* name);
// An optional field: absent or null gives nullopt.
template <class T>
std::optional<T> read_optional_field(const Json& object, const char* name);

namespace detail {
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
constexpr const char* integer_name() {
  if constexpr (std::is_same_v<T, int8_t>) return "i8";
  else if constexpr (std::is_same_v<T, int16_t>) return "i16";
  else if constexpr (std::is_same_v<T, int32_t>) return "i32";
  else if constexpr (std::is_same_v<T, int64_t> || std::is_same_v<T, long long>) return "i64";
  else if constexpr (std::is_same_v<T, uint8_t>) return "u8";
  else if constexpr (std::is_same_v<T, uint16_t>) return "u16";
  else if constexpr (std::is_same_v<T, uint32_t>) return "u32";
  else return "u64";
}
[[noreturn]] void throw_invalid_type(const Json& value, std::string_view expected);
[[noreturn]] void throw_invalid_value(const Json& value, std::string_view expected);
}  // namespace detail

template <class T>
requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) struct JsonReader<T> {
  static T read(const Json& value) {
    constexpr const char* name = detail::integer_name<T>();
    if (value.is_number_unsigned()) {
      auto v = value.get<uint64_t>();
      if (v > static_cast<uint64_t>(std::numeric_limits<T>::max())) detail::throw_invalid_value(value, name);
      return static_cast<T>(v);
    }
    if (value.is_number_integer()) {
      auto v = value.get<int64_t>();
      if constexpr (std::is_unsigned_v<T>) {
        if (v < 0) detail::throw_invalid_value(value, name);
        if (static_cast<uint64_t>(v) > static_cast<uint64_t>(std::numeric_limits<T>::max()))
          detail::throw_invalid_value(value, name);
      } else {
        if (v < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
            v > static_cast<int64_t>(std::numeric_limits<T>::max()))
          detail::throw_invalid_value(value, name);
      }
      return static_cast<T>(v);
    }
    detail::throw_invalid_type(value, name);
  }
};

template <>
struct JsonReader<bool> {
  static bool read(const Json& value) {
    if (!value.is_boolean()) detail::throw_invalid_type(value, "a boolean");
    return value.get<bool>();
  }
};

template <>
struct JsonReader<double> {
  static double read(const Json& value) {
    if (!value.is_number()) detail::throw_invalid_type(value, "f64");
    return value.get<double>();
  }
};

template <>
struct JsonReader<float> {
  static float read(const Json& value) {
    if (!value.is_number()) detail::throw_invalid_type(value, "f32");
    return value.get<float>();
  }
};

template <>
struct JsonReader<std::string> {
  static std::string read(const Json& value) {
    if (!value.is_string()) detail::throw_invalid_type(value, "a string");
    return value.get<std::string>();
  }
};

template <>
struct JsonReader<Json> {
  static Json read(const Json& value) { return value; }
};

template <class T>
struct JsonReader<std::optional<T>> {
  static std::optional<T> read(const Json& value) {
    if (value.is_null()) return std::nullopt;
    return read_json<T>(value);
  }
};

template <class T>
struct JsonReader<std::vector<T>> {
  static std::vector<T> read(const Json& value) {
    if (!value.is_array()) detail::throw_invalid_type(value, "a sequence");
    std::vector<T> out;
    out.reserve(value.size());
    for (const Json& item : value) out.push_back(read_json<T>(item));
    return out;
  }
};

template <class T>
struct JsonReader<std::map<std::string, T>> {
  static std::map<std::string, T> read(const Json& value) {
    if (!value.is_object()) detail::throw_invalid_type(value, "a map");
    std::map<std::string, T> out;
    for (auto it = value.begin(); it != value.end(); ++it) out.emplace(it.key(), read_json<T>(it.value()));
    return out;
  }
};

// Record types: define `void from_json_strict(const shell::Json&, Record&)` in the record's
// namespace (found by ADL) and read fields with read_field / read_optional_field.
template <class T>
requires requires(const Json& j, T& t) { from_json_strict(j, t); }
struct JsonReader<T> {
  static T read(const Json& value) {
    if (!value.is_object()) detail::throw_invalid_type(value, "a map");
    T out{};
    from_json_strict(value, out);
    return out;
  }
};

template <class T>
T read_field(const Json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end()) {
    if constexpr (detail::is_optional<T>::value) return std::nullopt;
    else throw JsonReadError(std::string("missing field `") + name + "`");
  }
  return read_json<T>(*it);
}

template <class T>
std::optional<T> read_optional_field(const Json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || it->is_null()) return std::nullopt;
  return read_json<T>(*it);
}

}  // namespace shell
