#include <cstdio>
#include <fstream>
#include <memory>

#include <openssl/evp.h>

#include "books/books.h"
#include "db/db.h"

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
    digest.update(buffer.data(), static_cast<size_t>(in.gcount()));
  }
  if (in.bad()) return std::nullopt;
  return digest.hex();
}

}  // namespace books

namespace books {

void from_row(const db::Row& row, BookRow& out) {
  out.id = row.get<std::string>("id");
  out.source_path = row.get<std::string>("source_path");
  out.title = row.get<std::optional<std::string>>("title");
  out.author = row.get<std::optional<std::string>>("author");
  out.language = row.get<std::optional<std::string>>("language");
  out.target_lang = row.get<std::optional<std::string>>("target_lang");
  out.cover_path = row.get<std::optional<std::string>>("cover_path");
  out.block_count = row.get<int64_t>("block_count");
  out.last_block_idx = row.get<int64_t>("last_block_idx");
  out.last_chapter_idx = row.get<int64_t>("last_chapter_idx");
  out.created_at = row.get<int64_t>("created_at");
}

void from_row(const db::Row& row, BookBlockRow& out) {
  out.id = row.get<int64_t>("id");
  out.book_id = row.get<std::string>("book_id");
  out.idx = row.get<int64_t>("idx");
  out.chapter_idx = row.get<int64_t>("chapter_idx");
  out.kind = row.get<std::string>("kind");
  out.text = row.get<std::optional<std::string>>("text");
  out.translation = row.get<std::optional<std::string>>("translation");
  out.image_path = row.get<std::optional<std::string>>("image_path");
  out.heading_level = row.get<std::optional<int64_t>>("heading_level");
}

}  // namespace books
