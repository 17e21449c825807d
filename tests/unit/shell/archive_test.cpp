// Safe extraction of archives built in the test with libarchive, so unsafe entries can be
// written exactly as an attacker would.

#include "shell/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "shell/shell.h"
#include "support/temp_dir.h"

namespace {

using test::read_file;
using test::TempDir;
using Why = shell::ArchiveRefusal::Why;

// Tests fill these fields by position, so their order matters to every table below. {"hard", "",
// AE_IFREG, "../outside/victim", true} is a hard link: it keeps the regular file type, and the
// flag, not the type, sets it apart.
struct Entry {
  std::string name;
  std::string content;
  mode_t type = AE_IFREG;
  std::string link;  // a symbolic link's target, or a hard link's source
  bool hard = false;
};

enum class Format { TarXz, Zip };

// Writes the entries in the given order, which matters where a later entry goes through a folder
// or link made by an earlier one. Names and link targets are handed to libarchive as they stand,
// so "..", "//" and absolute paths can be tested.
void make_archive(const std::filesystem::path& path, Format format, const std::vector<Entry>& entries) {
  archive* a = archive_write_new();
  if (format == Format::TarXz) {
    // Filter and format have to be chosen before the file is opened for writing. The tar goes
    // through the xz filter, while a zip compresses its entries within its own format.
    archive_write_add_filter_xz(a);
    archive_write_set_format_pax_restricted(a);
  } else {
    archive_write_set_format_zip(a);
  }
  archive_write_open_filename(a, path.c_str());
  for (const Entry& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_filetype(entry, e.type);
    archive_entry_set_perm(entry, e.type == AE_IFDIR ? 0755 : 0644);
    if (e.type == AE_IFLNK) archive_entry_set_symlink(entry, e.link.c_str());
    if (e.hard) archive_entry_set_hardlink(entry, e.link.c_str());
    // The size is part of the header, so it must be set before archive_write_header. A hard link
    // has no body of its own and is left out here, although its type is AE_IFREG.
    if (e.type == AE_IFREG && !e.hard) archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
    archive_write_header(a, entry);
    if (e.type == AE_IFREG && !e.hard) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  // Closing writes what ends the archive, such as a zip's central directory, so it has to come
  // after the last entry.
  archive_write_close(a);
  archive_write_free(a);
}

// Turns the outcome of an extraction into text: the message of a shell::Error, or "" when nothing
// was thrown. Comparing with "" is therefore how a test asserts success. An exception of another
// type passes through and fails the test.
std::string error_of(const std::filesystem::path& archive, const std::filesystem::path& folder,
                     shell::ExtractLimits limits = {}) {
  try {
    shell::extract_archive(archive, folder, limits);
  } catch (const shell::Error& e) {
    return e.what();
  }
  return "";
}

TEST(ExtractArchive, WritesFilesFoldersAndInnerLinks) {
  for (Format format : {Format::TarXz, Format::Zip}) {
    SCOPED_TRACE(format == Format::Zip ? "zip" : "tar.xz");
    TempDir dir;
    std::filesystem::create_directory(dir / "out");
    // "./" names the output folder itself. "./dict//sub/deep.txt" has a leading dot, a doubled
    // slash and a folder, sub, without an entry of its own, and must still land at
    // dict/sub/deep.txt.
    make_archive(dir / "a", format,
                 {{"./", "", AE_IFDIR},
                  {"dict/", "", AE_IFDIR},
                  {"dict/index.txt", "words"},
                  {"./dict//sub/deep.txt", "deeper"},
                  {"dict/same.txt", "", AE_IFLNK, "sub/deep.txt"},
                  {"fifo", "", AE_IFIFO}});
    EXPECT_EQ(error_of(dir / "a", dir / "out"), "");
    EXPECT_EQ(read_file(dir / "out/dict/index.txt"), "words");
    EXPECT_EQ(read_file(dir / "out/dict/sub/deep.txt"), "deeper");
    EXPECT_EQ(std::filesystem::read_symlink(dir / "out/dict/same.txt"), "sub/deep.txt");
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir / "out/fifo")));  // skipped
  }
}

TEST(ExtractArchive, RefusesEntriesThatLeaveTheFolderOrPassTheCaps) {
  struct Case {
    const char* name;
    Format format;
    std::vector<Entry> entries;
    shell::ExtractLimits limits;
    std::string error;
    Why why;
    // Empty when the refusal concerns the archive as a whole, as in TotalOverCap.
    std::string entry;
    // The limit that was passed, in bytes; 0 when the refusal is about a name or a link.
    uint64_t cap;
  };
  // In EntryOverCap these 2,000 bytes exceed the 1,000 allowed to one entry. In TotalOverCap each
  // file fits its 4,000, but the two together make 4,000 against a total of 3,000.
  const std::string big(2000, 'x');
  // "a/../b.txt" would resolve to b.txt inside the folder, yet it is refused like a name that
  // escapes. A symbolic link is judged from the folder that holds it: from dict/, "../../outside"
  // climbs one level above the output folder.
  const std::vector<Case> kCases = {
      {"ZipSlip",
       Format::Zip,
       {{"ok.txt", "fine"}, {"dict/../../evil.txt", "evil"}},
       {},
       "entry dict/../../evil.txt leaves the folder",
       Why::UnsafeName,
       "dict/../../evil.txt",
       0},
      {"DotDotInside",
       Format::TarXz,
       {{"a/../b.txt", "x"}},
       {},
       "entry a/../b.txt leaves the folder",
       Why::UnsafeName,
       "a/../b.txt",
       0},
      {"Absolute",
       Format::TarXz,
       {{"/tmp/evil.txt", "evil"}},
       {},
       "absolute entry /tmp/evil.txt",
       Why::UnsafeName,
       "/tmp/evil.txt",
       0},
      {"SymlinkOut",
       Format::TarXz,
       {{"dict/link", "", AE_IFLNK, "../../outside"}},
       {},
       "link dict/link leads outside the folder",
       Why::LinkOutside,
       "dict/link",
       0},
      {"SymlinkAbsolute",
       Format::Zip,
       {{"link", "", AE_IFLNK, "/etc/passwd"}},
       {},
       "link link leads outside the folder",
       Why::LinkOutside,
       "link",
       0},
      {"HardLinkOut",
       Format::TarXz,
       {{"hard", "", AE_IFREG, "../outside/victim", true}},
       {},
       "link hard leads outside the folder",
       Why::LinkOutside,
       "hard",
       0},
      {"EntryOverCap",
       Format::Zip,
       {{"small", "ok"}, {"big", big}},
       {.entry_bytes = 1000, .total_bytes = 1 << 20},
       "entry big is larger than 1000 bytes",
       Why::EntryTooLarge,
       "big",
       1000},
      {"TotalOverCap",
       Format::TarXz,
       {{"one", big}, {"two", big}},
       {.entry_bytes = 4000, .total_bytes = 3000},
       "more than 3000 bytes",
       Why::TotalTooLarge,
       "",
       3000},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // The output folder lies one level down so that an escape stays within the temporary folder
    // and can be seen. From top/out, "dict/../../evil.txt" enters dict, returns to out, climbs to
    // top and would create top/evil.txt.
    std::filesystem::create_directories(dir / "top/out");
    std::filesystem::create_directories(dir / "outside");
    test::write_file(dir / "outside/victim", "precious");
    make_archive(dir / "a", c.format, c.entries);
    try {
      shell::extract_archive(dir / "a", dir / "top/out", c.limits);
      ADD_FAILURE() << "extracted";
    } catch (const shell::ArchiveRefusal& e) {
      EXPECT_EQ(e.what(), c.error);
      EXPECT_EQ(e.why, c.why);
      EXPECT_EQ(e.entry, c.entry);
      EXPECT_EQ(e.cap, c.cap);
    }
    EXPECT_EQ(read_file(dir / "outside/victim"), "precious");
    EXPECT_FALSE(std::filesystem::exists(dir / "top/evil.txt"));
    // An entry refused for its size must not leave a partial file. This says nothing about
    // "small", which comes before "big" in the same archive.
    EXPECT_FALSE(std::filesystem::exists(dir / "top/out/big"));
  }
}

// A bomb need not pass a cap to do harm if its declared sizes lie: the caps are weighed against
// them first. An entry that inflates past what it declares is refused, and nothing but a regular
// file is read as an archive (a FIFO would block the reader for ever).
TEST(ExtractArchive, AnEntryMayNotOutgrowItsDeclaredSize) {
  TempDir dir;
  std::filesystem::create_directory(dir / "out");
  make_archive(dir / "a.zip", Format::Zip, {{"liar", std::string(1 << 20, 'z')}});
  // The local header and the central directory both claim 1,000 bytes uncompressed.
  std::string bytes = read_file(dir / "a.zip");
  // The archive holds one entry, so the first match of each signature is its local header and its
  // central directory record.
  const size_t local = bytes.find(std::string("PK\x03\x04", 4)), record = bytes.find(std::string("PK\x01\x02", 4));
  ASSERT_NE(local, std::string::npos);
  ASSERT_NE(record, std::string::npos);
  // The uncompressed size lies 22 bytes into the local header and 24 into the central record, low
  // byte first: e8 03 00 00 is 232 + 3 * 256 = 1000. The explicit length keeps the two zero bytes;
  // without it the replacement would be two bytes long and shift the rest of the file.
  bytes.replace(local + 22, 4, std::string("\xe8\x03\x00\x00", 4));
  bytes.replace(record + 24, 4, std::string("\xe8\x03\x00\x00", 4));
  test::write_file(dir / "a.zip", bytes);
  try {
    shell::extract_archive(dir / "a.zip", dir / "out", {});
    ADD_FAILURE() << "extracted";
  } catch (const shell::ArchiveRefusal& e) {
    EXPECT_EQ(e.what(), std::string("entry liar is larger than 1000 bytes"));
    // The test sets no limits of its own, so the cap reported here is the size the entry declared.
    EXPECT_EQ(e.cap, 1000u);
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir / "out"));

  ASSERT_EQ(::mkfifo((dir / "fifo.zip").c_str(), 0600), 0);
  EXPECT_EQ(error_of(dir / "fifo.zip", dir / "out"), "not a regular file");
}

TEST(ExtractArchive, SkippingLinksLeavesOutEveryKindOfLink) {
  for (Format format : {Format::TarXz, Format::Zip}) {
    SCOPED_TRACE(format == Format::Zip ? "zip" : "tar.xz");
    TempDir dir;
    std::filesystem::create_directory(dir / "out");
    // An absolute target such as that of dict/outer is refused in the SymlinkAbsolute case; with
    // skip_links it is passed over instead. dict/tail.txt comes after the symbolic links to show
    // that extraction carries on past them.
    std::vector<Entry> entries = {{"dict/index.txt", "words"},
                                  {"dict/inner", "", AE_IFLNK, "index.txt"},
                                  {"dict/outer", "", AE_IFLNK, "/etc/passwd"},
                                  {"dict/tail.txt", "end"}};
    if (format == Format::TarXz) entries.push_back({"dict/hard", "", AE_IFREG, "dict/index.txt", true});
    make_archive(dir / "a", format, entries);
    shell::extract_archive(dir / "a", dir / "out", {}, {.skip_links = true});
    EXPECT_EQ(read_file(dir / "out/dict/index.txt"), "words");
    EXPECT_EQ(read_file(dir / "out/dict/tail.txt"), "end");
    // symlink_status looks at the name itself, whereas exists on the plain path would follow a
    // link and miss one whose target is absent. In the zip round dict/hard was not added, so its
    // check holds trivially.
    for (const char* link : {"dict/inner", "dict/outer", "dict/hard"})
      EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir / "out" / link))) << link;
  }
}

TEST(ExtractArchive, ALinkMadeByAnEarlierEntryIsNeverFollowed) {
  // Each link stays inside when read alone, but "sub/m" resolves through "sub/l" to the
  // folder's parent: writing through it would land outside.
  TempDir dir;
  std::filesystem::create_directories(dir / "top/out");
  // Read as text, "l/.." in sub/ is just sub. On disk sub/l is top/out, so its parent is top, and
  // sub/m/escaped.txt would become top/escaped.txt.
  make_archive(dir / "a", Format::TarXz,
               {{"sub/", "", AE_IFDIR},
                {"sub/l", "", AE_IFLNK, ".."},
                {"sub/m", "", AE_IFLNK, "l/.."},
                {"sub/m/escaped.txt", "evil"}});
  // The links themselves are not refused. The error comes from the last entry, whose path needs
  // sub/m to be a folder while it is a link.
  EXPECT_EQ(error_of(dir / "a", dir / "top/out"), "Not a directory (os error 20)");
  EXPECT_FALSE(std::filesystem::exists(dir / "top/escaped.txt"));
}

}  // namespace
