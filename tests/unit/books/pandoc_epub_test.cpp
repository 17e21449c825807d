// EPUBs written by an independent program (Debian's pandoc), EPUB 2 and EPUB 3, with a cover and
// an inline image: the reader must find what those files hold.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "books/epub.h"
#include "epub_builder.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace books {
namespace {

using test::TempDir;

const char* kMarkdown = R"(---
title: Café Stories
author: Ana Lima
lang: pt-BR
---

# First Chapter

Hello, *château* world.

<blockquote>A quoted line.</blockquote>

> A quoted paragraph.

![A picture](inline.png)

# Second Chapter

- one
- two
)";

std::string dump(const ParsedEpub& book) {
  std::string out;
  for (const EpubBlockEntry& e : book.blocks) {
    if (!out.empty()) out += " | ";
    out += std::to_string(e.chapter_index) + ":";
    if (auto* p = std::get_if<ParagraphBlock>(&e.block)) out += "P:" + p->text;
    if (auto* h = std::get_if<HeadingBlock>(&e.block)) out += "H" + std::to_string(h->level) + ":" + h->text;
    if (auto* q = std::get_if<BlockquoteBlock>(&e.block)) out += "Q:" + q->text;
    if (auto* i = std::get_if<ImageBlock>(&e.block)) {
      out += test::read_file(i->path).starts_with("\x89PNG\r\n\x1a\n") ? "I:png" : "I:?";
      out += " alt=" + i->alt + " cap=" + i->caption;
    }
  }
  return out;
}

class PandocEpub : public ::testing::TestWithParam<const char*> {};

TEST_P(PandocEpub, ReadsWhatTheFileHolds) {
  if (!test::run_program_status({"pandoc", "--version"}, {}).not_started.empty())
    GTEST_SKIP() << "pandoc is not installed";
  TempDir dir;
  test::write_file(dir / "book.md", kMarkdown);
  test::write_file(dir / "cover.png", testing::tiny_png());
  std::string inline_png = testing::tiny_png();
  inline_png[20] = 2;  // a 2-pixel-high image, so cover and figure differ
  test::write_file(dir / "inline.png", inline_png);
  std::string format = GetParam();
  test::run_program({"pandoc", "--quiet", "--resource-path=" + dir.path().string(), "-f", "markdown", "-t", format,
                     "--epub-cover-image=" + (dir / "cover.png").string(), "-o", (dir / "book.epub").string(),
                     (dir / "book.md").string()},
                    {});
  ASSERT_FALSE(HasFailure());

  ParsedEpub book = read_epub(dir / "book.epub", dir / "images");
  EXPECT_EQ(book.title, "Café Stories");
  EXPECT_EQ(book.author, "Ana Lima");
  EXPECT_EQ(book.language, "pt-BR");
  ASSERT_TRUE(book.cover_path);
  EXPECT_EQ(test::read_file(*book.cover_path), testing::tiny_png());

  // The cover page holds only an SVG image: no chapter. The title page is titled by the NCX.
  ASSERT_EQ(book.chapters.size(), 3u);
  EXPECT_EQ(book.chapters[0].title, "Café Stories");
  EXPECT_EQ(book.chapters[1].title, "First Chapter");
  EXPECT_EQ(book.chapters[2].title, "Second Chapter");

  // EPUB 3 figures caption the image; EPUB 2 ones hold the caption in a paragraph of its own
  // (and leave the alt text empty).
  std::string figure = format == "epub2" ? "1:I:png alt= cap= | 1:P:A picture" : "1:I:png alt=A picture cap=A picture";
  EXPECT_EQ(dump(book),
            "0:H1:Café Stories | 0:P:Ana Lima | 1:H1:First Chapter | 1:P:Hello, château world. | "
            "1:Q:A quoted line. | 1:Q:A quoted paragraph. | " +
                figure + " | 2:H1:Second Chapter | 2:P:one | 2:P:two");
  for (const EpubBlockEntry& e : book.blocks) {
    if (auto* i = std::get_if<ImageBlock>(&e.block)) {
      EXPECT_EQ(test::read_file(i->path), inline_png);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, PandocEpub, ::testing::Values("epub2", "epub3"));

}  // namespace
}  // namespace books
