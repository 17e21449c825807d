// The endpoint: TLS contexts made from the identity, the listeners, the queue of arriving
// connections, the relay registration and dialling.
//
// Threads: the I/O thread runs every socket operation (accepts, handshakes, connections); the
// relay thread keeps the registration with the home relay and opens relayed connections; callers
// block on `mu_`/`changed_` for accept() and readiness. Handshakes run as soon as a connection
// arrives, at most `max_pending_handshakes` at a time (`max_pending_handshakes_per_address` from
// one address) and each within `handshake_limit`, so a silent host costs neither the serving
// loop's time nor unbounded memory, and one host alone cannot take every place.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/ssl/context.hpp>

#include "shell/os_error.h"
#include "shell/process.h"
#include "shell/shell.h"
#include "sync/transport/connection.h"
#include "sync/transport/identity.h"
#include "sync/transport/line_socket.h"
#include "sync/transport/transport.h"

namespace device_sync::transport {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Counts connections that accept() has not handed out yet, whether their handshake still runs or
// has ended. With 64 waiting, the next arrival is closed even if few handshakes are pending.
constexpr size_t kMaxQueuedIncoming = 64;
// Given to each relay connect and each reply separately, not to the exchange as a whole: a
// registration may spend it once on the connect, once on the challenge and once on the OK.
constexpr std::chrono::milliseconds kRelayLineLimit{10'000};

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};

// A self-signed certificate for the identity, made fresh at each start. Its dates are wide
// because the peer ignores them (phone clocks differ); its key is all that counts.
std::unique_ptr<X509, X509Free> make_certificate(EVP_PKEY* key, const EndpointId& id) {
  std::unique_ptr<X509, X509Free> cert(X509_new());
  if (!cert) throw shell::Error("certificate could not be made");
  // The version field counts from zero, so 2 means X.509 v3.
  X509_set_version(cert.get(), 2);
  uint32_t serial = 0;
  RAND_bytes(reinterpret_cast<unsigned char*>(&serial), sizeof serial);
  // The shift drops one bit so the serial stays non-negative even where long has 32 bits:
  // 0xFFFFFFFF becomes 0x7FFFFFFF.
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), static_cast<long>(serial >> 1));
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -86'400L);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 100L * 365 * 86'400L);
  X509_NAME* name = X509_get_subject_name(cert.get());
  const std::string cn = id_hex(id);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  // Issuer equal to subject is what marks the certificate as self-signed. The name is copied here,
  // so the CN entry has to be in place first.
  X509_set_issuer_name(cert.get(), name);
  X509_set_pubkey(cert.get(), key);
  // Signing comes last because the signature covers all the fields set above. The digest is null
  // because Ed25519 takes no separate one; the call returns the signature's size, hence the test
  // against zero.
  if (X509_sign(cert.get(), key, nullptr) <= 0) throw shell::Error("certificate could not be signed");
  return cert;
}

// Accepts exactly one self-signed Ed25519 certificate, whatever its dates; refuses chains.
int verify_peer_certificate(X509_STORE_CTX* ctx, void*) {
  X509* cert = X509_STORE_CTX_get0_cert(ctx);
  STACK_OF(X509)* chain = X509_STORE_CTX_get0_untrusted(ctx);
  // The untrusted stack holds what the peer sent, its own certificate included, so a lone
  // certificate counts as 1 and anything more is a chain.
  if (!cert || (chain && sk_X509_num(chain) > 1)) return 0;
  EVP_PKEY* key = X509_get0_pubkey(cert);
  if (!public_id_of(key)) return 0;
  // This proves that the certificate was signed with the key it carries, not whose key that is. A
  // dialer names the peer it wants through HandshakeRequest::expect; the serving side sets no such
  // id. Negative error results are folded into 0, a refusal.
  return X509_verify(cert, key) == 1 ? 1 : 0;
}

// Walks the client's offer, a run of entries with one length byte before each name, and takes the
// first one we accept, so the client's order outranks ours. For the bytes 2 a b 3 x y z with only
// xyz accepted, pos goes from 0 to 3, and the answer is in + 4 with length 3. OpenSSL calls this
// when the client sent the extension.
int select_alpn(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in, unsigned inlen,
                void* arg) {
  const auto* accepted = static_cast<const std::vector<std::string>*>(arg);
  for (unsigned pos = 0; pos < inlen;) {
    const unsigned len = in[pos];
    // An entry that claims more bytes than remain ends the scan, and the handshake is then refused
    // as if nothing had matched.
    if (pos + 1 + len > inlen) break;
    std::string_view offered(reinterpret_cast<const char*>(in + pos + 1), len);
    for (const std::string& ours : *accepted) {
      if (offered == ours) {
        *out = in + pos + 1;
        *outlen = static_cast<unsigned char>(len);
        return SSL_TLSEXT_ERR_OK;
      }
    }
    pos += 1 + len;
  }
  // Without a common protocol the handshake fails with an alert instead of going on with none
  // agreed.
  return SSL_TLSEXT_ERR_ALERT_FATAL;
}

// Applied to both contexts, so a dialer presents its certificate too and each side checks the
// other. It must run before connections are made from the context, since they take over its
// settings at creation.
void configure_tls(asio::ssl::context& ctx, EVP_PKEY* key, X509* cert) {
  SSL_CTX* c = ctx.native_handle();
  SSL_CTX_set_min_proto_version(c, TLS1_3_VERSION);
  SSL_CTX_set_max_proto_version(c, TLS1_3_VERSION);
  // A resumed session skips the certificate exchange. With tickets and the cache off, connections
  // go through the full handshake and so through verify_peer_certificate.
  SSL_CTX_set_options(c, SSL_OP_NO_TICKET);
  SSL_CTX_set_session_cache_mode(c, SSL_SESS_CACHE_OFF);
  // The certificate goes in before the key, so that OpenSSL checks the key against it. The context
  // takes its own references, and the caller may free both afterwards.
  if (SSL_CTX_use_certificate(c, cert) != 1 || SSL_CTX_use_PrivateKey(c, key) != 1 ||
      SSL_CTX_set1_sigalgs_list(c, "ed25519") != 1) {
    throw shell::Error("tls: the identity could not be set up");
  }
  // On the server side the first flag asks the client for a certificate and the second ends the
  // handshake if none comes; a client context ignores the second.
  SSL_CTX_set_verify(c, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  // This replaces OpenSSL's whole chain check, so no store of trusted authorities is consulted and
  // no dates are compared.
  SSL_CTX_set_cert_verify_callback(c, verify_peer_certificate, nullptr);
}

// The result of one arriving connection's handshake, filled on the I/O thread.
struct Arrival {
  // Shared by the queued ArrivingConnection and the handshake's callback, so either may go away
  // first. The finished flag is separate because a failed handshake also ends with a null
  // connection.
  std::mutex mu;
  std::condition_variable done;
  bool finished = false;
  std::shared_ptr<Connection> connection;
  std::string error;
};

class ArrivingConnection final : public Incoming {
 public:
  ArrivingConnection(std::string remote, std::shared_ptr<Arrival> arrival)
      : remote_(std::move(remote)), arrival_(std::move(arrival)) {}
  std::string remote_address() const override { return remote_; }
  // Blocks until the handshake's callback has run, with no limit of its own; it relies on the
  // handshake limit given to start_connection. It must not be called on the I/O thread, which has
  // to run that very handshake.
  std::shared_ptr<Connection> complete() override {
    std::unique_lock lock(arrival_->mu);
    arrival_->done.wait(lock, [&] { return arrival_->finished; });
    if (!arrival_->connection) throw StreamError(arrival_->error);
    // The result is moved out, so this works once: a second call finds a null connection and
    // throws.
    return std::move(arrival_->connection);
  }

 private:
  std::string remote_;
  std::shared_ptr<Arrival> arrival_;
};

// Brackets keep the port's colon apart from the colons inside an IPv6 address.
std::string endpoint_text(const tcp::endpoint& ep) {
  return ep.address().is_v6() ? fmt::format("[{}]:{}", ep.address().to_string(), ep.port())
                              : fmt::format("{}:{}", ep.address().to_string(), ep.port());
}

// Each byte gives two lowercase digits, zero-padded: 0x0a 0xff becomes 0aff.
std::string hex(std::span<const uint8_t> bytes) {
  std::string out;
  for (uint8_t b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

}  // namespace

struct Endpoint::Impl : std::enable_shared_from_this<Impl> {
  // Members are initialised in the order of their declaration, so the key is ready before the id
  // is taken from it.
  Impl(const SecretKey& k, EndpointConfig c)
      : key(SecretKey::from_bytes(k.bytes())), id(key.public_id()), config(std::move(c)) {}

  SecretKey key;
  const EndpointId id;
  const EndpointConfig config;
  std::shared_ptr<asio::io_context> io = std::make_shared<asio::io_context>();
  // Keeps io->run() from returning while no socket operation is pending, for instance on an
  // endpoint that does not listen and has not dialled yet. The destructor releases it.
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(*io);
  asio::ssl::context server_tls{asio::ssl::context::tls};
  asio::ssl::context client_tls{asio::ssl::context::tls};
  std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
  // Filled by listen() before any thread starts and left alone afterwards, which is why it is read
  // without the lock. IPv4 comes first; a second entry means that IPv6 is bound too.
  std::vector<std::string> bound;
  // Stays 0 when the endpoint does not listen; ticket() relies on that.
  uint16_t port = 0;
  std::thread io_thread;
  std::thread relay_thread;
  // Atomic because the I/O and relay threads read it without the lock. close() still sets it under
  // the lock, so the relay thread cannot miss the wake-up between testing it and going to sleep.
  std::atomic<bool> stopping{false};

  std::mutex mu;  // guards the fields below
  std::condition_variable changed;
  std::deque<std::unique_ptr<Incoming>> queue;
  // Not the same as the queue's size: accept() may hand out a connection whose handshake still
  // runs, and a finished one may still be queued.
  size_t pending_handshakes = 0;
  // An entry is erased when its count reaches zero, so the map holds addresses with a running
  // handshake and cannot outgrow the limit on pending handshakes.
  std::map<std::string, size_t> pending_by_address;  // the remote's address without its port
  bool closed = false;
  bool relay_registered = false;

  ConnectionTimes times() const { return {config.ping_after, config.lost_after, config.clock}; }

  void listen(uint16_t wanted);
  void arm_accept(tcp::acceptor& acceptor);
  void arrive(tcp::socket socket, PathInfo path);
  void relay_loop();
  void register_once(const std::string& url);
  void accept_relayed(const std::string& url, const std::string& token);
  std::shared_ptr<Connection> connect(Fd fd, bool v6, PathInfo path, const EndpointId& expect, std::string_view alpn);
};

void Endpoint::Impl::listen(uint16_t wanted) {
  // Bind IPv4 first, then IPv6 at the same port; a taken port falls back to any free one.
  for (int attempt = 0;; ++attempt) {
    // Drops the acceptors of the failed round, which closes their sockets and frees the port
    // before the next try.
    acceptors.clear();
    bound.clear();
    uint16_t want = attempt == 0 ? wanted : 0;
    boost::system::error_code ec;
    auto v4 = std::make_unique<tcp::acceptor>(*io);
    v4->open(tcp::v4(), ec);
    // Has to be set before bind to have an effect; it lets a restarted process take its port while
    // old connections linger in the kernel.
    if (!ec) v4->set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) v4->bind(tcp::endpoint(asio::ip::address_v4::any(), want), ec);
    if (ec == asio::error::address_in_use && want != 0) continue;
    if (!ec) v4->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) throw shell::Error(shell::os_error_text(ec));
    // Read back from the socket because want may be 0, where the kernel picks the port. IPv6 is
    // then bound to this number.
    port = v4->local_endpoint().port();
    bound.push_back(endpoint_text(v4->local_endpoint()));
    acceptors.push_back(std::move(v4));

    auto v6 = std::make_unique<tcp::acceptor>(*io);
    v6->open(tcp::v6(), ec);
    if (ec == asio::error::address_family_not_supported) return;
    // Without this the IPv6 socket could claim IPv4 as well and clash with the acceptor just bound
    // to the same port.
    if (!ec) v6->set_option(asio::ip::v6_only(true), ec);
    if (!ec) v6->set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) v6->bind(tcp::endpoint(asio::ip::address_v6::any(), port), ec);
    if (ec == boost::system::errc::address_not_available || ec == asio::error::address_family_not_supported) return;
    // The port was free for IPv4 but not for IPv6, so both start again on a port the kernel picks.
    // Rounds 0 to 4 may retry; round 5 throws.
    if (ec == asio::error::address_in_use && attempt < 5) continue;
    if (!ec) v6->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) throw shell::Error(shell::os_error_text(ec));
    bound.push_back(endpoint_text(v6->local_endpoint()));
    acceptors.push_back(std::move(v6));
    return;
  }
}

// Keeps one accept pending per acceptor, each handler arming the next. The reference stays valid
// because the handler holds the Impl and the acceptors sit behind unique_ptrs that do not change
// after listen().
void Endpoint::Impl::arm_accept(tcp::acceptor& acceptor) {
  acceptor.async_accept([self = shared_from_this(), &acceptor](const boost::system::error_code& ec, tcp::socket s) {
    // Closing an acceptor runs this handler with an error. Returning here ends the chain and lets
    // go of the handler's share of the Impl.
    if (self->stopping) return;
    if (!ec) self->arrive(std::move(s), PathInfo{true, ""});
    self->arm_accept(acceptor);
  });
}

// Runs on the I/O thread for direct connections and on the relay thread for relayed ones, so the
// limits are checked and the counts raised under one lock.
void Endpoint::Impl::arrive(tcp::socket socket, PathInfo path) {
  boost::system::error_code ec;
  // The lookup fails if the peer has already gone; such connections share one count under
  // "unknown".
  const auto remote = socket.remote_endpoint(ec);
  const std::string address = ec ? "unknown" : remote.address().to_string();
  auto arrival = std::make_shared<Arrival>();
  {
    std::lock_guard lock(mu);
    if (closed || pending_handshakes >= config.max_pending_handshakes || queue.size() >= kMaxQueuedIncoming ||
        pending_by_address[address] >= config.max_pending_handshakes_per_address) {
      // The test above may have inserted a zero entry for this address. It is removed so that
      // refused hosts leave nothing in the map, while a count above zero belongs to running
      // handshakes and stays.
      if (pending_by_address[address] == 0) pending_by_address.erase(address);
      socket.close(ec);  // over the limits: closed at once, before any TLS work
      return;
    }
    ++pending_handshakes;
    ++pending_by_address[address];
    // Queued before the handshake starts, so accept() returns early and the wait falls to
    // complete(), which also reports a failed handshake.
    queue.push_back(std::make_unique<ArrivingConnection>(ec ? "unknown" : endpoint_text(remote), arrival));
    changed.notify_all();
  }
  HandshakeRequest request{.server = true, .limit = config.handshake_limit};
  // A weak reference, so a running handshake does not keep the endpoint's state alive. If that is
  // gone, the counts no longer matter, but the Arrival is still filled to release a waiting
  // complete().
  std::weak_ptr<Impl> weak = shared_from_this();
  // Called after the lock is released, since the callback takes the same lock.
  start_connection(io, server_tls, std::move(socket), std::move(path), times(), request,
                   [weak, arrival, address](std::shared_ptr<Connection> conn, std::string error) {
                     if (auto self = weak.lock()) {
                       std::lock_guard lock(self->mu);
                       --self->pending_handshakes;
                       if (--self->pending_by_address[address] == 0) self->pending_by_address.erase(address);
                     }
                     // The endpoint's lock ended with the block above, so the two locks are not
                     // held together.
                     std::lock_guard lock(arrival->mu);
                     arrival->connection = std::move(conn);
                     arrival->error = std::move(error);
                     arrival->finished = true;
                     arrival->done.notify_all();
                   });
}

void Endpoint::Impl::relay_loop() {
  const std::string url = config.relay_urls.front();
  bool failing = false;
  while (!stopping) {
    try {
      register_once(url);
    } catch (const std::exception& e) {
      if (stopping) break;
      // One line per streak of failures, so a relay that stays down does not flood the log.
      if (!failing) fmt::print(stderr, "[sync] relay {}: {}\n", url, e.what());
      failing = true;
    }
    {
      // Reaching this point means that the registration has ended, because register_once leaves by
      // an exception. Arrivals notify the same condition, but the predicate keeps the thread
      // waiting out relay_retry unless close() asks it to stop.
      std::unique_lock lock(mu);
      relay_registered = false;
      changed.wait_for(lock, config.relay_retry, [&] { return stopping.load(); });
    }
  }
}

// Proves to the relay that we hold the key behind the id: REGISTER with the id, a CHALLENGE back,
// SIG over it, then OK. The registration then lives as long as this connection, and the final loop
// has no exit but an exception.
void Endpoint::Impl::register_once(const std::string& url) {
  auto [host, port_number] = relay_host_port(url);
  Fd fd = connect_tcp(host, port_number, kRelayLineLimit);
  write_line(fd.get(), "REGISTER " + id_hex(id));
  const std::string challenge = read_line(fd.get(), kRelayLineLimit, &stopping);
  // The prefix has 10 characters and 64 hex digits carry a 32-byte nonce, so a good line has
  // exactly 74. That lets the loop below read whole pairs, the last at index 72.
  if (!challenge.starts_with("CHALLENGE ") || challenge.size() != 10 + 64) {
    throw shell::Error(fmt::format("unexpected answer: {}", challenge));
  }
  std::vector<uint8_t> nonce;
  for (size_t i = 10; i < challenge.size(); i += 2) {
    nonce.push_back(static_cast<uint8_t>(std::stoi(challenge.substr(i, 2), nullptr, 16)));
  }
  const auto sig = key.sign(relay_challenge_message(nonce));
  write_line(fd.get(), "SIG " + hex(sig));
  const std::string ok = read_line(fd.get(), kRelayLineLimit, &stopping);
  if (ok != "OK") throw shell::Error(fmt::format("registration refused: {}", ok));
  {
    std::lock_guard lock(mu);
    relay_registered = true;
    changed.notify_all();
  }
  for (;;) {
    // The relay sends nothing while nobody dials; a day of silence is no failure.
    const std::string line = read_line(fd.get(), std::chrono::hours(24), &stopping);
    if (line.starts_with("INCOMING ")) {
      // Caught here so that one failed pickup does not end the registration.
      try {
        accept_relayed(url, line.substr(9));
      } catch (const std::exception& e) {
        fmt::print(stderr, "[sync] relay {}: {}\n", url, e.what());
      }
    }
  }
}

// Opens a second connection for the announced dialer and leaves the registration connection as it
// is. No answer to ACCEPT is read, so what comes next on the socket belongs to the TLS handshake,
// where this side is the server although it opened the TCP connection.
void Endpoint::Impl::accept_relayed(const std::string& url, const std::string& token) {
  auto [host, port_number] = relay_host_port(url);
  Fd fd = connect_tcp(host, port_number, kRelayLineLimit);
  write_line(fd.get(), "ACCEPT " + token);
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len);
  tcp::socket socket(*io);
  // assign needs the address family, which getsockname gave; release() hands the descriptor over
  // to the socket.
  socket.assign(addr.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), fd.release());
  // The remote address of this socket is the relay's, so relayed connections share one per-address
  // allowance.
  arrive(std::move(socket), PathInfo{false, url});
}

// Blocks the caller until the I/O thread has finished the handshake, so it must not be called on
// that thread. The callback can hold the promise by reference because this frame waits for the
// result.
std::shared_ptr<Connection> Endpoint::Impl::connect(Fd fd, bool v6, PathInfo path, const EndpointId& expect,
                                                    std::string_view alpn) {
  tcp::socket socket(*io);
  boost::system::error_code ec;
  socket.assign(v6 ? tcp::v6() : tcp::v4(), fd.release(), ec);
  if (ec) throw StreamError(fmt::format("connection lost: {}", shell::os_error_text(ec)));
  std::promise<std::pair<std::shared_ptr<Connection>, std::string>> result;
  auto future = result.get_future();
  HandshakeRequest request{
      .server = false, .limit = config.handshake_limit, .expect = expect, .alpn = std::string(alpn)};
  start_connection(io, client_tls, std::move(socket), std::move(path), times(), request,
                   [&result](std::shared_ptr<Connection> conn, std::string error) {
                     result.set_value({std::move(conn), std::move(error)});
                   });
  auto [conn, error] = future.get();
  if (!conn) throw StreamError(error);
  return conn;
}

Endpoint::Endpoint(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

// The order matters: TLS is set up before anything can arrive, and listen() may throw while no
// thread has been started yet. Accepts armed before the I/O thread exists begin to run once it
// does.
std::shared_ptr<Endpoint> Endpoint::bind(const SecretKey& key, EndpointConfig config) {
  auto impl = std::make_shared<Impl>(key, std::move(config));
  PkeyPtr pkey = make_private_pkey(impl->key.bytes());
  auto cert = make_certificate(pkey.get(), impl->id);
  configure_tls(impl->server_tls, pkey.get(), cert.get());
  configure_tls(impl->client_tls, pkey.get(), cert.get());
  // The context keeps this raw pointer. It stays valid because the Impl owns both the context and
  // the config, and the config is const.
  SSL_CTX_set_alpn_select_cb(impl->server_tls.native_handle(), select_alpn,
                             const_cast<std::vector<std::string>*>(&impl->config.alpns));
  // No port means an endpoint that can dial but does not listen; a port of 0 means listening on
  // any free one.
  if (impl->config.port) {
    impl->listen(*impl->config.port);
    for (auto& acceptor : impl->acceptors) impl->arm_accept(*acceptor);
  }
  // Captures the io_context and not the Impl, so the thread does not keep the endpoint's state
  // alive.
  impl->io_thread = std::thread([io = impl->io] {
    // OpenSSL writes to the sockets with plain send(): a peer gone mid-write must give this
    // thread EPIPE, not end the process with SIGPIPE. Every socket write happens on this thread.
    shell::ignore_broken_pipes_on_this_thread();
    // An exception thrown by a handler leaves run(). Calling it again carries on with the
    // remaining work, so one bad handler does not stop the other connections.
    for (;;) {
      try {
        io->run();
        return;
      } catch (const std::exception& e) {
        fmt::print(stderr, "[sync] transport: {}\n", e.what());
      }
    }
  });
  if (!impl->config.relay_urls.empty() && impl->config.port) {
    // A raw pointer is enough because the destructor calls close(), which joins this thread before
    // the endpoint lets go of the Impl.
    impl->relay_thread = std::thread([raw = impl.get()] { raw->relay_loop(); });
  }
  return std::make_shared<Endpoint>(std::move(impl));
}

Endpoint::~Endpoint() {
  // close() comes first because it waits for a task on the I/O thread, which must still be
  // running. Only then is the io_context stopped and its thread joined.
  close();
  impl_->work.reset();
  impl_->io->stop();
  if (impl_->io_thread.joinable()) impl_->io_thread.join();
}

const EndpointId& Endpoint::id() const { return impl_->id; }
std::vector<std::string> Endpoint::bound_sockets() const { return impl_->bound; }
uint16_t Endpoint::port() const { return impl_->port; }

bool Endpoint::wait_ready(std::chrono::milliseconds limit) {
  std::unique_lock lock(impl_->mu);
  return impl_->changed.wait_for(lock, limit,
                                 [&] { return impl_->config.relay_urls.empty() || impl_->relay_registered; });
}

// Lists the interfaces at the time of the call, so later tickets may differ. Without a listener,
// or if the listing fails, the ticket still carries the id and the relay.
Ticket Endpoint::ticket() const {
  Ticket t;
  t.id = impl_->id;
  if (!impl_->config.relay_urls.empty()) t.relay_url = impl_->config.relay_urls.front();
  if (impl_->port == 0) return t;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return t;
  std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> owner(list, &freeifaddrs);
  const bool have_v6 = impl_->bound.size() > 1;
  for (ifaddrs* ifa = list; ifa; ifa = ifa->ifa_next) {
    // getifaddrs may give entries without an address.
    if (!ifa->ifa_addr || !(ifa->ifa_flags & IFF_UP)) continue;
    SocketAddress a;
    a.port = impl_->port;
    if (ifa->ifa_addr->sa_family == AF_INET) {
      auto* in = reinterpret_cast<sockaddr_in*>(ifa->ifa_addr);
      // Copied in network byte order; an IPv4 address takes the first 4 of the bytes.
      std::memcpy(a.bytes.data(), &in->sin_addr, 4);
    } else if (ifa->ifa_addr->sa_family == AF_INET6 && have_v6) {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(ifa->ifa_addr);
      // A link-local address needs an interface scope to be reached, and only the address and port
      // are recorded here.
      if (IN6_IS_ADDR_LINKLOCAL(&in6->sin6_addr)) continue;
      a.v6 = true;
      std::memcpy(a.bytes.data(), &in6->sin6_addr, 16);
    } else {
      continue;
    }
    if (std::find(t.addresses.begin(), t.addresses.end(), a) == t.addresses.end()) t.addresses.push_back(a);
  }
  return t;
}

std::unique_ptr<Incoming> Endpoint::accept() {
  std::unique_lock lock(impl_->mu);
  impl_->changed.wait(lock, [&] { return impl_->closed || !impl_->queue.empty(); });
  // Connections queued before close() are still handed out; null comes once the queue is empty.
  if (impl_->queue.empty()) return nullptr;
  auto next = std::move(impl_->queue.front());
  impl_->queue.pop_front();
  return next;
}

std::shared_ptr<Connection> Endpoint::dial(const SocketAddress& address, const EndpointId& id, std::string_view alpn) {
  char text[INET6_ADDRSTRLEN] = {};
  inet_ntop(address.v6 ? AF_INET6 : AF_INET, address.bytes.data(), text, sizeof text);
  Fd fd;
  try {
    fd = connect_tcp(text, address.port, impl_->config.handshake_limit);
  } catch (const shell::Error& e) {
    // Rethrown as StreamError so that a failed connect and a failed handshake reach the caller as
    // the same type.
    throw StreamError(fmt::format("connection lost: {}", e.what()));
  }
  return impl_->connect(std::move(fd), address.v6, PathInfo{true, ""}, id, alpn);
}

// After DIAL and OK the socket is used like a direct one. The relay's OK says nothing about who
// answers; the id goes on to connect(), which pins it for the handshake.
std::shared_ptr<Connection> Endpoint::dial_relay(const std::string& relay_url, const EndpointId& id,
                                                 std::string_view alpn) {
  Fd fd;
  bool v6 = false;
  try {
    auto [host, port_number] = relay_host_port(relay_url);
    fd = connect_tcp(host, port_number, kRelayLineLimit);
    write_line(fd.get(), "DIAL " + id_hex(id));
    const std::string answer = read_line(fd.get(), kRelayLineLimit);
    if (answer != "OK") throw shell::Error(fmt::format("relay refused: {}", answer));
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len);
    v6 = addr.ss_family == AF_INET6;
  } catch (const shell::Error& e) {
    throw StreamError(fmt::format("connection lost: {}", e.what()));
  }
  return impl_->connect(std::move(fd), v6, PathInfo{false, relay_url}, id, alpn);
}

void Endpoint::close() {
  {
    std::lock_guard lock(impl_->mu);
    // A repeated call returns at once, so the destructor may follow an explicit close().
    if (impl_->closed) return;
    impl_->closed = true;
    impl_->stopping = true;
    impl_->changed.notify_all();
  }
  std::promise<void> stopped;
  // The acceptors are used on the I/O thread, so they are closed there. The wait below keeps the
  // promise alive for the task and would hang if close() were called on that thread.
  asio::post(*impl_->io, [impl = impl_, &stopped] {
    boost::system::error_code ignored;
    for (auto& acceptor : impl->acceptors) acceptor->close(ignored);
    stopped.set_value();
  });
  stopped.get_future().wait();
  if (impl_->relay_thread.joinable()) impl_->relay_thread.join();
}

}  // namespace device_sync::transport
