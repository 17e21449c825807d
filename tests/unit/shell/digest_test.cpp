#include "shell/digest.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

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
}

// The standard's test vectors, the two-block one included: a digest that stopped after the first
// block or padded wrongly would pass the short ones only.
TEST(Digest, Sha384OfKnownVectors) {
  const std::pair<std::string, const char*> cases[] = {
      {"", "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b"},
      {"abc", "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopq"
       "rstu",
       "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746039"},
  };
  for (const auto& [input, expected] : cases) {
    std::string digest = shell::sha384(input);
    ASSERT_EQ(digest.size(), 48u);
    std::string hex;
    for (unsigned char b : digest) hex += fmt::format("{:02x}", b);
    EXPECT_EQ(hex, expected) << input;
  }
}

}  // namespace
