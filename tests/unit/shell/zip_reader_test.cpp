#include "shell/zip_reader.h"

#include <sys/stat.h>

#include <tuple>

#include <archive.h>
#include <archive_entry.h>

#include <gtest/gtest.h>

#include "shell/shell.h"
#include "support/temp_dir.h"

namespace {

void make_zip(const std::filesystem::path& path, const std::vector<std::pair<std::string, std::string>>& files) {
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  archive_write_open_filename(a, path.c_str());
  for (const auto& [name, content] : files) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, name.c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_size(entry, static_cast<la_int64_t>(content.size()));
    archive_write_header(a, entry);
    archive_write_data(a, content.data(), content.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
}

TEST(ZipReader, ListsAndReadsEntriesUnderTheirCaps) {
  test::TempDir dir;
  make_zip(dir / "dict.zip", {{"index.json", "{\"title\":\"x\"}"}, {"term_bank_1.json", std::string(5000, 'a')}});
  shell::ZipReader zip(dir / "dict.zip", 1 << 20);
  EXPECT_EQ(zip.entry_names(), (std::vector<std::string>{"index.json", "term_bank_1.json"}));

  shell::ZipRead index = zip.read("index.json", 100);
  EXPECT_EQ(index.status, shell::ZipRead::Status::Ok);
  EXPECT_EQ(index.bytes, "{\"title\":\"x\"}");

  shell::ZipRead big = zip.read("term_bank_1.json", 4999);
  EXPECT_EQ(big.status, shell::ZipRead::Status::TooLarge);
  EXPECT_EQ(big.message, "term_bank_1.json: entry too large");
  EXPECT_TRUE(big.bytes.empty());

  EXPECT_EQ(zip.read("missing.json", 100).status, shell::ZipRead::Status::Missing);
}

TEST(ZipReader, RefusesWhatIsNoZip) {
  test::TempDir dir;
  test::write_file(dir / "text.zip", "just text");
  using Stage = shell::ZipOpenError::Stage;
  const std::tuple<std::filesystem::path, std::string, Stage, std::string> kCases[] = {
      {dir / "text.zip", "read zip: Not a zip archive", Stage::Read, "Not a zip archive"},
      {dir / "nowhere.zip", "open zip: No such file or directory (os error 2)", Stage::Open,
       "No such file or directory (os error 2)"},
      // Opening a FIFO would wait for a writer for ever.
      {dir / "fifo.zip", "open zip: not a regular file", Stage::Open, "not a regular file"},
  };
  ASSERT_EQ(::mkfifo((dir / "fifo.zip").c_str(), 0600), 0);
  for (const auto& [path, error, stage, reason] : kCases) {
    SCOPED_TRACE(path.filename().string());
    try {
      shell::ZipReader zip(path, 1 << 20);
      ADD_FAILURE() << "opened";
    } catch (const shell::ZipOpenError& e) {
      EXPECT_EQ(e.what(), error);
      EXPECT_EQ(e.stage, stage);
      EXPECT_EQ(e.reason, reason);
    }
  }
}

// A stored archive of `entries` empty files named "0", "1", …, whose central directory records
// each carry a comment of `comment_bytes`: a directory of any size from a file barely larger.
void write_commented_zip(const std::filesystem::path& path, size_t entries, size_t comment_bytes) {
  auto le = [](std::string& out, uint64_t value, int width) {
    for (int i = 0; i < width; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
  };
  std::string locals, directory;
  const std::string comment(comment_bytes, 'c');
  for (size_t i = 0; i < entries; ++i) {
    const std::string name = std::to_string(i);
    const uint64_t offset = locals.size();
    le(locals, 0x04034b50, 4);
    le(locals, 20, 2);
    le(locals, 0, 2 + 2 + 2 + 2 + 4 + 4 + 4);  // flags, method, time, date, CRC, sizes
    le(locals, name.size(), 2);
    le(locals, 0, 2);
    locals += name;
    le(directory, 0x02014b50, 4);
    le(directory, 20, 2);
    le(directory, 20, 2);
    le(directory, 0, 2 + 2 + 2 + 2 + 4 + 4 + 4);
    le(directory, name.size(), 2);
    le(directory, 0, 2);
    le(directory, comment.size(), 2);
    le(directory, 0, 2 + 2 + 4);  // disk, internal and external attributes
    le(directory, offset, 4);
    directory += name + comment;
  }
  std::string end;
  le(end, 0x06054b50, 4);
  le(end, 0, 2 + 2);
  le(end, entries, 2);
  le(end, entries, 2);
  le(end, directory.size(), 4);
  le(end, locals.size(), 4);
  le(end, 0, 2);
  test::write_file(path, locals + directory + end);
}

// libzip keeps the whole central directory, a few hundred bytes an entry, so an archive of
// millions of empty entries would take the app gigabytes: one whose directory passes 64 MiB is
// refused before libzip reads it. One just under still opens.
TEST(ZipReader, ACentralDirectoryPastItsCapIsRefused) {
  test::TempDir dir;
  constexpr size_t kRecord = 46 + 4 + 65535;  // a record with a four-digit name and the longest comment
  constexpr size_t kUnder = (64u << 20) / kRecord;
  write_commented_zip(dir / "under.zip", kUnder, 65535);
  EXPECT_EQ(shell::ZipReader(dir / "under.zip", 1 << 20).entry_count(), kUnder);
  std::filesystem::remove(dir / "under.zip");

  write_commented_zip(dir / "over.zip", kUnder + 2, 65535);
  try {
    shell::ZipReader zip(dir / "over.zip", 1 << 20);
    ADD_FAILURE() << "opened, with " << zip.entry_count() << " entries";
  } catch (const shell::Error& e) {
    EXPECT_STREQ(e.what(),
                 "read zip: its list of entries is larger than 64 MiB, far more than any book or dictionary has");
  }
}

// The sizes the central directory declares are what a caller weighs an archive by, so an entry
// that inflates past its declared size is refused, whatever cap the caller passed.
TEST(ZipReader, AnEntryIsHeldToItsDeclaredSize) {
  test::TempDir dir;
  make_zip(dir / "a.zip", {{"small", "12345"}, {"liar", std::string(100'000, 'z')}});
  std::string bytes = test::read_file(dir / "a.zip");
  // The central directory record of "liar" claims 1,000 bytes (uncompressed size at offset 24).
  size_t record = bytes.find(std::string("PK\x01\x02", 4), bytes.find(std::string("PK\x01\x02", 4)) + 4);
  ASSERT_NE(record, std::string::npos);
  bytes.replace(record + 24, 4, std::string("\xe8\x03\x00\x00", 4));
  test::write_file(dir / "a.zip", bytes);

  shell::ZipReader zip(dir / "a.zip", 1 << 20);
  std::vector<std::string> declared;
  for (const auto& e : zip.entry_sizes()) declared.push_back(e.name + " " + std::to_string(e.size));
  EXPECT_EQ(declared, (std::vector<std::string>{"small 5", "liar 1000"}));
  EXPECT_EQ(zip.read("small", 100).bytes, "12345");
  shell::ZipRead liar = zip.read("liar", 1 << 20);
  EXPECT_EQ(liar.status, shell::ZipRead::Status::Failed);
  EXPECT_EQ(liar.message, "liar: inflates past its declared size");
  EXPECT_TRUE(liar.bytes.empty());
}

TEST(ZipReader, StreamsAnEntryAndListsNamesAsStored) {
  test::TempDir dir;
  const std::string big(200'000, 'q');
  make_zip(dir / "a.zip", {{"top/ok", "1"}, {"top/aXb", big}});
  // A NUL written into the name, in the local header and the central directory alike.
  std::string bytes = test::read_file(dir / "a.zip");
  for (size_t at = bytes.find("top/aXb"); at != std::string::npos; at = bytes.find("top/aXb", at + 1))
    bytes[at + 5] = '\0';
  test::write_file(dir / "a.zip", bytes);

  EXPECT_EQ(shell::zip_stored_names(dir / "a.zip"), (std::vector<std::string>{"top/ok", std::string("top/a\0b", 7)}));
  shell::ZipReader zip(dir / "a.zip", 0);
  EXPECT_EQ(zip.entry_count(), 2u);
  shell::ZipEntryStream entry(zip, 1);
  std::string got;
  char buffer[4096];
  while (size_t n = entry.read(buffer, sizeof buffer)) got.append(buffer, n);
  EXPECT_TRUE(got == big);
  EXPECT_THROW(shell::ZipEntryStream(zip, 7), shell::Error);

  test::write_file(dir / "text.zip", "just text");
  EXPECT_THROW(shell::zip_stored_names(dir / "text.zip"), shell::Error);
}

}  // namespace
