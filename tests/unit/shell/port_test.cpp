// Choosing the loopback port: the probing rules through a scripted binder, and one check against
// this machine's real sockets.

#include "shell/port.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace {

using shell::BindOutcome;
using shell::BindResult;
using shell::Family;
using shell::Transport;

// Names no port of its own; ScriptedBinder fills in the port that was asked for.
constexpr BindResult kBound{BindOutcome::Bound};
constexpr BindResult kTaken{BindOutcome::Taken};
constexpr BindResult kAbsent{BindOutcome::FamilyAbsent};

// Hands out the listed ports in order and starts again at the end, so a one-port list can serve
// ten draws. The list must not be empty, since its size is the divisor in next(). taken() counts
// every draw, repeats included.
class ScriptedDraw final : public shell::PortDraw {
 public:
  explicit ScriptedDraw(std::vector<uint16_t> ports) : ports_(std::move(ports)) {}
  uint16_t next() override {
    uint16_t port = ports_.at(taken_ % ports_.size());
    ++taken_;
    return port;
  }
  size_t taken() const { return taken_; }

 private:
  std::vector<uint16_t> ports_;
  size_t taken_ = 0;
};

// Answers every bind by a rule and records it as "tcp6:15000". Port 0 asks for the system's
// choice; the rule answers it with the port it "assigned".
class ScriptedBinder final : public shell::PortBinder {
 public:
  using Rule = std::function<BindResult(Transport, Family, uint16_t)>;
  explicit ScriptedBinder(Rule rule) : rule_(std::move(rule)) {}
  BindResult bind_and_close(Transport t, Family f, uint16_t port) override {
    calls.push_back(fmt::format("{}{}:{}", t == Transport::Tcp ? "tcp" : "udp", f == Family::V6 ? 6 : 4, port));
    BindResult result = rule_(t, f, port);
    // A rule that returns kBound leaves the port at 0, and the requested port is put in: a bind of
    // 15123 reports 15123. A rule that answers port 0 with 41000 keeps its 41000.
    if (result.outcome == BindOutcome::Bound && result.port == 0) result.port = port;
    return result;
  }
  std::vector<std::string> calls;

 private:
  Rule rule_;
};

// The expected list fixes the order as well as the set of probes: TCP before UDP, and IPv6 before
// IPv4 within each.
TEST(PickFreePort, ProbesEachDrawInOrder) {
  ScriptedDraw draw({15123});
  ScriptedBinder binder([](Transport, Family, uint16_t) { return kBound; });
  EXPECT_EQ(shell::pick_free_port(draw, binder), 15123);
  EXPECT_EQ(binder.calls, (std::vector<std::string>{"tcp6:15123", "tcp4:15123", "udp6:15123", "udp4:15123"}));
}

// 20000 passes on tcp6 and fails on tcp4, so neither UDP probe is made for it and the next draw
// starts at once: two calls for 20000, then four for 20001.
TEST(PickFreePort, FirstFailureRejectsTheDraw) {
  ScriptedDraw draw({20000, 20001});
  ScriptedBinder binder([](Transport t, Family f, uint16_t port) {
    return port == 20000 && t == Transport::Tcp && f == Family::V4 ? kTaken : kBound;
  });
  EXPECT_EQ(shell::pick_free_port(draw, binder), 20001);
  EXPECT_EQ(binder.calls, (std::vector<std::string>{"tcp6:20000", "tcp4:20000", "tcp6:20001", "tcp4:20001",
                                                    "udp6:20001", "udp4:20001"}));
}

TEST(PickFreePort, Cases) {
  struct Case {
    const char* name;
    std::vector<uint16_t> draws;
    ScriptedBinder::Rule rule;
    std::optional<uint16_t> want;
    // A value of 10 marks the rows where no draw passes: the picker gives up drawing after ten and
    // turns to the system's choice.
    size_t draws_taken;
  };
  const Case cases[] = {
      {"FreeForTcpTakenForUdpIsRejected",
       {15000, 15001},
       [](Transport t, Family f, uint16_t port) {
         return port == 15000 && t == Transport::Udp && f == Family::V4 ? kTaken : kBound;
       },
       15001,
       2},
      {"NoIpv6CountsAsPassing",
       {18000},
       [](Transport, Family f, uint16_t) { return f == Family::V6 ? kAbsent : kBound; },
       18000,
       1},
      {"NoIpv4CountsAsPassing",
       {18001},
       [](Transport, Family f, uint16_t) { return f == Family::V4 ? kAbsent : kBound; },
       18001,
       1},
      {"NoFamilyAtAllGivesNoPort", {18002}, [](Transport, Family, uint16_t) { return kAbsent; }, std::nullopt, 10},
      {"AllDrawsBusyTakesTheSystemsPort",
       {15000, 16000, 24999},
       [](Transport t, Family, uint16_t port) {
         // Ten draws run through the three busy ports over and over, then the request for port 0
         // is answered with 41000, which passes the remaining probes.
         if (port == 0) return BindResult{BindOutcome::Bound, 41000};
         return port == 41000 ? kBound : kTaken;
       },
       41000,
       10},
      {"SystemsPortMustBeFreeForUdp",
       {15000},
       [assigned = std::make_shared<int>(0)](Transport t, Family f, uint16_t port) {
         // The first request for port 0 gets 42000, later ones 42001. As 42000 is refused on udp6,
         // the picker has to ask the system again. The counter sits behind a shared_ptr because
         // the lambda's own captures are const and the rule is copied into the binder.
         if (port == 0)
           return BindResult{BindOutcome::Bound, static_cast<uint16_t>((*assigned)++ == 0 ? 42000 : 42001)};
         if (port == 42000 && t == Transport::Udp && f == Family::V6) return kTaken;
         return port >= 42000 ? kBound : kTaken;
       },
       42001,
       10},
      {"SystemsPortFromIpv4WhenIpv6Fails",
       {15000},
       [](Transport t, Family f, uint16_t port) {
         // IPv6 cannot supply a port here, so the picker has to repeat the request for port 0 over
         // IPv4 to learn of 43000.
         if (port == 0) return f == Family::V6 ? kAbsent : BindResult{BindOutcome::Bound, 43000};
         return port == 43000 ? kBound : kTaken;
       },
       43000,
       10},
      {"NothingFreeGivesNoPort", {15000}, [](Transport, Family, uint16_t) { return kTaken; }, std::nullopt, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new draw and binder for each row keep the count of draws from carrying over.
    ScriptedDraw draw(c.draws);
    ScriptedBinder binder(c.rule);
    EXPECT_EQ(shell::pick_free_port(draw, binder), c.want);
    EXPECT_EQ(draw.taken(), c.draws_taken);
  }
}

TEST(PickFreePort, SystemDrawStaysInRange) {
  // The draw is random, so the bounds, both inclusive, are checked over many samples.
  for (int i = 0; i < 1000; ++i) {
    uint16_t port = shell::system_port_draw().next();
    ASSERT_GE(port, 15000);
    ASSERT_LE(port, 24999);
  }
}

// A UDP socket on 0.0.0.0 at a port of the drawn range, held for the test's lifetime.
class HeldUdpPort {
 public:
  HeldUdpPort() {
    std::mt19937 engine{std::random_device{}()};
    std::uniform_int_distribution<int> range(15000, 24999);
    // Other programs may hold some ports of the range, so up to 100 random ones are tried. If none
    // can be bound, port_ stays 0, which the test must check before using the object.
    for (int attempt = 0; attempt < 100 && port_ == 0; ++attempt) {
      int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_ANY);
      addr.sin_port = htons(static_cast<uint16_t>(range(engine)));
      if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        fd_ = fd;
        port_ = ntohs(addr.sin_port);
        break;
      }
      ::close(fd);
    }
  }
  ~HeldUdpPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// The held socket makes the UDP probe of each of the ten draws fail, so the answer can only come
// from the system's choice. This runs the real binder, where the tests above use a scripted one.
TEST(PickFreePort, RealPortHeldForUdpIsNeverChosen) {
  HeldUdpPort held;
  ASSERT_NE(held.port(), 0);
  ScriptedDraw draw({held.port()});  // every draw lands on the held port
  std::optional<uint16_t> port = shell::pick_free_port(draw, shell::system_port_binder());
  ASSERT_TRUE(port);
  EXPECT_NE(*port, held.port());
  EXPECT_EQ(draw.taken(), 10u);
}

}  // namespace
