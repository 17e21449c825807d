// The blob store: hashes and their text, and writes that never leave a short or foreign file
// under a blob's name.
#include "db/blob_store.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/error_text.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// The span only views the text, so the text must outlive it.
std::span<const uint8_t> bytes_of(std::string_view text) {
  return std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// Lists whatever is in the folder, so comparing with a single blob name also proves that no
// temporary file was left. Sorting is needed because directory iteration has no fixed order.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(BlobHash, Sha256AndText) {
  EXPECT_EQ(db::blob_hash_hex(db::sha256_blob_hash(bytes_of(""))),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  db::BlobHash abc = db::sha256_blob_hash(bytes_of("abc"));
  EXPECT_EQ(db::blob_hash_hex(abc), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The debug form shows the first eight hex digits and an ellipsis.
  EXPECT_EQ(db::blob_hash_debug(abc), "BlobHash(ba7816bf\u2026)");
  EXPECT_EQ(db::parse_blob_hash("BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"), abc);
}

// A stored hash text becomes a path only in its parsed, lower-case form.
TEST(BlobStore, PathOfAStoredHashText) {
  const db::BlobStore store{"/data/sync-files"};
  const std::string lower = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::filesystem::path> want;
  };
  // The PathLike text is 6 + 58 = 64 characters long, so it passes a length check and has to be
  // refused for its characters.
  const Case kCases[] = {
      {"LowerCase", lower, "/data/sync-files/" + lower},
      {"UpperCase", "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD", "/data/sync-files/" + lower},
      {"PathLike", "../../" + lower.substr(6), std::nullopt},
      {"Short", lower.substr(1), std::nullopt},
      {"NotHex", lower.substr(1) + "g", std::nullopt},
      {"Empty", "", std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(db::stored_blob_path(store, c.text), c.want);
  }
  EXPECT_EQ(db::blob_store_folder("/data"), std::filesystem::path("/data/sync-files"));
}

TEST(BlobHash, ParseRefusals) {
  // Each character takes two bytes, so 32 of them make 64 bytes: the right length, but not hex.
  std::string two_byte_chars;
  for (int i = 0; i < 32; ++i) two_byte_chars += "\xc3\xa9";
  struct Case {
    const char* name;
    std::string text;
    const char* error;
  };
  // Lengths are counted in bytes: 63 letters and one two-byte character are reported as 65. The
  // PathLike row has 3 + 61 = 64 bytes and so reaches the hex check.
  const Case kCases[] = {
      {"Short", std::string(63, 'a'), "blob hash must be 64 hex chars, got 63"},
      {"Long", std::string(65, 'a'), "blob hash must be 64 hex chars, got 65"},
      {"Empty", "", "blob hash must be 64 hex chars, got 0"},
      {"NotHex", std::string(63, 'a') + "g", "bad hex"},
      {"TwoByteCharacters", two_byte_chars, "bad hex"},
      {"OneTwoByteCharacter", std::string(63, 'a') + "\xc3\xa9", "blob hash must be 64 hex chars, got 65"},
      {"PathLike", "../" + std::string(61, 'a'), "bad hex"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(test::error_of([&] { db::parse_blob_hash(c.text); }), c.error);
  }
}

TEST(BlobStore, StoresOnceAndNeverRewrites) {
  test::TempDir dir;
  db::BlobStore store = db::open_blob_store(dir / "data" / "sync-files");
  db::BlobHash hash = db::sha256_blob_hash(bytes_of("cover bytes"));
  EXPECT_FALSE(db::blob_exists(store, hash));
  db::put_blob(store, hash, bytes_of("cover bytes"));
  db::put_blob(store, hash, bytes_of("something else"));  // present: left as it is
  EXPECT_EQ(test::read_file(db::blob_path(store, hash)), "cover bytes");
  EXPECT_EQ(names_in(store.root), std::vector<std::string>{db::blob_hash_hex(hash)});

  // An empty blob is a real file of size zero, so a blob's presence must not be judged by its
  // size.
  db::BlobHash empty = db::sha256_blob_hash({});
  db::put_blob(store, empty, {});
  EXPECT_TRUE(db::blob_exists(store, empty));
  EXPECT_EQ(fs::file_size(db::blob_path(store, empty)), 0u);

  test::write_file(dir / "page.jpg", "page image");
  // ingest_file works out the hash from the file's own bytes and returns it; the caller supplies
  // none.
  EXPECT_EQ(db::ingest_file(store, dir / "page.jpg"), db::sha256_blob_hash(bytes_of("page image")));
  EXPECT_EQ(test::error_of([&] { db::ingest_file(store, dir / "gone.jpg"); }),
            "No such file or directory (os error 2)");

  db::open_blob_store(store.root);  // again: nothing is touched
  // The three are the cover bytes, the empty blob and the page image; the failed ingest added
  // nothing.
  EXPECT_EQ(names_in(store.root).size(), 3u);
  fs::remove_all(store.root);
  // With the whole store folder gone, the answer is false and not an error.
  EXPECT_FALSE(db::blob_exists(store, hash));
}

// A cover or page image in the data folder may be replaced by anything: a FIFO would block the
// open for ever, a link to /dev/zero would grow memory without end, a folder has no bytes.
TEST(BlobStore, IngestRefusesWhatIsNoRegularFile) {
  test::TempDir dir;
  db::BlobStore store = db::open_blob_store(dir / "sync-files");
  ASSERT_EQ(::mkfifo((dir / "cover.jpg").c_str(), 0600), 0);
  // The link is followed, so the refusal is about the device it points to.
  fs::create_symlink("/dev/zero", dir / "page.jpg");
  fs::create_directory(dir / "folder.jpg");
  struct Case {
    const char* name;
    const char* error;
  };
  const Case kCases[] = {
      {"cover.jpg", "not a regular file"},
      {"page.jpg", "not a regular file"},
      {"folder.jpg", "Is a directory (os error 21)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(test::error_of([&] { db::ingest_file(store, dir / c.name); }), c.error);
  }
  // No refusal may leave a blob or a partly written temporary file in the store.
  EXPECT_TRUE(names_in(store.root).empty());
}

// CI runs as root, where a read-only folder refuses nothing; a non-empty folder under the final
// name makes the rename fail for anyone.
TEST(BlobStore, FailedRenameLeavesNothingBehind) {
  test::TempDir dir;
  db::BlobStore store = db::open_blob_store(dir.path());
  db::BlobHash hash = db::sha256_blob_hash(bytes_of("audio"));
  fs::path final_path = db::blob_path(store, hash);
  // Puts a folder with a file in it where the blob should go; a file cannot be renamed over a
  // folder.
  test::write_file(final_path / "occupied", "x");
  EXPECT_FALSE(db::blob_exists(store, hash));  // a folder is no blob
  // error_of gives "no error" when nothing is thrown, so this asks for a failure without fixing
  // its wording.
  EXPECT_NE(test::error_of([&] { db::put_blob(store, hash, bytes_of("audio")); }), "no error");
  // The one name left is the blocking folder itself, so the temporary file was removed after the
  // failed rename.
  EXPECT_EQ(names_in(store.root), std::vector<std::string>{db::blob_hash_hex(hash)});
  EXPECT_TRUE(fs::is_directory(final_path));

  fs::remove_all(final_path);
  // Once the obstacle is gone the same call succeeds; the earlier failure left no lasting state.
  db::put_blob(store, hash, bytes_of("audio"));
  EXPECT_EQ(test::read_file(final_path), "audio");
}

TEST(BlobStore, WritersOfOneHashGiveOneWholeFile) {
  test::TempDir dir;
  db::BlobStore store = db::open_blob_store(dir.path());
  std::string body(4 << 20, 'z');
  // Marks the start of each of the 1024 blocks of 4096 bytes with its number modulo 256, so a
  // missing or misplaced piece changes the content.
  for (size_t i = 0; i < body.size(); i += 4096) body[i] = static_cast<char>(i / 4096);
  db::BlobHash hash = db::sha256_blob_hash(bytes_of(body));
  std::vector<std::thread> writers;
  writers.reserve(8);
  std::atomic<int> failures{0};
  for (int i = 0; i < 8; ++i)
    writers.emplace_back([&] {
      // An exception leaving a thread's function would terminate the process, so failures are
      // counted here and checked after the joins.
      try {
        db::put_blob(store, hash, bytes_of(body));
      } catch (const shell::Error&) {
        ++failures;
      }
    });
  for (auto& t : writers) t.join();
  EXPECT_EQ(failures.load(), 0);
  // Eight writers must leave one file and no temporary ones.
  EXPECT_EQ(names_in(store.root), std::vector<std::string>{db::blob_hash_hex(hash)});
  EXPECT_EQ(test::read_file(db::blob_path(store, hash)), body);
}

}  // namespace
