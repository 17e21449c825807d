// Seeded mutations (byte flips, insertions of markup characters, truncations) of real documents
// through the tokenizer, the block extractor and the table-of-contents reader: each run must end
// with a result, never a crash or a hang.

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "books/epub.h"
#include "books/xml_pull.h"
#include "epub_builder.h"
#include "shell/unicode.h"

namespace books {
namespace {

std::string mutate(std::string doc, std::mt19937& rng) {
  static const char kMarkup[] = "<>/&;!?-[]\"'= \xC3\xA9";
  std::uniform_int_distribution<int> kind(0, 3);
  std::uniform_int_distribution<size_t> pick(0, sizeof kMarkup - 2);
  int edits = 1 + static_cast<int>(rng() % 4);
  for (int e = 0; e < edits && !doc.empty(); ++e) {
    size_t at = rng() % doc.size();
    switch (kind(rng)) {
      case 0:
        doc[at] = kMarkup[pick(rng)];
        break;
      case 1:
        doc.insert(at, 1, kMarkup[pick(rng)]);
        break;
      case 2:
        doc.erase(at, 1 + rng() % 8);
        break;
      default:
        doc.resize(at);
        break;
    }
  }
  return doc;
}

TEST(XmlMutations, EveryRunEnds) {
  auto files = testing::minimal_epub();
  const std::vector<std::string> seeds = {
      files["OEBPS/content.opf"], files["OEBPS/toc.ncx"], files["OEBPS/Text/ch1.xhtml"],
      testing::xhtml("<blockquote>Quote<p>in&amp;ner<br/>x</p> tail</blockquote><ul><li>a</li></ul>"
                     "<!DOCTYPE x [<!ENTITY a \"b\">]><div>d&#160;<img src=\"../Images/a.png\"/></div>")};
  ImageMap images{{"OEBPS/Images/a.png", "/x/a.png"}};
  std::mt19937 rng(42);
  int checked = 0;
  for (int i = 0; i < 3000; ++i) {
    std::string doc = mutate(seeds[i % seeds.size()], rng);
    if (!shell::is_valid_utf8(doc)) continue;  // the readers only ever see checked UTF-8
    ++checked;
    for (bool check : {false, true}) {
      xml::PullParser parser(doc, {.trim_text = check, .check_end_names = check});
      size_t events = 0;
      while (true) {
        xml::EventKind kind = parser.next().kind;
        if (kind == xml::EventKind::Eof || kind == xml::EventKind::Error) break;
        ASSERT_LE(++events, doc.size() + 1) << "no progress on mutation " << i;
      }
    }
    std::vector<EpubBlock> out;
    read_xhtml_blocks(doc, "OEBPS/Text", images, out, i % 2 == 0);
    read_epub_toc("OEBPS", doc);
  }
  EXPECT_GT(checked, 2000);
}

}  // namespace
}  // namespace books
