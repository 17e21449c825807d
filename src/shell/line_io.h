#pragma once
// Lines of text over a stream socket, for the small line protocols (a later start asking the running
// copy, the sync relay). Every read has a deadline and a length cap; lines are read a byte at a time so
// that nothing after the line is taken from the socket.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace shell {

using LineClock = std::chrono::steady_clock;

// Waits until `fd` is ready for `events` (poll flags). False at the deadline; throws Error "stopped"
// once `stop` is set, or with the system's text.
bool wait_ready(int fd, short events, LineClock::time_point deadline, const std::atomic<bool>* stop = nullptr);

// Writes `line` and "\n"; throws Error with the system's text.
void write_line(int fd, std::string_view line);

// Reads one line without its "\n". Throws Error "timed out", "connection closed", "line too long"
// (more than `cap` bytes before the newline), "stopped" or the system's text.
std::string read_line(int fd, size_t cap, LineClock::time_point deadline, const std::atomic<bool>* stop = nullptr);

}  // namespace shell
