#pragma once
// Choosing the loopback port: a port free for TCP and UDP on both address families at the moment
// of the check. Probing keeps nothing open: every probe binds and closes at once.
//
// First up to 10 draws from 15000..24999, each accepted only if a TCP listener on [::], a TCP
// listener on 0.0.0.0, a UDP socket on [::] and a UDP socket on 0.0.0.0 can all be bound, in
// that order (the first failure rejects it). Then up to 10 ports assigned by the system to a TCP
// listener on [::] (or 0.0.0.0 when that fails), accepted when both UDP binds pass at them.
// A family the machine lacks (IPv6 turned off) counts as passing, so such a machine still gets a
// port; a port is never accepted without at least one real TCP bind.

#include <cstdint>
#include <optional>

namespace shell {

enum class Transport { Tcp, Udp };
enum class Family { V6, V4 };  // bound on the unspecified address: [::] or 0.0.0.0

enum class BindOutcome {
  Bound,         // the socket was bound (and closed again)
  Taken,         // the bind failed: the port is in use or refused
  FamilyAbsent,  // the machine has no such address family (EAFNOSUPPORT, EADDRNOTAVAIL)
};

struct BindResult {
  BindOutcome outcome;
  uint16_t port = 0;  // the bound port; the system's choice when 0 was asked for
};

// Binds one socket on the unspecified address of a family and closes it at once.
class PortBinder {
 public:
  virtual ~PortBinder() = default;
  virtual BindResult bind_and_close(Transport transport, Family family, uint16_t port) = 0;
};

// Draws ports uniformly from 15000..24999.
class PortDraw {
 public:
  virtual ~PortDraw() = default;
  virtual uint16_t next() = 0;
};

inline constexpr uint16_t kFirstDrawnPort = 15000;
inline constexpr uint16_t kLastDrawnPort = 24999;

// The real sockets of this machine, and a draw seeded from the system's random source.
PortBinder& system_port_binder();
PortDraw& system_port_draw();

// A port free at the moment of the check, or nullopt when none could be found.
std::optional<uint16_t> pick_free_port(PortDraw& draw, PortBinder& binder);
std::optional<uint16_t> pick_free_port();

}  // namespace shell
