#pragma once
// OpenSSL forms of an identity, shared by the TLS set-up and the relay client.

#include <memory>
#include <optional>
#include <span>

#include <openssl/evp.h>

#include "sync/transport/transport.h"

namespace device_sync::transport {

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

PkeyPtr make_private_pkey(std::span<const uint8_t, 32> seed);
// The raw public key of an Ed25519 key that is a valid point; nullopt for anything else.
std::optional<EndpointId> public_id_of(EVP_PKEY* key);

}  // namespace device_sync::transport
