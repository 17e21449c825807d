// The real programs against clients that misbehave: varnook crowded by idle connections under a
// small descriptor limit, and varnook-invoke given arguments that no parser should survive
// carelessly.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "support/temp_dir.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
namespace fs = std::filesystem;

// The environment of a fresh user whose folders all lie under `home`.
std::vector<std::string> fresh_user_env(const fs::path& home) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    if (entry.rfind("HOME=", 0) == 0 || entry.rfind("XDG_", 0) == 0 || entry.rfind("DISPLAY=", 0) == 0 ||
        entry.rfind("WAYLAND_DISPLAY=", 0) == 0)
      continue;
    env.emplace_back(entry);
  }
  env.push_back("HOME=" + home.string());
  env.push_back("XDG_DATA_HOME=" + (home / "data").string());
  env.push_back("XDG_CACHE_HOME=" + (home / "cache").string());
  env.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

struct RunningApp {
  pid_t pid = -1;
  uint16_t port = 0;
  std::string token;

  ~RunningApp() {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
};

// Starts `varnook --headless` with RLIMIT_NOFILE set to soft/hard, and reads its READY line.
void start_app(RunningApp& app, const fs::path& home, rlim_t soft, rlim_t hard) {
  std::vector<std::string> args = {std::string(VARNOOK_BINARY_DIR) + "/varnook", "--headless"};
  std::vector<std::string> env = fresh_user_env(home);
  std::vector<char*> argv = pointers(args), envp = pointers(env);
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  app.pid = ::fork();
  ASSERT_GE(app.pid, 0);
  if (app.pid == 0) {  // only async-signal-safe calls until exec
    ::dup2(out[1], STDOUT_FILENO);
    rlimit limit{soft, hard};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(126);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  std::string line;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(out[0]);
  // READY url=http://localhost:<port>/#token=<hex>&assetToken=<hex>
  size_t port_at = line.find("localhost:");
  size_t token_at = line.find("#token=");
  ASSERT_TRUE(line.rfind("READY url=", 0) == 0 && port_at != std::string::npos && token_at != std::string::npos)
      << line;
  app.port = static_cast<uint16_t>(std::stoi(line.substr(port_at + 10)));
  app.token = line.substr(token_at + 7, 64);
}

// The soft limit on open files that /proc reports for `pid`.
std::string soft_file_limit(pid_t pid) {
  std::ifstream limits(fmt::format("/proc/{}/limits", pid));
  for (std::string line; std::getline(limits, line);) {
    if (line.rfind("Max open files", 0) != 0) continue;
    std::istringstream fields(line.substr(14));
    std::string soft;
    fields >> soft;
    return soft;
  }
  return "";
}

// What the page does first: open the channel, say hello, call host_os; the answer, or the error.
std::string page_call(uint16_t port, const std::string& token) {
  try {
    asio::io_context ioc;
    websocket::stream<tcp::socket> ws(ioc);
    ws.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    std::string origin = fmt::format("http://localhost:{}", port);
    ws.set_option(websocket::stream_base::decorator(
        [&origin](websocket::request_type& req) { req.set(beast::http::field::origin, origin); }));
    ws.handshake(fmt::format("localhost:{}", port), "/__ipc");
    ws.write(asio::buffer(fmt::format(R"({{"t":"hello","token":"{}"}})", token)));
    ws.write(asio::buffer(std::string(R"({"t":"call","id":1,"cmd":"host_os","args":{}})")));
    beast::flat_buffer buffer;
    ws.read(buffer);
    return beast::buffers_to_string(buffer.data());
  } catch (const std::exception& e) {
    return e.what();
  }
}

// 700 idle connections against a limit of 512 descriptors: without a bound on connections that
// have not said who they are, the app runs out, its accept loop spins and the page never gets in.
TEST(HostileClients, IdleCrowdDoesNotLockThePageOut) {
  test::TempDir home;
  RunningApp app;
  start_app(app, home.path(), 256, 512);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(soft_file_limit(app.pid), "512");  // raised to the hard limit at start

  rlimit own{};
  ::getrlimit(RLIMIT_NOFILE, &own);
  ASSERT_GE(own.rlim_max, 1000u) << "this test needs 1,000 descriptors of its own";
  own.rlim_cur = own.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &own);

  asio::io_context ioc;
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), app.port);
  std::vector<tcp::socket> idle;
  for (int i = 0; i < 700; ++i) {
    idle.emplace_back(ioc);
    idle.back().connect(endpoint);
  }

  // The page's first call, on its own thread: a page locked out would block it, and the app
  // is then stopped to end the test.
  auto answer = std::async(std::launch::async, [&app] { return page_call(app.port, app.token); });
  if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "the page got no channel";
    ::kill(app.pid, SIGKILL);
  }
  EXPECT_EQ(answer.get(), R"({"t":"res","id":1,"ok":true,"v":"linux"})");
}

struct Outcome {
  int exit_code = -1;  // -1: ended by a signal
  std::string out;
  std::string err;
};

Outcome run_invoke(const fs::path& home, const std::vector<std::string>& args) {
  std::vector<std::string> all = {std::string(VARNOOK_BINARY_DIR) + "/varnook-invoke"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<std::string> env = fresh_user_env(home);
  std::vector<char*> argv = pointers(all), envp = pointers(env);
  fs::path out_file = home / "out.txt", err_file = home / "err.txt";
  pid_t pid = ::fork();
  if (pid == 0) {
    int out = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || err < 0) ::_exit(126);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  auto slurp = [](const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out_file), slurp(err_file)};
}

TEST(HostileClients, InvokeRefusesArgumentsItCannotHold) {
  struct Case {
    const char* name;
    std::string args;
    const char* error;
  };
  const Case kCases[] = {
      {"NumberBeyondDouble", R"({"n":1e400})",
       "varnook-invoke: the arguments are not JSON: JSON number too large for a double\n"},
      {"DeepNesting", R"({"n":)" + std::string(70'000, '['),
       "varnook-invoke: the arguments are not JSON: JSON nested deeper than 128 levels\n"},
  };
  test::TempDir home;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Outcome outcome = run_invoke(home.path(), {"host_os", c.args});
    EXPECT_EQ(outcome.exit_code, 2);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, c.error);
  }
}

}  // namespace
