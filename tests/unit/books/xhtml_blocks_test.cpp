/*
 * Feeds short XHTML and NCX strings to read_xhtml_blocks and read_epub_toc and compares what comes
 * out. The main table goes through extract, which wraps a body, supplies an image map and has dump
 * flatten the blocks into one line. Two more tests read the drop counters and stop flags that this
 * line does not show. The table-of-contents test compares sorted pairs of path and label.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "books/epub.h"

namespace books {
namespace {

// A variant holds one alternative, so at most one branch adds text per block. Alt and caption are
// printed only when non-empty, so an expected line without "alt=" also asserts that the alt text
// is empty.
std::string dump(const std::vector<EpubBlock>& blocks) {
  std::string out;
  for (const EpubBlock& b : blocks) {
    if (!out.empty()) out += " | ";
    if (auto* p = std::get_if<ParagraphBlock>(&b)) out += "P:" + p->text;
    if (auto* h = std::get_if<HeadingBlock>(&b)) out += "H" + std::to_string(h->level) + ":" + h->text;
    if (auto* i = std::get_if<ImageBlock>(&b)) {
      out += "I:" + i->path;
      if (!i->alt.empty()) out += " alt=" + i->alt;
      if (!i->caption.empty()) out += " cap=" + i->caption;
    }
    if (auto* q = std::get_if<BlockquoteBlock>(&b)) out += "Q:" + q->text;
  }
  return out;
}

// The document is placed in OEBPS/Text, so "../Images/a.png" resolves to OEBPS/Images/a.png, the
// map's single key, and the block carries the mapped path. Any other source has no entry.
std::string extract(const std::string& body, bool div_mode = false) {
  ImageMap images{{"OEBPS/Images/a.png", "/data/books/x/images/a.png"}};
  std::vector<EpubBlock> out;
  read_xhtml_blocks("<html><body>" + body + "</body></html>", "OEBPS/Text", images, out, div_mode);
  return dump(out);
}

struct Case {
  const char* name;
  const char* body;
  bool div_mode;
  const char* want;
};

// Some rules the rows pin down: an entity beyond XML's own drops its whole text run, so "x&nbsp;y"
// vanishes and its neighbours give "keep end"; a block may be closed by another block's end tag
// and keeps its opening kind, so h2 ended by h3 stays level 2; a paragraph still open at the end
// is discarded, and one broken by a syntax error is lost while earlier ones stay.
const Case kCases[] = {
    {"WhiteSpaceCollapses", "<p>  Hello,\n   <em>world</em> ! </p>", false, "P:Hello, world !"},
    {"RunsJoinWithoutSeparator", "<p>Hello<b>world</b></p>", false, "P:Helloworld"},
    {"LineBreakIsOneSpace", "<p>a<br/>b</p><p>a <br/> b</p><p>a<br></br>b</p>", false, "P:a b | P:a b | P:a b"},
    {"NamedEntityDropsWholeRun", "<p>keep <i>x&nbsp;y</i> end</p>", false, "P:keep end"},
    {"NumericNoBreakSpaceIsSpace", "<p>x&#160;y</p>", false, "P:x y"},
    {"NestedBlockquoteInnerFirst", "<blockquote>Quote<p>inner</p> tail</blockquote>", false, "Q:inner | Q:Quote tail"},
    {"QuotedParagraphsAreQuotes", "<blockquote><p>a</p><ul><li>b</li></ul><h3>t</h3></blockquote><p>c</p>", false,
     "Q:a | Q:b | H3:t | P:c"},
    {"QuotedDivsInDivMode", "<blockquote><div>a</div></blockquote><div>b</div>", true, "Q:a | P:b"},
    {"ListItemsAreParagraphs", "<ul><li>one</li><li>two</li></ul>", false, "P:one | P:two"},
    {"HeadingKeepsOpeningLevel", "<h2>Title</h3>", false, "H2:Title"},
    {"ParagraphClosedByLi", "<p>para</li>", false, "P:para"},
    {"DivsIgnoredWithoutDivMode", "<div>a</div><div> </div>", false, ""},
    {"DivsWithDivMode", "<div>a<div> </div></div><div>b</div>", true, "P:a | P:b"},
    {"TextOutsideBlocksDropped", "loose<table><tr><td>cell</td></tr></table>", false, ""},
    {"OpenAtEndDiscarded", "<p>one</p><p>two", false, "P:one"},
    {"SyntaxErrorKeepsEmitted", "<p>1</p><p>2</p><p>3</p><p>4<1bad></p>", false, "P:1 | P:2 | P:3"},
    {"ImageBeforeItsParagraph", "<p>see <img src=\"../Images/a.png\"/> this</p>", false,
     "I:/data/books/x/images/a.png | P:see this"},
    {"OnlyImageOrSpaceGivesNoParagraph", "<p><img src=\"../Images/a.png\"/></p><p> \n </p>", false,
     "I:/data/books/x/images/a.png"},
    {"ImageWithEndTagIgnored", "<p><img src=\"../Images/a.png\"></img>x</p>", false, "P:x"},
    {"UnknownImageIgnored", "<img src=\"../Images/b.png\"/><img src=\"../Images/a%2Epng\"/>", false, ""},
    {"ImageAltCollapses", "<img alt=\" A &amp;\n B \" src=\"../Images/a.png\"/><img src=\"../Images/a.png\" alt=\"\"/>",
     false, "I:/data/books/x/images/a.png alt=A & B | I:/data/books/x/images/a.png"},
    {"FigcaptionOnItsImage",
     "<figure><img src=\"../Images/a.png\" alt=\"x\"/><figcaption> The <em>mill</em><br/>at dawn "
     "</figcaption></figure>",
     false, "I:/data/books/x/images/a.png alt=x cap=The mill at dawn"},
    {"FigcaptionBeforeImage", "<figure><figcaption>Cap</figcaption><p><img src=\"../Images/a.png\"/></p></figure>",
     false, "I:/data/books/x/images/a.png cap=Cap"},
    {"LastImageTakesCaption",
     "<figure><img src=\"../Images/a.png\"/><img src=\"../Images/a.png\"/><figcaption>c</figcaption></figure>", false,
     "I:/data/books/x/images/a.png | I:/data/books/x/images/a.png cap=c"},
    {"CaptionInABlockStaysThatBlock",
     "<figure><img src=\"../Images/a.png\"/><figcaption><p>Cap</p></figcaption></figure>"
     "<p><figure><img src=\"../Images/a.png\"/><figcaption>in</figcaption></figure></p>",
     false, "I:/data/books/x/images/a.png | P:Cap | I:/data/books/x/images/a.png | P:in"},
    {"CaptionWithoutImageDropped",
     "<figure><figcaption>Cap</figcaption></figure><figcaption>loose</figcaption><p>x</p>", false, "P:x"},
    {"UpperCaseOpensNothing", "<P>x</P>", false, ""},
    {"SelfClosingParagraphNothing", "<p/>", false, ""},
    {"HeadingsAllLevels", "<h1>a</h1><h6>f</h6><h7>g</h7>", false, "H1:a | H6:f"},
    {"PrefixedNames", "<x:p xmlns:x=\"http://www.w3.org/1999/xhtml\">ns</x:p>", false, "P:ns"},
    {"UnicodeSpacesCollapse", "<p>a\u2003\u00A0b\u3000</p>", false, "P:a b"},
};

TEST(XhtmlBlocks, Table) {
  for (const Case& c : kCases) {
    // The trace puts the row's name into a failure, and EXPECT lets the remaining rows run.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(extract(c.body, c.div_mode), c.want);
  }
}

TEST(XhtmlBlocks, CountsWhatItDrops) {
  // With an empty map no image can be found, so z.png must be counted as dropped.
  ImageMap images;
  std::vector<EpubBlock> out;
  XhtmlDrops drops =
      read_xhtml_blocks("<p>a&eacute;</p><p>b&copy;</p>x&nbsp;<img src=\"z.png\"/>", "", images, out, false);
  EXPECT_EQ(drops.text_runs, 2u);  // the run outside every block was never going to be kept
  EXPECT_EQ(drops.images, 1u);
  // Each paragraph's only run is dropped whole, the plain letter before the entity included, so
  // neither paragraph gives a block.
  EXPECT_TRUE(out.empty());
}

// The two ends of a walk short of the document's end keep what was read until then.
TEST(XhtmlBlocks, StopsAtTheBlockCapAndAtTooManyOpenBlocks) {
  std::string figures;
  std::string paragraphs;
  // The inclusive bound opens kMaxOpenBlocks + 1 elements, one more than the constant.
  for (size_t i = 0; i <= kMaxOpenBlocks; ++i) {
    figures += "<figure>";
    paragraphs += "<p>";
  }
  struct T {
    const char* name;
    std::string document;
    size_t cap;
    size_t want_blocks;
    bool want_capped;
    bool want_too_deep;
  };
  // In the last two rows the cap of 10 is far off, so the nesting alone ends the walk: the first
  // paragraph is kept and nothing after it is.
  const T cases[] = {
      {"cap", "<p>a</p><p>b</p><p>c</p>", 2, 2, true, false},
      {"cap not reached", "<p>a</p><p>b</p>", 3, 2, false, false},
      {"open figures", "<p>a</p>" + figures + "<p>b</p>", 10, 1, false, true},
      {"open paragraphs", "<p>a</p>" + paragraphs + "b</p>", 10, 1, false, true},
  };
  for (const T& c : cases) {
    ImageMap images;
    std::vector<EpubBlock> out;
    XhtmlDrops drops = read_xhtml_blocks(c.document, "", images, out, false, c.cap);
    EXPECT_EQ(out.size(), c.want_blocks) << c.name;
    EXPECT_EQ(drops.capped, c.want_capped) << c.name;
    EXPECT_EQ(drops.too_deep, c.want_too_deep) << c.name;
  }
}

TEST(EpubToc, Table) {
  struct T {
    const char* name;
    const char* ncx;
    std::vector<std::pair<std::string, std::string>> want;
  };
  // Builds a leaf entry. Parents are spelled out below because their children must sit inside the
  // parent's own element.
  auto point = [](const std::string& label, const std::string& src) {
    return "<navPoint><navLabel><text>" + label + "</text></navLabel><content src=\"" + src + "\"/></navPoint>";
  };
  // Both sources become OEBPS/Text/a.xhtml once the fragment is cut off, and the label met first
  // is kept.
  const std::string two_fragments = point("First", "Text/a.xhtml#x") + point("Second", "Text/a.xhtml#y");
  const std::string blank = point(" \u00A0 ", "Text/a.xhtml");
  const std::string nested = "<navPoint><navLabel><text>Part</text></navLabel><content src=\"Text/p.xhtml\"/>" +
                             point("Leaf", "Text/l.xhtml") + "</navPoint>";
  // Three entries name one file; the enclosing one comes first, so the chapter's label wins over
  // those of its sections.
  const std::string sections = "<navPoint><navLabel><text>1. About</text></navLabel><content src=\"Text/a.xhtml\"/>" +
                               point("1.1 Quick start", "Text/a.xhtml#o8") + point("1.2 Terms", "Text/a.xhtml#o12") +
                               "</navPoint>";
  // The comment splits the label into two text runs, which must join without a space.
  const std::string split =
      "<navPoint><navLabel><text>Ab<!-- c -->cd</text></navLabel><content src=\"a.xhtml\"/></navPoint>";
  // The doubled "<" is a syntax error inside the second entry; the first is already complete by
  // then and survives.
  const std::string early = point("Kept", "k.xhtml") + "<navPoint><navLabel><text>Lost<</text>";
  const std::string relative = point("Up", "../Text/a.xhtml");
  // The rows point into the strings above, so those must live as long as the table.
  const T cases[] = {
      {"FirstFragmentWins", two_fragments.c_str(), {{"OEBPS/Text/a.xhtml", "First"}}},
      {"BlankLabelNothing", blank.c_str(), {}},
      {"NestedBothLevels", nested.c_str(), {{"OEBPS/Text/l.xhtml", "Leaf"}, {"OEBPS/Text/p.xhtml", "Part"}}},
      {"ChapterBeforeItsSections", sections.c_str(), {{"OEBPS/Text/a.xhtml", "1. About"}}},
      {"SplitRunsJoin", split.c_str(), {{"OEBPS/a.xhtml", "Abcd"}}},
      {"SyntaxErrorKeepsEarlier", early.c_str(), {{"OEBPS/k.xhtml", "Kept"}}},
      {"ResolvedAgainstPackageFolder", relative.c_str(), {{"Text/a.xhtml", "Up"}}},
  };
  for (const T& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = read_epub_toc("OEBPS", std::string("<ncx><navMap>") + c.ncx + "</navMap></ncx>");
    // Sorting makes the comparison independent of the order in which the result is iterated, so
    // each expected list must itself be in path order: l.xhtml before p.xhtml.
    std::vector<std::pair<std::string, std::string>> sorted(got.begin(), got.end());
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, c.want);
  }
}

}  // namespace
}  // namespace books
