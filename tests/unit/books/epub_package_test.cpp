/*
 * Checks read_epub by writing a variant of the minimal book to a temporary folder, reading it
 * back, and comparing short text forms of the result or the exact error text. The EpubPackage
 * fixture owns the folder and the write-then-read step, while dump and chapter_titles flatten a
 * parsed book into one string. Some faults cannot be made through libzip, so claim_size,
 * share_bytes and make_zstd_entry patch the finished archive's bytes, which has to happen after
 * the write and before the read. HostileEpub reuses the fixture to run a table of costly books
 * against the default limits.
 */
#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <zlib.h>
#include <zstd.h>

#include "books/epub.h"
#include "epub_builder.h"
#include "shell/shell.h"
#include "support/temp_dir.h"

namespace books {
namespace {

using test::TempDir;
using testing::minimal_epub;
using testing::write_epub;

// Joins the blocks as chapter index, kind letter and text, for example "0:H1:One | 0:P:First
// para.". An image path loses the image_dir prefix, so expected strings do not depend on the
// temporary folder; a path outside that folder is shown whole and fails the comparison.
std::string dump(const ParsedEpub& book, const std::string& image_dir) {
  std::string out;
  for (const EpubBlockEntry& e : book.blocks) {
    if (!out.empty()) out += " | ";
    out += std::to_string(e.chapter_index) + ":";
    if (auto* p = std::get_if<ParagraphBlock>(&e.block)) out += "P:" + p->text;
    if (auto* h = std::get_if<HeadingBlock>(&e.block)) out += "H" + std::to_string(h->level) + ":" + h->text;
    if (auto* q = std::get_if<BlockquoteBlock>(&e.block)) out += "Q:" + q->text;
    if (auto* i = std::get_if<ImageBlock>(&e.block)) {
      std::string path = i->path;
      if (path.starts_with(image_dir + "/")) path = path.substr(image_dir.size() + 1);
      out += "I:" + path;
    }
  }
  return out;
}

std::string chapter_titles(const ParsedEpub& book) {
  std::string out;
  for (const EpubChapter& c : book.chapters) out += std::to_string(c.index) + "=" + c.title + ";";
  return out;
}

// Changes the first match only. ASSERT_NE leaves just this helper when the text is missing: the
// calling test is marked as failed but runs on with the text unedited.
void replace(std::string& text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
}

// GoogleTest builds a new fixture for each test, but reads within one test share the folder, so
// images from an earlier read may still be there. The images folder is not created here, which
// lets tests check that a refused book left none behind.
class EpubPackage : public ::testing::Test {
 protected:
  ParsedEpub read(const std::map<std::string, std::string>& files, const EpubLimits& limits = {}) {
    write_epub(epub(), files);
    return read_epub(epub(), images(), limits);
  }
  std::string read_error(const std::map<std::string, std::string>& files, const EpubLimits& limits = {}) {
    write_epub(epub(), files);
    return read_error_of_file(limits);
  }
  // Reads whatever is at epub() now, so a test can patch the file, or leave it absent, first. Only
  // shell::Error becomes text; another exception type escapes and fails the test.
  std::string read_error_of_file(const EpubLimits& limits = {}) {
    try {
      read_epub(epub(), images(), limits);
    } catch (const shell::Error& e) {
      return e.what();
    }
    // A normal return gives this marker, so a book accepted by mistake shows up as a text
    // mismatch.
    return "no error";
  }
  std::filesystem::path epub() const { return dir_ / "book.epub"; }
  std::filesystem::path images() const { return dir_ / "books" / "id" / "images"; }
  std::string image_dir() const { return images().string(); }

  TempDir dir_;
};

TEST_F(EpubPackage, ReadsMetadataChaptersBlocksAndCover) {
  ParsedEpub book = read(minimal_epub());
  EXPECT_EQ(book.title, "A & B");
  EXPECT_EQ(book.author, "Second Author");  // the last creator wins
  EXPECT_EQ(book.language, "pt-BR");
  EXPECT_EQ(book.cover_path, image_dir() + "/cover.png");
  EXPECT_EQ(test::read_file(images() / "cover.png"), testing::tiny_png());
  // ch1 is titled by the NCX (its fragment cut), ch2 by its heading, ch3 by its number.
  EXPECT_EQ(chapter_titles(book), "0=Opening;1=Two;2=Chapter 3;");
  // The text inside <em> is merged into its paragraph, and the image, though wrapped in a
  // paragraph, comes out as a block of its own.
  EXPECT_EQ(dump(book, image_dir()),
            "0:H1:One | 0:P:First para. | 0:I:cover.png | 1:H2:Two | 1:Q:Quoted | 2:P:Only text");
}

TEST_F(EpubPackage, ImagesReplaceSymlinksInsteadOfFollowingThem) {
  std::filesystem::create_directories(images());
  test::write_file(dir_ / "outside.txt", "keep");
  // The link sits exactly where the cover will be written. Writing through it would put the PNG's
  // bytes into outside.txt in place of "keep".
  std::filesystem::create_symlink(dir_ / "outside.txt", images() / "cover.png");
  read(minimal_epub());
  EXPECT_EQ(test::read_file(dir_ / "outside.txt"), "keep");
  EXPECT_FALSE(std::filesystem::is_symlink(images() / "cover.png"));
  EXPECT_EQ(test::read_file(images() / "cover.png"), testing::tiny_png());
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(images()), {}), 1);  // no side file left
}

// A spine that lists a document's sections ("ch2.xhtml#part") or a document again gives each
// document once, as one chapter, in the order it was first listed.
TEST_F(EpubPackage, ADocumentListedAgainIsOneChapter) {
  auto files = minimal_epub();
  // A reference into the map, so the replacements below change the book that gets written.
  std::string& opf = files["OEBPS/content.opf"];
  replace(opf, "</manifest>",
          "<item id=\"c2-part\" href=\"Text/ch2.xhtml#part\" media-type=\"application/xhtml+xml\"/></manifest>");
  // The spine now reads c1, c2, c2-part, c3, c1: five references to three documents.
  replace(opf, "<itemref idref=\"c3\"/>", "<itemref idref=\"c2-part\"/><itemref idref=\"c3\"/><itemref idref=\"c1\"/>");
  ParsedEpub book = read(files);
  // c3 is the fourth reference but still "Chapter 3", because the number in a fallback title
  // counts chapters kept, not spine entries.
  EXPECT_EQ(chapter_titles(book), "0=Opening;1=Two;2=Chapter 3;");
  EXPECT_EQ(dump(book, image_dir()),
            "0:H1:One | 0:P:First para. | 0:I:cover.png | 1:H2:Two | 1:Q:Quoted | 2:P:Only text");
}

TEST_F(EpubPackage, PackageAtArchiveRoot) {
  auto files = minimal_epub();
  // A copy this time, not a reference, because the map entry it comes from is erased below.
  std::string opf = files["OEBPS/content.opf"];
  for (const char* href : {"toc.ncx", "Text/ch1.xhtml", "Text/ch2.xhtml", "Text/ch3.xhtml", "Images/cover.png"})
    replace(opf, std::string("href=\"") + href, std::string("href=\"OEBPS/") + href);
  files.erase("OEBPS/content.opf");
  files["content.opf"] = opf;
  files["META-INF/container.xml"] = testing::container_xml("content.opf");
  ParsedEpub book = read(files);
  // The NCX targets resolve against the package folder (the root), so they miss OEBPS/Text/ch1.xhtml.
  EXPECT_EQ(chapter_titles(book), "0=One;1=Two;2=Chapter 3;");
  EXPECT_EQ(book.cover_path, image_dir() + "/cover.png");
}

// The first cover declaration in document order wins, be it the meta element or the manifest item.
// A declaration that leads nowhere gives a book without a cover, not an error.
TEST_F(EpubPackage, CoverRules) {
  const std::string meta = "<meta name=\"cover\" content=\"cover-img\"/>";
  // The properties value is a list of two words, so cover-image has to be found inside it;
  // comparing the whole value would miss this item.
  const std::string other_item =
      "<item id=\"other\" href=\"Images/other.png\" media-type=\"image/png\" properties=\"nav cover-image\"/>";
  struct Case {
    const char* name;
    // Pairs of old and new text, applied in order to the package document, each to its first
    // match.
    std::vector<std::pair<std::string, std::string>> edits;
    std::optional<std::string> want;
  };
  // In ItemBeforeMetaWins the meta element is removed and put back after </manifest>, so the item
  // now comes first. In CoverNotAnImage the meta element points at c1, which exists but is an
  // XHTML document.
  const Case cases[] = {
      {"MetaBeforeItemWins", {{"</manifest>", other_item + "</manifest>"}}, "cover.png"},
      {"ItemBeforeMetaWins", {{meta, ""}, {"</manifest>", other_item + "</manifest>" + meta}}, "other.png"},
      {"CoverNotAnImage", {{"content=\"cover-img\"", "content=\"c1\""}}, std::nullopt},
      {"CoverFileMissing", {{"href=\"Images/cover.png\"", "href=\"Images/gone.png\""}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto files = minimal_epub();
    for (const auto& [from, to] : c.edits) replace(files["OEBPS/content.opf"], from, to);
    // Present in all four cases, but only the first two list it in the manifest.
    files["OEBPS/Images/other.png"] = testing::tiny_png();
    ParsedEpub book = read(files);
    if (c.want) EXPECT_EQ(book.cover_path, image_dir() + "/" + *c.want);
    else EXPECT_EQ(book.cover_path, std::nullopt);
  }
}

TEST_F(EpubPackage, ManifestQuirksAndImageNames) {
  auto files = minimal_epub();
  std::string& opf = files["OEBPS/content.opf"];
  // XML does not define eacute, and the title holding it comes back empty as a whole, not as
  // "Caf".
  replace(opf, "A &amp; B", "Caf&eacute;");
  // Written with an end tag, the item is not in the manifest: its chapter is skipped.
  replace(opf, "<item id=\"c3\" href=\"Text/ch3.xhtml\" media-type=\"application/xhtml+xml\"/>",
          "<item id=\"c3\" href=\"Text/ch3.xhtml\" media-type=\"application/xhtml+xml\"></item>");
  replace(opf, "</manifest>",
          "<item id=\"x1\" href=\"Images/x.png\" media-type=\"image/png\"/>"
          "<item id=\"x2\" href=\"Extra/x.png\" media-type=\"image/png\"/>"
          "<item id=\"x3\" href=\"Images/x-2.png\" media-type=\"image/png\"/>"
          "<item id=\"sp\" href=\"Images/my%20pic.png\" media-type=\"image/png\"/></manifest>");
  // No manifest item has the id "nowhere", so this reference is passed over without an error.
  replace(opf, "<itemref idref=\"c2\"/>", "<itemref idref=\"c2\"/><itemref idref=\"nowhere\"/>");
  files["OEBPS/Images/x.png"] = "first";
  files["OEBPS/Extra/x.png"] = "second";
  files["OEBPS/Images/x-2.png"] = "third";
  // The archive entry has a real blank while the book asks for my%20pic.png. Names are matched
  // without percent decoding, so the image yields neither a block nor a file.
  files["OEBPS/Images/my pic.png"] = "blank in name";
  files["OEBPS/Text/ch2.xhtml"] = testing::xhtml(
      "<h2>Two</h2><p><img src=\"../Images/x.png\"/><img src=\"../Extra/x.png\"/><img src=\"../Images/x-2.png\"/>"
      "<img src=\"../Images/my%20pic.png\"/></p>");
  ParsedEpub book = read(files);
  EXPECT_EQ(book.title, "");
  EXPECT_EQ(chapter_titles(book), "0=Opening;1=Two;");
  // Same file names from different folders keep apart: the first keeps its name, later ones
  // count up; an image whose own name was taken that way counts up from its own name.
  EXPECT_EQ(dump(book, image_dir()),
            "0:H1:One | 0:P:First para. | 0:I:cover.png | 1:H2:Two | 1:I:x.png | 1:I:x-2.png | 1:I:x-2-2.png");
  // Each source has its own content, which shows which image got which name: Images/x.png keeps
  // x.png, Extra/x.png becomes x-2.png, and Images/x-2.png has to move on to x-2-2.png.
  EXPECT_EQ(test::read_file(images() / "x.png"), "first");
  EXPECT_EQ(test::read_file(images() / "x-2.png"), "second");
  EXPECT_EQ(test::read_file(images() / "x-2-2.png"), "third");
  EXPECT_FALSE(std::filesystem::exists(images() / "my pic.png"));
}

TEST_F(EpubPackage, ChapterFaultsOnlyShortenTheChapter) {
  auto files = minimal_epub();
  // A mismatched end tag passes; a DOCTYPE full of nested entities expands nothing, and the run
  // that references one is dropped alone; a document with only an image in a div still counts.
  files["OEBPS/Text/ch1.xhtml"] =
      "<!DOCTYPE html [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
      "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]><html><body><p>a</p><p>b</div><p>&c;</p><p>c</p>"
      "</body></html>";
  files["OEBPS/Text/ch3.xhtml"] = testing::xhtml("<div><img src=\"../Images/cover.png\"/></div>");
  ParsedEpub book = read(files);
  // Expanded, &c; would be 10 x 10 x 10 = 1,000 letters; none of them may appear. The b, whose
  // paragraph has no </p> before the next one opens, is missing as well, while the later paragraph
  // c survives.
  EXPECT_EQ(dump(book, image_dir()), "0:P:a | 0:P:c | 1:H2:Two | 1:Q:Quoted | 2:I:cover.png");
  EXPECT_EQ(chapter_titles(book), "0=Opening;1=Two;2=Chapter 3;");
}

TEST_F(EpubPackage, EntriesOverTheCapsAreRefusedOrSkipped) {
  // The total is set to 1 GiB, far above what this book holds, so that only the two caps per entry
  // come into play at first.
  EpubLimits limits{.document_bytes = 1 << 20, .image_bytes = 1 << 20, .total_bytes = 1ull << 30};
  auto files = minimal_epub();
  // Deflate turns these 3 MiB into a few kilobytes.
  files["OEBPS/Text/ch3.xhtml"] = testing::xhtml("<p>" + std::string(3 << 20, ' ') + "big</p>");
  files["OEBPS/Images/cover.png"] = std::string(3 << 20, '\0');
  ParsedEpub book = read(files, limits);
  // An oversized chapter or cover is left out and the rest of the book is still read.
  EXPECT_EQ(chapter_titles(book), "0=Opening;1=Two;");
  EXPECT_EQ(book.cover_path, std::nullopt);

  // The document cap now lets the 3 MiB chapter through, so the total cap is what stops it. Unlike
  // the caps on single entries, this one refuses the whole book.
  limits.total_bytes = 1 << 20;
  limits.document_bytes = 4 << 20;
  EXPECT_EQ(read_error(files, limits), "read zip: archive expands beyond the 1 MiB limit");

  files = minimal_epub();
  // Trailing blanks change only the size of the package document. Nothing can be read without it,
  // so here the same document cap is an error, not a skip.
  files["OEBPS/content.opf"] += std::string(2 << 20, ' ');
  EXPECT_EQ(read_error(files, {.document_bytes = 1 << 20}), "OEBPS/content.opf: entry too large");

  // Every chapter skipped: the book was taken with no text, and the learner never told why.
  files = minimal_epub();
  for (const char* chapter : {"OEBPS/Text/ch1.xhtml", "OEBPS/Text/ch2.xhtml", "OEBPS/Text/ch3.xhtml"})
    files[chapter] = testing::xhtml("<p>" + std::string(3 << 20, ' ') + "big</p>");
  // With no chapter left, the error quotes the reason given for the first one.
  EXPECT_EQ(read_error(files, {.document_bytes = 1 << 20}),
            "epub: no chapter could be read (OEBPS/Text/ch1.xhtml: entry too large)");
}

// A book whose chapters hold nothing to read is refused with why, not taken as a book of no block.
TEST_F(EpubPackage, ABookWithNothingToReadIsRefused) {
  struct Case {
    const char* name;
    std::vector<std::string> bodies;  // of ch1, ch2, ch3
    std::string error;
  };
  // Each chapter has one passage, which makes 3. A single entity costs its whole passage, so "caf"
  // and "2020" are lost too; the next case checks the singular wording.
  const std::string entities =
      "epub: the book has no text the app can read: all its 3 passages use named characters such as &nbsp;, "
      "which the app does not read (only &amp; &lt; &gt; &quot; &apos;)";
  for (const Case& c : std::vector<Case>{
           {"every run names an entity", {"<p>&nbsp;</p>", "<h2>&copy; 2020</h2>", "<p>caf&eacute;</p>"}, entities},
           {"one run, one entity",
            {"<p>&hellip;</p>", "", ""},
            "epub: the book has no text the app can read: its one passage uses named characters such as &nbsp;, "
            "which the app does not read (only &amp; &lt; &gt; &quot; &apos;)"},
           {"empty chapters", {"", "<p> </p>", "<div></div>"}, "epub: the book has no text or pictures to read"},
       }) {
    SCOPED_TRACE(c.name);
    auto files = minimal_epub();
    // Only the chapters change. The cover image stays in the archive, and the expected errors show
    // that it does not count as something to read.
    for (int i = 0; i < 3; ++i) files[fmt::format("OEBPS/Text/ch{}.xhtml", i + 1)] = testing::xhtml(c.bodies[i]);
    EXPECT_EQ(read_error(files), c.error);
  }
}

// Sets the uncompressed size that the central directory claims for `entry`.
void claim_size(const std::filesystem::path& zip, const std::string& entry, uint32_t size) {
  std::string bytes = test::read_file(zip);
  for (size_t at = bytes.find("PK\x01\x02"); at != std::string::npos; at = bytes.find("PK\x01\x02", at + 4)) {
    // The name length is little-endian at offset 28, and the name starts at 46. The casts to
    // uint8_t keep a byte of 0x80 or more from turning negative. For META-INF/container.xml the
    // two bytes are 22 and 0, giving 22.
    uint16_t name_len = static_cast<uint8_t>(bytes[at + 28]) | static_cast<uint8_t>(bytes[at + 29]) << 8;
    if (bytes.compare(at + 46, name_len, entry) != 0) continue;
    // Copied in the host's byte order, which matches the ZIP format only on a little-endian
    // machine.
    std::memcpy(&bytes[at + 24], &size, 4);
    test::write_file(zip, bytes);
    return;
  }
  FAIL() << "no central directory entry " << entry;
}

// Points the central directory entry of `entry` at the local header of `other`, so both
// names read the same compressed bytes.
void share_bytes(const std::filesystem::path& zip, const std::string& entry, const std::string& other) {
  std::string bytes = test::read_file(zip);
  // Returns where the central directory record with this name begins. It returns a value, so it
  // cannot use FAIL, which needs a void function; ADD_FAILURE marks the test and 0 is returned.
  auto record_of = [&](const std::string& name) -> size_t {
    for (size_t at = bytes.find("PK\x01\x02"); at != std::string::npos; at = bytes.find("PK\x01\x02", at + 4)) {
      uint16_t name_len = static_cast<uint8_t>(bytes[at + 28]) | static_cast<uint8_t>(bytes[at + 29]) << 8;
      if (name_len == name.size() && bytes.compare(at + 46, name_len, name) == 0) return at;
    }
    ADD_FAILURE() << "no central directory entry " << name;
    return 0;
  };
  // The patches overwrite bytes without moving any, so both positions stay valid throughout.
  const size_t from = record_of(other), to = record_of(entry);
  std::memcpy(&bytes[to + 42], &bytes[from + 42], 4);   // local header offset
  std::memcpy(&bytes[to + 16], &bytes[from + 16], 12);  // CRC and sizes, so libzip would read it
  test::write_file(zip, bytes);
}

// Turns the stored entry `entry`, whose bytes are a zstd frame of `original`, into a zstd entry
// (method 93) with the CRC and size of `original` (or a wrong CRC).
void make_zstd_entry(const std::filesystem::path& zip, const std::string& entry, const std::string& original,
                     bool good_crc) {
  std::string bytes = test::read_file(zip);
  uint16_t method = 93;
  // ZIP stores the checksum of the uncompressed data, so it is taken from the original and not
  // from the frame.
  uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(original.data()), original.size()));
  if (!good_crc) crc ^= 1;
  uint32_t size = static_cast<uint32_t>(original.size());
  // Patches one kind of header. The same fields sit at different offsets in the local header and
  // the central directory, so the caller passes the signature and the offsets. The compressed size
  // needs no change: the entry was stored, so it already equals the length of the frame.
  auto patch = [&](const char* signature, size_t name_len_at, size_t name_at, size_t method_at, size_t crc_at,
                   size_t size_at) {
    for (size_t at = bytes.find(signature); at != std::string::npos; at = bytes.find(signature, at + 4)) {
      uint16_t name_len =
          static_cast<uint8_t>(bytes[at + name_len_at]) | static_cast<uint8_t>(bytes[at + name_len_at + 1]) << 8;
      if (bytes.compare(at + name_at, name_len, entry) != 0) continue;
      std::memcpy(&bytes[at + method_at], &method, 2);
      std::memcpy(&bytes[at + crc_at], &crc, 4);
      std::memcpy(&bytes[at + size_at], &size, 4);
      return;
    }
    FAIL() << "no header for " << entry;
  };
  // Local header first, then the central directory record, so that the two agree on method,
  // checksum and size.
  patch("PK\x03\x04", 26, 30, 8, 14, 22);
  patch("PK\x01\x02", 28, 46, 10, 16, 24);
  test::write_file(zip, bytes);
}

TEST_F(EpubPackage, ZstdEntriesAreDecodedAndChecked) {
  auto files = minimal_epub();
  const std::string chapter = testing::xhtml("<p>Packed with zstd</p>");
  std::string frame(ZSTD_compressBound(chapter.size()), '\0');
  // The buffer was sized for the worst case; the frame is cut to the length actually written.
  frame.resize(ZSTD_compress(frame.data(), frame.size(), chapter.data(), chapter.size(), 3));
  files["OEBPS/Text/ch3.xhtml"] = frame;
  for (bool good_crc : {true, false}) {
    SCOPED_TRACE(good_crc);
    std::vector<testing::ZipEntry> entries;
    entries.reserve(files.size());
    // Only the chapter is stored, so its frame lies in the archive unaltered. Going around
    // write_epub also puts mimetype last and deflated, and the book is still expected to be read.
    for (const auto& [name, data] : files) entries.push_back({name, data, name == "OEBPS/Text/ch3.xhtml"});
    testing::write_zip(epub(), entries);
    make_zstd_entry(epub(), "OEBPS/Text/ch3.xhtml", chapter, good_crc);
    ParsedEpub book = read_epub(epub(), images());
    // A wrong checksum costs only the chapter concerned, not the book.
    EXPECT_EQ(chapter_titles(book), good_crc ? "0=Opening;1=Two;2=Chapter 3;" : "0=Opening;1=Two;");
    if (good_crc) {
      EXPECT_EQ(dump(book, image_dir()).substr(dump(book, image_dir()).rfind('|')), "| 2:P:Packed with zstd");
    }
  }
}

TEST_F(EpubPackage, MalformedFilesFailWithTheirTexts) {
  struct Case {
    const char* name;
    std::function<void(std::map<std::string, std::string>&)> edit;
    std::string want;
  };
  // Offsets in the messages count bytes from 0. In the package, 322 bytes come before the changed
  // end tag: 300 up to the end of the second creator line, then 22 for the indent, <dc:language>
  // and pt-BR. In the last case "<container>" is 11 bytes long, so the bad byte is number 11; 0xC3
  // opens a two-byte sequence that "(" cannot complete.
  const Case cases[] = {
      {"NoContainer", [](auto& f) { f.erase("META-INF/container.xml"); }, "META-INF/container.xml: No such file"},
      {"NoRootfile", [](auto& f) { f["META-INF/container.xml"] = "<container><rootfiles/></container>"; },
       "container.xml: no <rootfile> found"},
      {"RootfileWithoutPath",
       [](auto& f) { f["META-INF/container.xml"] = "<container><rootfile media-type=\"x\"/></container>"; },
       "container.xml: no <rootfile> found"},
      {"MissingPackage", [](auto& f) { f.erase("OEBPS/content.opf"); }, "OEBPS/content.opf: No such file"},
      {"MismatchedPackageTag", [](auto& f) { replace(f["OEBPS/content.opf"], "</dc:language>", "</dc:lang>"); },
       "XML syntax error at byte 322: expected </dc:language>, found </dc:lang>"},
      {"ContainerNotUtf8", [](auto& f) { f["META-INF/container.xml"] = "<container>\xC3(</container>"; },
       "META-INF/container.xml: not utf-8: invalid utf-8 sequence at byte 11"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto files = minimal_epub();
    c.edit(files);
    EXPECT_EQ(read_error(files), c.want);
    EXPECT_FALSE(std::filesystem::exists(images()));  // nothing written before the package was read
  }
}

TEST_F(EpubPackage, UnreadableFilesFailWithTheirTexts) {
  // No book has been written yet, so this is the case of the absent file.
  EXPECT_EQ(read_error_of_file(), "open epub: No such file or directory (os error 2)");
  test::write_file(epub(), "PK\x03\x04 but not really a zip archive");
  EXPECT_EQ(read_error_of_file(), "read zip: Not a zip archive");

  write_epub(epub(), minimal_epub());
  // The claim of nearly 4 GiB is enough for a refusal, although the entry's real content is tiny.
  claim_size(epub(), "META-INF/container.xml", 0xFFFFFFF0u);
  EXPECT_EQ(read_error_of_file(), "META-INF/container.xml: entry too large");
  EXPECT_FALSE(std::filesystem::exists(images()));
}

// Spine of the minimal book with `items` (ids) in place of its three chapters.
std::string with_spine(std::string package, const std::string& items) {
  size_t from = package.find("<spine toc=\"ncx\">");
  size_t to = package.find("</spine>");
  return package.replace(from, to - from, "<spine toc=\"ncx\">" + items);
}

std::string itemrefs(const std::string& id, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += "<itemref idref=\"" + id + "\"/>";
  return out;
}

// Books built to cost far more than they are worth, each under 10 MB on disk: refused with the
// cap's text, or read without the part over its cap, at the default caps. Each is a test of its
// own: together they inflate and parse over half a gigabyte.
struct HostileBook {
  const char* name;
  std::function<void(std::map<std::string, std::string>&)> edit;
  std::string want;  // the error, or the chapter titles read
  // Runs on the finished archive, for faults that cannot be expressed as entry contents; null when
  // there is nothing to patch.
  std::function<void(const std::filesystem::path&)> patch = nullptr;
};

// Several rows sit right at a limit: 17 repeats of a document are refused while 16 are read as a
// single chapter.
const HostileBook kHostileBooks[] = {
    {"SpineRepeatsOneItem100000Times",
     [](auto& f) { f["OEBPS/content.opf"] = with_spine(f["OEBPS/content.opf"], itemrefs("c3", 100'000)); },
     "epub: more than 10000 documents in the spine"},
    {"SpineRepeatsOneItem17Times",
     [](auto& f) { f["OEBPS/content.opf"] = with_spine(f["OEBPS/content.opf"], itemrefs("c3", 17)); },
     "epub: the spine lists one document more than 16 times"},
    {"SpineRepeatsOneItem16Times",
     [](auto& f) { f["OEBPS/content.opf"] = with_spine(f["OEBPS/content.opf"], itemrefs("c3", 16)); }, "0=Chapter 1;"},
    {"MillionTinyBlocks",
     [](auto& f) {
       std::string body;
       for (int i = 0; i < 1'000'000; ++i) body += "<p>a</p>";
       f["OEBPS/Text/ch2.xhtml"] = testing::xhtml(body);
     },
     "epub: more than 250000 blocks"},
    {"BlocksOverTwoChapters",
     [](auto& f) {
       // Two chapters of 125,000 blocks make exactly 250,000, which is not over the cap. The three
       // blocks of chapter 1 tip it, so this row passes only if the count runs across the whole
       // book.
       std::string body;
       for (int i = 0; i < 125'000; ++i) body += "<p>a</p>";
       f["OEBPS/Text/ch2.xhtml"] = testing::xhtml(body);
       f["OEBPS/Text/ch3.xhtml"] = testing::xhtml(body);
     },
     "epub: more than 250000 blocks"},
    {"ParagraphsNeverClosed",
     [](auto& f) {
       // 200,000 open paragraphs stay below the 250,000 block cap, so it is the nesting cap of
       // 100,000 that has to act.
       std::string body;
       for (int i = 0; i < 200'000; ++i) body += "<p>a";
       f["OEBPS/Text/ch2.xhtml"] = testing::xhtml(body);
     },
     "epub: OEBPS/Text/ch2.xhtml: more than 100000 blocks nested inside one another"},
    // 64 MiB of blanks that the central directory claims to be 100 bytes: the chapter is cut
    // at its cap while inflating and skipped, the rest of the book is read.
    {"ZipBombChapter", [](auto& f) { f["OEBPS/Text/ch2.xhtml"] = "<p>" + std::string(64 << 20, ' '); },
     "0=Opening;1=Chapter 2;", [](const std::filesystem::path& zip) { claim_size(zip, "OEBPS/Text/ch2.xhtml", 100); }},
    {"OverlappingEntries", [](auto&) {}, "read zip: overlapping entries",
     [](const std::filesystem::path& zip) { share_bytes(zip, "OEBPS/Text/ch2.xhtml", "OEBPS/Text/ch3.xhtml"); }},
    // Five chapters of 30 MiB each, every one under the document cap, together over the text cap.
    {"TextOverTheBookCap",
     [](auto& f) {
       // Four chapters come to about 120 MiB and the fifth to about 150 MiB, past the 128 MiB cap.
       const std::string big = testing::xhtml("<p>" + std::string(30 << 20, ' ') + "x</p>");
       std::string manifest, spine;
       for (int i = 0; i < 5; ++i) {
         f[fmt::format("OEBPS/Text/big{}.xhtml", i)] = big;
         manifest +=
             fmt::format("<item id=\"b{0}\" href=\"Text/big{0}.xhtml\" media-type=\"application/xhtml+xml\"/>", i);
         spine += fmt::format("<itemref idref=\"b{}\"/>", i);
       }
       std::string& opf = f["OEBPS/content.opf"];
       opf.insert(opf.find("</manifest>"), manifest);
       opf = with_spine(opf, spine);
     },
     "epub: more than 128 MiB of text"},
};

class HostileEpub : public EpubPackage, public ::testing::WithParamInterface<HostileBook> {};

TEST_P(HostileEpub, IsBoundedByTheDefaultCaps) {
  const HostileBook& book = GetParam();
  auto files = minimal_epub();
  book.edit(files);
  write_epub(epub(), files);
  // Has to follow write_epub, which would overwrite the patched bytes.
  if (book.patch) book.patch(epub());
  // Keeps the table honest: a row whose file grew past 10 MiB would no longer show a small file
  // with a large cost.
  ASSERT_LT(std::filesystem::file_size(epub()), 10u << 20);
  std::string got;
  try {
    // Titles and error text go into the same string, so one comparison covers both books that are
    // read and books that are refused.
    got = chapter_titles(read_epub(epub(), images()));
  } catch (const shell::Error& e) {
    got = e.what();
  }
  EXPECT_EQ(got, book.want);
}

// The row's name becomes part of the test's name, so GoogleTest needs it to be unique and free of
// blanks and punctuation.
INSTANTIATE_TEST_SUITE_P(Books, HostileEpub, ::testing::ValuesIn(kHostileBooks),
                         [](const ::testing::TestParamInfo<HostileBook>& info) { return info.param.name; });

}  // namespace
}  // namespace books
