// varnook-relay: joins a phone that dials an endpoint id with the desktop registered under it.
//
//   varnook-relay [--listen HOST:PORT]     (default 127.0.0.1:0; prints "PORT <n>" once bound)
//
// Line protocol over TCP, lines of at most 256 bytes:
//   endpoint: REGISTER <id hex> -> CHALLENGE <nonce hex> -> SIG <signature hex> -> OK, then the
//             relay sends INCOMING <token> per dial on that connection;
//   endpoint: ACCEPT <token> on a new connection, which is then spliced to the dialer;
//   dialer:   DIAL <id hex> -> OK once the endpoint accepted, then the bytes are spliced.
// TLS runs end to end between the two; the relay sees ciphertext and logs byte counts only.
// A thread per connection: this serves tests and a household, not a crowd.
#include <netinet/in.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include <arpa/inet.h>
#include <fmt/format.h>

#include "shell/os_error.h"
#include "sync/transport/line_socket.h"
#include "sync/transport/transport.h"

namespace {

using namespace device_sync::transport;
using namespace std::chrono_literals;

constexpr auto kLineLimit = 10s;
constexpr size_t kMaxPendingDials = 16;
// Without a thread to spare, accepting again at once would only refuse again.
constexpr auto kSpawnBackOff = 50ms;

// Owns the control connection's descriptor: a dial that found the registration writes to it
// after the lock is gone, and a bare number could by then name another connection.
struct Registration {
  Fd fd;
  std::mutex write_mu;
};

struct PendingDial {
  std::string id_hex;
  std::mutex mu;
  std::condition_variable accepted;
  Fd acceptor;  // filled by ACCEPT
};

std::mutex g_mu;
std::map<std::string, std::shared_ptr<Registration>> g_registered;  // id hex -> control connection
std::map<std::string, std::shared_ptr<PendingDial>> g_pending;      // token -> dial
std::map<std::string, size_t> g_pending_count;                      // id hex -> dials waiting

std::string random_hex(size_t bytes) {
  std::vector<uint8_t> raw(bytes);
  randombytes_buf(raw.data(), raw.size());
  std::string out;
  for (uint8_t b : raw) out += fmt::format("{:02x}", b);
  return out;
}

std::optional<std::vector<uint8_t>> from_hex(std::string_view text) {
  if (text.size() % 2) return std::nullopt;
  std::vector<uint8_t> out(text.size() / 2);
  size_t len = 0;
  if (sodium_hex2bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, nullptr) != 0 ||
      len != out.size()) {
    return std::nullopt;
  }
  return out;
}

void copy_bytes(int from, int to, uint64_t& count) {
  std::vector<char> buf(64 * 1024);
  for (;;) {
    const ssize_t n = ::recv(from, buf.data(), buf.size(), 0);
    if (n <= 0) break;
    ssize_t sent = 0;
    while (sent < n) {
      const ssize_t m = ::send(to, buf.data() + sent, static_cast<size_t>(n - sent), MSG_NOSIGNAL);
      if (m <= 0) {
        ::shutdown(from, SHUT_RD);
        ::shutdown(to, SHUT_WR);
        return;
      }
      sent += m;
    }
    count += static_cast<uint64_t>(n);
  }
  ::shutdown(to, SHUT_WR);
}

void serve_register(Fd fd, const std::string& id_text) {
  auto id = parse_endpoint_id(id_text);
  if (!id || id_text.size() != 64) return write_line(fd.get(), "ERR bad id");
  std::vector<uint8_t> nonce(32);
  randombytes_buf(nonce.data(), nonce.size());
  std::string nonce_hex;
  for (uint8_t b : nonce) nonce_hex += fmt::format("{:02x}", b);
  write_line(fd.get(), "CHALLENGE " + nonce_hex);
  const std::string sig_line = read_line(fd.get(), kLineLimit);
  auto sig = sig_line.starts_with("SIG ") ? from_hex(std::string_view(sig_line).substr(4)) : std::nullopt;
  const auto message = relay_challenge_message(nonce);
  if (!sig || sig->size() != crypto_sign_BYTES ||
      crypto_sign_verify_detached(sig->data(), message.data(), message.size(), id->data()) != 0) {
    return write_line(fd.get(), "ERR bad signature");
  }
  auto reg = std::make_shared<Registration>();
  reg->fd = std::move(fd);
  const int control = reg->fd.get();
  {
    // A dial that finds the registration at once writes its line after this "OK", not before.
    std::lock_guard write_lock(reg->write_mu);
    {
      std::lock_guard lock(g_mu);
      g_registered[id_text] = reg;
    }
    write_line(control, "OK");
  }
  fmt::print(stderr, "[relay] registered {}\n", id_text);
  // The endpoint sends nothing more; its closing ends the registration.
  char c;
  while (::recv(control, &c, 1, 0) > 0) {
  }
  std::lock_guard lock(g_mu);
  if (g_registered[id_text] == reg) g_registered.erase(id_text);
}

void serve_dial(Fd fd, const std::string& id_text) {
  std::shared_ptr<Registration> reg;
  auto dial = std::make_shared<PendingDial>();
  dial->id_hex = id_text;
  const std::string token = random_hex(16);
  {
    std::lock_guard lock(g_mu);
    auto it = g_registered.find(id_text);
    if (it == g_registered.end()) return write_line(fd.get(), "ERR unknown endpoint");
    if (g_pending_count[id_text] >= kMaxPendingDials) return write_line(fd.get(), "ERR busy");
    reg = it->second;
    ++g_pending_count[id_text];
    g_pending[token] = dial;
  }
  bool told = true;
  try {
    std::lock_guard lock(reg->write_mu);
    write_line(reg->fd.get(), "INCOMING " + token);
  } catch (const std::exception&) {
    told = false;
  }
  Fd acceptor;
  if (told) {
    std::unique_lock lock(dial->mu);
    dial->accepted.wait_for(lock, kLineLimit, [&] { return static_cast<bool>(dial->acceptor); });
    acceptor = std::move(dial->acceptor);
  }
  {
    std::lock_guard lock(g_mu);
    g_pending.erase(token);
    --g_pending_count[id_text];
  }
  if (!acceptor) return write_line(fd.get(), "ERR not accepted");
  write_line(fd.get(), "OK");
  uint64_t up = 0, down = 0;
  std::thread back([&] { copy_bytes(acceptor.get(), fd.get(), down); });
  copy_bytes(fd.get(), acceptor.get(), up);
  back.join();
  fmt::print(stderr, "[relay] spliced a dial to {}: {} bytes up, {} bytes down\n", id_text, up, down);
}

void serve_accept(Fd fd, const std::string& token) {
  std::shared_ptr<PendingDial> dial;
  {
    std::lock_guard lock(g_mu);
    auto it = g_pending.find(token);
    if (it == g_pending.end()) return;
    dial = it->second;
  }
  std::lock_guard lock(dial->mu);
  dial->acceptor = std::move(fd);
  dial->accepted.notify_all();
}

void serve(Fd fd) {
  try {
    const std::string line = read_line(fd.get(), kLineLimit);
    if (line.starts_with("REGISTER ")) return serve_register(std::move(fd), line.substr(9));
    if (line.starts_with("DIAL ")) return serve_dial(std::move(fd), line.substr(5));
    if (line.starts_with("ACCEPT ")) return serve_accept(std::move(fd), line.substr(7));
    write_line(fd.get(), "ERR unknown command");
  } catch (const std::exception& e) {
    fmt::print(stderr, "[relay] connection: {}\n", e.what());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (sodium_init() < 0) return 1;
  std::string host = "127.0.0.1";
  uint16_t port = 0;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--listen" && i + 1 < argc) {
      std::string value = argv[++i];
      auto colon = value.rfind(':');
      host = value.substr(0, colon);
      port = static_cast<uint16_t>(std::stoi(value.substr(colon + 1)));
    } else {
      fmt::print(stderr, "usage: varnook-relay [--listen HOST:PORT]\n");
      return 2;
    }
  }
  Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  int one = 1;
  ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1 ||
      ::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener.get(), 64) != 0) {
    fmt::print(stderr, "[relay] cannot listen on {}:{}: {}\n", host, port, shell::os_error_text(errno));
    return 1;
  }
  socklen_t len = sizeof addr;
  ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len);
  std::printf("PORT %u\n", ntohs(addr.sin_port));
  std::fflush(stdout);
  for (;;) {
    int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    try {
      std::thread(serve, Fd(fd)).detach();
    } catch (const std::system_error& e) {
      // Out of threads (a crowd of idle connections holds them until their lines time out):
      // this connection is closed unserved, and the relay keeps serving those it has.
      fmt::print(stderr, "[relay] connection refused: {}\n", e.what());
      std::this_thread::sleep_for(kSpawnBackOff);
    }
  }
}
