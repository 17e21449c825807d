/*
 * Computes SHA-256 digests, as lower-case hex, of bytes in memory or of a file read in pieces.
 * Both ways share one context, which is ready once constructed, takes data through update and is
 * finished by hex, so hex must be the last call on it.
 */
#include <cstdio>
#include <fstream>
#include <memory>

#include <openssl/evp.h>

#include "books/books.h"

namespace books {
namespace {

struct DigestContext {
  DigestContext() : ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free) { EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr); }
  void update(const void* data, size_t size) { EVP_DigestUpdate(ctx.get(), data, size); }
  std::string hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &size);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (unsigned int i = 0; i < size; ++i) {
      out += kHex[digest[i] >> 4];
      out += kHex[digest[i] & 0x0F];
    }
    return out;
  }
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx;
};

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  DigestContext digest;
  digest.update(bytes.data(), bytes.size());
  return digest.hex();
}

std::optional<std::string> sha256_file_hex(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  DigestContext digest;
  std::vector<char> buffer(1 << 20);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    // The last read is usually short, so gcount and not the buffer size says how much to hash.
    digest.update(buffer.data(), static_cast<size_t>(in.gcount()));
  }
  // The loop also ends at a normal end of file, which does not set bad.
  if (in.bad()) return std::nullopt;
  return digest.hex();
}

}  // namespace books
