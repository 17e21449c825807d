#pragma once
// The loopback HTTP server: the embedded front end, the command channel `/__ipc` and the
// `/asset/` route, on 127.0.0.1 and [::1] at one port.
//
// Every request must name our port on a loopback host (421 otherwise), which keeps pages of
// other sites out through DNS rebinding. The channel upgrade needs the exact origin of our
// front end, and its first frame must carry the run's token; only then does the hub see it.
// Embedded-asset answers are produced one at a time; channel and asset streams run concurrently.
// Beast stays inside loopback_server.cpp: it is slow to compile.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/http_answer.h"
#include "shell/ipc_hub.h"

namespace shell {

struct ServerOptions {
  uint16_t port = 0;
  std::string token;  // the run's secret, as hex
  // The embedded front end: request target -> answer; nullopt gives 404.
  std::function<std::optional<HttpAnswer>(std::string_view target)> embedded;
  // GET or HEAD /asset/...: the whole target; nullopt gives 404. May be empty.
  std::function<HttpAnswer(std::string_view method, std::string_view target, std::string_view range)> asset;
};

class LoopbackServer {
 public:
  LoopbackServer(ServerOptions options, IpcHub& hub);
  ~LoopbackServer();

  // Binds and starts two I/O threads. Throws Error when 127.0.0.1 cannot be bound; [::1] is
  // optional, since a machine may have no IPv6.
  void start();
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Compares two secrets in time independent of where they differ.
bool constant_time_equal(std::string_view a, std::string_view b);

// A fresh 32-byte random token as 64 lower-case hex digits.
std::string random_token();

}  // namespace shell
