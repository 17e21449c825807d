/*
 * Hashes the whole text in one OpenSSL call and returns the raw 20-byte digest.
 */
#include "anki/sha1.h"

#include <openssl/evp.h>

namespace anki {

std::array<uint8_t, 20> sha1(std::string_view bytes) {
  std::array<uint8_t, 20> digest{};
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha1(), nullptr);
  return digest;
}

}  // namespace anki
