// The transport between two endpoints of this process on 127.0.0.1, and through the relay
// program: identities, protocol identifiers, stream ends, closes and refusals; and hand-made
// frames from a raw TLS peer, cut into records anywhere.

#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "shell/shell.h"
#include "support/error_text.h"
#include "support/virtual_clock.h"
#include "sync/transport/identity.h"
#include "sync/transport/line_socket.h"
#include "sync/transport/transport.h"

namespace device_sync::transport {
namespace {

using namespace std::chrono_literals;

SecretKey key_of(uint8_t b) { return SecretKey::from_bytes(std::vector<uint8_t>(32, b)); }

const std::vector<std::string> kAlpns = {"tavesh-sync/db/1", "tavesh-sync/files/1", "tavesh-sync/pair/1"};

SocketAddress loopback(uint16_t port) {
  SocketAddress a;
  a.bytes[0] = 127;
  a.bytes[3] = 1;
  a.port = port;
  return a;
}

std::string stream_error(const std::function<void()>& action) {
  try {
    action();
  } catch (const StreamError& e) {
    return e.what();
  }
  return "no error";
}

struct Pair : ::testing::Test {
  SecretKey desk_key = key_of(1);
  SecretKey phone_key = key_of(2);
  std::shared_ptr<Endpoint> desk;
  std::shared_ptr<Endpoint> phone;

  void SetUp() override {
    EndpointConfig config{.alpns = kAlpns, .port = 0, .handshake_limit = 2s};
    desk = Endpoint::bind(desk_key, config);
    phone = Endpoint::bind(phone_key, {});
  }
  std::shared_ptr<Connection> dial(std::string_view alpn, const EndpointId& id) {
    return phone->dial(loopback(desk->port()), id, alpn);
  }
};

TEST_F(Pair, BothSidesSeeTheOthersKeyAndTheStreamHalfCloses) {
  auto phone_conn = dial("tavesh-sync/files/1", desk_key.public_id());
  EXPECT_EQ(phone_conn->peer_id(), desk_key.public_id());
  Stream phone_stream = phone_conn->open_bi();
  // The phone finishes before the desktop has sent anything.
  const std::vector<uint8_t> hello = {'h', 'i'};
  phone_stream.send->write_all(hello);
  phone_stream.send->finish();

  auto incoming = desk->accept();
  auto desk_conn = incoming->complete();
  EXPECT_EQ(desk_conn->alpn(), "tavesh-sync/files/1");
  EXPECT_EQ(desk_conn->peer_id(), phone_key.public_id());
  EXPECT_TRUE(desk_conn->paths().at(0).direct);
  Stream desk_stream = desk_conn->accept_bi();
  EXPECT_EQ(desk_stream.recv->read_to_end(2), hello);

  // More bytes than one frame and than the receive buffer, the other way.
  std::vector<uint8_t> big(3 << 20);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
  std::thread sender([&] {
    desk_stream.send->write_all(big);
    desk_stream.send->finish();
  });
  EXPECT_EQ(phone_stream.recv->read_to_end(big.size()), big);
  sender.join();

  // An exact read past the end, then the close as the dialer sees it.
  std::array<uint8_t, 1> one{};
  EXPECT_EQ(stream_error([&] { phone_stream.recv->read_exact(one); }), "stream finished early");
  desk_conn->close(4, "relay-only");
  EXPECT_EQ(phone_conn->closed(), "closed by peer: code 4 (relay-only)");
}

std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>((i * 131 + i / 251 + seed) & 0xff);
  return out;
}

TEST_F(Pair, ManySmallWritesAndReadsOfOtherSizesKeepOrderAndBytes) {
  auto phone_conn = dial("tavesh-sync/db/1", desk_key.public_id());
  Stream phone_stream = phone_conn->open_bi();
  auto desk_conn = desk->accept()->complete();
  Stream desk_stream = desk_conn->accept_bi();
  // Several times the receive buffer, in writes from 1 byte to more than two frames, read back in
  // pieces of other sizes, so writes, frames, records and reads never line up.
  const std::vector<uint8_t> bytes = pattern(5 << 20, 3);
  const size_t write_sizes[] = {1, 5, 16384, 16389, 40000, 7, 1 << 20, 3};
  std::thread sender([&] {
    std::span<const uint8_t> left(bytes);
    for (size_t i = 0; !left.empty(); ++i) {
      const size_t n = std::min(left.size(), write_sizes[i % std::size(write_sizes)]);
      phone_stream.send->write_all(left.first(n));
      left = left.subspan(n);
    }
    phone_stream.send->finish();
  });
  std::vector<uint8_t> got(bytes.size());
  const size_t read_sizes[] = {3, 65537, 1, 700001, 16384, 99};
  std::span<uint8_t> rest(got);
  for (size_t i = 0; !rest.empty(); ++i) {
    const size_t n = std::min(rest.size(), read_sizes[i % std::size(read_sizes)]);
    desk_stream.recv->read_exact(rest.first(n));
    rest = rest.subspan(n);
  }
  sender.join();
  EXPECT_TRUE(got == bytes);
  EXPECT_TRUE(desk_stream.recv->read_to_end(0).empty());
}

TEST_F(Pair, AReaderThatWaitsStallsTheWriterWithoutLosingBytes) {
  auto phone_conn = dial("tavesh-sync/db/1", desk_key.public_id());
  Stream phone_stream = phone_conn->open_bi();
  auto desk_conn = desk->accept()->complete();
  Stream desk_stream = desk_conn->accept_bi();
  // Far more than every buffer on the way (ours and the kernel's) can hold.
  const std::vector<uint8_t> bytes = pattern(64 << 20, 5);
  std::promise<void> written;
  std::thread sender([&] {
    phone_stream.send->write_all(bytes);
    phone_stream.send->finish();
    written.set_value();
  });
  // Nobody reads: the writer must still be blocked, whatever the machine's speed.
  EXPECT_EQ(written.get_future().wait_for(300ms), std::future_status::timeout);
  EXPECT_TRUE(desk_stream.recv->read_to_end(bytes.size()) == bytes);
  sender.join();
}

TEST_F(Pair, AStoppedReaderLetsTheWriterFinish) {
  auto phone_conn = dial("tavesh-sync/db/1", desk_key.public_id());
  Stream phone_stream = phone_conn->open_bi();
  auto desk_conn = desk->accept()->complete();
  Stream desk_stream = desk_conn->accept_bi();
  std::array<uint8_t, 4> first{};
  const std::vector<uint8_t> bytes = pattern(16 << 20, 7);
  std::thread sender([&] {
    phone_stream.send->write_all(bytes);
    phone_stream.send->finish();
  });
  desk_stream.recv->read_exact(first);
  EXPECT_EQ(first[1], bytes[1]);
  // The rest is dropped as it comes, so the writer is not held by the buffer it filled.
  desk_stream.recv->stop(0);
  sender.join();
  EXPECT_EQ(stream_error([&] { desk_stream.recv->read_exact(first); }), "stream stopped");
}

TEST_F(Pair, ResetAndLimits) {
  auto phone_conn = dial("tavesh-sync/db/1", desk_key.public_id());
  Stream phone_stream = phone_conn->open_bi();
  auto desk_conn = desk->accept()->complete();
  Stream desk_stream = desk_conn->accept_bi();
  const std::vector<uint8_t> ten(10, 1);
  phone_stream.send->write_all(ten);
  phone_stream.send->reset(7);
  std::array<uint8_t, 10> got{};
  desk_stream.recv->read_exact(got);
  EXPECT_EQ(stream_error([&] { desk_stream.recv->read_to_end(100); }), "stream reset by peer: code 7");

  desk_stream.send->write_all(ten);
  desk_stream.send->finish();
  EXPECT_EQ(stream_error([&] { phone_stream.recv->read_to_end(9); }), "stream too long (limit 9)");
}

TEST_F(Pair, RefusedConnections) {
  // A key other than the ticket's: the dialer refuses the desktop.
  EXPECT_EQ(stream_error([&] { dial("tavesh-sync/db/1", key_of(3).public_id()); }), "peer key mismatch");
  auto pinned = desk->accept();
  // Unknown and absent protocol identifiers: the desktop refuses the phone.
  struct Case {
    const char* name;
    std::string alpn;
    std::string desk_error;
  };
  const Case cases[] = {
      {"UnknownAlpn", "tavesh-sync/db/2", "tls: no application protocol"},
      {"NoAlpn", "", "no application protocol"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto dialled = std::async(std::launch::async, [&] {
      return stream_error([&] {
        auto conn = dial(c.alpn, desk_key.public_id());
        conn->open_bi();
        conn->closed();
        throw StreamError("closed");
      });
    });
    auto incoming = desk->accept();
    EXPECT_EQ(stream_error([&] { incoming->complete(); }), c.desk_error);
    EXPECT_NE(dialled.get(), "no error");
  }
}

TEST(Endpoint, SilentConnectionTimesOutUnauthenticated) {
  auto desk = Endpoint::bind(key_of(1), {.alpns = kAlpns, .port = 0, .handshake_limit = 200ms});
  Fd fd = connect_tcp("127.0.0.1", desk->port(), 2s);
  auto incoming = desk->accept();
  EXPECT_EQ(incoming->remote_address().rfind("127.0.0.1:", 0), 0u);
  EXPECT_EQ(stream_error([&] { incoming->complete(); }), "timed out");
  char c;
  EXPECT_LE(::recv(fd.get(), &c, 1, 0), 0);  // the desktop dropped it
}

// A silent TCP connection from `from` (any address of 127.0.0.0/8) to the endpoint.
Fd silent_from(const char* from, uint16_t port) {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, from, &local.sin_addr);
  sockaddr_in desk{};
  desk.sin_family = AF_INET;
  desk.sin_port = htons(port);
  inet_pton(AF_INET, "127.0.0.1", &desk.sin_addr);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd.get(), reinterpret_cast<sockaddr*>(&desk), sizeof desk) != 0)
    throw std::runtime_error("connect from " + std::string(from));
  timeval limit{10, 0};
  setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return fd;
}

// One host's silent connections take only its own share of the handshake places: the next one
// from it is closed at once, while another host still gets a handshake.
TEST(Endpoint, OneAddressTakesOnlyItsShareOfHandshakes) {
  auto desk = Endpoint::bind(key_of(1), {.alpns = kAlpns,
                                         .port = 0,
                                         .handshake_limit = 30s,
                                         .max_pending_handshakes = 8,
                                         .max_pending_handshakes_per_address = 2});
  Fd first = silent_from("127.0.0.1", desk->port());
  Fd second = silent_from("127.0.0.1", desk->port());
  Fd refused = silent_from("127.0.0.1", desk->port());
  char c;
  EXPECT_EQ(::recv(refused.get(), &c, 1, 0), 0);  // closed before any TLS byte
  Fd other = silent_from("127.0.0.2", desk->port());
  std::vector<std::string> hosts;
  for (int i = 0; i < 3; ++i) {
    const std::string remote = desk->accept()->remote_address();
    hosts.push_back(remote.substr(0, remote.find(':')));
  }
  EXPECT_EQ(hosts, (std::vector<std::string>{"127.0.0.1", "127.0.0.1", "127.0.0.2"}));
}

TEST(Endpoint, BoundSocketsAndTicket) {
  auto ep = Endpoint::bind(key_of(4), {.alpns = kAlpns, .port = 0});
  auto sockets = ep->bound_sockets();
  ASSERT_FALSE(sockets.empty());
  EXPECT_EQ(sockets[0], fmt::format("0.0.0.0:{}", ep->port()));
  EXPECT_TRUE(ep->wait_ready(0ms));
  Ticket t = ep->ticket();
  EXPECT_EQ(t.id, key_of(4).public_id());
  EXPECT_NE(std::find(t.addresses.begin(), t.addresses.end(), loopback(ep->port())), t.addresses.end());
  EXPECT_EQ(decode_ticket(encode_ticket(t)), t);

  // A port asked for that is taken falls back to another.
  auto second = Endpoint::bind(key_of(5), {.alpns = kAlpns, .port = ep->port()});
  EXPECT_NE(second->port(), ep->port());
}

TEST(EndpointIdText, AcceptedForms) {
  const EndpointId id = key_of(6).public_id();
  const std::string hex = id_hex(id);
  std::string upper32 = base32_encode(id);
  for (char& ch : upper32) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  struct Case {
    const char* name;
    std::string text;
    bool ok;
  };
  std::string upper_hex = hex;
  for (char& ch : upper_hex) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const Case cases[] = {
      {"Hex", hex, true},
      {"UpperHex", upper_hex, hex == upper_hex},
      {"Base32Lower", base32_encode(id), true},
      {"Base32Upper", upper32, true},
      {"ShortHex", hex.substr(2), false},
      {"NotAPoint", std::string(63, '0') + "2", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_endpoint_id(c.text).has_value(), c.ok);
  }
  EXPECT_EQ(base32_encode(id).size(), 52u);
  EXPECT_EQ(base32_encode(std::vector<uint8_t>{'f', 'o', 'o', 'b', 'a', 'r'}), "mzxw6ytboi");
  EXPECT_FALSE(base32_decode("mzxw6ytboj").has_value());  // a non-zero trailing bit
}

// ---- Frames made by hand ----

std::vector<uint8_t> frame(uint8_t type, std::span<const uint8_t> payload, std::optional<uint32_t> len = {}) {
  const uint32_t n = len.value_or(static_cast<uint32_t>(payload.size()));
  std::vector<uint8_t> out(5 + payload.size());
  out[0] = type;
  for (int i = 0; i < 4; ++i) out[1 + i] = static_cast<uint8_t>(n >> (24 - 8 * i));
  std::copy(payload.begin(), payload.end(), out.begin() + 5);
  return out;
}

std::vector<uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// A TLS 1.3 client with an Ed25519 certificate of its own that writes whatever bytes it is given,
// one TLS record per send().
class RawPeer {
 public:
  RawPeer(uint16_t port, const SecretKey& key, std::string_view alpn)
      : fd_(connect_tcp("127.0.0.1", port, 2s)), ctx_(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free) {
    ::fcntl(fd_.get(), F_SETFL, ::fcntl(fd_.get(), F_GETFL) & ~O_NONBLOCK);
    // A frame that never comes fails the test instead of hanging it.
    const timeval limit{.tv_sec = 30, .tv_usec = 0};
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    SSL_CTX_set_min_proto_version(ctx_.get(), TLS1_3_VERSION);
    PkeyPtr pkey = make_private_pkey(key.bytes());
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), &X509_free);
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -86'400L);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86'400L);
    X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get()));
    X509_set_pubkey(cert.get(), pkey.get());
    X509_sign(cert.get(), pkey.get(), nullptr);
    SSL_CTX_use_certificate(ctx_.get(), cert.get());
    SSL_CTX_use_PrivateKey(ctx_.get(), pkey.get());
    ssl_.reset(SSL_new(ctx_.get()));
    std::vector<uint8_t> wire = {static_cast<uint8_t>(alpn.size())};
    wire.insert(wire.end(), alpn.begin(), alpn.end());
    SSL_set_alpn_protos(ssl_.get(), wire.data(), static_cast<unsigned>(wire.size()));
    SSL_set_fd(ssl_.get(), fd_.get());
    connected_ = SSL_connect(ssl_.get()) == 1;
  }
  bool connected() const { return connected_; }
  void send(std::span<const uint8_t> bytes) {
    ASSERT_EQ(SSL_write(ssl_.get(), bytes.data(), static_cast<int>(bytes.size())), static_cast<int>(bytes.size()));
  }
  // Fewer than `n` bytes once the connection ends.
  std::vector<uint8_t> receive(size_t n) {
    std::vector<uint8_t> out(n);
    size_t got = 0;
    while (got < n) {
      const int r = SSL_read(ssl_.get(), out.data() + got, static_cast<int>(n - got));
      if (r <= 0) break;
      got += static_cast<size_t>(r);
    }
    out.resize(got);
    return out;
  }
  // The type of the next whole frame (its payload read and dropped); nullopt once the connection
  // ends or nothing arrives in time.
  std::optional<uint8_t> receive_frame() {
    const std::vector<uint8_t> header = receive(5);
    if (header.size() < 5) return std::nullopt;
    const uint32_t len = static_cast<uint32_t>(header[1]) << 24 | header[2] << 16 | header[3] << 8 | header[4];
    if (receive(len).size() < len) return std::nullopt;
    return header[0];
  }

 private:
  Fd fd_;
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx_;
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl_{nullptr, &SSL_free};
  bool connected_ = false;
};

TEST(HandMadeFrames, CutIntoRecordsAnywhere) {
  const std::vector<uint8_t> open = frame(1, {});
  const std::vector<uint8_t> fin = frame(3, {});
  const std::vector<uint8_t> full = pattern(16384, 9);
  const std::array<uint8_t, 4> code9 = {0, 0, 0, 9};
  const std::vector<uint8_t> close7 = {0, 0, 0, 7, 'b', 'y', 'e'};
  struct Case {
    const char* name;
    std::vector<std::vector<uint8_t>> frames;
    std::vector<uint8_t> delivered;  // what the reader gets before the end
    std::string read_end;            // why its next read fails
    std::string connection_end;      // how the connection ended; empty: it goes on
  };
  std::vector<uint8_t> ab_full = bytes_of("ab");
  ab_full.insert(ab_full.end(), full.begin(), full.end());
  const std::string protocol_error = "connection lost: protocol error";
  const Case cases[] = {
      {"LargestDataAndEmptyData",
       {open, frame(2, bytes_of("ab")), frame(2, {}), frame(2, full), fin},
       ab_full,
       "stream finished early",
       ""},
      {"PingBetweenData",
       {open, frame(2, bytes_of("ab")), frame(6, {}), frame(2, bytes_of("cd")), fin},
       bytes_of("abcd"),
       "stream finished early",
       ""},
      {"DataAfterFinIsDropped",
       {open, frame(2, bytes_of("ab")), fin, frame(2, bytes_of("cd"))},
       bytes_of("ab"),
       "stream finished early",
       ""},
      {"ResetThenData",
       {open, frame(2, bytes_of("ab")), frame(4, code9), frame(2, bytes_of("cd"))},
       bytes_of("ab"),
       "stream reset by peer: code 9",
       ""},
      {"CloseWithReason",
       {open, frame(2, bytes_of("ab")), frame(5, close7)},
       bytes_of("ab"),
       "closed by peer: code 7 (bye)",
       "closed by peer: code 7 (bye)"},
      {"DataOverAFrame",
       {open, frame(2, bytes_of("ab")), frame(2, {}, 16385)},
       bytes_of("ab"),
       protocol_error,
       protocol_error},
      {"UnknownType", {open, frame(2, bytes_of("ab")), frame(9, {})}, bytes_of("ab"), protocol_error, protocol_error},
      {"SecondOpen", {open, frame(2, bytes_of("ab")), open}, bytes_of("ab"), protocol_error, protocol_error},
      {"ResetOfThreeBytes",
       {open, frame(2, bytes_of("ab")), frame(4, bytes_of("abc"))},
       bytes_of("ab"),
       protocol_error,
       protocol_error},
      {"PingWithPayload",
       {open, frame(2, bytes_of("ab")), frame(6, bytes_of("x"))},
       bytes_of("ab"),
       protocol_error,
       protocol_error},
  };
  // Records of these sizes in turn: headers and payloads are cut everywhere, one byte at a time too.
  const size_t cuts[] = {1, 2, 3, 1, 4, 6, 9000, 1, 16384, 5};
  auto desk = Endpoint::bind(key_of(1), {.alpns = kAlpns, .port = 0, .handshake_limit = 2s});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawPeer peer(desk->port(), key_of(2), "tavesh-sync/db/1");
    ASSERT_TRUE(peer.connected());
    auto conn = desk->accept()->complete();
    std::vector<uint8_t> wire;
    for (const auto& f : c.frames) wire.insert(wire.end(), f.begin(), f.end());
    std::span<const uint8_t> left(wire);
    for (size_t i = 0; !left.empty(); ++i) {
      const size_t n = std::min(left.size(), cuts[i % std::size(cuts)]);
      peer.send(left.first(n));
      left = left.subspan(n);
    }
    Stream s = conn->accept_bi();
    std::vector<uint8_t> got;
    std::array<uint8_t, 1> one{};
    const std::string end = stream_error([&] {
      for (;;) {
        s.recv->read_exact(one);
        got.push_back(one[0]);
      }
    });
    EXPECT_TRUE(got == c.delivered) << got.size() << " bytes";
    EXPECT_EQ(end, c.read_end);
    if (!c.connection_end.empty()) {
      EXPECT_EQ(conn->closed(), c.connection_end);
    }
  }
}

TEST(HandMadeFrames, PingsOfAPeerThatDoesNotReadAreAnsweredByFewPongs) {
  auto desk = Endpoint::bind(key_of(1), {.alpns = kAlpns, .port = 0, .handshake_limit = 2s});
  RawPeer peer(desk->port(), key_of(2), "tavesh-sync/db/1");
  ASSERT_TRUE(peer.connected());
  auto conn = desk->accept()->complete();
  constexpr size_t kPings = 100'000;
  const std::vector<uint8_t> ping = frame(6, {});
  std::vector<uint8_t> wire = frame(1, {});
  for (size_t i = 0; i < kPings; ++i) wire.insert(wire.end(), ping.begin(), ping.end());
  for (const auto& f : {frame(2, bytes_of("x")), frame(3, {})}) wire.insert(wire.end(), f.begin(), f.end());
  peer.send(wire);  // not one byte read meanwhile

  Stream s = conn->accept_bi();
  EXPECT_EQ(s.recv->read_to_end(16), bytes_of("x"));
  s.send->write_all(bytes_of("y"));
  s.send->finish();
  // Every pong queued for the pings was queued before "y".
  size_t pongs = 0;
  for (;;) {
    const std::optional<uint8_t> type = peer.receive_frame();
    ASSERT_TRUE(type) << "the connection ended before the data";
    if (*type == 2) break;
    if (*type == 7) ++pongs;
  }
  EXPECT_GE(pongs, 1u);
  EXPECT_LT(pongs, kPings / 100);
}

// How the connection ended, or "still open" after `limit` (it is then closed, so the test goes on).
std::string closed_within(Connection& conn, std::chrono::seconds limit) {
  auto ended = std::async(std::launch::async, [&] { return conn.closed(); });
  if (ended.wait_for(limit) == std::future_status::ready) return ended.get();
  conn.close(0, "");
  ended.wait();
  return "still open";
}

TEST(IdleConnection, PingsKeepAQuietConnectionAndASilentPeerIsLost) {
  test::VirtualClock clock;
  auto desk = Endpoint::bind(key_of(1),
                             {.alpns = kAlpns, .port = 0, .ping_after = 40ms, .lost_after = 1500ms, .clock = &clock});
  RawPeer phone(desk->port(), key_of(2), "tavesh-sync/db/1");
  ASSERT_TRUE(phone.connected());
  phone.send(frame(1, {}));
  auto desk_conn = desk->accept()->complete();
  Stream desk_stream = desk_conn->accept_bi();
  // Quiet for longer than the loss limit: each step is past `ping_after`, so the desk pings, and
  // the phone's pong is all the desk hears.
  for (auto quiet = 0ms; quiet < 2500ms; quiet += 250ms) {
    clock.advance(250ms);
    ASSERT_EQ(phone.receive_frame(), std::optional<uint8_t>(6)) << "no ping after " << (quiet + 250ms).count() << " ms";
    phone.send(frame(7, {}));
  }
  phone.send(frame(2, bytes_of("x")));
  phone.send(frame(3, {}));
  EXPECT_EQ(desk_stream.recv->read_to_end(1), bytes_of("x"));

  // A peer that opens its stream and then says nothing, pongs included.
  RawPeer silent(desk->port(), key_of(3), "tavesh-sync/db/1");
  ASSERT_TRUE(silent.connected());
  silent.send(frame(1, {}));
  auto silent_conn = desk->accept()->complete();
  silent_conn->accept_bi();  // its OPEN has been read: from now on the desk hears nothing
  clock.advance(1500ms);
  EXPECT_EQ(closed_within(*silent_conn, 30s), "connection lost: timed out");
}

// ---- Through the relay program ----

struct Relay {
  pid_t pid = 0;
  uint16_t port = 0;
  Relay() {
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string program = VARNOOK_BINARY_DIR "/varnook-relay";
    char* argv[] = {program.data(), nullptr};
    posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    close(out[0]);
    if (line.rfind("PORT ", 0) == 0) port = static_cast<uint16_t>(std::stoi(line.substr(5)));
  }
  ~Relay() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

TEST(RelayTransport, ADialThroughTheRelayIsARelayedPath) {
  Relay relay;
  ASSERT_NE(relay.port, 0);
  const std::string url = fmt::format("tcp://127.0.0.1:{}", relay.port);
  auto desk = Endpoint::bind(key_of(8), {.alpns = kAlpns, .port = 0, .relay_urls = {url}});
  ASSERT_TRUE(desk->wait_ready(10s));
  EXPECT_EQ(desk->ticket().relay_url, url);
  auto phone = Endpoint::bind(key_of(9), {});
  auto conn = phone->dial_relay(url, key_of(8).public_id(), "tavesh-sync/pair/1");
  Stream s = conn->open_bi();
  const std::vector<uint8_t> bytes = {1, 2, 3};
  s.send->write_all(bytes);
  s.send->finish();
  auto desk_conn = desk->accept()->complete();
  EXPECT_FALSE(desk_conn->paths().at(0).direct);
  EXPECT_EQ(desk_conn->paths().at(0).relay_url, url);
  EXPECT_EQ(desk_conn->peer_id(), key_of(9).public_id());
  EXPECT_EQ(desk_conn->accept_bi().recv->read_to_end(3), bytes);

  // A relay cannot stand in for the desktop: the phone pins the id it dials.
  EXPECT_NE(stream_error([&] { phone->dial_relay(url, key_of(10).public_id(), "tavesh-sync/pair/1"); }), "no error");
}

// The answer to a dial of an id nobody registered, read on a fresh connection; empty when the
// connection is refused, closed unserved or not answered.
std::string answer_to_unknown_dial(uint16_t port) {
  try {
    Fd fd = connect_tcp("127.0.0.1", port, 2s);
    write_line(fd.get(), "DIAL " + std::string(64, '0'));
    return read_line(fd.get(), 5s);
  } catch (const shell::Error&) {
    return {};
  }
}

TEST(RelayTransport, ARelayOutOfThreadsRefusesNewConnectionsAndKeepsServing) {
  Relay relay;
  ASSERT_NE(relay.port, 0);
  // Room for the relay and the stacks of a few connection threads, no more.
  const rlimit small{48u << 20, 48u << 20};
  ASSERT_EQ(prlimit(relay.pid, RLIMIT_AS, &small, nullptr), 0);
  std::vector<Fd> idle;
  idle.reserve(16);
  for (int i = 0; i < 16; ++i) idle.push_back(connect_tcp("127.0.0.1", relay.port, 2s));
  // Connections are taken in order: once this one is over, every idle one has been taken too.
  EXPECT_EQ(answer_to_unknown_dial(relay.port), "");
  idle.clear();

  std::string answer;
  for (int attempt = 0; attempt < 100 && answer.empty(); ++attempt) answer = answer_to_unknown_dial(relay.port);
  EXPECT_EQ(answer, "ERR unknown endpoint");
}

}  // namespace
}  // namespace device_sync::transport
