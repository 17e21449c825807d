#pragma once
// Plain blocking TCP for the relay's line protocol, shared by the endpoint and varnook-relay.
// Every read has a time limit and a 256-byte line cap; lines are read a byte at a time so that
// nothing after the line (the spliced TLS bytes) is taken from the socket.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "shell/owned_fd.h"

namespace device_sync::transport {

inline constexpr size_t kMaxLineBytes = 256;

using Fd = shell::OwnedFd;

// Connects within `limit`; throws shell::Error with the system's text.
Fd connect_tcp(const std::string& host, uint16_t port, std::chrono::milliseconds limit);
// Writes `line` and "\n"; throws shell::Error.
void write_line(int fd, std::string_view line);
// Reads one line without its "\n". Throws shell::Error "timed out", "connection closed",
// "line too long" or the system's text. `stop`, when given, ends the wait early ("stopped").
std::string read_line(int fd, std::chrono::milliseconds limit, const std::atomic<bool>* stop = nullptr);

}  // namespace device_sync::transport
