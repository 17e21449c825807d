#pragma once
// The loopback HTTP server: the embedded front end, the command channel `/__ipc`, the
// `/asset/` route and the `/upload` route, on 127.0.0.1 and [::1] at one port.
//
// Every request must name our port on a loopback host (421 otherwise), which keeps pages of
// other sites out through DNS rebinding. The channel upgrade needs the exact origin of our
// front end, and its first frame must carry the run's token; only then does the hub see it.
// Embedded-asset answers are produced one at a time; channel and asset streams run concurrently.
//
// Any local program can connect, so what a stranger can make us hold is bounded: a request is
// read with small limits, the hello is read with a limit of a few KiB before its token is
// known, and a connection that has not shown it is ours (waiting for a request, or upgraded
// and waiting for the hello) has a few seconds. At most `max_pending` requests are read at once;
// connections past that wait their turn unread, up to `max_queued`, those that have sent
// something first. One being read gives way to them when it has sent nothing within
// `first_byte_grace`, or not its whole head within `request_grace`; past both bounds, a silent
// queued one or else the oldest gives way. An upgraded channel waits for its hello among at most
// `max_awaiting_hello`, and one more makes the oldest give way at once; a channel refused before
// its hello is closed without waiting for its client. A frame that is no readable call closes its
// connection with a close frame that says why, and the client's remaining bytes are read and
// dropped for a while so that the close reaches it; no frame, however malformed, ends the process.
// Beast stays inside loopback_server.cpp: it is slow to compile.

#include <chrono>
#include <cstddef>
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
  // Connections not yet known to be ours: how many requests are read at once (far above the
  // handful a page opens) and how long each may take to send its request or hello.
  size_t max_pending = 128;
  // Connections beyond `max_pending` that wait unread for their turn (a crowd connecting at once).
  size_t max_queued = 1024;
  std::chrono::milliseconds pending_timeout = std::chrono::seconds(5);
  // How long a page with more than 64 MiB waiting for it may take no byte before its channel is
  // taken for one that stopped reading and closed. A page reading large answers takes bytes all
  // the while.
  std::chrono::milliseconds reader_stall = std::chrono::seconds(10);
  // How long after its accept a connection has to send its whole request head (an upgraded one:
  // its hello, after the upgrade) before it gives way to connections waiting for a place. A page
  // sends its head at once; a crowd's members still in their grace keep their places.
  std::chrono::milliseconds request_grace = std::chrono::milliseconds(500);
  // How long after its accept a connection may send nothing at all and keep its place when a
  // newer one waits. A browser sends its request the moment it is connected; a crowd's members
  // whose requests are still on their way keep their places.
  std::chrono::milliseconds first_byte_grace = std::chrono::milliseconds(100);
  // The largest message a page may send on its channel; a larger one closes the channel with
  // 1009 and says so. The largest real calls: write_text_file with up to 50 MiB of text, which a
  // little over the limit must still reach to be told "content too large", and save_segments of a
  // long lesson, tens of MB of JSON. 128 MiB takes either with its escaping.
  size_t max_message = 128u << 20;
  // Upgraded channels waiting for their hello: each holds a socket and a few KiB.
  size_t max_awaiting_hello = 1024;
  // File streams (`/asset` answers) open at once; one more takes the place of the stream whose
  // reader has taken nothing for longest. A browser opens at most a few connections to one host.
  size_t max_streams = 64;
  // `POST /upload` (shell/upload_route.h): the largest file the page's browser may send; 0 turns
  // the route off.
  uint64_t max_upload = 0;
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

// Raises this process's soft limit on open descriptors to its hard limit, so that a crowd of
// connections cannot starve the page of them; returns the soft limit now in force. Call once at
// start, before threads open descriptors.
uint64_t raise_descriptor_limit();

}  // namespace shell
