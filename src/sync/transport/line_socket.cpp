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

#include "shell/os_error.h"
#include "shell/shell.h"

namespace device_sync::transport {
namespace {

using Clock = std::chrono::steady_clock;

// Waits for `events` until `deadline`, in slices so that `stop` is noticed.
bool wait_fd(int fd, short events, Clock::time_point deadline, const std::atomic<bool>* stop) {
  for (;;) {
    if (stop && stop->load()) throw shell::Error("stopped");
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    const int rc = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 200)));
    if (rc > 0) return true;
    if (rc < 0 && errno != EINTR) throw shell::Error(shell::os_error_text(errno));
  }
}

}  // namespace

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
  const auto deadline = Clock::now() + limit;
  for (addrinfo* ai = found; ai; ai = ai->ai_next) {
    Fd fd(::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol));
    if (!fd) {
      last = shell::os_error_text(errno);
      continue;
    }
    if (::connect(fd.get(), ai->ai_addr, ai->ai_addrlen) != 0 && errno != EINPROGRESS) {
      last = shell::os_error_text(errno);
      continue;
    }
    if (!wait_fd(fd.get(), POLLOUT, deadline, nullptr)) {
      last = "timed out";
      continue;
    }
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
  throw shell::Error(last);
}

void write_line(int fd, std::string_view line) {
  std::string text(line);
  text.push_back('\n');
  size_t sent = 0;
  while (sent < text.size()) {
    const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw shell::Error(shell::os_error_text(errno));
    }
    sent += static_cast<size_t>(n);
  }
}

std::string read_line(int fd, std::chrono::milliseconds limit, const std::atomic<bool>* stop) {
  const auto deadline = Clock::now() + limit;
  std::string line;
  for (;;) {
    if (!wait_fd(fd, POLLIN, deadline, stop)) throw shell::Error("timed out");
    char c;
    const ssize_t n = ::recv(fd, &c, 1, 0);
    if (n == 0) throw shell::Error("connection closed");
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      throw shell::Error(shell::os_error_text(errno));
    }
    if (c == '\n') return line;
    if (line.size() >= kMaxLineBytes) throw shell::Error("line too long");
    line.push_back(c);
  }
}

}  // namespace device_sync::transport
