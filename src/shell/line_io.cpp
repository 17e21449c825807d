/*
 * Sends and receives newline-ended text on a socket; read_line has wait_ready block before each
 * byte, all under one deadline for the whole line.
 */
#include "shell/line_io.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "shell/os_error.h"
#include "shell/shell.h"

namespace shell {

bool wait_ready(int fd, short events, LineClock::time_point deadline, const std::atomic<bool>* stop) {
  for (;;) {
    if (stop && stop->load()) throw Error("stopped");
    // Rounds down: with under a millisecond left this gives up without polling, even if data is
    // waiting.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - LineClock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    // In slices, so that `stop` is noticed while nothing arrives.
    const int rc = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 200)));
    // Also true on a hang-up or socket error, which read_line's recv then reports.
    if (rc > 0) return true;
    if (rc < 0 && errno != EINTR) throw Error(os_error_text(errno));
  }
}

void write_line(int fd, std::string_view line) {
  std::string text(line);
  text.push_back('\n');
  size_t sent = 0;
  while (sent < text.size()) {
    // With MSG_NOSIGNAL a closed peer gives EPIPE, not a SIGPIPE that could end the process.
    const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Error(os_error_text(errno));
    }
    sent += static_cast<size_t>(n);
  }
}

std::string read_line(int fd, size_t cap, LineClock::time_point deadline, const std::atomic<bool>* stop) {
  std::string line;
  for (;;) {
    if (!wait_ready(fd, POLLIN, deadline, stop)) throw Error("timed out");
    char c;
    const ssize_t n = ::recv(fd, &c, 1, 0);
    if (n == 0) throw Error("connection closed");
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      throw Error(os_error_text(errno));
    }
    if (c == '\n') return line;
    // Tested after the newline, so with a cap of 4 "abcd" and its newline pass, while the "e" of
    // "abcde" throws.
    if (line.size() >= cap) throw Error("line too long");
    line.push_back(c);
  }
}

}  // namespace shell
