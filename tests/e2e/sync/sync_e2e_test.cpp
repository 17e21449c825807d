// The sync end to end on 127.0.0.1: the real `varnook --headless`, driven through its channel,
// serves `varnook-sync-peer` (the phone) directly and through `varnook-relay`, with the relay
// document from a release-server stand-in. Every process is ended by its pid and every wait is
// bounded.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <regex>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "db/db.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "sync/transport/transport.h"
#include "unit/sync/sync_fixtures.h"

namespace {

namespace fs = std::filesystem;
namespace beast = boost::beast;
namespace asio = boost::asio;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// A child process with its standard output on a pipe and its standard error in a file.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& stderr_file) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    for (char** e = environ; *e; ++e) envp.push_back(*e);
    envp.push_back(nullptr);
    const int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (rc != 0) throw std::runtime_error("spawn " + argv[0]);
    out_ = out[0];
  }
  ~Child() { stop(); }

  pid_t pid() const { return pid_; }

  // Whether the process has ended (it is reaped then).
  bool exited() {
    if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == pid_) pid_ = 0;
    return pid_ <= 0;
  }

  // Ends the process as a crash would: no handler, no destructor runs.
  void kill_hard() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }

  // The next line of standard output, waiting at most `limit`.
  std::string read_line(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string line;
    for (;;) {
      fd_set set;
      FD_ZERO(&set);
      FD_SET(out_, &set);
      auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) throw std::runtime_error("no line in time");
      timeval tv{static_cast<time_t>(left.count() / 1'000'000), static_cast<suseconds_t>(left.count() % 1'000'000)};
      if (select(out_ + 1, &set, nullptr, nullptr, &tv) <= 0) continue;
      char c;
      if (read(out_, &c, 1) != 1) throw std::runtime_error("the program ended");
      if (c == '\n') return line;
      line.push_back(c);
    }
  }

  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 100; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = 0;
        break;
      }
      std::this_thread::sleep_for(50ms);  // bounded wait for an orderly exit, then SIGKILL
    }
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = 0;
    }
    if (out_ >= 0) close(out_);
    out_ = -1;
  }

 private:
  pid_t pid_ = 0;
  int out_ = -1;
};

// The page's side of the channel: calls and events.
class Channel {
 public:
  Channel(uint16_t port, const std::string& token) : ws_(io_) {
    asio::ip::tcp::resolver resolver(io_);
    asio::connect(ws_.next_layer(), resolver.resolve("127.0.0.1", std::to_string(port)));
    const std::string origin = fmt::format("http://localhost:{}", port);
    ws_.set_option(beast::websocket::stream_base::decorator(
        [origin](beast::websocket::request_type& req) { req.set(beast::http::field::origin, origin); }));
    ws_.handshake(fmt::format("localhost:{}", port), "/__ipc");
    ws_.text(true);
    ws_.write(asio::buffer(Json{{"t", "hello"}, {"token", token}}.dump()));
    reader_ = std::thread([this] { read_loop(); });
  }
  ~Channel() {
    beast::error_code ec;
    ws_.next_layer().shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    ws_.next_layer().close(ec);
    reader_.join();
  }

  // The call's value; a rejection comes back as {"error": text}.
  Json call(const std::string& cmd, Json args = Json::object()) {
    std::promise<Json> answer;
    auto future = answer.get_future();
    int id;
    {
      std::lock_guard lock(mu_);
      id = next_id_++;
      pending_[id] = &answer;
    }
    {
      std::lock_guard lock(write_mu_);
      ws_.write(asio::buffer(Json{{"t", "call"}, {"id", id}, {"cmd", cmd}, {"args", args}}.dump()));
    }
    if (future.wait_for(30s) != std::future_status::ready) throw std::runtime_error("no answer to " + cmd);
    return future.get();
  }

  // Waits until `n` events named `name` arrived; returns their payloads.
  std::vector<Json> wait_events(const std::string& name, size_t n, std::chrono::milliseconds limit = 20s) {
    std::unique_lock lock(mu_);
    changed_.wait_for(lock, limit, [&] { return count_locked(name) >= n; });
    std::vector<Json> out;
    for (const auto& [event, payload] : events_)
      if (event == name) out.push_back(payload);
    return out;
  }
  size_t count(const std::string& name) {
    std::lock_guard lock(mu_);
    return count_locked(name);
  }

 private:
  size_t count_locked(const std::string& name) {
    size_t n = 0;
    for (const auto& e : events_) n += e.first == name;
    return n;
  }
  void read_loop() {
    for (;;) {
      beast::flat_buffer buffer;
      beast::error_code ec;
      ws_.read(buffer, ec);
      if (ec) return;
      Json frame = Json::parse(beast::buffers_to_string(buffer.data()), nullptr, false);
      std::lock_guard lock(mu_);
      if (frame.value("t", "") == "evt") {
        events_.emplace_back(frame["event"], frame["payload"]);
      } else if (frame.value("t", "") == "res") {
        auto it = pending_.find(frame["id"]);
        if (it == pending_.end()) continue;
        it->second->set_value(frame["ok"] ? frame["v"] : Json{{"error", frame["e"]}});
        pending_.erase(it);
      }
      changed_.notify_all();
    }
  }

  asio::io_context io_;
  beast::websocket::stream<asio::ip::tcp::socket> ws_;
  std::thread reader_;
  std::mutex write_mu_;
  std::mutex mu_;
  std::condition_variable changed_;
  int next_id_ = 1;
  std::map<int, std::promise<Json>*> pending_;
  std::vector<std::pair<std::string, Json>> events_;
};

struct ReleaseStub {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  std::atomic<int> status = 200;
  std::string body;
  explicit ReleaseStub(uint16_t relay_port)
      : body(fmt::format(R"({{"relay":{{"mode":"custom","urls":["tcp://127.0.0.1:{}"]}}}})", relay_port)) {
    server.Get("/sync/relay-config.v1.json", [this](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(status == 200 ? body : "", "application/json");
    });
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
  }
  ~ReleaseStub() {
    server.stop();
    thread.join();
  }
};

std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  std::string out;
  for (unsigned char b : digest) out += fmt::format("{:02x}", b);
  return out;
}

const std::string kPhoneKey(64, '1');  // seed bytes 0x11...
const std::string kStrangerKey(64, '2');

std::string id_of_key(const std::string& hex_seed) {
  return device_sync::transport::id_hex(
      device_sync::transport::SecretKey::from_bytes(std::vector<uint8_t>(32, hex_seed[0] == '1' ? 0x11 : 0x22))
          .public_id());
}

class SyncE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    relay_ = std::make_unique<Child>(std::vector<std::string>{bin("varnook-relay")}, std::vector<std::string>{},
                                     root_ / "relay.log");
    std::string line = relay_->read_line(10s);
    ASSERT_EQ(line.rfind("PORT ", 0), 0u) << line;
    relay_port_ = static_cast<uint16_t>(std::stoi(line.substr(5)));
    stub_ = std::make_unique<ReleaseStub>(relay_port_);
    // Five attempts must fit in one pairing window even on a loaded machine: the window is long
    // here, and the product's 60 s and its expiry are the unit tests' (on an injected clock).
    env_ = {"HOME=" + (root_ / "home").string(),
            "XDG_DATA_HOME=" + (root_ / "home/.local/share").string(),
            "XDG_CACHE_HOME=" + (root_ / "home/.cache").string(),
            "XDG_CONFIG_HOME=" + (root_ / "home/.config").string(),
            "TAVESH_TEST_HOOKS=1",
            "TAVESH_TEST_SYNC_PAIRING_WINDOW_SECS=600",
            "TAVESH_TEST_CREDENTIAL_DIR=" + (root_ / "credentials").string(),
            "TAVESH_RELEASE_BASE_URL=" + fmt::format("http://127.0.0.1:{}", stub_->port),
            "LANG=C.UTF-8"};
    fs::create_directories(root_ / "credentials");
    fs::create_directories(root_ / "home/.config");
  }
  void TearDown() override {
    if (HasFailure()) std::fputs(log().c_str(), stderr);
    channel_.reset();
    app_.reset();
    stub_.reset();
    relay_.reset();
  }

  static std::string bin(const std::string& name) { return std::string(VARNOOK_BINARY_DIR) + "/" + name; }
  fs::path data_dir() const { return root_ / "home/.local/share/com.tollenvaart.varnook"; }

  void start_app() {
    channel_.reset();
    app_.reset();
    app_ = std::make_unique<Child>(std::vector<std::string>{bin("varnook"), "--headless"}, env_, app_log());
    std::string ready;
    for (int i = 0; i < 20 && ready.rfind("READY url=", 0) != 0; ++i) ready = app_->read_line(30s);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(ready, m, std::regex(R"(READY url=http://localhost:(\d+)/#token=([0-9a-f]+)\S*)")))
        << ready;
    channel_ = std::make_unique<Channel>(static_cast<uint16_t>(std::stoi(m[1])), m[2]);
    int handler = 1;
    for (const char* event : {"sync-completed", "sync-pairing-expired"}) {
      channel_->call("plugin:event|listen", {{"event", event}, {"target", {{"kind", "Any"}}}, {"handler", handler++}});
    }
  }
  fs::path app_log() const { return root_ / "app.log"; }
  std::string log() const { return test::read_file(app_log()); }
  // Waits until the app's log holds `text` (bounded).
  bool log_has(const std::string& text, std::chrono::milliseconds limit = 15s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (log().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  Json peer(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {bin("varnook-sync-peer")};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out = test::run_program(argv, {}, test::kAnswerExits);
    return Json::parse(out, nullptr, false);
  }
  Json pair(const std::string& ticket, const std::optional<std::string>& pin, bool relay = false) {
    std::vector<std::string> args = {"pair", "--ticket", ticket, "--key", kPhoneKey};
    if (pin) args.insert(args.end(), {"--pin", *pin});
    if (relay) args.push_back("--via-relay");
    return peer(args);
  }
  Json data(const std::string& ticket, const std::string& key = kPhoneKey, bool relay = false,
            const std::string& snapshot = {}) {
    std::vector<std::string> args = {"data",
                                     "--ticket",
                                     ticket,
                                     "--key",
                                     key,
                                     "--snapshot",
                                     snapshot.empty() ? snapshot_file() : snapshot,
                                     "--out",
                                     (root_ / "received.db").string()};
    if (relay) args.push_back("--via-relay");
    return peer(args);
  }
  std::string snapshot_file() {
    fs::path file = root_ / "phone.db";
    if (!fs::exists(file)) {
      auto bytes = sync_test::phone_snapshot();
      test::write_file(file, std::string(bytes.begin(), bytes.end()));
    }
    return file.string();
  }
  std::vector<std::string> desk(const std::string& sql) { return sync_test::query_file(data_dir() / "tavesh.db", sql); }

  // The desktop on its seed, serving, with the test phone paired; returns the ticket.
  std::string serve_paired() {
    test::run_program({bin("varnook-invoke"), "sync_list_devices", "{}"}, env_);
    db::Pool::open(data_dir() / "tavesh.db")->get()->execute(sync_test::kDesktopSeed);
    start_app();
    EXPECT_EQ(channel_->call("sync_serve"), nullptr);
    std::string ticket = channel_->call("sync_ticket");
    const Json window = channel_->call("sync_pair_new");
    EXPECT_EQ(pair(ticket, window["pin"].get<std::string>()), Json({{"verdict", 0}}));
    return ticket;
  }

  test::TempDir root_;
  uint16_t relay_port_ = 0;
  std::unique_ptr<Child> relay_;
  std::unique_ptr<ReleaseStub> stub_;
  std::vector<std::string> env_;
  std::unique_ptr<Child> app_;
  std::unique_ptr<Channel> channel_;
};

TEST_F(SyncE2e, PairSyncDataAndFilesRestartAndForget) {
  // The database comes from a first run of the command table, then the desktop's seed.
  test::run_program({bin("varnook-invoke"), "sync_list_devices", "{}"}, env_);
  const fs::path cover = root_ / "cover-one.png";
  test::write_file(cover, "desktop cover bytes");
  {
    auto pool = db::Pool::open(data_dir() / "tavesh.db");
    pool->get()->execute(sync_test::kDesktopSeed);
    pool->get()->cached("UPDATE books SET cover_path = ? WHERE id = 'desk-1'").run(cover.string());
  }
  start_app();
  const std::string phone = id_of_key(kPhoneKey);

  // (a) Serve, and the ticket names the endpoint at 127.0.0.1.
  EXPECT_EQ(channel_->call("sync_serve"), nullptr);
  Json ticket_json = channel_->call("sync_ticket");
  ASSERT_TRUE(ticket_json.is_string()) << ticket_json;
  const std::string ticket = ticket_json;
  auto decoded = device_sync::transport::decode_ticket(ticket);
  EXPECT_TRUE(device_sync::transport::parse_endpoint_id(device_sync::transport::id_hex(decoded.id)));
  EXPECT_EQ(decoded.relay_url, fmt::format("tcp://127.0.0.1:{}/", relay_port_));
  const uint16_t port = decoded.addresses.at(0).port;
  const std::string text = log();
  const auto bound = text.find(fmt::format("[sync] bound sockets: [0.0.0.0:{}", port));
  ASSERT_NE(bound, std::string::npos) << text;
  EXPECT_LT(bound, text.find("[sync] mdns advertising skipped (SYNC_ENABLED = false)\n"));

  // (b) Data before pairing is refused; (c) pairing without a window is told to re-pair.
  EXPECT_EQ(data(ticket).value("error", ""), "closed by peer: code 1 (unpaired)");
  EXPECT_TRUE(log_has("[sync] accept: rejected data sync from unpaired peer " + phone));
  EXPECT_EQ(pair(ticket, "123456"), Json({{"verdict", 4}}));
  EXPECT_TRUE(log_has("[sync] told unpaired peer " + phone + " to re-pair"));

  // (d) Five wrong PINs close a window; a new window pairs with its PIN.
  Json window = channel_->call("sync_pair_new");
  ASSERT_TRUE(std::regex_match(window.value("pin", ""), std::regex(R"(\d{6})"))) << window;
  EXPECT_EQ(window["windowSecs"], 600);
  const std::string wrong = window["pin"] == "000000" ? "000001" : "000000";
  for (int i = 1; i <= 5; ++i) {
    EXPECT_EQ(pair(ticket, wrong), Json({{"verdict", 5}}));
    EXPECT_TRUE(log_has(fmt::format("[sync] bad pairing PIN from {} ({}/5)", phone, i)));
  }
  EXPECT_TRUE(log_has("[sync] too many bad PINs \u2014 pairing window closed"));
  EXPECT_EQ(channel_->wait_events("sync-pairing-expired", 1).size(), 1u);
  EXPECT_EQ(pair(ticket, window["pin"].get<std::string>()), Json({{"verdict", 4}}));

  window = channel_->call("sync_pair_new");
  EXPECT_EQ(pair(ticket, window["pin"].get<std::string>()), Json({{"verdict", 0}}));
  auto completed = channel_->wait_events("sync-completed", 1);
  ASSERT_EQ(completed.size(), 1u);
  EXPECT_EQ(completed[0].dump(), R"({"rowsMerged":0,"bytesSent":0,"bytesReceived":0,"filesReceived":0})");
  EXPECT_NE(test::read_file(data_dir() / "settings.json").find(phone), std::string::npos);
  EXPECT_EQ(pair(ticket, "garbage"), Json({{"verdict", 0}}));  // paired now, whatever it sends

  // (e) A data exchange merges the phone's winners and sends the desktop's snapshot.
  Json result = data(ticket);
  EXPECT_FALSE(result.contains("error")) << result;
  completed = channel_->wait_events("sync-completed", 3);
  ASSERT_EQ(completed.size(), 3u);
  EXPECT_EQ(completed[2]["rowsMerged"], 18);
  EXPECT_EQ(completed[2]["bytesReceived"], result["bytesSent"]);
  EXPECT_TRUE(log_has(fmt::format("[sync] {} \u2014 18 row(s) merged", phone)));
  const std::string hash_b(64, 'b');
  EXPECT_EQ(desk("SELECT definition FROM vocabulary WHERE word = 'casa'"), std::vector<std::string>{"home"});
  EXPECT_EQ(desk("SELECT deleted_at FROM vocabulary WHERE word = 'libro'"), std::vector<std::string>{"150"});
  EXPECT_EQ(
      desk("SELECT id || '|' || source_path || '|' || last_block_idx FROM books WHERE content_hash = '" + hash_b + "'"),
      std::vector<std::string>{hash_b + "||1"});
  EXPECT_EQ(desk("SELECT count(*) FROM book_blocks WHERE book_id = '" + hash_b + "'"), std::vector<std::string>{"2"});
  EXPECT_EQ(desk("SELECT count(*) FROM segments WHERE video_id = 'l-unknown'"), std::vector<std::string>{"0"});
  const fs::path received = root_ / "received.db";
  EXPECT_EQ(sync_test::query_file(received, "SELECT count(*) FROM sqlite_master WHERE type = 'table'"),
            std::vector<std::string>{"11"});
  EXPECT_EQ(sync_test::query_file(received, "SELECT deleted_at FROM vocabulary WHERE word = 'perro'"),
            std::vector<std::string>{"200"});
  EXPECT_EQ(sync_test::query_file(received, "SELECT count(*) FROM books WHERE title = 'No Hash'"),
            std::vector<std::string>{"0"});
  Json devices = channel_->call("sync_list_devices");
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0]["endpointId"], phone);
  EXPECT_EQ(devices[0]["label"], "Test Phone");

  // (f) Files: the phone offers a cover of the new book and audio; it wants the desktop's cover.
  const fs::path phone_cover = root_ / "phone-cover.jpg";
  test::write_file(phone_cover, "phone cover bytes");
  const fs::path phone_store = root_ / "phone-store";
  result = peer({"files", "--ticket", ticket, "--key", kPhoneKey, "--store", phone_store.string(), "--offer",
                 "cover/" + hash_b + "=" + phone_cover.string(), "--offer", "audio/x=" + phone_cover.string()});
  EXPECT_EQ(result.value("filesReceived", -1), 1) << result;
  completed = channel_->wait_events("sync-completed", 4);
  ASSERT_EQ(completed.size(), 4u);
  EXPECT_EQ(completed[3]["filesReceived"], 1);  // one blob: the cover and the audio are the same bytes
  const std::string phone_cover_hash = sha256_hex("phone cover bytes");
  EXPECT_EQ(desk("SELECT cover_path FROM books WHERE id = '" + hash_b + "'"),
            std::vector<std::string>{(data_dir() / "sync-files" / phone_cover_hash).string()});
  const std::string desk_cover_hash = sha256_hex("desktop cover bytes");
  EXPECT_EQ(test::read_file(phone_store / desk_cover_hash), "desktop cover bytes");

  // (g) A body that is not what its hash says is refused and stored under neither hash.
  const fs::path other = root_ / "other.png";
  test::write_file(other, "other cover bytes");
  result = peer({"files", "--ticket", ticket, "--key", kPhoneKey, "--store", (root_ / "store2").string(), "--offer",
                 "cover/" + std::string(64, 'd') + "=" + other.string(), "--corrupt"});
  EXPECT_TRUE(log_has("[sync] accept: blob hash mismatch: advertised BlobHash("));
  EXPECT_FALSE(fs::exists(data_dir() / "sync-files" / sha256_hex("other cover bytes")));

  // Refusals before any exchange: another key than the ticket's, unknown and missing ALPN.
  const std::string stranger = id_of_key(kStrangerKey);
  result = peer({"data", "--ticket", ticket, "--key", kPhoneKey, "--id", stranger, "--snapshot", snapshot_file(),
                 "--out", (root_ / "x.db").string()});
  EXPECT_EQ(result.value("error", ""), "peer key mismatch");
  peer({"raw", "--ticket", ticket, "--key", kPhoneKey, "--alpn", "tavesh-sync/db/9"});
  EXPECT_TRUE(log_has(": tls: no application protocol"));
  peer({"raw", "--ticket", ticket, "--key", kPhoneKey, "--no-alpn"});
  EXPECT_TRUE(log_has("): no application protocol"));

  // (h) Through the relay: data is refused for want of a direct path, pairing is served.
  result = data(ticket, kPhoneKey, true);
  EXPECT_EQ(result.value("error", ""), "closed by peer: code 4 (relay-only)");
  EXPECT_TRUE(log_has("[sync] accept: refused relay-only data sync from " + phone + ": no direct path"));
  EXPECT_EQ(pair(ticket, std::nullopt, true), Json({{"verdict", 0}}));

  // (i) A restart keeps the identity, the port and the paired phone.
  start_app();
  EXPECT_EQ(channel_->call("sync_serve"), nullptr);
  const std::string ticket2 = channel_->call("sync_ticket");
  auto decoded2 = device_sync::transport::decode_ticket(ticket2);
  EXPECT_EQ(decoded2.id, decoded.id);
  EXPECT_EQ(decoded2.addresses.at(0).port, port);
  EXPECT_FALSE(data(ticket2).contains("error"));

  // (j) Forgetting the phone makes its next data connection unpaired.
  auto pool = db::Pool::open(data_dir() / "tavesh.db");
  pool->get()->cached("INSERT INTO sync_state (peer_id) VALUES (?)").run(phone);
  EXPECT_EQ(channel_->call("sync_forget_device", {{"endpointId", phone}}), nullptr);
  EXPECT_EQ(desk("SELECT count(*) FROM sync_state WHERE peer_id = '" + phone + "'"), std::vector<std::string>{"0"});
  EXPECT_EQ(data(ticket2).value("error", ""), "closed by peer: code 1 (unpaired)");
  EXPECT_TRUE(channel_->call("sync_list_devices").empty());

  // (k) With the release server failing, the cached relay document still leads through the relay.
  stub_->status = 500;
  start_app();
  EXPECT_EQ(channel_->call("sync_serve"), nullptr);
  EXPECT_TRUE(log_has("[sync] relay config fetch failed (HTTP status 500); using cached/default"));
  const std::string ticket3 = channel_->call("sync_ticket");
  auto decoded3 = device_sync::transport::decode_ticket(ticket3);
  EXPECT_EQ(decoded3.id, decoded.id);
  EXPECT_EQ(decoded3.addresses.at(0).port, port);
  EXPECT_EQ(pair(ticket3, std::nullopt, true), Json({{"verdict", 4}}));
}

// With the per-file cap lowered to 1 KiB on both sides, the phone offers a 2,000-byte "video" and
// a small cover: the desktop does not ask for the video, both sides name it and the cap, and the
// cover still arrives.
TEST_F(SyncE2e, AFileOverTheCapIsRefusedAtItsOffer) {
  env_.push_back("TAVESH_TEST_SYNC_FILE_CAP=1024");
  const std::string ticket = serve_paired();
  const fs::path video = root_ / "video.mp4";
  test::write_file(video, std::string(2000, 'v'));
  const fs::path cover = root_ / "cover.jpg";
  test::write_file(cover, "small cover");
  const Json result = peer({"files", "--ticket", ticket, "--key", kPhoneKey, "--store", (root_ / "store").string(),
                            "--file-cap", "1024", "--offer", "audio/video=" + video.string(), "--offer",
                            "cover/" + std::string(64, 'e') + "=" + cover.string()});
  const std::string refusal = "audio/video: 2000 bytes, over the per-file cap of 1024 bytes";
  EXPECT_EQ(result["refusedByPeer"], Json::array({refusal})) << result;
  EXPECT_EQ(result.value("filesSent", -1), 1) << result;
  EXPECT_EQ(result.value("bytesSent", -1), 11) << result;
  EXPECT_TRUE(log_has("[sync] " + id_of_key(kPhoneKey) + " \u2014 refused " + refusal));
  EXPECT_TRUE(log_has(" \u2014 1 file(s) received"));
  EXPECT_FALSE(fs::exists(data_dir() / "sync-files" / sha256_hex(std::string(2000, 'v'))));
  EXPECT_TRUE(fs::exists(data_dir() / "sync-files" / sha256_hex("small cover")));
}

// Peak resident memory of a process, in KiB.
long peak_memory_kib(pid_t pid) {
  std::ifstream status(fmt::format("/proc/{}/status", pid));
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// A paired phone's 8 KiB snapshot whose generated column would expand each of its four rows to
// 200 MB: refused with nothing merged, and the desktop's memory stays small.
TEST_F(SyncE2e, AnExpandingSnapshotIsRefusedInLittleMemory) {
  const std::string ticket = serve_paired();
  const fs::path crafted = root_ / "expanding.db";
  const auto bytes = sync_test::snapshot_from_sql(sync_test::kExpandingSnapshot);
  ASSERT_EQ(bytes.size(), 8192u);
  test::write_file(crafted, std::string(bytes.begin(), bytes.end()));
  const auto before = desk("SELECT count(*) || '/' || max(length(coalesce(definition, ''))) FROM vocabulary");

  data(ticket, kPhoneKey, false, crafted.string());
  EXPECT_TRUE(log_has("[sync] accept: table vocabulary has a computed column definition"));
  EXPECT_EQ(desk("SELECT count(*) || '/' || max(length(coalesce(definition, ''))) FROM vocabulary"), before);
  const long peak = peak_memory_kib(app_->pid());
  std::printf("desktop peak memory after the expanding snapshot: %ld KiB\n", peak);
  EXPECT_GT(peak, 0);
  EXPECT_LT(peak, 100 * 1024);
}

// Ten strangers hold silent pairing connections; the paired phone's sync is served beside them,
// before any of them is let go.
TEST_F(SyncE2e, APairedPhoneIsNeverQueuedBehindStrangers) {
  const std::string ticket = serve_paired();
  std::vector<std::unique_ptr<Child>> strangers;
  strangers.reserve(10);
  for (int i = 0; i < 10; ++i)
    strangers.push_back(
        std::make_unique<Child>(std::vector<std::string>{bin("varnook-sync-peer"), "stranger", "--ticket", ticket},
                                std::vector<std::string>{}, root_ / fmt::format("stranger-{}.log", i)));
  for (auto& stranger : strangers) ASSERT_EQ(stranger->read_line(30s), "CONNECTED");

  const auto started = std::chrono::steady_clock::now();
  const Json result = data(ticket);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  std::printf("the phone's sync beside 10 silent strangers took %lld ms\n", static_cast<long long>(took.count()));
  EXPECT_FALSE(result.contains("error")) << result;
  ASSERT_TRUE(log_has(" row(s) merged"));
  EXPECT_EQ(log().find("timed out"), std::string::npos) << "a stranger was let go before the phone was served";

  // Each stranger is let go in its own time, after the phone's sync.
  for (auto& stranger : strangers) EXPECT_EQ(stranger->read_line(30s).rfind(R"({"closed":)", 0), 0u);
  const std::string text = log();
  EXPECT_LT(text.find(" row(s) merged"), text.find("[sync] accept: accept_bi: timed out"));
}

// The exchange folders, in the temporary folder, of killed desktops.
size_t exchange_folders(const fs::path& tmp) {
  size_t n = 0;
  for (const auto& entry : fs::directory_iterator(tmp))
    n += std::regex_match(entry.path().filename().string(), std::regex(R"(varnook-\d+-\d+-\w{6})"));
  return n;
}

size_t blob_side_files(const fs::path& store) {
  size_t n = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(store, ec))
    n += entry.path().filename().string().rfind(".tmp-", 0) == 0;
  return n;
}

// Waits (bounded) until `found` answers true, checking as often as it can.
bool appears(const std::function<bool()>& found, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (found()) return true;
    std::this_thread::yield();
  }
  return false;
}

// Desktops killed with SIGKILL in the middle of data or of file exchanges leave folders or side
// files behind; each next start removes them all. Five kills of each kind, each kind a test of its
// own, since every round starts a desktop and moves tens of megabytes.
enum class Exchange { Data, Files };

class KilledExchanges : public SyncE2e, public ::testing::WithParamInterface<Exchange> {};

TEST_P(KilledExchanges, LeaveNothingAfterARestart) {
  const fs::path tmp = root_ / "tmp";
  fs::create_directories(tmp);
  env_.push_back("TMPDIR=" + tmp.string());
  const std::string ticket = serve_paired();
  // A phone snapshot that takes the desktop a while to read and merge.
  const fs::path big = root_ / "big-phone.db";
  if (GetParam() == Exchange::Data) {
    const auto bytes = sync_test::snapshot_from_sql(
        std::string(sync_test::kPhoneTables) +
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
        "INSERT INTO vocabulary SELECT 'w' || i, 'es', 'en', 1, printf('%.*c', 200, 'd'), NULL, NULL, NULL, NULL, "
        "NULL, 1, 5000, NULL FROM n;");
    test::write_file(big, std::string(bytes.begin(), bytes.end()));
  }
  const fs::path store = data_dir() / "sync-files";

  size_t folders_left = 0, sides_left = 0;
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    if (round > 0) {
      start_app();
      EXPECT_EQ(exchange_folders(tmp), 0u);
      EXPECT_EQ(blob_side_files(store), 0u);
      ASSERT_EQ(channel_->call("sync_serve"), nullptr);
    }
    const size_t folders = exchange_folders(tmp), sides = blob_side_files(store);
    std::unique_ptr<Child> phone;
    if (GetParam() == Exchange::Data) {
      phone = std::make_unique<Child>(
          std::vector<std::string>{bin("varnook-sync-peer"), "data", "--ticket", ticket, "--key", kPhoneKey,
                                   "--snapshot", big.string(), "--out", (root_ / "received.db").string()},
          std::vector<std::string>{}, root_ / "phone.log");
      // Killed once its folder is there; a kill that comes too late leaves nothing, and counts so.
      ASSERT_TRUE(appears([&] { return exchange_folders(tmp) > folders || phone->exited(); }, 60s));
    } else {
      // A blob of its own each round (24 MiB), so the desktop wants it every time.
      const fs::path blob = root_ / fmt::format("blob-{}", round);
      std::string body(24u << 20, static_cast<char>('a' + round));
      test::write_file(blob, body);
      phone = std::make_unique<Child>(
          std::vector<std::string>{bin("varnook-sync-peer"), "files", "--ticket", ticket, "--key", kPhoneKey, "--store",
                                   (root_ / fmt::format("phone-store-{}", round)).string(), "--offer",
                                   fmt::format("audio/r{}={}", round, blob.string())},
          std::vector<std::string>{}, root_ / "phone.log");
      ASSERT_TRUE(appears([&] { return blob_side_files(store) > sides || phone->exited(); }, 60s));
    }
    app_->kill_hard();
    folders_left += exchange_folders(tmp);
    sides_left += blob_side_files(store);
    channel_.reset();
  }
  std::printf("5 kills left %zu exchange folder(s) and %zu blob side file(s)\n", folders_left, sides_left);
  EXPECT_GE(GetParam() == Exchange::Data ? folders_left : sides_left, 1u);

  start_app();
  EXPECT_EQ(exchange_folders(tmp), 0u);
  EXPECT_EQ(blob_side_files(store), 0u);
}

INSTANTIATE_TEST_SUITE_P(SyncE2e, KilledExchanges, ::testing::Values(Exchange::Data, Exchange::Files),
                         [](const ::testing::TestParamInfo<Exchange>& info) {
                           return info.param == Exchange::Data ? "DuringData" : "DuringFiles";
                         });

// A desktop stopped as a user stops it, right after a phone's sync, leaves no exchange folder in
// the temporary folder: the quit removes the folders that tasks still hold.
TEST_F(SyncE2e, AStopRightAfterASyncLeavesNoFolder) {
  const fs::path tmp = root_ / "tmp";
  fs::create_directories(tmp);
  env_.push_back("TMPDIR=" + tmp.string());
  const std::string ticket = serve_paired();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    if (round > 0) {
      start_app();
      ASSERT_EQ(channel_->call("sync_serve"), nullptr);
    }
    const Json result = data(ticket);
    EXPECT_FALSE(result.contains("error")) << result;
    channel_.reset();
    app_->stop();
    EXPECT_EQ(exchange_folders(tmp), 0u);
  }
}

}  // namespace
