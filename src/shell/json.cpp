#include "shell/json.h"
#include "shell/raw_json.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "shell/unicode.h"

namespace shell {
namespace {

void write_double(std::string& out, double v) {
  if (!std::isfinite(v)) {  // JSON has no NaN or infinity; serde writes null for them too
    out += "null";
    return;
  }
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  std::string_view text(buf, res.ptr - buf);
  out += text;
  if (text.find_first_of(".eEn") == std::string_view::npos) out += ".0";
}

bool needs_no_escape(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 0x20 && byte < 0x80 && c != '"' && c != '\\';
}

}  // namespace

void append_json_string(std::string& out, std::string_view s) {
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  for (size_t i = 0; i < s.size();) {
    // A run of ASCII that needs no escape goes in at once: most text is such runs.
    size_t plain_end = i;
    while (plain_end < s.size() && needs_no_escape(s[plain_end])) ++plain_end;
    if (plain_end > i) {
      out.append(s.data() + i, plain_end - i);
      i = plain_end;
      continue;
    }
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      size_t len = utf8_sequence_length(s, i);
      if (len == 0) {
        out += "\xEF\xBF\xBD";  // U+FFFD for each byte that starts no valid sequence
        ++i;
        continue;
      }
      out.append(s.substr(i, len));
      i += len;
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (c < 0x20) out += fmt::format("\\u{:04x}", c);
        else out += static_cast<char>(c);
    }
    ++i;
  }
  out += '"';
}

namespace {

// The subtype that marks a binary value as JSON text (raw_json), 'J'.
constexpr std::uint64_t kRawJsonSubtype = 0x4A;
constexpr std::uint64_t kStreamedJsonSubtype = 0x53;

void write_value(std::string& out, const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      out += "null";
      return;
    case Json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      return;
    case Json::value_t::number_integer:
      out += std::to_string(v.get<int64_t>());
      return;
    case Json::value_t::number_unsigned:
      out += std::to_string(v.get<uint64_t>());
      return;
    case Json::value_t::number_float:
      write_double(out, v.get<double>());
      return;
    case Json::value_t::string:
      append_json_string(out, v.get_ref<const std::string&>());
      return;
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const Json& item : v) {
        if (!first) out += ',';
        first = false;
        write_value(out, item);
      }
      out += ']';
      return;
    }
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ',';
        first = false;
        append_json_string(out, it.key());
        out += ':';
        write_value(out, it.value());
      }
      out += '}';
      return;
    }
    case Json::value_t::binary: {
      if (const auto* bytes = raw_json_text(v)) {
        out.append(reinterpret_cast<const char*>(bytes->data()), bytes->size());
        return;
      }
      out += "null";
      return;
    }
    case Json::value_t::discarded:
      out += "null";
      return;
  }
}

using JsonString = Json::string_t;

// Why a JSON text was refused, in our words. The parser's own message quotes the text it last
// read, which can be megabytes long or the secret a caller sent.
std::string parse_failure(size_t position, const nlohmann::detail::exception& ex) {
  constexpr int kNumberOverflow = 406;
  if (ex.id == kNumberOverflow) return "JSON number too large for a double";
  if (std::string_view(ex.what()).find("surrogate") != std::string_view::npos)
    return "JSON string with a lone UTF-16 surrogate";
  return fmt::format("invalid JSON at byte {}", position > 0 ? position - 1 : 0);  // the parser counts from 1
}

// Builds the document as Json::parse does, but stops at a nesting deeper than the limit, and
// keeps the reason of a failure instead of throwing from inside the parser. The parser itself
// is iterative; it is the copies and writes of a built value that recurse.
//
// An object keeps its members in a vector (insertion order), where the parser's own builder
// looks each new key up from the start: an object of n members costs n²/2 comparisons, a
// minute for a few megabytes of distinct keys. Here an object past a few members gets an index
// of its keys while it is built. A repeated key keeps its first place and takes the last value,
// as the parser's own builder does.
class DepthLimitedBuilder {
 public:
  DepthLimitedBuilder(Json& result, size_t max_depth) : root_(result), max_depth_(max_depth) {}

  bool null() { return put(nullptr); }
  bool boolean(bool value) { return put(value); }
  bool number_integer(Json::number_integer_t value) { return put(value); }
  bool number_unsigned(Json::number_unsigned_t value) { return put(value); }
  bool number_float(Json::number_float_t value, const JsonString&) { return put(value); }
  bool string(JsonString& value) { return put(std::move(value)); }
  bool binary(Json::binary_t& value) { return put(Json::binary(std::move(value))); }
  bool key(JsonString& name);
  bool start_object(size_t) { return enter() && open(Json::object()); }
  bool end_object() { return close(); }
  bool start_array(size_t) { return enter() && open(Json::array()); }
  bool end_array() { return close(); }
  bool parse_error(size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    failure_ = parse_failure(position, ex);
    return false;
  }

  const std::string& failure() const { return failure_; }

 private:
  using Members = Json::object_t::Container;
  // Up to this many members a new key is looked for among them; past it, in the index.
  static constexpr size_t kScannedMembers = 16;

  struct Open {
    Json* value;
    std::unordered_map<std::string_view, size_t> index;  // views of the members' own keys
  };

  // The index made anew from the object's members, which hold the keys it views.
  static void index_members(Open& object, const Members& members) {
    object.index.clear();
    for (size_t i = 0; i < members.size(); ++i) object.index.emplace(members[i].first, i);
  }

  bool enter() {
    if (++depth_ <= max_depth_) return true;
    failure_ = fmt::format("JSON nested deeper than {} levels", max_depth_);
    return false;
  }

  // Where the next value goes: the root, the end of the open array, or the member just keyed.
  template <class Value>
  Json* place(Value&& value) {
    if (open_.empty()) {
      root_ = Json(std::forward<Value>(value));
      return &root_;
    }
    Json& parent = *open_.back().value;
    if (parent.is_array()) {
      auto& items = parent.get_ref<Json::array_t&>();
      items.emplace_back(std::forward<Value>(value));
      return &items.back();
    }
    *member_ = Json(std::forward<Value>(value));
    return member_;
  }

  template <class Value>
  bool put(Value&& value) {
    place(std::forward<Value>(value));
    return true;
  }

  bool open(Json empty) {
    open_.push_back({place(std::move(empty)), {}});
    return true;
  }

  bool close() {
    --depth_;
    open_.pop_back();
    return true;
  }

  Json& root_;
  size_t max_depth_;
  size_t depth_ = 0;
  std::vector<Open> open_;
  Json* member_ = nullptr;
  std::string failure_;
};

bool DepthLimitedBuilder::key(JsonString& name) {
  Open& object = open_.back();
  Members& members = object.value->get_ref<Json::object_t&>();
  if (members.size() < kScannedMembers) {
    for (auto& [k, v] : members)
      if (k == name) return member_ = &v, true;
  } else {
    if (object.index.empty()) index_members(object, members);
    if (auto found = object.index.find(name); found != object.index.end())
      return member_ = &members[found->second].second, true;
  }
  // A new member. The index holds views of the keys in the vector: when the vector grows, its
  // keys are copied to new places, and the index is made again.
  const auto* before = members.data();
  members.emplace_back(std::move(name), nullptr);
  if (!object.index.empty()) {
    if (members.data() != before) index_members(object, members);
    else object.index.emplace(members.back().first, members.size() - 1);
  }
  member_ = &members.back().second;
  return true;
}

// Walks the text without building anything and stops at the first value of the wanted
// top-level member.
class LeadingMemberReader {
 public:
  explicit LeadingMemberReader(std::string_view key) : key_(key) {}

  bool null() { return scalar(nullptr); }
  bool boolean(bool value) { return scalar(value); }
  bool number_integer(Json::number_integer_t value) { return scalar(value); }
  bool number_unsigned(Json::number_unsigned_t value) { return scalar(value); }
  bool number_float(Json::number_float_t value, const JsonString&) { return scalar(value); }
  bool string(JsonString& value) { return scalar(std::move(value)); }
  bool binary(Json::binary_t&) { return scalar(nullptr); }
  bool key(JsonString& name) {
    if (depth_ == 1) wanted_ = name == key_;
    return true;
  }
  bool start_object(size_t) { return enter(); }
  bool end_object() { return leave(); }
  bool start_array(size_t) { return depth_ > 0 && enter(); }
  bool end_array() { return leave(); }
  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  std::optional<Json> found() { return std::move(found_); }

 private:
  bool scalar(Json value) {
    if (depth_ == 0) return false;  // the text is no object
    if (depth_ > 1 || !wanted_) return true;
    found_ = std::move(value);
    return false;
  }
  bool enter() {
    if (depth_ == 1 && wanted_) return false;  // the member holds an object or array
    return ++depth_ <= kJsonMaxDepth;
  }
  bool leave() {
    --depth_;
    return depth_ > 0;  // the top-level object ended without the member
  }

  std::string_view key_;
  size_t depth_ = 0;
  bool wanted_ = false;
  std::optional<Json> found_;
};

}  // namespace

Json raw_json(std::vector<uint8_t> text) { return Json::binary(std::move(text), kRawJsonSubtype); }

const std::vector<uint8_t>* raw_json_text(const Json& value) {
  if (!value.is_binary()) return nullptr;
  const auto& bytes = value.get_binary();
  return bytes.has_subtype() && bytes.subtype() == kRawJsonSubtype ? &bytes : nullptr;
}

Json collect_json(const StreamedJson& answer) {
  std::vector<uint8_t> text;
  text.reserve(answer.size_hint);
  answer.write([&text](std::string_view piece) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(piece.data());
    text.insert(text.end(), bytes, bytes + piece.size());
  });
  return raw_json(std::move(text));
}

Json streamed_json_sent() { return Json::binary({}, kStreamedJsonSubtype); }

bool is_streamed_json_sent(const Json& value) {
  if (!value.is_binary()) return false;
  const auto& bytes = value.get_binary();
  return bytes.has_subtype() && bytes.subtype() == kStreamedJsonSubtype;
}

std::string write_json(const Json& value) {
  std::string out;
  write_value(out, value);
  return out;
}

Json parse_json(std::string_view text, size_t max_depth) {
  Json result;
  DepthLimitedBuilder builder(result, max_depth);
  if (!Json::sax_parse(text.begin(), text.end(), &builder)) throw Error(builder.failure());
  return result;
}

std::optional<Json> read_leading_member(std::string_view text, std::string_view key) {
  LeadingMemberReader reader(key);
  Json::sax_parse(text.begin(), text.end(), &reader);
  return reader.found();
}

std::string describe_json(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<int64_t>());
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<uint64_t>());
    case Json::value_t::number_float: {
      std::string text;
      write_double(text, value.get<double>());
      return fmt::format("floating point `{}`", text);
    }
    case Json::value_t::string:
      return fmt::format("string {}", write_json(value));
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "unknown value";
  }
}

namespace detail {
void throw_invalid_type(const Json& value, std::string_view expected) {
  throw JsonReadError(fmt::format("invalid type: {}, expected {}", describe_json(value), expected));
}
void throw_invalid_value(const Json& value, std::string_view expected) {
  throw JsonReadError(fmt::format("invalid value: {}, expected {}", describe_json(value), expected));
}
}  // namespace detail

}  // namespace shell
