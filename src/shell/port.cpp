/*
 * Finds a free port by really binding sockets, first at random candidates and then at ones the
 * system assigns. pick_free_port works only through the PortDraw and PortBinder interfaces; the
 * system versions here supply the random numbers and the sockets. Since each probe socket is
 * closed again, the answer is a snapshot: another process can take the port before the caller
 * binds it.
 */
#include "shell/port.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <random>

namespace shell {
namespace {

// Applies to each of the two phases separately, so at most 20 candidates are tried.
constexpr int kAttempts = 10;

class SystemBinder final : public PortBinder {
 public:
  BindResult bind_and_close(Transport transport, Family family, uint16_t port) override {
    int domain = family == Family::V6 ? AF_INET6 : AF_INET;
    int type = (transport == Transport::Tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC;
    int fd = ::socket(domain, type, 0);
    // Only a missing address family is told apart here; any other failure, such as running out of
    // descriptors, counts as Taken and rejects the candidate.
    if (fd < 0) return {errno == EAFNOSUPPORT ? BindOutcome::FamilyAbsent : BindOutcome::Taken};
    // The socket is closed before the result goes back, so the next probe cannot collide with this
    // one: a dual-stack listener on [::] would also occupy the port on 0.0.0.0.
    BindResult result = bind_socket(fd, transport, family, port);
    ::close(fd);
    return result;
  }

 private:
  static BindResult bind_socket(int fd, Transport transport, Family family, uint16_t port) {
    if (transport == Transport::Tcp) {
      // As a listener would be bound: connections of a closed listener lingering in TIME_WAIT
      // do not make the port busy.
      int on = 1;
      ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
    sockaddr_storage addr{};
    socklen_t len = 0;
    if (family == Family::V6) {
      auto* a6 = reinterpret_cast<sockaddr_in6*>(&addr);
      a6->sin6_family = AF_INET6;
      a6->sin6_addr = in6addr_any;
      a6->sin6_port = htons(port);
      len = sizeof *a6;
    } else {
      auto* a4 = reinterpret_cast<sockaddr_in*>(&addr);
      a4->sin_family = AF_INET;
      a4->sin_addr.s_addr = htonl(INADDR_ANY);
      a4->sin_port = htons(port);
      len = sizeof *a4;
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0)
      return {errno == EADDRNOTAVAIL || errno == EAFNOSUPPORT ? BindOutcome::FamilyAbsent : BindOutcome::Taken};
    // Binding alone is not proof for TCP: with SO_REUSEADDR, Linux lets two sockets that are not
    // listening share a port, and the conflict shows only at listen.
    if (transport == Transport::Tcp && ::listen(fd, 1) != 0) return {BindOutcome::Taken};
    socklen_t got = sizeof addr;
    // Reads the port back because a request for port 0 leaves the choice to the system.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &got) != 0) return {BindOutcome::Taken};
    uint16_t bound = family == Family::V6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port)
                                          : ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
    return {BindOutcome::Bound, bound};
  }
};

class SystemDraw final : public PortDraw {
 public:
  uint16_t next() override {
    // The one instance is shared through system_port_draw, and the engine's state changes on each
    // draw, so concurrent callers must take turns.
    std::lock_guard lock(mu_);
    return static_cast<uint16_t>(range_(engine_));
  }

 private:
  std::mutex mu_;
  std::mt19937 engine_{std::random_device{}()};
  std::uniform_int_distribution<int> range_{kFirstDrawnPort, kLastDrawnPort};
};

bool passes(BindOutcome outcome) { return outcome != BindOutcome::Taken; }

bool udp_free(PortBinder& binder, uint16_t port) {
  return passes(binder.bind_and_close(Transport::Udp, Family::V6, port).outcome) &&
         passes(binder.bind_and_close(Transport::Udp, Family::V4, port).outcome);
}

bool drawn_port_free(PortBinder& binder, uint16_t port) {
  BindOutcome tcp6 = binder.bind_and_close(Transport::Tcp, Family::V6, port).outcome;
  if (!passes(tcp6)) return false;
  BindOutcome tcp4 = binder.bind_and_close(Transport::Tcp, Family::V4, port).outcome;
  if (!passes(tcp4)) return false;
  // With neither family present nothing was checked at all.
  if (tcp6 == BindOutcome::FamilyAbsent && tcp4 == BindOutcome::FamilyAbsent) return false;
  return udp_free(binder, port);
}

std::optional<uint16_t> system_assigned_port(PortBinder& binder) {
  BindResult tcp = binder.bind_and_close(Transport::Tcp, Family::V6, 0);
  // IPv4 is tried after any IPv6 failure, not just an absent family.
  if (tcp.outcome != BindOutcome::Bound) tcp = binder.bind_and_close(Transport::Tcp, Family::V4, 0);
  if (tcp.outcome != BindOutcome::Bound || tcp.port == 0) return std::nullopt;
  return tcp.port;
}

}  // namespace

PortBinder& system_port_binder() {
  static SystemBinder binder;
  return binder;
}

PortDraw& system_port_draw() {
  static SystemDraw draw;
  return draw;
}

std::optional<uint16_t> pick_free_port(PortDraw& draw, PortBinder& binder) {
  for (int i = 0; i < kAttempts; ++i) {
    uint16_t port = draw.next();
    if (drawn_port_free(binder, port)) return port;
  }
  for (int i = 0; i < kAttempts; ++i) {
    std::optional<uint16_t> port = system_assigned_port(binder);
    // A port that fails the UDP check is dropped, and the next round asks the system for another.
    if (port && udp_free(binder, *port)) return port;
  }
  return std::nullopt;
}

std::optional<uint16_t> pick_free_port() { return pick_free_port(system_port_draw(), system_port_binder()); }

}  // namespace shell
