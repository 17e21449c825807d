/*
 * Splits an XML document into a flat stream of events in one forward scan. PullParser::next()
 * sends a '<' to read_markup, which picks a reader by the character after it, and other bytes to
 * read_text. The chosen reader fills the shared event_ and moves pos_ past what it consumed, or
 * calls fail, which ends the stream. Text and attribute values are delivered still escaped, so
 * callers decode them with unescape or Event::attribute.
 */
#include "books/xml_pull.h"

#include <fmt/format.h>

namespace books::xml {
namespace {

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Bytes from 0x80 up are accepted without decoding, so a non-ASCII name may start a tag; a digit,
// '-' or '.' may not.
bool is_name_start(char c) {
  auto u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_' || u == ':' || u >= 0x80;
}

// The '/' must end a name so that a self-closing "br/" yields "br" and leaves the slash in the tag
// body, where read_tag looks for it.
bool ends_name(char c) { return is_xml_space(c) || c == '/' || c == '>'; }

std::string_view trim_xml_space(std::string_view s) {
  while (!s.empty() && is_xml_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_xml_space(s.back())) s.remove_suffix(1);
  return s;
}

// Only `s` is folded, and only for ASCII letters, so `prefix` must be in upper case: a lower-case
// letter in it would never match.
bool starts_with_ci(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char a = s[i];
    if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
    if (a != prefix[i]) return false;
  }
  return true;
}

// Reads the attributes of a tag body (after the name, without the closing "/>" or ">").
// A malformed attribute is passed over; a repeated name keeps its first occurrence.
void parse_attributes(std::string_view body, std::vector<Attribute>& out) {
  size_t i = 0;
  auto skip_space = [&] {
    while (i < body.size() && is_xml_space(body[i])) ++i;
  };
  while (true) {
    skip_space();
    if (i >= body.size()) return;
    size_t name_start = i;
    while (i < body.size() && !is_xml_space(body[i]) && body[i] != '=') ++i;
    std::string_view name = body.substr(name_start, i - name_start);
    skip_space();
    // `i` already stands at the next name here, so scanning resumes there: in `a b="1"` only b is
    // kept.
    if (i >= body.size() || body[i] != '=') continue;  // no value: malformed, skipped
    ++i;
    skip_space();
    if (i >= body.size()) return;
    char quote = body[i];
    if (quote != '"' && quote != '\'') {  // unquoted value: malformed, skipped
      while (i < body.size() && !is_xml_space(body[i])) ++i;
      continue;
    }
    // Searching for the same quote that opened the value lets the other kind appear inside it.
    size_t close = body.find(quote, i + 1);
    if (close == std::string_view::npos) return;
    std::string_view value = body.substr(i + 1, close - i - 1);
    i = close + 1;
    if (name.empty()) continue;
    bool repeated = false;
    // Compares with everything already in `out`, so the list must start empty for each tag; next()
    // clears it.
    for (const Attribute& a : out) repeated = repeated || a.name == name;
    if (!repeated) out.push_back({name, value});
  }
}

// Writes the shortest UTF-8 form, six bits to each trailing byte: 0xE9 becomes C3 A9, and 0x20AC
// becomes E2 82 AC. The caller must have excluded surrogates and values above 0x10FFFF, as
// parse_char_ref does.
void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::optional<uint32_t> parse_char_ref(std::string_view digits, int base) {
  // Eight digits cannot overflow 32 bits: the largest hexadecimal input, FFFFFFFF, just fits. The
  // range check below therefore sees the true value, not a wrapped one.
  if (digits.empty() || digits.size() > 8) return std::nullopt;
  uint32_t value = 0;
  for (char c : digits) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return std::nullopt;
    value = value * base + d;
  }
  if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  return value;
}

}  // namespace

std::string_view local_name(std::string_view qualified) {
  size_t colon = qualified.find(':');
  return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

// All or nothing: an '&' without a later ';', an unknown entity name or a bad number gives
// nullopt, not partial text. Only the five names below and numeric references are known, so
// "&nbsp;" fails. Decoded output is not scanned again: "&amp;lt;" becomes "&lt;", not "<".
std::optional<std::string> unescape(std::string_view raw) {
  size_t amp = raw.find('&');
  if (amp == std::string_view::npos) return std::string(raw);
  std::string out;
  out.reserve(raw.size());
  size_t pos = 0;
  while (amp != std::string_view::npos) {
    out.append(raw.substr(pos, amp - pos));
    size_t semi = raw.find(';', amp + 1);
    if (semi == std::string_view::npos) return std::nullopt;
    std::string_view name = raw.substr(amp + 1, semi - amp - 1);
    if (name == "lt") out += '<';
    else if (name == "gt") out += '>';
    else if (name == "amp") out += '&';
    else if (name == "apos") out += '\'';
    else if (name == "quot") out += '"';
    else if (name.size() > 1 && name[0] == '#') {
      // "&#x41;" arrives as "#x41" and is read as hexadecimal 41, the letter A; "&#65;" gives the
      // same through base 10. An upper-case X is taken for a decimal digit and refused.
      bool hex = name[1] == 'x';
      auto cp = hex ? parse_char_ref(name.substr(2), 16) : parse_char_ref(name.substr(1), 10);
      if (!cp) return std::nullopt;
      append_utf8(out, *cp);
    } else {
      return std::nullopt;
    }
    pos = semi + 1;
    amp = raw.find('&', pos);
  }
  out.append(raw.substr(pos));
  return out;
}

// Prefixes are ignored, so "href" also finds "xlink:href"; when several attributes share a local
// name, the first in the tag wins.
std::optional<std::string_view> Event::raw_attribute(std::string_view local) const {
  for (const Attribute& a : attributes)
    if (local_name(a.name) == local) return a.raw_value;
  return std::nullopt;
}

// nullopt means either that the attribute is absent or that its value does not unescape;
// raw_attribute tells the two apart.
std::optional<std::string> Event::attribute(std::string_view local) const {
  auto raw = raw_attribute(local);
  if (!raw) return std::nullopt;
  return unescape(*raw);
}

PullParser::PullParser(std::string_view document, Options options) : doc_(document), options_(options) {
  // A UTF-8 byte order mark is stepped over, or it would come out as text before the first tag.
  // Error offsets still count it.
  if (doc_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
}

// Returns a reference to the one event_, which the next call overwrites, so callers must finish
// with an event first. Once the stream has ended, further calls keep returning Eof.
const Event& PullParser::next() {
  while (true) {
    event_.attributes.clear();
    event_.name = {};
    event_.text = {};
    if (done_ || pos_ >= doc_.size()) {
      done_ = true;
      event_.kind = EventKind::Eof;
      return event_;
    }
    if (doc_[pos_] == '<') {
      read_markup();
      return event_;
    }
    read_text();
    if (event_.kind == EventKind::Text && options_.trim_text) {
      event_.text = trim_xml_space(event_.text);
      // A run of only white space produces no event when trimming is on. The loop still advances,
      // because read_text consumes at least the one byte that was not '<'.
      if (event_.text.empty()) continue;
    }
    return event_;
  }
}

// Setting done_ makes an error final: it is reported once, and the following call returns Eof
// instead of resuming in the middle of broken markup.
void PullParser::fail(size_t at, std::string_view message) {
  event_.kind = EventKind::Error;
  event_.error = fmt::format("XML syntax error at byte {}: {}", at, message);
  done_ = true;
}

void PullParser::read_text() {
  size_t end = doc_.find('<', pos_);
  if (end == std::string_view::npos) end = doc_.size();
  event_.kind = EventKind::Text;
  event_.text = doc_.substr(pos_, end - pos_);
  pos_ = end;
}

void PullParser::read_markup() {
  size_t open = pos_;
  if (open + 1 >= doc_.size()) return fail(open, "unexpected end of document in a tag");
  char c = doc_[open + 1];
  if (c == '/') return read_end_tag(open);
  if (c == '!') return read_bang(open);
  if (c == '?') return read_question(open);
  read_tag(open);
}

void PullParser::read_tag(size_t open) {
  size_t name_start = open + 1;
  // The index is in range because read_markup has already checked that a byte follows the '<'.
  if (!is_name_start(doc_[name_start])) return fail(open, "bad character at the start of a name");
  size_t i = name_start;
  while (i < doc_.size() && !ends_name(doc_[i])) ++i;
  std::string_view name = doc_.substr(name_start, i - name_start);
  size_t body_start = i;
  // Tracks the open quote so that a '>' inside a value, as in `title="a > b"`, does not end the
  // tag.
  char quote = 0;
  for (; i < doc_.size(); ++i) {
    char ch = doc_[i];
    if (quote) {
      if (ch == quote) quote = 0;
    } else if (ch == '"' || ch == '\'') {
      quote = ch;
    } else if (ch == '>') {
      break;
    }
  }
  if (i >= doc_.size()) return fail(open, "unterminated tag");
  std::string_view body = doc_.substr(body_start, i - body_start);
  // Only a slash directly before the '>' marks an empty element; it is removed so that
  // parse_attributes does not read it as a name.
  bool empty = !body.empty() && body.back() == '/';
  if (empty) body.remove_suffix(1);
  pos_ = i + 1;
  event_.kind = empty ? EventKind::Empty : EventKind::StartTag;
  event_.name = name;
  parse_attributes(body, event_.attributes);
  // Empty elements are not pushed, since no end tag will come to pop them.
  if (!empty && options_.check_end_names) open_names_.push_back(name);
}

void PullParser::read_end_tag(size_t open) {
  size_t close = doc_.find('>', open + 2);
  if (close == std::string_view::npos) return fail(open, "unterminated end tag");
  std::string_view name = trim_xml_space(doc_.substr(open + 2, close - open - 2));
  // Names are compared in full, prefix and case included. With the option off no names are
  // tracked, and pairing the tags is left to the caller.
  if (options_.check_end_names) {
    if (open_names_.empty()) return fail(open, fmt::format("unexpected end tag </{}>", name));
    if (open_names_.back() != name)
      return fail(open, fmt::format("expected </{}>, found </{}>", open_names_.back(), name));
    open_names_.pop_back();
  }
  pos_ = close + 1;
  event_.kind = EventKind::EndTag;
  event_.name = name;
}

void PullParser::read_bang(size_t open) {
  std::string_view rest = doc_.substr(open);
  if (rest.starts_with("<!--")) {
    // The search starts after the four opening characters, so their dashes cannot serve as part of
    // the closing mark.
    size_t end = doc_.find("-->", open + 4);
    if (end == std::string_view::npos) return fail(open, "unterminated comment");
    event_.kind = EventKind::Comment;
    event_.text = doc_.substr(open + 4, end - open - 4);
    pos_ = end + 3;
    return;
  }
  if (rest.starts_with("<![CDATA[")) {
    size_t end = doc_.find("]]>", open + 9);
    if (end == std::string_view::npos) return fail(open, "unterminated CDATA section");
    // CDATA keeps its own kind because its content is literal: an '&' in it starts no reference,
    // so it must not go through unescape as Text does. It is not trimmed either.
    event_.kind = EventKind::CData;
    event_.text = doc_.substr(open + 9, end - open - 9);
    pos_ = end + 3;
    return;
  }
  if (!starts_with_ci(rest.substr(2), "DOCTYPE")) return fail(open, "unknown markup declaration");
  // Skip the whole document type, internal subset included: its entity declarations are never
  // read, so nothing they define can ever be expanded.
  int depth = 0;
  // Nine is the two characters of "<!" plus the seven of "DOCTYPE".
  size_t i = open + 9;
  while (i < doc_.size()) {
    char ch = doc_[i];
    // Quoted literals are jumped whole, since a '>' or ']' inside one has no meaning for the
    // nesting.
    if (ch == '"' || ch == '\'') {
      size_t close = doc_.find(ch, i + 1);
      if (close == std::string_view::npos) break;
      i = close + 1;
      continue;
    }
    // Comments are jumped too, or an apostrophe in one would be taken for an opening quote.
    if (doc_.substr(i, 4) == "<!--") {
      size_t close = doc_.find("-->", i + 4);
      if (close == std::string_view::npos) break;
      i = close + 3;
      continue;
    }
    // Inside the brackets of an internal subset each declaration has its own '>', so only one at
    // depth 0 ends the document type.
    if (ch == '[') ++depth;
    else if (ch == ']' && depth > 0) --depth;
    else if (ch == '>' && depth == 0) {
      event_.kind = EventKind::DocType;
      event_.text = doc_.substr(open + 9, i - open - 9);
      pos_ = i + 1;
      return;
    }
    ++i;
  }
  fail(open, "unterminated document type");
}

void PullParser::read_question(size_t open) {
  size_t end = doc_.find("?>", open + 2);
  if (end == std::string_view::npos) return fail(open, "unterminated processing instruction");
  std::string_view body = doc_.substr(open + 2, end - open - 2);
  // The character after "xml" decides: "xml version=..." is the declaration, while "xml-stylesheet
  // ..." is an ordinary processing instruction. The size test comes first so that body[3] exists
  // when it is read.
  bool decl = body.starts_with("xml") && (body.size() == 3 || is_xml_space(body[3]));
  event_.kind = decl ? EventKind::Decl : EventKind::PI;
  event_.text = body;
  pos_ = end + 2;
}

}  // namespace books::xml
