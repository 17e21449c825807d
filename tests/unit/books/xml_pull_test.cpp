/*
 * Drives PullParser over small documents and compares its events, flattened to one line by dump,
 * with a table. Further tests cover what that line leaves out: the error text, the attributes and
 * the unescaping of entities.
 */
#include "books/xml_pull.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace books::xml {
namespace {

// The events of a document as one line: S start, E end, M empty, T text, X error; others skipped.
std::string dump(std::string_view doc, Options options) {
  PullParser parser(doc, options);
  std::string out;
  while (true) {
    // Names and text are copied into the output before next() is called again, so the dump does
    // not rely on an event outliving that call.
    const Event& ev = parser.next();
    switch (ev.kind) {
      case EventKind::StartTag:
        out += "S:" + std::string(ev.name) + " ";
        break;
      case EventKind::EndTag:
        out += "E:" + std::string(ev.name) + " ";
        break;
      case EventKind::Empty:
        out += "M:" + std::string(ev.name) + " ";
        break;
      case EventKind::Text:
        out += "T:[" + std::string(ev.text) + "] ";
        break;
      case EventKind::Error:
        return out + "X";
      case EventKind::Eof:
        return out + "$";
      default:
        break;
    }
  }
}

struct Case {
  const char* name;
  const char* doc;
  Options options;
  const char* want;
};

// The same "<p>x</q>" passes or fails by check_end_names alone, while elements left open at the
// end are no error even with the check on. Text arrives raw: "&b;" stays as written although the
// doctype declares b.
const Case kCases[] = {
    {"EmptyElementIsNotStartEnd", "<a><b/><c></c></a>", {}, "S:a M:b S:c E:c E:a $"},
    {"MismatchPassesUnchecked", "<p>x</q>", {}, "S:p T:[x] E:q $"},
    {"MismatchFailsChecked", "<p>x</q>", {.check_end_names = true}, "S:p T:[x] X"},
    {"StrayEndFailsChecked", "<a></a></b>", {.check_end_names = true}, "S:a E:a X"},
    {"OpenAtEofIsNoError", "<a><b>", {.check_end_names = true}, "S:a S:b $"},
    {"RunsKeptUntrimmed", "<a>  x \n</a>", {}, "S:a T:[  x \n] E:a $"},
    {"RunsTrimmedAndBlankDropped", "<a>  x \n</a><b> \t</b>", {.trim_text = true}, "S:a T:[x] E:a S:b E:b $"},
    {"CommentsCdataPiSkipped", "<?xml version=\"1.0\"?><a><!-- <b> --><![CDATA[<c>]]><?pi x?></a>", {}, "S:a E:a $"},
    {"DoctypeSubsetSkippedWhole",
     "<!DOCTYPE x [<!ENTITY a \"aaaa\"><!ENTITY b \"&a;&a;&a;\">]><r>&b;</r>",
     {},
     "S:r T:[&b;] E:r $"},
    {"QuotedGreaterThanInAttribute", "<a t=\"1>2\">x</a>", {}, "S:a T:[x] E:a $"},
    {"PrefixedNamesKept", "<dc:title>T</dc:title>", {}, "S:dc:title T:[T] E:dc:title $"},
    {"BadNameStart", "<a>x<1b></a>", {}, "S:a T:[x] X"},
    {"UnterminatedTag", "<a>x<b", {}, "S:a T:[x] X"},
    {"UnterminatedComment", "<a><!-- x</a>", {}, "S:a X"},
    {"ByteOrderMarkSkipped", "\xEF\xBB\xBF<a/>", {}, "M:a $"},
};

TEST(XmlPull, EventStreams) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(dump(c.doc, c.options), c.want);
  }
}

TEST(XmlPull, ErrorNamesTheByte) {
  // "<a>" fills bytes 0 to 2 and "x" is byte 3, so the reported byte 4 is the "<" of the bad tag.
  PullParser parser("<a>x<1b></a>", {});
  parser.next();
  parser.next();
  const Event& ev = parser.next();
  ASSERT_EQ(ev.kind, EventKind::Error);
  EXPECT_EQ(ev.error, "XML syntax error at byte 4: bad character at the start of a name");
  // After an error the parser reports the end, so a caller that loops until Eof still stops.
  EXPECT_EQ(parser.next().kind, EventKind::Eof);
}

TEST(XmlPull, AttributesFirstOccurrenceAndLocalNames) {
  PullParser parser("<img xlink:src='a.png' src=\"b&amp;c.png\" src=\"second\" alt=\"&eacute;\" broken />", {});
  const Event& ev = parser.next();
  ASSERT_EQ(ev.kind, EventKind::Empty);
  EXPECT_EQ(ev.raw_attribute("src"), std::optional<std::string_view>("a.png"));  // first local "src"
  // Five attributes are written and three kept: the repeated src and the valueless "broken" are
  // left out, while xlink:src and src count as different names.
  ASSERT_EQ(ev.attributes.size(), 3u);
  EXPECT_EQ(ev.attributes[1].raw_value, "b&amp;c.png");
  EXPECT_EQ(ev.attribute("alt"), std::nullopt);  // does not unescape: counts as absent
  EXPECT_EQ(ev.attribute("missing"), std::nullopt);
}

TEST(XmlPull, Unescape) {
  struct U {
    const char* name;
    const char* raw;
    std::optional<std::string> want;
  };
  // One reference that cannot be resolved makes the whole result nullopt instead of half-decoded
  // text. Hex 110000 is one past the last Unicode code point.
  const U cases[] = {
      {"Five", "&lt;&gt;&amp;&apos;&quot;", "<>&'\""},
      {"Decimal", "a&#160;b", "a\u00A0b"},
      {"Hex", "caf&#xE9;", "caf\u00E9"},
      {"Astral", "&#x1F600;", "\U0001F600"},
      {"NamedHtmlEntity", "a&nbsp;b", std::nullopt},
      {"Null", "&#0;", std::nullopt},
      {"Surrogate", "&#xD800;", std::nullopt},
      {"BeyondUnicode", "&#x110000;", std::nullopt},
      {"BareAmpersand", "fish & chips", std::nullopt},
      {"NoEntity", "plain", "plain"},
  };
  for (const U& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(unescape(c.raw), c.want);
  }
}

}  // namespace
}  // namespace books::xml
