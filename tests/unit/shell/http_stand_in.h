#pragma once
// A cpp-httplib server on 127.0.0.1 at a port the system chooses, served from its own thread.

#include <httplib.h>

#include <string>
#include <thread>

namespace test {

class StandIn {
 public:
  StandIn() = default;
  httplib::Server& server() { return server_; }
  // Starts serving; returns the base address "http://127.0.0.1:<port>".
  std::string start() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() before the accept loop runs would be lost, so wait for it to run.
    while (!server_.is_running()) std::this_thread::yield();
    return "http://127.0.0.1:" + std::to_string(port_);
  }
  ~StandIn() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace test
