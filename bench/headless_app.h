// The real app started headless for a benchmark: fresh folders under `home`, the READY line read,
// the channel's port and token taken from it; a page's channel to it; and the percentiles the
// benchmarks print.
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/buffer.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace bench {

struct HeadlessApp {
  pid_t pid = 0;
  std::string port;
  std::string token;
  double ms_to_ready = 0;
};

// Points the process's folders at `home`; the yt-dlp update check at start asks a loopback
// address where nothing listens, so nothing leaves the machine.
inline void use_home(const std::filesystem::path& home) {
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
  setenv("TAVESH_GITHUB_API_URL", "http://127.0.0.1:9", 1);
}

inline HeadlessApp start_headless(const char* exe, const std::filesystem::path& home) {
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe failed");
  const auto t0 = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    use_home(home);
    execl(exe, exe, "--headless", nullptr);
    _exit(127);
  }
  close(out[1]);
  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
  close(out[0]);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  if (line.rfind("READY url=", 0) != 0) throw std::runtime_error("no READY line: " + line);
  // READY url=http://localhost:<port>/#token=<hex>&assetToken=<hex>
  const std::string url = line.substr(10);
  const size_t port_begin = url.find(':', 5) + 1;
  const size_t token_begin = url.find("#token=") + 7;
  return {pid, url.substr(port_begin, url.find('/', port_begin) - port_begin),
          url.substr(token_begin, url.find('&', token_begin) - token_begin), ms};
}

inline void stop_headless(const HeadlessApp& app) {
  kill(app.pid, SIGTERM);
  waitpid(app.pid, nullptr, 0);
}

// A page's channel to the app: the WebSocket on 127.0.0.1 at the app's port, opened as the page
// opens it (the app's own Origin, /__ipc, text frames) and greeted with the hello frame and token.
class Channel {
 public:
  // `page` names the page in the hello, as the page's bridge does; channels that give the same
  // name are one page's.
  Channel(boost::asio::io_context& ioc, const HeadlessApp& app, const std::string& page = {}) : ws_(ioc) {
    namespace websocket = boost::beast::websocket;
    boost::asio::ip::tcp::resolver resolver(ioc);
    boost::asio::connect(ws_.next_layer(), resolver.resolve("127.0.0.1", app.port));
    // As a browser's socket: without it, a frame larger than Beast's 4 KiB write chunk leaves its
    // tail behind Nagle until the app's delayed ACK, 40 ms a call.
    ws_.next_layer().set_option(boost::asio::ip::tcp::no_delay(true));
    // A page takes answers of any size (a vocabulary page of long definitions runs past 16 MiB,
    // Beast's default cap, which fails the read and leaves it waiting on the closing handshake).
    ws_.read_message_max(0);
    ws_.set_option(websocket::stream_base::decorator([&](websocket::request_type& req) {
      req.set(boost::beast::http::field::origin, "http://localhost:" + app.port);
    }));
    ws_.handshake("localhost:" + app.port, "/__ipc");
    ws_.text(true);
    if (page.empty()) write(fmt::format(R"({{"t":"hello","token":"{}"}})", app.token));
    else write(fmt::format(R"({{"t":"hello","token":"{}","page":"{}"}})", app.token, page));
  }

  // The frame of call `id` to `cmd` with `args` (a JSON object).
  static std::string call_frame(int id, const std::string& cmd, const std::string& args) {
    return fmt::format(R"({{"t":"call","id":{},"cmd":"{}","args":{}}})", id, cmd, args);
  }

  void write(const std::string& frame) { ws_.write(boost::asio::buffer(frame)); }
  void send(int id, const std::string& cmd, const std::string& args) { write(call_frame(id, cmd, args)); }
  // Appends the next frame to `buffer`.
  void read(boost::beast::flat_buffer& buffer) { ws_.read(buffer); }

  // Milliseconds from sending the call to reading its answer (the next frame).
  double round_trip(int id, const std::string& cmd) {
    const auto t0 = std::chrono::steady_clock::now();
    send(id, cmd, "{}");
    boost::beast::flat_buffer buffer;
    read(buffer);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    const std::string answer = boost::beast::buffers_to_string(buffer.data());
    if (answer.find(R"("ok":true)") == std::string::npos) throw std::runtime_error("call failed: " + answer);
    return ms;
  }

  // Milliseconds from sending call `id` to reading its answer, passing over the answers and
  // events of other calls that arrive first; the answer's text in `answer` when given.
  double answer_time(int id, const std::string& cmd, const std::string& args, std::string* answer = nullptr) {
    const auto t0 = std::chrono::steady_clock::now();
    send(id, cmd, args);
    const std::string head = fmt::format(R"({{"t":"res","id":{},)", id);
    for (;;) {
      boost::beast::flat_buffer buffer;
      read(buffer);
      std::string frame = boost::beast::buffers_to_string(buffer.data());
      if (frame.rfind(head, 0) != 0) continue;
      if (answer) *answer = std::move(frame);
      return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    }
  }

  // Waits until the app has sent something (the start of a frame) without reading it.
  void wait_readable() { ws_.next_layer().wait(boost::asio::ip::tcp::socket::wait_read); }

  // Closes the channel with the WebSocket's closing handshake.
  void close() { ws_.close(boost::beast::websocket::close_code::normal); }
  // Drops the connection without a closing handshake, as a page that goes away.
  void drop() { ws_.next_layer().close(); }

 private:
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_;
};

// The resident memory of process `pid` in KiB, from /proc; -1 when it cannot be read.
inline long resident_kib(pid_t pid) {
  std::ifstream status(fmt::format("/proc/{}/status", pid));
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

inline double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))];
}

}  // namespace bench
