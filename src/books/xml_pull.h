#pragma once
// A small pull tokenizer for the XML inside EPUB files (container, package, NCX, XHTML).
//
// Why our own: the EPUB readers need behaviours that general XML libraries do not give together.
// A self-closing element arrives as `Empty`, distinct from a start tag followed by an end tag;
// chapter documents let stray or mismatched end tags pass as ordinary events; an unknown named
// entity only fails the one text run or attribute that holds it, decided by the caller.
//
// Invariants:
// 1. No entity is ever expanded. The DOCTYPE (with any internal subset) is skipped whole, so an
//    "entity bomb" costs one scan of its bytes; `unescape` knows only the five XML entities and
//    numeric character references.
// 2. The tokenizer never recurses and never allocates per byte: events hold views into the
//    document, which must outlive them.
// 3. After an `Error` or `Eof` event every further call of `next()` returns `Eof`.
//
// The input must be valid UTF-8 (callers check it when reading the entry); a leading BOM is
// skipped. Not thread-safe; one parser per document.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace books::xml {

enum class EventKind { StartTag, EndTag, Empty, Text, CData, Comment, PI, Decl, DocType, Eof, Error };

struct Attribute {
  std::string_view name;       // qualified name as written
  std::string_view raw_value;  // between the quotes, not unescaped
};

struct Event {
  EventKind kind = EventKind::Eof;
  std::string_view name;              // qualified tag name (StartTag, EndTag, Empty)
  std::string_view text;              // raw text of a Text run (trimmed when asked)
  std::vector<Attribute> attributes;  // StartTag and Empty; a repeated name keeps its first occurrence
  std::string error;                  // Error: "XML syntax error at byte {}: {}"

  // The first attribute whose local name is `local`, raw.
  std::optional<std::string_view> raw_attribute(std::string_view local) const;
  // The same attribute unescaped; absent when missing or when its value does not unescape.
  std::optional<std::string> attribute(std::string_view local) const;
};

struct Options {
  // Trim XML white space (space, tab, CR, LF) from both ends of each raw text run, and drop
  // runs left empty.
  bool trim_text = false;
  // Make an end tag that does not match the innermost open start tag (or closes nothing) an error.
  bool check_end_names = false;
};

class PullParser {
 public:
  PullParser(std::string_view document, Options options);

  // The next event; the reference stays valid until the following call.
  const Event& next();

 private:
  void read_markup();
  void read_text();
  void read_tag(size_t open);
  void read_end_tag(size_t open);
  void read_bang(size_t open);
  void read_question(size_t open);
  void fail(size_t at, std::string_view message);

  std::string_view doc_;
  Options options_;
  size_t pos_ = 0;
  bool done_ = false;
  Event event_;
  std::vector<std::string_view> open_names_;  // only kept when end names are checked
};

// The part of a qualified name after its first ":" (the whole name when it has none).
std::string_view local_name(std::string_view qualified);

// Replaces the five XML entities and decimal or hexadecimal character references. Absent when
// the text holds any other entity, an unterminated "&", or a reference to a value that is no
// Unicode scalar value (0, surrogates, above U+10FFFF).
std::optional<std::string> unescape(std::string_view raw);

}  // namespace books::xml
