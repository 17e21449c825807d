#pragma once
// The sync transport: TLS 1.3 over TCP between two Ed25519 identities, one bidirectional stream
// per connection, reached directly or through a relay. Everything above it (snapshots, control
// frames, verdict bytes, file records, close codes) sees only the interfaces below.
//
//   auto key = transport::SecretKey::generate();
//   auto ep = transport::Endpoint::bind(key, {.alpns = {"tavesh-sync/db/1"}, .port = 0});
//   std::unique_ptr<transport::Incoming> in = ep->accept();   // nullptr once closed
//   std::shared_ptr<transport::Connection> conn = in->complete();
//   transport::Stream s = conn->accept_bi();
//
// Identity: a connection's peer id is the public key its TLS certificate carries; the handshake's
// CertificateVerify proves the peer holds the secret key, so the id needs no other check. A dialer
// names the id it expects and refuses any other ("peer key mismatch"): a relay cannot sit between.
//
// Threads: every endpoint runs one I/O thread of its own, so pings are answered while a caller
// blocks in a merge. All calls below block the calling thread and may come from any thread; one
// thread at a time uses a stream half (see sync/stream.h).

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/clock.h"
#include "sync/stream.h"

namespace device_sync::transport {

using EndpointId = std::array<uint8_t, 32>;

// The 32-byte Ed25519 seed of an identity. Move-only; every copy it holds is wiped when dropped.
class SecretKey {
 public:
  // 32 bytes of the system's secure random generator.
  static SecretKey generate();
  static SecretKey from_bytes(std::span<const uint8_t> seed);  // throws unless 32 bytes
  SecretKey(SecretKey&& other) noexcept;
  SecretKey& operator=(SecretKey&& other) noexcept;
  SecretKey(const SecretKey&) = delete;
  SecretKey& operator=(const SecretKey&) = delete;
  ~SecretKey();

  std::span<const uint8_t, 32> bytes() const { return seed_; }
  EndpointId public_id() const;
  std::array<uint8_t, 64> sign(std::span<const uint8_t> message) const;

 private:
  SecretKey() = default;
  std::array<uint8_t, 32> seed_{};
};

// 64 lower-case hex digits: the id's text in logs, device records and `sync_state`.
std::string id_hex(const EndpointId& id);
// 64 lower-case hex digits, or 52 base-32 characters in either case with the last 4 bits zero,
// decoding to a valid Ed25519 point; nullopt otherwise.
std::optional<EndpointId> parse_endpoint_id(std::string_view text);

// RFC 4648 base-32, lower case, no padding; the decoder takes either case and refuses padding,
// stray characters and non-zero trailing bits.
std::string base32_encode(std::span<const uint8_t> bytes);
std::optional<std::vector<uint8_t>> base32_decode(std::string_view text);

// One network path of a connection; it never changes for the connection's life.
struct PathInfo {
  bool direct = true;     // accepted on our own listener, or dialled at the peer's own address
  std::string relay_url;  // the relay of a relayed path
};

struct Stream {
  std::unique_ptr<SendStream> send;
  std::unique_ptr<RecvStream> recv;
};

// A completed connection. Dropping the last handle closes it with code 0.
class Connection {
 public:
  virtual ~Connection() = default;
  virtual const std::string& alpn() const = 0;
  virtual const EndpointId& peer_id() const = 0;
  virtual std::vector<PathInfo> paths() const = 0;
  // Sends the application close (code, reason), then ends the TLS session. Never fails.
  virtual void close(uint32_t code, std::string_view reason) = 0;
  // The stream the dialer opened; throws StreamError when the connection ends first.
  virtual Stream accept_bi() = 0;
  // Opens the connection's one stream (the dialer's side).
  virtual Stream open_bi() = 0;
  // Blocks until the connection has ended for any reason; returns why, e.g. "closed by peer:
  // code 4 (relay-only)" or "connection lost: timed out".
  virtual std::string closed() = 0;
};

// A connection that arrived and is being authenticated.
class Incoming {
 public:
  virtual ~Incoming() = default;
  virtual std::string remote_address() const = 0;
  // The authenticated connection; throws StreamError with the transport's text ("timed out",
  // "tls: ...", "no application protocol", "connection lost: ...").
  virtual std::shared_ptr<Connection> complete() = 0;
};

// Where connections come from; the router takes this, tests script it.
class Acceptor {
 public:
  virtual ~Acceptor() = default;
  // The next arriving connection, in arrival order; nullptr once the endpoint is closed.
  virtual std::unique_ptr<Incoming> accept() = 0;
};

struct SocketAddress {
  bool v6 = false;
  std::array<uint8_t, 16> bytes{};  // the first 4 for IPv4
  uint16_t port = 0;
  std::string to_string() const;  // "127.0.0.1:41234", "[::1]:41234"
  bool operator==(const SocketAddress&) const = default;
};

// What a phone needs to reach the desktop: its id, its home relay and its addresses.
struct Ticket {
  EndpointId id{};
  std::optional<std::string> relay_url;
  std::vector<SocketAddress> addresses;
  bool operator==(const Ticket&) const = default;
};

// "tvt1" followed by the base-32 form of: version 1, the id, the home relay (u16 length + URL),
// the addresses (u8 count, then family 4|6, address bytes, u16 port), big-endian.
std::string encode_ticket(const Ticket& ticket);
// Throws shell::Error "bad ticket: {why}".
Ticket decode_ticket(std::string_view text);

struct EndpointConfig {
  std::vector<std::string> alpns;       // accepted byte for byte; a dialer sends the one it asks for
  std::optional<uint16_t> port;         // listen on 0.0.0.0 and [::] at this port (0: any); none: dial only
  std::vector<std::string> relay_urls;  // "tcp://host:port" or "http://host:port"; the first is home
  std::chrono::milliseconds handshake_limit{10'000};  // an unauthenticated connection's time
  std::chrono::milliseconds ping_after{10'000};       // silence on our side before a PING
  std::chrono::milliseconds lost_after{30'000};       // silence from the peer before it is lost
  std::chrono::milliseconds relay_retry{10'000};      // pause between registrations after a loss
  size_t max_pending_handshakes = 64;
  size_t max_pending_handshakes_per_address = 16;  // relayed connections all come from their relay
  // The time that `ping_after` and `lost_after` are measured in; tests pass a virtual one. The
  // idle check itself still wakes every quarter of the shorter of the two in real time.
  shell::Clock* clock = &shell::steady_clock();
};

class Endpoint final : public Acceptor {
 public:
  // Binds the listeners (when a port is given) and starts the relay registration. When the port
  // asked for is taken, another is chosen. Throws shell::Error with the system's text.
  static std::shared_ptr<Endpoint> bind(const SecretKey& key, EndpointConfig config);
  ~Endpoint() override;

  const EndpointId& id() const;
  // "0.0.0.0:41234", "[::]:41234": the listeners' local addresses, IPv4 first.
  std::vector<std::string> bound_sockets() const;
  uint16_t port() const;  // 0 without listeners
  // Waits until the listeners are bound and the home relay (if any) acknowledged our
  // registration, at most `limit`; answers whether that happened.
  bool wait_ready(std::chrono::milliseconds limit);
  // The id, the home relay and every address of the up interfaces (loopback included, IPv6
  // link-local left out) with the listeners' port.
  Ticket ticket() const;

  std::unique_ptr<Incoming> accept() override;
  // Dials `id` at `address` (direct path) or through `relay_url`, asking for `alpn`; throws
  // StreamError with the transport's text.
  std::shared_ptr<Connection> dial(const SocketAddress& address, const EndpointId& id, std::string_view alpn);
  std::shared_ptr<Connection> dial_relay(const std::string& relay_url, const EndpointId& id, std::string_view alpn);

  // Stops listening and the relay; accept() then returns nullptr. Connections already made go on.
  void close();

  struct Impl;
  explicit Endpoint(std::shared_ptr<Impl> impl);

 private:
  std::shared_ptr<Impl> impl_;
};

// The host and port of a relay URL ("tcp://host:port", "http://host:port"); throws shell::Error.
std::pair<std::string, uint16_t> relay_host_port(std::string_view url);

// The message a relay registration signs: "tavesh-relay/1" followed by the relay's nonce.
std::vector<uint8_t> relay_challenge_message(std::span<const uint8_t> nonce);

}  // namespace device_sync::transport
