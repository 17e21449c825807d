#pragma once
// One TLS connection and its framing; used by the endpoint only.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include "sync/transport/transport.h"

namespace device_sync::transport {

struct ConnectionTimes {
  std::chrono::milliseconds ping_after;
  std::chrono::milliseconds lost_after;
  shell::Clock* clock;  // the silence behind a ping or a loss is measured on it
};

struct HandshakeRequest {
  bool server = true;
  std::chrono::milliseconds limit{10'000};
  std::optional<EndpointId> expect;  // the dialer's pinned id
  std::string alpn;                  // the dialer's offer; empty sends no ALPN extension
};

// Runs the TLS handshake on `socket` (already connected) on the I/O thread of `io`, then
// `done` on that thread with the connection or the error text.
void start_connection(const std::shared_ptr<boost::asio::io_context>& io, boost::asio::ssl::context& tls,
                      boost::asio::ip::tcp::socket socket, PathInfo path, ConnectionTimes times,
                      HandshakeRequest request,
                      std::function<void(std::shared_ptr<Connection>, std::string error)> done);

}  // namespace device_sync::transport
