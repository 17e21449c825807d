#include "shell/digest.h"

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

}  // namespace
