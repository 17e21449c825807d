#include "shell/digest.h"

#include <openssl/evp.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <vector>

#include "shell/capped_read.h"
#include "shell/owned_fd.h"
#include "shell/shell.h"

namespace shell {

struct Sha256::Context {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
};

// OpenSSL fails these calls only when it cannot allocate; that is no user's error.
Sha256::Sha256() : context_(std::make_unique<Context>()) {
  if (!context_->ctx || EVP_DigestInit_ex(context_->ctx.get(), EVP_sha256(), nullptr) != 1)
    throw Error("SHA-256 digest failed");
}

Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
  if (EVP_DigestUpdate(context_->ctx.get(), bytes.data(), bytes.size()) != 1) throw Error("SHA-256 digest failed");
}

std::string Sha256::hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(context_->ctx.get(), digest, &size) != 1) throw Error("SHA-256 digest failed");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (unsigned int i = 0; i < size; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0x0F];
  }
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 digest;
  digest.update(bytes);
  return digest.hex();
}

std::optional<std::string> sha256_file_hex(const std::filesystem::path& path, const HashProgress& on_progress) {
  // Only a regular file: the path may name a FIFO, whose open waits for a writer, or a device
  // such as /dev/zero, whose reads never end.
  OwnedFd fd;
  try {
    fd = open_regular_file(path);
  } catch (const Error&) {
    return std::nullopt;
  }
  return sha256_open_file_hex(fd.get(), on_progress);
}

std::optional<std::string> sha256_open_file_hex(int fd, const HashProgress& on_progress) {
  uint64_t size = 0;
  if (on_progress) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    size = static_cast<uint64_t>(st.st_size);
  }
  Sha256 digest;
  std::vector<char> buffer(1 << 20);
  off_t offset = 0;
  for (;;) {
    ssize_t n = ::pread(fd, buffer.data(), buffer.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return digest.hex();
    digest.update(std::string_view(buffer.data(), static_cast<size_t>(n)));
    offset += n;
    if (on_progress) on_progress(static_cast<uint64_t>(offset), size);
  }
}

// The database's migration check hashes every script at every start, usually as the process's
// only use of OpenSSL. The EVP interface's first call loads the configuration and the default
// provider, several milliseconds of a short command-line run; the direct SHA-384 functions compute
// the same digest without either. They are marked deprecated in OpenSSL 3 but remain part of it.
std::string sha384(std::string_view bytes) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  SHA512_CTX context;
  unsigned char digest[SHA384_DIGEST_LENGTH];
  if (SHA384_Init(&context) != 1 || SHA384_Update(&context, bytes.data(), bytes.size()) != 1 ||
      SHA384_Final(digest, &context) != 1)
    throw Error("SHA-384 digest failed");
#pragma GCC diagnostic pop
  return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

std::string sha1(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha1(), nullptr) != 1)
    throw Error("SHA-1 digest failed");
  return std::string(reinterpret_cast<const char*>(digest), size);
}

std::string base64_encode(std::string_view bytes) {
  // EVP_EncodeBlock writes one line however long the input: EVP_EncodeUpdate would break it
  // every 64 characters, which strict decoders refuse.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0 || text.size() > static_cast<size_t>(INT_MAX)) return std::nullopt;
  // EVP_DecodeBlock skips white space at the ends and counts padding as zero bytes: refuse the
  // first, take the second off.
  if (!text.empty() && (std::isspace(static_cast<unsigned char>(text.front())) != 0 ||
                        std::isspace(static_cast<unsigned char>(text.back())) != 0))
    return std::nullopt;
  std::string out(3 * (text.size() / 4), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  size_t padding = 0;
  if (text.size() >= 1 && text[text.size() - 1] == '=') ++padding;
  if (text.size() >= 2 && text[text.size() - 2] == '=') ++padding;
  out.resize(static_cast<size_t>(n) - padding);
  return out;
}

}  // namespace shell
