#include "shell/digest.h"

#include <sys/stat.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "shell/shell.h"
#include "support/temp_dir.h"

namespace {

TEST(Digest, Sha256OfBytesStreamAndFile) {
  EXPECT_EQ(shell::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(shell::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  shell::Sha256 pieces;
  pieces.update("a");
  pieces.update("");
  pieces.update("bc");
  EXPECT_EQ(pieces.hex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  test::TempDir dir;
  test::write_file(dir / "abc.txt", "abc");
  EXPECT_EQ(shell::sha256_file_hex(dir / "abc.txt"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(shell::sha256_file_hex(dir / "missing"), std::nullopt);
  EXPECT_EQ(shell::sha256_file_hex(dir.path()), std::nullopt);  // a folder reads as an error, not as empty
  // Neither blocks nor runs for ever: a FIFO without a writer, a device without an end.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(shell::sha256_file_hex(dir / "fifo"), std::nullopt);
  EXPECT_EQ(shell::sha256_file_hex("/dev/zero"), std::nullopt);
}

// A long file reports each megabyte hashed against its size, and a report that throws stops it.
TEST(Digest, Sha256OfFileReportsProgress) {
  test::TempDir dir;
  test::write_file(dir / "big", std::string((5u << 20) / 2, 'x'));
  std::vector<std::pair<uint64_t, uint64_t>> seen;
  const auto digest =
      shell::sha256_file_hex(dir / "big", [&](uint64_t hashed, uint64_t size) { seen.emplace_back(hashed, size); });
  EXPECT_EQ(digest, shell::sha256_hex(std::string((5u << 20) / 2, 'x')));
  EXPECT_EQ(seen,
            (std::vector<std::pair<uint64_t, uint64_t>>{{1u << 20, 2621440}, {2u << 20, 2621440}, {2621440, 2621440}}));
  int calls = 0;
  auto stop = [&](uint64_t, uint64_t) {
    ++calls;
    throw shell::Error("cancelled");
  };
  EXPECT_THROW(shell::sha256_file_hex(dir / "big", stop), shell::Error);
  EXPECT_EQ(calls, 1);
}

// The standard's test vectors, then lengths on each side of the padding's edges (111 and 112
// bytes: one final block or two; 127 to 129: a whole block with or without a tail) and a long
// input.
TEST(Digest, Sha384OfKnownVectors) {
  const std::pair<std::string, const char*> cases[] = {
      {"", "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b"},
      {"abc", "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopq"
       "rstu",
       "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746039"},
      {std::string(111, 'a'),
       "3c37955051cb5c3026f94d551d5b5e2ac38d572ae4e07172085fed81f8466b8f90dc23a8ffcdea0b8d8e58e8fdacc80a"},
      {std::string(112, 'a'),
       "187d4e07cb306103c69967bf544d0dfbe9042577599c73c330abc0cb64c61236d5ed565ee19119d8c31779a38f791fcd"},
      {std::string(127, 'a'),
       "9bd06b1763c2cf7aef40e795dc65bc96d59c41b537f3ad72ebdefd485476b5717c1aeb37c327fe9c1831b12b9efd08ae"},
      {std::string(128, 'a'),
       "edb12730a366098b3b2beac75a3bef1b0969b15c48e2163c23d96994f8d1bef760c7e27f3c464d3829f56c0d53808b0b"},
      {std::string(129, 'a'),
       "39b6f5a7b0e781dbc419f72e49b30eaac10f2c98c4403bc610da31067fd1b48f324138c8615d2b496d08d73d5e865326"},
      {std::string(1000, 'a'),
       "f54480689c6b0b11d0303285d9a81b21a93bca6ba5a1b4472765dca4da45ee328082d469c650cd3b61b16d3266ab8ced"},
  };
  for (const auto& [input, expected] : cases) {
    std::string digest = shell::sha384(input);
    ASSERT_EQ(digest.size(), 48u);
    std::string hex;
    for (unsigned char b : digest) hex += fmt::format("{:02x}", b);
    EXPECT_EQ(hex, expected) << input.size() << " bytes";
  }
}

TEST(Digest, Base64DecodeTakesOnlyPaddedBase64) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
      {"", std::string()},
      {"Zg==", std::string("f")},
      {"Zm8=", std::string("fo")},
      {"Zm9v", std::string("foo")},
      {"AP/+", std::string("\x00\xff\xfe", 3)},
      {"Zg=", std::nullopt},  // not a whole group
      {"Zm9", std::nullopt},
      {"Zm9v\n", std::nullopt},  // white space at the end
      {" Zm9v", std::nullopt},
      {"Zm 9v", std::nullopt},
      {"Zm-_", std::nullopt},  // the URL alphabet
      {"@@@@", std::nullopt},
  };
  for (const auto& [text, bytes] : cases) EXPECT_EQ(shell::base64_decode(text), bytes) << text;
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  EXPECT_EQ(shell::base64_decode(shell::base64_encode(all)), all);
}

}  // namespace
