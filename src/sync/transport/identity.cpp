// Ed25519 identities and the text forms of their ids. The seed is the only secret: every buffer
// that held it is wiped, and no function here formats it into a message.
#include <algorithm>
#include <cstring>
#include <memory>

#include <openssl/evp.h>
#include <sodium.h>

#include "shell/shell.h"
#include "sync/transport/identity.h"
#include "sync/transport/transport.h"

namespace device_sync::transport {
namespace {

// The function-local static runs sodium_init() once, even when several threads arrive together. It
// returns 0 on first success, 1 if already started and -1 on failure, so only a negative value is
// an error. A failure is remembered, and each later call throws again.
void ensure_sodium() {
  static const int ready = sodium_init();
  if (ready < 0) throw shell::Error("libsodium could not start");
}

constexpr char kBase32[] = "abcdefghijklmnopqrstuvwxyz234567";

}  // namespace

PkeyPtr make_private_pkey(std::span<const uint8_t, 32> seed) {
  PkeyPtr key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
  if (!key) throw shell::Error("ed25519 key could not be made");
  return key;
}

// The type is checked before the raw key is read, because OpenSSL hands out raw public keys for
// other types too; an X25519 key is also 32 bytes and would pass the length test.
std::optional<EndpointId> public_id_of(EVP_PKEY* key) {
  if (!key || EVP_PKEY_get_id(key) != EVP_PKEY_ED25519) return std::nullopt;
  EndpointId id{};
  size_t len = id.size();
  if (EVP_PKEY_get_raw_public_key(key, id.data(), &len) != 1 || len != id.size()) return std::nullopt;
  ensure_sodium();
  // This refuses points off the curve, non-canonical encodings and points of small order.
  // parse_endpoint_id applies the same test, so ids from keys and ids from text meet one rule.
  if (crypto_core_ed25519_is_valid_point(id.data()) != 1) return std::nullopt;
  return id;
}

SecretKey SecretKey::generate() {
  ensure_sodium();
  SecretKey key;
  randombytes_buf(key.seed_.data(), key.seed_.size());
  return key;
}

SecretKey SecretKey::from_bytes(std::span<const uint8_t> seed) {
  // std::copy below does no bounds check against the 32-byte seed_, so the length has to be
  // settled first.
  if (seed.size() != 32) throw shell::Error("a secret key is 32 bytes");
  SecretKey key;
  std::copy(seed.begin(), seed.end(), key.seed_.begin());
  return key;
}

// Moving a std::array copies its bytes, so the source is zeroed by hand; otherwise the seed would
// sit in two objects until `other` is destroyed.
SecretKey::SecretKey(SecretKey&& other) noexcept : seed_(other.seed_) {
  sodium_memzero(other.seed_.data(), other.seed_.size());
}

SecretKey& SecretKey::operator=(SecretKey&& other) noexcept {
  // Without this test a self-move would wipe the very seed it had just assigned.
  if (this == &other) return *this;
  seed_ = other.seed_;
  sodium_memzero(other.seed_.data(), other.seed_.size());
  return *this;
}

// A plain memset on a dying object may be optimised away; sodium_memzero is not.
SecretKey::~SecretKey() { sodium_memzero(seed_.data(), seed_.size()); }

EndpointId SecretKey::public_id() const {
  PkeyPtr key = make_private_pkey(seed_);
  EndpointId id{};
  size_t len = id.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), id.data(), &len) != 1) throw shell::Error("ed25519 public key");
  return id;
}

std::array<uint8_t, 64> SecretKey::sign(std::span<const uint8_t> message) const {
  PkeyPtr key = make_private_pkey(seed_);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  std::array<uint8_t, 64> sig{};
  size_t len = sig.size();
  // Ed25519 hashes internally, so the digest argument stays null and the message goes through the
  // one-shot EVP_DigestSign; OpenSSL offers no update steps for it.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), sig.data(), &len, message.data(), message.size()) != 1) {
    throw shell::Error("ed25519 signature failed");
  }
  return sig;
}

std::string id_hex(const EndpointId& id) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (uint8_t b : id) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

std::string base32_encode(std::span<const uint8_t> bytes) {
  std::string out;
  // Rounds up to whole characters: 32 bytes give (256 + 4) / 5 = 52.
  out.reserve((bytes.size() * 8 + 4) / 5);
  uint32_t buffer = 0;
  int bits = 0;
  for (uint8_t b : bytes) {
    // The low `bits` bits are the ones not yet written. Older bits may fall off the top unharmed,
    // since at most 4 + 8 = 12 are pending at once.
    buffer = (buffer << 8) | b;
    bits += 8;
    while (bits >= 5) {
      out.push_back(kBase32[(buffer >> (bits - 5)) & 31]);
      bits -= 5;
    }
  }
  // The remainder is padded with zeros on the right. For 32 bytes, 51 characters carry 255 bits
  // and the last holds 1 bit and 4 zeros, which base32_decode insists on.
  if (bits > 0) out.push_back(kBase32[(buffer << (5 - bits)) & 31]);
  return out;
}

// Empty text decodes to an empty vector, not to nullopt.
std::optional<std::vector<uint8_t>> base32_decode(std::string_view text) {
  std::vector<uint8_t> out;
  out.reserve(text.size() * 5 / 8);
  uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    int v;
    if (c >= 'a' && c <= 'z') v = c - 'a';
    else if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= '2' && c <= '7') v = c - '2' + 26;
    else return std::nullopt;
    buffer = (buffer << 5) | static_cast<uint32_t>(v);
    bits += 5;
    if (bits >= 8) {
      out.push_back(static_cast<uint8_t>(buffer >> (bits - 8)));
      bits -= 8;
    }
  }
  // Leftover bits must be padding zeros, and never a whole character's worth.
  if (bits >= 5 || (buffer & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

std::optional<EndpointId> parse_endpoint_id(std::string_view text) {
  EndpointId id{};
  // Length alone selects the form: 64 is hex, 52 is base-32.
  if (text.size() == 64) {
    for (size_t i = 0; i < 32; ++i) {
      auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
      };
      int hi = nibble(text[2 * i]), lo = nibble(text[2 * i + 1]);
      if (hi < 0 || lo < 0) return std::nullopt;
      id[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
  } else if (text.size() == 52) {
    auto bytes = base32_decode(text);
    if (!bytes || bytes->size() != 32) return std::nullopt;
    std::copy(bytes->begin(), bytes->end(), id.begin());
  } else {
    return std::nullopt;
  }
  ensure_sodium();
  if (crypto_core_ed25519_is_valid_point(id.data()) != 1) return std::nullopt;
  return id;
}

std::vector<uint8_t> relay_challenge_message(std::span<const uint8_t> nonce) {
  static constexpr std::string_view kPrefix = "tavesh-relay/1";
  std::vector<uint8_t> message(kPrefix.size() + nonce.size());
  std::memcpy(message.data(), kPrefix.data(), kPrefix.size());
  // An empty span may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!nonce.empty()) std::memcpy(message.data() + kPrefix.size(), nonce.data(), nonce.size());
  return message;
}

}  // namespace device_sync::transport
