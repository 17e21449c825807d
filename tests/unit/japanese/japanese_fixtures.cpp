/*
 * Builds ZIP archives from in-memory entries with libzip and turns a file's bytes into a hex
 * SHA-256 with OpenSSL's one-shot digest.
 */
#include "japanese_fixtures.h"

#include <openssl/evp.h>
#include <zip.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace ja_test {

void write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries) {
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(z, nullptr);
  for (const ZipEntry& e : entries) {
    if (!e.name.empty() && e.name.back() == '/') {
      ASSERT_GE(zip_dir_add(z, e.name.c_str(), ZIP_FL_ENC_RAW), 0) << e.name;
      continue;
    }
    // libzip reads this buffer only at zip_close and, with a last argument of 0, never frees it,
    // so `entries` must stay alive and unchanged until then.
    zip_source_t* src = zip_source_buffer(z, e.bytes.data(), e.bytes.size(), 0);
    ASSERT_GE(zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_RAW | ZIP_FL_OVERWRITE), 0) << e.name;
  }
  ASSERT_EQ(zip_close(z), 0);
}

std::string sha256_file(const std::filesystem::path& path) {
  const std::string bytes = test::read_file(path);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  std::string hex;
  // Two digits per byte: 0x0a gives "0a".
  for (unsigned i = 0; i < len; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

}  // namespace ja_test
