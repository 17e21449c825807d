// The command channel end to end over a real socket: who may connect, and in what order frames
// arrive.

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <fcntl.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "shell/app_handle.h"
#include "shell/call_scheduler.h"
#include "shell/facilities.h"
#include "shell/ipc_hub.h"
#include "shell/json.h"
#include "shell/loopback_server.h"
#include "shell/port.h"
#include "shell/runtime.h"
#include "support/temp_dir.h"

namespace shell {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

const std::string kToken(64, 'a');
// Short enough that the tests below see idle connections go without waiting long, and far
// longer than a test client needs to send its hello.
constexpr auto kPendingTimeout = std::chrono::seconds(2);
// How long a page with much waiting for it may take nothing before it counts as stopped reading.
constexpr auto kReaderStall = std::chrono::seconds(3);
constexpr size_t kMaxPending = 8;
constexpr size_t kMaxStreams = 3;
// Far larger than a socket holds, so a stream the test does not read stays open.
constexpr size_t kStreamedBytes = 16u << 20;

class ChannelTest : public ::testing::Test {
 protected:
  // `max_queued` 0: connections past the pending cap are not queued, and the oldest gives way at once.
  // `patient`: a minute for a request, its head or a hello, far past what any test waits for, so
  // that whatever gives way does so for the reason the test shows.
  // `reader_stall`: how long a page with much waiting for it may take nothing (a minute when patient).
  // `max_message`: the largest message a page may send.
  explicit ChannelTest(size_t max_queued = 0, bool patient = false,
                       std::chrono::milliseconds reader_stall = kReaderStall,
                       size_t max_message = ServerOptions{}.max_message)
      : app_(Paths{.data_dir = dir_.path()}),
        dispatcher_(table_, app_.states(), app_, [this](AsyncCall call) { scheduler_->post(std::move(call)); }),
        hub_(
            [this](Invocation inv) {
              auto call = std::make_shared<Invocation>(std::move(inv));
              Runtime::get().post_command([this, call] { route_invocation(*call, *facilities_, dispatcher_); });
            },
            [this](uint64_t connection) { scheduler_->cancel_connection(connection); }) {
    // The app's own lanes, as main wires them.
    scheduler_ = std::make_unique<CallScheduler>(runtime_lanes([this](uint64_t c) { return hub_.is_open(c); }));
    facilities_ = std::make_unique<Facilities>(hub_, app_);
    app_.set_event_sink(&hub_);
    table_.async(
        "emit_then_answer",
        [](Emitter& events) {
          events.emit("library-changed", "\"abc\"");
          events.emit("other-event", "1");
          return 42;
        },
        emitter());
    table_.async("quick_answer", [] { return 7; });
    // An answer of `mib` MiB, as a vocabulary page of long definitions is.
    table_.async(
        "large_answer", [](int mib) { return std::string(static_cast<size_t>(mib) << 20, 'x'); }, arg<int>("mib"));
    // Stands in for a call to a server that never answers, until the test lets it go.
    table_.slow("hung_call", [this] {
      std::unique_lock lock(hung_mu_);
      ++hung_started_;
      hung_changed_.notify_all();
      hung_changed_.wait(lock, [this] { return hung_released_; });
    });
    port_ = *pick_free_port();
    // What the set-up hook grants the page served from this port.
    facilities_->acl().add_runtime_set(
        PermissionSet{"localhost-main", {"main"}, {fmt::format("http://localhost:{}/", port_)}, app_permissions()});
    ServerOptions options;
    options.port = port_;
    options.token = kToken;
    options.embedded = [](std::string_view) { return HttpAnswer{200, {{"Content-Type", "text/html"}}, "index"}; };
    // Every /asset request streams the same large file.
    streamed_ = dir_ / "video.mp4";
    { std::ofstream(streamed_) << ""; }
    std::filesystem::resize_file(streamed_, kStreamedBytes);
    options.asset = [this](std::string_view, std::string_view, std::string_view) {
      return HttpAnswer{
          200,
          {{"Content-Type", "video/mp4"}},
          "",
          std::make_shared<FileSlice>(::open(streamed_.c_str(), O_RDONLY | O_CLOEXEC), 0, kStreamedBytes)};
    };
    options.max_streams = kMaxStreams;
    options.max_pending = kMaxPending;
    options.max_queued = max_queued;
    options.max_awaiting_hello = std::max(kMaxPending, max_queued);
    options.pending_timeout = patient ? std::chrono::minutes(1) : kPendingTimeout;
    options.reader_stall = patient ? std::chrono::minutes(1) : reader_stall;
    options.max_message = max_message;
    if (patient) options.request_grace = std::chrono::minutes(1);
    server_ = std::make_unique<LoopbackServer>(std::move(options), hub_);
    server_->start();
    // The page's origin gets its permission set as the set-up hook grants it.
    facilities_->acl().add_runtime_set(
        PermissionSet{"localhost-main", {"main"}, {fmt::format("http://localhost:{}/", port_)}, app_permissions()});
  }
  ~ChannelTest() override {
    release_hung_calls();
    server_->stop();
    // A call routed just before the last answer may still be on the command thread, using the
    // facilities and dispatcher this fixture owns: wait for it before they go.
    std::promise<void> drained;
    Runtime::get().post_command([&drained] { drained.set_value(); });
    drained.get_future().wait();
  }

  // A connected socket that has sent nothing yet. A read that never ends fails the test
  // instead of hanging it.
  tcp::socket raw_connect() {
    tcp::socket socket(ioc_);
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_));
    socket.set_option(tcp::no_delay(true));  // as a browser does: a call is not held back
    timeval timeout{10, 0};
    setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    return socket;
  }

  std::unique_ptr<websocket::stream<tcp::socket>> connect(const std::string& origin) {
    auto ws = std::make_unique<websocket::stream<tcp::socket>>(raw_connect());
    ws->set_option(websocket::stream_base::decorator(
        [origin](websocket::request_type& req) { req.set(http::field::origin, origin); }));
    ws->handshake(fmt::format("localhost:{}", port_), "/__ipc");
    return ws;
  }

  // A channel that said its hello, naming its page when `page` is given.
  std::unique_ptr<websocket::stream<tcp::socket>> hello(const std::string& page = {}) {
    auto ws = connect(fmt::format("http://localhost:{}", port_));
    if (page.empty()) ws->write(asio::buffer(fmt::format(R"({{"t":"hello","token":"{}"}})", kToken)));
    else ws->write(asio::buffer(fmt::format(R"({{"t":"hello","token":"{}","page":"{}"}})", kToken, page)));
    return ws;
  }

  static Json read(websocket::stream<tcp::socket>& ws) {
    beast::flat_buffer buffer;
    ws.read(buffer);
    return Json::parse(beast::buffers_to_string(buffer.data()));
  }

  static Json call(websocket::stream<tcp::socket>& ws, int id, const std::string& cmd, Json args = Json::object()) {
    Json frame = {{"t", "call"}, {"id", id}, {"cmd", cmd}, {"args", std::move(args)}};
    ws.write(asio::buffer(write_json(frame)));
    return read(ws);
  }

  int http_status(const std::string& host, const std::string& target) {
    tcp::socket socket(ioc_);
    tcp::resolver resolver(ioc_);
    asio::connect(socket, resolver.resolve("127.0.0.1", std::to_string(port_)));
    http::request<http::empty_body> req{http::verb::get, target, 11};
    req.set(http::field::host, host);
    http::write(socket, req);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(socket, buffer, res);
    return res.result_int();
  }

  void release_hung_calls() {
    std::lock_guard lock(hung_mu_);
    hung_released_ = true;
    hung_changed_.notify_all();
  }

  // Waits until `done` holds, for at most `limit`.
  bool wait_for(std::chrono::seconds limit, const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::unique_lock lock(hung_mu_);
      hung_changed_.wait_for(lock, std::chrono::milliseconds(20));
    }
    return true;
  }

  test::TempDir dir_;
  std::filesystem::path streamed_;
  std::mutex hung_mu_;
  std::condition_variable hung_changed_;
  int hung_started_ = 0;
  bool hung_released_ = false;

  asio::io_context ioc_;
  AppHandle app_;
  CommandTable table_;
  std::unique_ptr<CallScheduler> scheduler_;
  Dispatcher dispatcher_;
  IpcHub hub_;
  std::unique_ptr<Facilities> facilities_;
  uint16_t port_ = 0;
  std::unique_ptr<LoopbackServer> server_;
};

TEST_F(ChannelTest, RequestsMustNameOurPortOnALoopbackHost) {
  EXPECT_EQ(http_status(fmt::format("localhost:{}", port_), "/"), 200);
  EXPECT_EQ(http_status(fmt::format("127.0.0.1:{}", port_), "/library"), 200);
  EXPECT_EQ(http_status(fmt::format("evil.example:{}", port_), "/"), 421);
  EXPECT_EQ(http_status("localhost:1", "/"), 421);
}

TEST_F(ChannelTest, UpgradeNeedsOurExactOrigin) {
  for (const std::string& origin : {std::string("http://evil.example"), fmt::format("http://127.0.0.1:{}", port_),
                                    fmt::format("http://localhost:{}.evil", port_), std::string()}) {
    SCOPED_TRACE(origin);
    EXPECT_THROW(connect(origin), beast::system_error);
  }
}

TEST_F(ChannelTest, AWrongTokenClosesTheSocket) {
  auto ws = connect(fmt::format("http://localhost:{}", port_));
  ws->write(asio::buffer(std::string(R"({"t":"hello","token":"guess"})")));
  beast::flat_buffer buffer;
  beast::error_code ec;
  ws->read(buffer, ec);
  EXPECT_EQ(ec, websocket::error::closed);
  EXPECT_EQ(ws->reason().code, 4401);
}

TEST_F(ChannelTest, ACallBeforeHelloIsNotServed) {
  auto ws = connect(fmt::format("http://localhost:{}", port_));
  ws->write(asio::buffer(std::string(R"({"t":"call","id":1,"cmd":"host_os","args":{}})")));
  beast::flat_buffer buffer;
  beast::error_code ec;
  ws->read(buffer, ec);
  EXPECT_EQ(ec, websocket::error::closed);
}

TEST_F(ChannelTest, CallsAreAnsweredAndRefusedWithTheSystemsTexts) {
  auto ws = hello();
  EXPECT_EQ(write_json(call(*ws, 1, "host_os")), R"({"t":"res","id":1,"ok":true,"v":"linux"})");
  EXPECT_EQ(write_json(call(*ws, 2, "no_such_command")),
            R"({"t":"res","id":2,"ok":false,"e":"Command no_such_command not found"})");
  EXPECT_EQ(write_json(call(*ws, 3, "plugin:dialog|message", {{"message", "hi"}})),
            R"({"t":"res","id":3,"ok":false,"e":"Command plugin:dialog|message not allowed by ACL"})");
}

TEST_F(ChannelTest, AnEventEmittedBeforeTheAnswerArrivesFirst) {
  auto ws = hello();
  Json listening = call(*ws, 1, "plugin:event|listen", {{"event", "library-changed"}, {"handler", 7}});
  ASSERT_TRUE(listening["ok"].get<bool>()) << listening.dump();

  Json args = Json::object();
  ws->write(asio::buffer(write_json(Json{{"t", "call"}, {"id", 2}, {"cmd", "emit_then_answer"}, {"args", args}})));
  // "other-event" has no listener on this connection, so it never arrives.
  EXPECT_EQ(write_json(read(*ws)), R"({"t":"evt","event":"library-changed","ids":[7],"payload":"abc"})");
  EXPECT_EQ(write_json(read(*ws)), R"({"t":"res","id":2,"ok":true,"v":42})");

  call(*ws, 3, "plugin:event|unlisten", {{"event", "library-changed"}, {"eventId", 7}});
  EXPECT_EQ(write_json(call(*ws, 4, "emit_then_answer")), R"({"t":"res","id":4,"ok":true,"v":42})");
}

TEST_F(ChannelTest, EmitReachesEveryListeningConnection) {
  auto first = hello();
  auto second = hello();
  call(*first, 1, "plugin:event|listen", {{"event", "books-changed"}, {"handler", 1}});
  call(*second, 1, "plugin:event|listen", {{"event", "books-changed"}, {"handler", 5}});
  app_.emit("books-changed", "null");
  EXPECT_EQ(write_json(read(*first)), R"({"t":"evt","event":"books-changed","ids":[1],"payload":null})");
  EXPECT_EQ(write_json(read(*second)), R"({"t":"evt","event":"books-changed","ids":[5],"payload":null})");
}

// A preference one page writes, and the news of a change it made (a word's status), reach the
// app's other pages (the window and a browser tab are pages alike), and none of the writer's own
// channels: it knows them already.
TEST_F(ChannelTest, APagesChangeReachesTheOtherPagesOnly) {
  struct Case {
    const char* name;
    const char* event;
    std::function<Json(websocket::stream<tcp::socket>& writer)> change;  // makes the change; answers its call
    const char* told;
  };
  const Case kCases[] = {
      {"PreferenceSet", "pref-changed",
       [&](websocket::stream<tcp::socket>& writer) {
         Json rid = call(writer, 2, "plugin:store|load", {{"path", "prefs.json"}})["v"];
         return call(writer, 3, "plugin:store|set", {{"rid", rid}, {"key", "theme"}, {"value", "dark"}});
       },
       R"({"t":"evt","event":"pref-changed","ids":[3],"payload":{"key":"theme","value":"dark"}})"},
      {"NewsOfAWord", "page-news",
       [&](websocket::stream<tcp::socket>& writer) {
         return call(writer, 3, "plugin:event|emit_to_others",
                     {{"event", "page-news"}, {"payload", {{"kind", "word"}, {"word", "cat"}, {"status", 2}}}});
       },
       R"({"t":"evt","event":"page-news","ids":[3],"payload":{"kind":"word","word":"cat","status":2}})"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto writer = hello("window");
    auto writers_other_channel = hello("window");
    auto tab = hello("tab");
    for (auto* ws : {writer.get(), writers_other_channel.get(), tab.get()})
      call(*ws, 1, "plugin:event|listen", {{"event", c.event}, {"handler", 3}});
    EXPECT_EQ(write_json(c.change(*writer)), R"({"t":"res","id":3,"ok":true,"v":null})");
    EXPECT_EQ(write_json(read(*tab)), c.told);
    // An event sent to the writer's channels would come before these answers.
    EXPECT_EQ(write_json(call(*writer, 4, "host_os")), R"({"t":"res","id":4,"ok":true,"v":"linux"})");
    EXPECT_EQ(write_json(call(*writers_other_channel, 2, "host_os")), R"({"t":"res","id":2,"ok":true,"v":"linux"})");
  }
}

// Whatever an authenticated page or a stranger sends, the app stays up: a frame whose call can
// be named is answered with an error, any other closes its socket. After each, a new
// connection is still served.
TEST_F(ChannelTest, HostileFramesAreAnsweredOrClosed) {
  struct Case {
    const char* name;
    bool after_hello;  // false: sent in place of the hello
    std::string frame;
    const char* answer;  // nullptr: the socket closes with `close_code`
    uint16_t close_code;
  };
  const std::string deep(70'000, '[');
  const Case kCases[] = {
      {"TypeNotString", true, R"({"t":5,"id":1,"cmd":"host_os"})",
       R"({"t":"res","id":1,"ok":false,"e":"the channel frame is not a call"})", 0},
      {"CommandNotString", true, R"({"t":"call","id":2,"cmd":["host_os"]})",
       R"({"t":"res","id":2,"ok":false,"e":"the call names no command"})", 0},
      {"NumberBeyondDouble", true, R"({"t":"call","id":3,"cmd":"host_os","args":{"n":1e400}})",
       R"({"t":"res","id":3,"ok":false,"e":"the call could not be read: JSON number too large for a double"})", 0},
      {"DeepArgs", true, R"({"t":"call","id":4,"cmd":"host_os","args":)" + deep,
       R"({"t":"res","id":4,"ok":false,"e":"the call could not be read: JSON nested deeper than 128 levels"})", 0},
      // What JSON.stringify writes for a text cut inside an emoji.
      {"LoneSurrogate", true, R"({"t":"call","id":"s5","cmd":"write_text_file","args":{"content":"cut \ud83d"}})",
       R"({"t":"res","id":"s5","ok":false,"e":"the call could not be read: JSON string with a lone UTF-16 surrogate"})",
       0},
      {"IdBeyondDouble", true, R"({"t":"call","id":1e400,"cmd":"host_os"})", nullptr, 1008},
      {"DeepId", true, R"({"t":"call","id":)" + deep, nullptr, 1008},
      {"IdIsObject", true, R"({"t":"call","id":{"n":1},"cmd":"host_os"})", nullptr, 1008},
      {"NoId", true, R"({"t":"call","cmd":"host_os"})", nullptr, 1008},
      {"NotJson", true, "host_os", nullptr, 1008},
      {"NotAnObject", true, "[1,2]", nullptr, 1008},
      {"DeepHello", false, R"({"t":"hello","token":)" + std::string(4000, '['), nullptr, 4401},
      {"OversizeHello", false, R"({"t":"hello","token":")" + std::string(64 << 10, 'a') + R"("})", nullptr, 1009},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto ws = c.after_hello ? hello() : connect(fmt::format("http://localhost:{}", port_));
    beast::error_code write_ec;
    ws->write(asio::buffer(c.frame), write_ec);
    if (c.answer) {
      ASSERT_FALSE(write_ec) << write_ec.message();
      EXPECT_EQ(write_json(read(*ws)), c.answer);
      EXPECT_EQ(call(*ws, 9, "host_os")["v"], "linux");  // the connection goes on
    } else {
      beast::flat_buffer buffer;
      beast::error_code ec;
      if (!write_ec) ws->read(buffer, ec);
      if (ec == websocket::error::closed) {
        EXPECT_EQ(ws->reason().code, c.close_code);
      } else {
        // A server that shuts a socket with unread bytes in it resets the connection, and the
        // close frame may be lost with the reset: the socket is closed all the same.
        const beast::error_code shut = write_ec ? write_ec : ec;
        EXPECT_TRUE(shut == asio::error::broken_pipe || shut == asio::error::connection_reset ||
                    shut == asio::error::not_connected || shut == asio::error::eof)
            << shut.message();
      }
    }
    auto next = hello();
    EXPECT_EQ(call(*next, 1, "host_os")["v"], "linux");
  }
}

void read_exactly(tcp::socket& socket, char* out, size_t size) { asio::read(socket, asio::buffer(out, size)); }

// Reads until the server closes the socket; false when it stays open for the read's 10 s.
// What the server sent before it closed the socket; "(not closed)" when the read timed out.
std::string read_until_closed(tcp::socket& socket) {
  std::string text;
  char buffer[512];
  for (;;) {
    ssize_t n = ::recv(socket.native_handle(), buffer, sizeof buffer, 0);
    if (n == 0) return text;
    if (n < 0) return "(not closed)";
    text.append(buffer, static_cast<size_t>(n));
  }
}

// What a socket has received so far, without waiting for more.
std::string read_what_arrived(tcp::socket& socket) {
  std::string text;
  char buffer[512];
  for (;;) {
    ssize_t n = ::recv(socket.native_handle(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (n <= 0) return text;
    text.append(buffer, static_cast<size_t>(n));
  }
}

// A request the server does not read whole (a head past its limit, a head that is not HTTP, a
// body to anything but an upload) is answered with why, and the answer arrives whole though the
// client had more to send; the server serves the page after each.
TEST_F(ChannelTest, RequestsNotReadWholeAreToldWhy) {
  const std::string host = fmt::format("Host: localhost:{}\r\n", port_);
  struct Case {
    const char* name;
    std::string request;
    const char* status_line;
    const char* text;
  };
  const Case kCases[] = {
      {"HeadTooLarge", "GET / HTTP/1.1\r\n" + host + "X-Big: " + std::string(200'000, 'a') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large",
       "The request's head is larger than 8 KiB, the most the app reads."},
      {"BodyToAPage", "POST / HTTP/1.1\r\n" + host + "Content-Length: 300000\r\n\r\n" + std::string(300'000, 'b'),
       "HTTP/1.1 405 Method Not Allowed", "Method Not Allowed"},
      {"BodyWithAGet", "GET /library HTTP/1.1\r\n" + host + "Content-Length: 5\r\n\r\nhello",
       "HTTP/1.1 400 Bad Request", "Only an upload sends a body to the app."},
      {"NegativeLength", "POST /upload HTTP/1.1\r\n" + host + "Content-Length: -5\r\n\r\nhello",
       "HTTP/1.1 400 Bad Request", "The request's Content-Length is not one number of bytes."},
      {"TwoLengths", "POST /upload HTTP/1.1\r\n" + host + "Content-Length: 5\r\nContent-Length: 6\r\n\r\nhello",
       "HTTP/1.1 400 Bad Request", "The request's Content-Length is not one number of bytes."},
      {"NotHttp", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", 15), "HTTP/1.1 400 Bad Request",
       "The request's head is not one the app can read."},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    tcp::socket socket = raw_connect();
    beast::error_code write_ec;
    asio::write(socket, asio::buffer(c.request), write_ec);
    EXPECT_FALSE(write_ec) << write_ec.message();
    const std::string told = read_until_closed(socket);
    EXPECT_EQ(told.substr(0, told.find("\r\n")), c.status_line) << told.substr(0, 200);
    EXPECT_TRUE(told.ends_with(std::string("\r\n\r\n") + c.text)) << told.substr(0, 400);
    EXPECT_EQ(call(*hello(), 1, "host_os")["v"], "linux");
  }
}

TEST_F(ChannelTest, IdleConnectionsGiveWayAndTimeOut) {
  std::vector<tcp::socket> idle;
  for (size_t i = 0; i < kMaxPending + 4; ++i) idle.push_back(raw_connect());
  // A page arriving among them still gets its channel.
  auto page = hello();
  EXPECT_EQ(call(*page, 1, "host_os")["v"], "linux");

  auto silent = connect(fmt::format("http://localhost:{}", port_));  // upgraded, never says hello
  // The oldest give way with an answer that says why; the rest time out.
  for (size_t i = 0; i < idle.size(); ++i) {
    const std::string told = read_until_closed(idle[i]);
    if (i < 4) {
      EXPECT_EQ(told.substr(0, 32), "HTTP/1.1 503 Service Unavailable") << "connection " << i;
    }
    if (told.empty()) continue;
    EXPECT_EQ(told.substr(0, 12), "HTTP/1.1 503") << "connection " << i;
    EXPECT_NE(told.find("\r\n\r\ntoo many connections waiting"), std::string::npos) << told;
  }
  beast::flat_buffer buffer;
  beast::error_code ec;
  silent->read(buffer, ec);
  EXPECT_EQ(ec, websocket::error::closed);
  EXPECT_EQ(silent->reason().code, 4401);
  // An authenticated channel is no longer pending: it outlives them all.
  EXPECT_EQ(call(*page, 2, "host_os")["v"], "linux");
}

// Channels that never say hello give way to newer ones once too many wait; each is told so
// with a close that a client can act on, never dropped without a word.
TEST_F(ChannelTest, ChannelsGivingWayAreToldWhy) {
  std::vector<std::unique_ptr<websocket::stream<tcp::socket>>> waiting;
  for (size_t i = 0; i < kMaxPending + 2; ++i) waiting.push_back(connect(fmt::format("http://localhost:{}", port_)));
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    beast::flat_buffer buffer;
    beast::error_code ec;
    waiting[i]->read(buffer, ec);
    EXPECT_EQ(ec, websocket::error::closed);
    EXPECT_EQ(waiting[i]->reason().code, websocket::close_code::try_again_later);
    EXPECT_EQ(std::string(waiting[i]->reason().reason.c_str()), "too many connections waiting");
  }
  // The newest still wait for their hello: one that says it is served.
  waiting.back()->write(asio::buffer(fmt::format(R"({{"t":"hello","token":"{}"}})", kToken)));
  EXPECT_EQ(call(*waiting.back(), 1, "host_os")["v"], "linux");
}

// Streams of a file that are opened and never read stay open, but no more than the cap at once:
// one more takes the place of a stream whose reader has taken nothing for longest, so the page
// asking now is served, and the page's other answers go on.
TEST_F(ChannelTest, AStreamPastTheCapTakesTheStalestOnesPlace) {
  const std::string request = fmt::format("GET /asset/t/v HTTP/1.1\r\nHost: localhost:{}\r\n\r\n", port_);
  auto open_stream = [&] {
    tcp::socket socket = raw_connect();
    asio::write(socket, asio::buffer(request));
    return socket;
  };
  auto status_line = [](tcp::socket& socket) {
    std::string line(12, '\0');
    read_exactly(socket, line.data(), line.size());
    return line;
  };
  auto closed_by_server = [](tcp::socket& socket) {
    pollfd p{socket.native_handle(), POLLRDHUP, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP)) != 0;
  };
  std::vector<tcp::socket> unread;
  for (size_t i = 0; i < kMaxStreams; ++i) {
    unread.push_back(open_stream());
    EXPECT_EQ(status_line(unread.back()), "HTTP/1.1 200") << i;
  }
  // The page's video, beside them: served, and read as far as the page likes.
  tcp::socket page_stream = open_stream();
  EXPECT_EQ(status_line(page_stream), "HTTP/1.1 200");
  std::string body(4u << 20, '\0');
  read_exactly(page_stream, body.data(), body.size());
  // One of the unread streams made way for it; the others stay.
  size_t gone = 0;
  ASSERT_TRUE(wait_for(std::chrono::seconds(10), [&] {
    gone = 0;
    for (tcp::socket& s : unread) gone += closed_by_server(s) ? 1 : 0;
    return gone > 0;
  }));
  EXPECT_EQ(gone, 1u);
  EXPECT_FALSE(closed_by_server(page_stream));
  EXPECT_EQ(http_status(fmt::format("localhost:{}", port_), "/"), 200);
  auto page = hello();
  EXPECT_EQ(call(*page, 1, "host_os")["v"], "linux");
}

// A page that stops reading loses its channel once too much waits for it, while it still reads
// nothing: its socket is not held for it, and the other channels go on.
TEST_F(ChannelTest, APageThatStopsReadingIsCutOff) {
  auto stuck = hello();
  EXPECT_EQ(call(*stuck, 1, "plugin:event|listen", {{"event", "boom"}, {"handler", 7}})["v"], 7);
  const std::string payload = "\"" + std::string(1 << 20, 'x') + "\"";
  for (int i = 0; i < 80; ++i) app_.emit("boom", payload);

  pollfd cut{stuck->next_layer().native_handle(), POLLRDHUP, 0};
  ASSERT_EQ(::poll(&cut, 1, 20'000), 1) << "the channel is still open";
  EXPECT_NE(cut.revents & (POLLERR | POLLHUP), 0) << cut.revents;
  auto page = hello();
  EXPECT_EQ(call(*page, 2, "host_os")["v"], "linux");
}

// A page that is reading keeps its channel however much is sent to it at once, as long as that
// is less than a channel may hold: the frames wait while the ones before them go out.
TEST_F(ChannelTest, APageReadingLargeFramesKeepsItsChannel) {
  struct Case {
    int frames;
    size_t mib;
  };
  for (const Case c : {Case{2, 40}, Case{4, 30}}) {
    SCOPED_TRACE(fmt::format("{} frames of {} MiB", c.frames, c.mib));
    auto page = hello();
    page->read_message_max(0);
    EXPECT_EQ(call(*page, 1, "plugin:event|listen", {{"event", "large"}, {"handler", 7}})["v"], 7);
    // The page reads on its own, as a browser does, while all of them are queued for the channel
    // before much of the first can have gone.
    auto sizes = std::async(std::launch::async, [&] {
      std::vector<size_t> read;
      for (int i = 0; i < c.frames; ++i) {
        beast::flat_buffer buffer;
        page->read(buffer);
        read.push_back(buffer.size());
      }
      return read;
    });
    const std::string payload = "\"" + std::string(c.mib << 20, 'x') + "\"";
    for (int i = 0; i < c.frames; ++i) app_.emit("large", payload);
    for (const size_t size : sizes.get()) EXPECT_GT(size, payload.size());
    EXPECT_EQ(call(*page, 2, "quick_answer")["v"], 7);
  }
}

// A page that sends thousands of calls to a server that never answers, without reading the
// answers, holds only its share of the slow lane: another page's quick call, and its own, are
// answered at once; once it closes, its waiting calls are dropped, never run.
TEST_F(ChannelTest, HungCallsOfOnePageLeaveTheOthersServed) {
  constexpr int kHung = 4000;
  auto flooding = hello();
  for (int i = 0; i < kHung; ++i) {
    flooding->write(asio::buffer(fmt::format(R"({{"t":"call","id":{},"cmd":"hung_call","args":{{}}}})", i)));
  }
  const size_t share = runtime_lanes(nullptr).slow.per_page;
  ASSERT_TRUE(wait_for(std::chrono::seconds(30), [&] {
    std::lock_guard lock(hung_mu_);
    return hung_started_ == static_cast<int>(share);
  })) << "the slow calls did not start";
  ASSERT_TRUE(wait_for(std::chrono::seconds(30), [&] { return scheduler_->queued() == kHung - share; }));

  auto other = hello();
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(write_json(call(*other, 1, "quick_answer")), R"({"t":"res","id":1,"ok":true,"v":7})");
  // Generous for a busy machine; before the lanes the answer never came while the calls hung.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));
  EXPECT_EQ(write_json(call(*flooding, kHung, "quick_answer")),
            fmt::format(R"({{"t":"res","id":{},"ok":true,"v":7}})", kHung));

  flooding->next_layer().close();
  EXPECT_TRUE(wait_for(std::chrono::seconds(30), [&] { return scheduler_->queued() == 0; }))
      << scheduler_->queued() << " calls still wait for a closed channel";
  release_hung_calls();
  EXPECT_EQ(call(*other, 3, "quick_answer")["v"], 7);
  std::lock_guard lock(hung_mu_);
  EXPECT_EQ(hung_started_, static_cast<int>(share)) << "a closed channel's calls ran";
}

// A crowd that connects at once, far more than the pending cap: each waits its turn, unread,
// and every one gets its channel.
class QueuedChannelTest : public ChannelTest {
 protected:
  static constexpr size_t kCrowd = 200;
  QueuedChannelTest() : ChannelTest(kCrowd) {}
};

// A client frame (masked with a zero key, so the payload goes as it is) of a short text.
std::string client_frame(const std::string& text) {
  std::string frame = "\x81";
  if (text.size() < 126) {
    frame += static_cast<char>(0x80 | text.size());
  } else {
    frame += static_cast<char>(0x80 | 126);
    frame += static_cast<char>(text.size() >> 8);
    frame += static_cast<char>(text.size() & 0xff);
  }
  return frame + std::string(4, '\0') + text;
}

// The text of the next server frame.
std::string read_frame(tcp::socket& socket) {
  unsigned char head[2];
  read_exactly(socket, reinterpret_cast<char*>(head), 2);
  size_t size = head[1] & 0x7f;
  if (size == 126) {
    unsigned char ext[2];
    read_exactly(socket, reinterpret_cast<char*>(ext), 2);
    size = (size_t{ext[0]} << 8) | ext[1];
  }
  std::string text(size, '\0');
  read_exactly(socket, text.data(), size);
  return text;
}

TEST_F(QueuedChannelTest, ACrowdConnectingAtOnceIsServedInTurn) {
  // Every client connects and asks for its channel before any is answered, as a crowd does.
  const std::string upgrade = fmt::format(
      "GET /__ipc HTTP/1.1\r\nHost: localhost:{0}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\nOrigin: "
      "http://localhost:{0}\r\n\r\n",
      port_);
  std::vector<tcp::socket> crowd;
  for (size_t i = 0; i < kCrowd; ++i) {
    crowd.push_back(raw_connect());
    asio::write(crowd.back(), asio::buffer(upgrade));
  }
  for (size_t i = 0; i < kCrowd; ++i) {
    SCOPED_TRACE(i);
    std::string answer;
    char c = 0;
    while (answer.find("\r\n\r\n") == std::string::npos) {
      beast::error_code ec;
      asio::read(crowd[i], asio::buffer(&c, 1), ec);
      ASSERT_FALSE(ec) << ec.message() << " after: " << answer;
      answer += c;
    }
    ASSERT_EQ(answer.substr(0, 12), "HTTP/1.1 101") << answer;
    asio::write(crowd[i], asio::buffer(client_frame(fmt::format(R"({{"t":"hello","token":"{}"}})", kToken))));
    asio::write(crowd[i], asio::buffer(client_frame(R"({"t":"call","id":1,"cmd":"host_os","args":{}})")));
    ASSERT_EQ(read_frame(crowd[i]), R"({"t":"res","id":1,"ok":true,"v":"linux"})");
  }
}

// Strangers that send part of a request head and stop hold the places of connections that have
// shown nothing yet: once their grace is over they give way to the page waiting in the queue, and
// say why, rather than hold their places until they time out, each queue's worth in turn.
TEST_F(QueuedChannelTest, HalfOpenStrangersGiveWayToThePage) {
  const std::string part = fmt::format("GET / HTTP/1.1\r\nHost: localhost:{}\r\nUser-Agent: half", port_);
  std::vector<tcp::socket> strangers;
  for (size_t i = 0; i < kMaxPending * 3; ++i) {
    strangers.push_back(raw_connect());
    asio::write(strangers.back(), asio::buffer(part));
  }
  auto page = hello();
  EXPECT_EQ(call(*page, 1, "host_os")["v"], "linux");
  // Each stranger is closed; those asked to give way are told why.
  for (size_t i = 0; i < strangers.size(); ++i) {
    const std::string told = read_until_closed(strangers[i]);
    if (told.empty()) continue;
    EXPECT_EQ(told.substr(0, 12), "HTTP/1.1 503") << "stranger " << i << ": " << told;
    EXPECT_NE(told.find("\r\n\r\ntoo many connections waiting"), std::string::npos) << told;
  }
}

// A page is given far longer to take something than the test waits: only what it asked for can
// close its channel.
class GreedyPageTest : public ChannelTest {
 protected:
  GreedyPageTest() : ChannelTest(0, false, std::chrono::minutes(1)) {}
};

// Reading or not, a page cannot make the app hold more than a channel may for it: one that asks
// for far more than that at once loses its channel at once, without the wait that tells a page
// that stopped reading.
TEST_F(GreedyPageTest, APageAskingForMoreThanAChannelHoldsIsCutOff) {
  auto greedy = hello();
  for (int id = 1; id <= 12; ++id) {
    greedy->write(
        asio::buffer(write_json({{"t", "call"}, {"id", id}, {"cmd", "large_answer"}, {"args", {{"mib", 30}}}})));
  }
  pollfd cut{greedy->next_layer().native_handle(), POLLRDHUP, 0};
  ASSERT_EQ(::poll(&cut, 1, 30'000), 1) << "the channel is still open";
  auto page = hello();
  EXPECT_EQ(call(*page, 1, "host_os")["v"], "linux");
}

// Strangers that connect and then send nothing, or upgrade to a channel and never say hello,
// with a minute allowed for either: each gives way to the newer ones at once, without holding its
// place while its client is waited for, and the page is served among them.
class PatientChannelTest : public ChannelTest {
 protected:
  PatientChannelTest() : ChannelTest(kMaxPending * 4, true) {}  // the channels' cap: 4 x kMaxPending
};

TEST_F(PatientChannelTest, ChannelsWithoutHelloGiveWayWithoutBeingWaitedFor) {
  // One more than the channels that may wait for their hello, for each of the first kMaxPending.
  std::vector<std::unique_ptr<websocket::stream<tcp::socket>>> silent;
  for (size_t i = 0; i < kMaxPending * 5; ++i) silent.push_back(connect(fmt::format("http://localhost:{}", port_)));
  // The oldest were sent a close that says why and their sockets closed, though they never
  // answered the close (they read nothing).
  for (size_t i = 0; i < kMaxPending; ++i) {
    const std::string told = read_until_closed(silent[i]->next_layer());
    ASSERT_GE(told.size(), 4u) << i << ": " << told;
    EXPECT_EQ(static_cast<unsigned char>(told[0]), 0x88) << i;  // a close frame
    EXPECT_EQ(told.substr(4), "too many connections waiting") << i;
  }
  auto page = hello("one page");
  EXPECT_EQ(call(*page, 1, "host_os")["v"], "linux");
}

TEST_F(PatientChannelTest, ConnectionsThatSendNothingGiveWayToThePage) {
  std::vector<tcp::socket> silent;
  for (size_t i = 0; i < kMaxPending * 3; ++i) silent.push_back(raw_connect());
  tcp::socket page = raw_connect();
  asio::write(page, asio::buffer(fmt::format("GET / HTTP/1.1\r\nHost: localhost:{}\r\n\r\n", port_)));
  EXPECT_EQ(read_until_closed(page).substr(0, 12), "HTTP/1.1 200");
  // The page had a place only once a stranger had given way and been told why. Which strangers
  // go depends on whose allowance the server saw end first while others waited; each that went
  // was told why, and none is closed without a word.
  size_t told_why = 0;
  for (size_t i = 0; i < silent.size(); ++i) {
    const std::string told = read_what_arrived(silent[i]);
    if (told.empty()) continue;
    EXPECT_EQ(told.substr(0, 12), "HTTP/1.1 503") << "stranger " << i << ": " << told;
    EXPECT_NE(told.find("\r\n\r\ntoo many connections waiting"), std::string::npos) << told;
    ++told_why;
  }
  EXPECT_GE(told_why, 1u);
}

// Past the queue's bound, a queued connection that has sent nothing goes, unread, before any
// connection being read is made to give way.
TEST_F(PatientChannelTest, PastTheQueuesBoundASilentQueuedStrangerGoesFirst) {
  const std::string part = fmt::format("GET / HTTP/1.1\r\nHost: localhost:{}\r\nUser-Agent: half", port_);
  std::vector<tcp::socket> reading;
  for (size_t i = 0; i < kMaxPending; ++i) {
    reading.push_back(raw_connect());
    asio::write(reading.back(), asio::buffer(part));
  }
  std::vector<tcp::socket> queued;
  for (size_t i = 0; i < kMaxPending * 4; ++i) queued.push_back(raw_connect());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // past the queued ones' first-byte allowance
  tcp::socket newcomer = raw_connect();
  EXPECT_EQ(read_until_closed(queued.front()), "");
  // The oldest being read keeps its place, and its request is answered once whole.
  asio::write(reading.front(), asio::buffer(std::string("\r\n\r\n")));
  EXPECT_EQ(read_until_closed(reading.front()).substr(0, 12), "HTTP/1.1 200");
}

// The channels that one page opens share its part of a lane: hung calls sent on two of them start
// no more calls than one channel's, and another page's call starts at once beside them.
TEST_F(ChannelTest, ThePagesChannelsShareItsPartOfTheSlowLane) {
  constexpr int kHung = 50;
  auto first = hello("page-a");
  auto second = hello("page-a");
  for (int i = 0; i < kHung; ++i) {
    for (auto* ws : {first.get(), second.get()})
      ws->write(asio::buffer(fmt::format(R"({{"t":"call","id":{},"cmd":"hung_call","args":{{}}}})", i)));
  }
  const int share = static_cast<int>(runtime_lanes(nullptr).slow.per_page);
  ASSERT_TRUE(wait_for(std::chrono::seconds(30), [&] {
    return scheduler_->queued() == static_cast<size_t>(2 * kHung - share);
  })) << scheduler_->queued();
  auto other = hello("page-b");
  other->write(asio::buffer(std::string(R"({"t":"call","id":1,"cmd":"hung_call","args":{}})")));
  ASSERT_TRUE(wait_for(std::chrono::seconds(30), [&] {
    std::lock_guard lock(hung_mu_);
    return hung_started_ == share + 1;
  }));
  EXPECT_EQ(scheduler_->queued(), static_cast<size_t>(2 * kHung - share));
  // The page goes before its calls are let go, so none of them starts after the test.
  first->next_layer().close();
  second->next_layer().close();
  EXPECT_TRUE(wait_for(std::chrono::seconds(30), [&] { return scheduler_->queued() == 0; }));
}

// A page's messages are capped at 1 MiB here, so that a message past the cap is small to send.
class CappedChannelTest : public ChannelTest {
 protected:
  static constexpr size_t kCap = 1u << 20;
  CappedChannelTest() : ChannelTest(0, false, kReaderStall, kCap) {}
};

// A frame as a client writes it: `head` is its first byte (FIN, reserved bits, opcode), masked
// with a zero key (so the payload goes as it is) unless `masked` is false; its header declares
// `declared` bytes when given, else the payload's size.
std::string raw_frame(unsigned char head, std::string_view payload, bool masked = true,
                      std::optional<uint64_t> declared = std::nullopt) {
  const uint64_t size = declared.value_or(payload.size());
  const unsigned char mask = masked ? 0x80 : 0;
  std::string frame(1, static_cast<char>(head));
  if (size < 126) {
    frame += static_cast<char>(mask | size);
  } else {
    const int bytes = size < 65536 ? 2 : 8;
    frame += static_cast<char>(mask | (bytes == 2 ? 126 : 127));
    for (int i = bytes - 1; i >= 0; --i) frame += static_cast<char>((size >> (8 * i)) & 0xff);
  }
  if (masked) frame += std::string(4, '\0');
  return frame.append(payload);
}

// A call of `host_os` padded with spaces to `size` bytes.
std::string padded_call(int id, size_t size) {
  std::string call = fmt::format(R"({{"t":"call","id":{},"cmd":"host_os","args":{{}}}})", id);
  return call + std::string(size - call.size(), ' ');
}

// A message of exactly the cap is served, whole or in fragments, however they split it.
TEST_F(CappedChannelTest, AMessageOfTheCapIsServed) {
  auto page = hello();
  const std::string full = padded_call(1, kCap);
  const std::string kCases[] = {
      raw_frame(0x81, full),
      raw_frame(0x01, std::string_view(full).substr(0, kCap - 10)) +
          raw_frame(0x80, std::string_view(full).substr(kCap - 10)),
      raw_frame(0x01, full) + raw_frame(0x80, ""),
  };
  for (const std::string& frames : kCases) {
    asio::write(page->next_layer(), asio::buffer(frames));
    EXPECT_EQ(write_json(read(*page)), R"({"t":"res","id":1,"ok":true,"v":"linux"})");
  }
}

// However a page's frame is refused, its client is sent a close frame that says why (ours with a
// reason), and it arrives though the client goes on sending long after the refused frame: the
// rest is read and dropped, not left to reset the connection, which would lose the close frame.
TEST_F(CappedChannelTest, ARefusedFrameIsToldWhyThoughItsClientGoesOnSending) {
  struct Case {
    const char* name;
    std::string frames;
    uint16_t code;
    const char* reason;
    // The frame declares more bytes than ever come: nothing can follow it, and the server, which
    // cannot read the client's reply to its close, closes the socket after its wait.
    bool declares_more = false;
  };
  const std::string too_large = "a message was larger than the 1 MiB the app accepts";
  const std::string half(kCap / 2, 'x');
  const Case kCases[] = {
      {"PastTheCap", raw_frame(0x81, std::string(kCap * 8, 'x')), 1009, too_large.c_str()},
      {"OneBytePastTheCap", raw_frame(0x81, padded_call(1, kCap + 1)), 1009, too_large.c_str()},
      {"FragmentsPastTheCap", raw_frame(0x01, half) + raw_frame(0x00, half) + raw_frame(0x80, "x"), 1009,
       too_large.c_str()},
      // Refused without waiting for the bytes declared.
      {"DeclaredPastTheCap", raw_frame(0x81, "{\"t\":", true, uint64_t{1} << 62), 1009, too_large.c_str(), true},
      {"Binary", raw_frame(0x82, "\x01\x02"), 1003, ""},
      {"NotUtf8", raw_frame(0x81, "\"\xff\xfe\""), 1007, ""},
      {"ContinuationWithoutStart", raw_frame(0x80, "{}"), 1002, ""},
      {"NewMessageInsideAFragmentedOne", raw_frame(0x01, "{") + raw_frame(0x81, "{}"), 1002, ""},
      {"ControlFramePast125Bytes", raw_frame(0x89, std::string(126, 'p')), 1002, ""},
      {"FragmentedControlFrame", raw_frame(0x09, "p"), 1002, ""},
      {"ReservedOpcode", raw_frame(0x83, "{}"), 1002, ""},
      {"ReservedBits", raw_frame(0xc1, "{}"), 1002, ""},
      {"Unmasked", raw_frame(0x81, "{}", false), 1002, ""},
  };
  // More than the server's receive buffer and the client's send buffer hold together.
  const std::string more = raw_frame(0x81, std::string(8u << 20, 'y'));
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto page = hello();
    beast::error_code write_ec;
    asio::write(page->next_layer(), asio::buffer(c.declares_more ? c.frames : c.frames + more), write_ec);
    EXPECT_FALSE(write_ec) << write_ec.message();
    beast::flat_buffer buffer;
    beast::error_code ec;
    page->read(buffer, ec);
    if (!c.declares_more) {
      EXPECT_EQ(ec, websocket::error::closed) << ec.message();
    }
    EXPECT_EQ(page->reason().code, c.code);
    EXPECT_EQ(std::string(page->reason().reason.c_str()), c.reason);
    EXPECT_EQ(call(*hello(), 1, "host_os")["v"], "linux");
  }
}

// A client that never stops sending after its refused frame is not read for ever, whoever refused
// it (we a message past the cap, Beast a frame that breaks the protocol): its socket is closed
// once the channel's closing wait is over.
TEST_F(CappedChannelTest, AClientSendingOnAfterItsRefusalIsCutOff) {
  const std::string chunk = raw_frame(0x81, std::string(64u << 10, 'y'));
  for (const std::string& refused : {raw_frame(0x81, std::string(kCap + 1, 'x')), raw_frame(0x81, "{}", false)}) {
    auto page = hello();
    asio::write(page->next_layer(), asio::buffer(refused));
    beast::error_code ec;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!ec && std::chrono::steady_clock::now() < until) asio::write(page->next_layer(), asio::buffer(chunk), ec);
    EXPECT_TRUE(ec == asio::error::broken_pipe || ec == asio::error::connection_reset) << ec.message();
  }
}

// A page that reads nothing while a large answer is written to it, and then sends a message past
// the cap: the close frame waits behind the answer, which never goes, so the socket is closed
// without it, and the other pages are served all the while.
TEST_F(CappedChannelTest, ARefusalToAPageThatReadsNothingEnds) {
  auto stuck = hello();
  for (int id = 1; id <= 2; ++id) {
    stuck->write(
        asio::buffer(write_json({{"t", "call"}, {"id", id}, {"cmd", "large_answer"}, {"args", {{"mib", 24}}}})));
  }
  // The first answer has begun to go: far more than the socket holds, it goes no further.
  pollfd answering{stuck->next_layer().native_handle(), POLLIN, 0};
  ASSERT_EQ(::poll(&answering, 1, 30'000), 1) << "no answer came";
  auto other = hello();
  EXPECT_EQ(call(*other, 1, "host_os")["v"], "linux");
  asio::write(stuck->next_layer(), asio::buffer(raw_frame(0x81, std::string(kCap + 1, 'x'))));
  pollfd cut{stuck->next_layer().native_handle(), POLLRDHUP, 0};
  ASSERT_EQ(::poll(&cut, 1, 30'000), 1) << "the channel is still open";
  EXPECT_EQ(call(*other, 2, "host_os")["v"], "linux");
}

// Bytes the allocator holds in blocks mapped for large allocations alone: a buffer made for a
// frame of tens of MiB is one of them, whatever else the process's threads hold.
size_t large_blocks_held() { return mallinfo2().hblkhd; }

// Frames that declare a length under the cap and send only its first bytes make the app hold
// what has come, not what they declare; such a message is served once the rest comes, in pieces.
TEST_F(ChannelTest, AFrameIsHeldAsItsBytesComeNotAsItsHeaderDeclares) {
  constexpr size_t kDeclared = 40u << 20;
  constexpr int kPages = 4;
  const std::string message = padded_call(1, kDeclared);
  std::vector<std::unique_ptr<websocket::stream<tcp::socket>>> pages;
  const size_t before = large_blocks_held();
  for (int i = 0; i < kPages; ++i) {
    pages.push_back(hello());
    asio::write(pages.back()->next_layer(),
                asio::buffer(raw_frame(0x81, std::string_view(message).substr(0, 100), true, kDeclared)));
  }
  // Their first bytes have been read by the time another page's call is answered.
  EXPECT_EQ(call(*hello(), 1, "host_os")["v"], "linux");
  const size_t held = large_blocks_held() - std::min(before, large_blocks_held());
  EXPECT_LT(held, kDeclared / 2) << "held for " << kPages << " frames of " << kDeclared << " bytes declared";
  for (size_t at = 100; at < message.size(); at += 3u << 20)
    asio::write(pages.front()->next_layer(), asio::buffer(std::string_view(message).substr(at, 3u << 20)));
  EXPECT_EQ(write_json(read(*pages.front())), R"({"t":"res","id":1,"ok":true,"v":"linux"})");
}

}  // namespace
}  // namespace shell
