/*
 * Checks the two path rules the book code relies on: how a link inside an EPUB becomes an archive
 * entry name, and which ids may name a book's folder. Both tests run on plain strings and need no
 * files.
 */
#include "books/epub_paths.h"

#include <gtest/gtest.h>

namespace books {
namespace {

TEST(EpubPaths, ResolveHref) {
  struct Case {
    const char* name;
    const char* base;
    const char* href;
    const char* want;
  };
  // Base and href are joined, then resolved part by part. For "a" and "../../b" the first ".."
  // removes a, the second finds nothing left to remove, and b remains. A backslash separates
  // folders in the base but is an ordinary character in the href.
  const Case cases[] = {
      {"ParentOfFolder", "OEBPS", "../images/c.jpg", "images/c.jpg"},
      {"RootKeepsFragment", "", "Text/ch1.xhtml#p3", "Text/ch1.xhtml#p3"},
      {"BackslashBaseOnly", "OEBPS\\Text", "ch1.xhtml", "OEBPS/Text/ch1.xhtml"},
      {"BackslashInHrefKept", "OEBPS", "a\\b.xhtml", "OEBPS/a\\b.xhtml"},
      {"DotDotStopsAtRoot", "a", "../../b", "b"},
      {"PercentNotDecoded", "OEBPS", "my%20pic.png", "OEBPS/my%20pic.png"},
      {"DotsAndDoubleSlashes", "./OEBPS//Text/", "./x/./y.xhtml", "OEBPS/Text/x/y.xhtml"},
      {"EscapesNeverLeaveTheArchive", "", "../../../etc/passwd", "etc/passwd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(resolve_epub_href(c.base, c.href), c.want);
  }
}

TEST(EpubPaths, BookDirTakesOnlyHexDigests) {
  shell::Paths paths;
  paths.data_dir = "/data/varnook";
  const std::string id(64, 'a');
  EXPECT_EQ(book_dir(paths, id), std::filesystem::path("/data/varnook/books") / id);
  // Three of these are 64 characters long, such as "../" plus 61 letters, so a length check alone
  // would let them through.
  const std::string refused[] = {"",
                                 "..",
                                 "../x",
                                 "../" + std::string(61, 'a'),
                                 std::string(63, 'a'),
                                 std::string(65, 'a'),
                                 std::string(64, 'A'),
                                 std::string(63, 'a') + "/"};
  for (const std::string& bad : refused) {
    SCOPED_TRACE(bad);
    try {
      book_dir(paths, bad);
      ADD_FAILURE() << "accepted";
    } catch (const shell::Error& e) {
      EXPECT_STREQ(e.what(), "invalid book id");
    }
  }
}

}  // namespace
}  // namespace books
