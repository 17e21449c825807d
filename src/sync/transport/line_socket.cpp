/*
 * Opens TCP connections under a time limit and adapts the shared line helpers to the relay's
 * protocol. Connecting runs on a non-blocking socket so that the wait can be bounded, and the
 * descriptor is handed over in blocking mode. Reading adds the line cap and turns a relative limit
 * into a deadline.
 */
#include "sync/transport/line_socket.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "shell/line_io.h"
#include "shell/os_error.h"
#include "shell/shell.h"

namespace device_sync::transport {

using Clock = shell::LineClock;

Fd connect_tcp(const std::string& host, uint16_t port, std::chrono::milliseconds limit) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
    throw shell::Error(fmt::format("resolve {}: {}", host, gai_strerror(rc)));
  }
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> list(found, &freeaddrinfo);
  std::string last = "no address";
  // All addresses draw on this one deadline, so a slow one leaves less time for those after it.
  const auto deadline = Clock::now() + limit;
  for (addrinfo* ai = found; ai; ai = ai->ai_next) {
    Fd fd(::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol));
    if (!fd) {
      last = shell::os_error_text(errno);
      continue;
    }
    // A non-blocking connect normally reports EINPROGRESS, which means the attempt is under way.
    if (::connect(fd.get(), ai->ai_addr, ai->ai_addrlen) != 0 && errno != EINPROGRESS) {
      last = shell::os_error_text(errno);
      continue;
    }
    if (!shell::wait_ready(fd.get(), POLLOUT, deadline)) {
      last = "timed out";
      continue;
    }
    // Writable only means that the attempt has finished; SO_ERROR tells whether it succeeded.
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) {
      last = shell::os_error_text(err);
      continue;
    }
    const int flags = ::fcntl(fd.get(), F_GETFL);
    ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    return fd;
  }
  // Only the last address's failure is reported.
  throw shell::Error(last);
}

void write_line(int fd, std::string_view line) { shell::write_line(fd, line); }

std::string read_line(int fd, std::chrono::milliseconds limit, const std::atomic<bool>* stop) {
  return shell::read_line(fd, kMaxLineBytes, Clock::now() + limit, stop);
}

}  // namespace device_sync::transport
