#include "shell/digest.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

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

TEST(Digest, Base64DecodeTakesOnlyPaddedBase64) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
      {"", std::string()},
      {"Zg==", std::string("f")},
      {"Zm8=", std::string("fo")},
      {"Zm9v", std::string("foo")},
      {"AP/+", std::string("\x00\xff\xfe", 3)},
      {"Zg=", std::nullopt},        // not a whole group
      {"Zm9", std::nullopt},
      {"Zm9v\n", std::nullopt},    // white space at the end
      {" Zm9v", std::nullopt},
      {"Zm 9v", std::nullopt},
      {"Zm-_", std::nullopt},       // the URL alphabet
      {"@@@@", std::nullopt},
  };
  for (const auto& [text, bytes] : cases) EXPECT_EQ(shell::base64_decode(text), bytes) << text;
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  EXPECT_EQ(shell::base64_decode(shell::base64_encode(all)), all);
}

}  // namespace
