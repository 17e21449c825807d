#include "shell/capped_read.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/error_text.h"
#include "support/temp_dir.h"

namespace {

TEST(CappedRead, SizeTexts) {
  struct Case {
    uint64_t bytes;
    const char* want;
  };
  const Case kCases[] = {{2ull << 30, "2 GiB"},
                         {1 << 20, "1 MiB"},
                         {1536ull << 20, "1536 MiB"},
                         {1000, "1000 bytes"},
                         {(1 << 20) + 1, "1048577 bytes"},
                         {0, "0 bytes"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(shell::size_text(c.bytes), c.want);
  }
  EXPECT_EQ(shell::size_limit_text(256 << 20), "size limit of 256 MiB exceeded");
  // A cap worked out from a file's size reads in whole MiB.
  EXPECT_EQ(shell::size_limit_text(194096800), "size limit of 185 MiB exceeded");
}

TEST(CappedRead, CapCountsTheBytesReadNotTheSizeReported) {
  test::TempDir dir;
  const std::string mib(1 << 20, 'm');
  test::write_file(dir / "exact", mib);
  test::write_file(dir / "over", mib + "!");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_TRUE(shell::read_file(dir / "exact", 1 << 20) == mib);
  struct Case {
    const char* name;
    std::filesystem::path path;
    uint64_t cap;
    const char* error;
  };
  const Case kCases[] = {
      {"OneByteOver", dir / "over", 1 << 20, "size limit of 1 MiB exceeded"},
      {"Missing", dir / "missing", 1 << 20, "No such file or directory (os error 2)"},
      {"Folder", dir.path(), 1 << 20, "Is a directory (os error 21)"},
      // Neither may hold the reader: a FIFO without a writer blocks, /dev/zero never ends.
      {"Fifo", dir / "fifo", 1 << 20, "not a regular file"},
      {"EndlessDevice", "/dev/zero", 1ull << 40, "not a regular file"},
      // Reported as 0 bytes long, yet it has more to read than the cap allows.
      {"SizeLies", "/proc/self/status", 16, "size limit of 16 bytes exceeded"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(test::error_of([&] { shell::read_file(c.path, c.cap); }), c.error);
  }
}

}  // namespace
