#include "shell/json.h"
#include "shell/raw_json.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <utility>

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
class DepthLimitedBuilder {
 public:
  DepthLimitedBuilder(Json& result, size_t max_depth)
      : dom_(result, /*allow_exceptions=*/false), max_depth_(max_depth) {}

  bool null() { return dom_.null(); }
  bool boolean(bool value) { return dom_.boolean(value); }
  bool number_integer(Json::number_integer_t value) { return dom_.number_integer(value); }
  bool number_unsigned(Json::number_unsigned_t value) { return dom_.number_unsigned(value); }
  bool number_float(Json::number_float_t value, const JsonString& text) { return dom_.number_float(value, text); }
  bool string(JsonString& value) { return dom_.string(value); }
  bool binary(Json::binary_t& value) { return dom_.binary(value); }
  bool key(JsonString& name) { return dom_.key(name); }
  bool start_object(size_t size) { return enter() && dom_.start_object(size); }
  bool end_object() {
    --depth_;
    return dom_.end_object();
  }
  bool start_array(size_t size) { return enter() && dom_.start_array(size); }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  bool parse_error(size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    failure_ = parse_failure(position, ex);
    return false;
  }

  const std::string& failure() const { return failure_; }

 private:
  bool enter() {
    if (++depth_ <= max_depth_) return true;
    failure_ = fmt::format("JSON nested deeper than {} levels", max_depth_);
    return false;
  }

  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  size_t max_depth_;
  size_t depth_ = 0;
  std::string failure_;
};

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
