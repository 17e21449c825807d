#include "shell/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "shell/line_io.h"
#include "shell/os_error.h"
#include "shell/owned_fd.h"
#include "shell/shell.h"

namespace shell {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kLockName = "instance.lock";
constexpr const char* kSocketName = "instance.sock";
// The longest line either side reads: an ask carries a launch id, an answer an address.
constexpr size_t kAskCap = 512;
constexpr size_t kAnswerCap = 4096;
constexpr size_t kStartupIdCap = 256;
// How long the running copy waits for a connected start to say what it wants.
constexpr int kAskWaitMs = 1000;

// The socket's address. A data folder deep enough to overflow sun_path (108 bytes) is reached
// through its descriptor under /proc/self/fd instead, which is short.
struct SocketAddress {
  OwnedFd folder;
  sockaddr_un addr{};
  socklen_t length = 0;
};

SocketAddress socket_address(const fs::path& data_dir) {
  SocketAddress a;
  a.addr.sun_family = AF_UNIX;
  std::string path = (data_dir / kSocketName).string();
  if (path.size() >= sizeof(a.addr.sun_path)) {
    a.folder.reset(::open(data_dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!a.folder)
      throw Error(fmt::format("cannot open the data folder {}: {}", data_dir.string(), os_error_text(errno)));
    path = fmt::format("/proc/self/fd/{}/{}", a.folder.get(), kSocketName);
  }
  std::memcpy(a.addr.sun_path, path.c_str(), path.size() + 1);
  a.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return a;
}

bool peer_is_this_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::geteuid();
}

// One line from `fd`, without its newline; none at end of stream, past `cap` bytes or at the
// deadline.
std::optional<std::string> read_line_until(int fd, size_t cap, Clock::time_point deadline) {
  try {
    return read_line(fd, cap, deadline);
  } catch (const Error&) {
    return std::nullopt;
  }
}

bool send_line(int fd, std::string_view line) {
  try {
    write_line(fd, line);
    return true;
  } catch (const Error&) {
    return false;
  }
}

// A launch id goes into a line of words: printable ASCII without spaces, or nothing.
bool is_plain_word(std::string_view s) {
  for (char c : s)
    if (c <= ' ' || c > '~') return false;
  return true;
}

std::string ask_line(const HandOverAsk& ask) {
  if (!ask.present) return "address";
  if (ask.startup_id.empty() || ask.startup_id.size() > kStartupIdCap || !is_plain_word(ask.startup_id))
    return "present";
  return fmt::format("present {}", ask.startup_id);
}

std::optional<HandOverAsk> parse_ask(std::string_view line) {
  if (line == "address") return HandOverAsk{};
  if (line == "present") return HandOverAsk{true, {}};
  constexpr std::string_view kPresent = "present ";
  if (line.substr(0, kPresent.size()) != kPresent) return std::nullopt;
  std::string_view id = line.substr(kPresent.size());
  if (id.empty() || id.size() > kStartupIdCap || !is_plain_word(id)) return std::nullopt;
  return HandOverAsk{true, std::string(id)};
}

std::string answer_line(const RunningCopy& copy) {
  return fmt::format("{} {} {}", copy.pid, copy.has_window ? "window" : "headless", copy.address);
}

// "<pid> window|headless <address>"
std::optional<RunningCopy> parse_answer(std::string_view line) {
  size_t first = line.find(' ');
  if (first == std::string_view::npos) return std::nullopt;
  size_t second = line.find(' ', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  RunningCopy copy;
  std::string_view pid = line.substr(0, first);
  auto [end, ec] = std::from_chars(pid.data(), pid.data() + pid.size(), copy.pid);
  if (ec != std::errc() || end != pid.data() + pid.size() || copy.pid <= 0) return std::nullopt;
  std::string_view mode = line.substr(first + 1, second - first - 1);
  if (mode != "window" && mode != "headless") return std::nullopt;
  copy.has_window = mode == "window";
  std::string_view address = line.substr(second + 1);
  if (address.empty() || !is_plain_word(address)) return std::nullopt;
  copy.address = std::string(address);
  return copy;
}

// Asks the copy listening on the profile's socket. None when nobody listens yet (a copy still
// starting) or any more (one ending), or when it answers nothing usable before the deadline.
std::optional<RunningCopy> ask_running_copy(const fs::path& data_dir, const HandOverAsk& ask,
                                            Clock::time_point deadline) {
  SocketAddress address = socket_address(data_dir);
  OwnedFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return std::nullopt;
  // Non-blocking: a full backlog (a copy that stopped accepting) answers EAGAIN, not a wait.
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address.addr), address.length) != 0) return std::nullopt;
  if (!peer_is_this_user(fd.get()) || !send_line(fd.get(), ask_line(ask))) return std::nullopt;
  std::optional<std::string> line = read_line_until(fd.get(), kAnswerCap, deadline);
  if (!line) return std::nullopt;
  return parse_answer(*line);
}

// The pid the holder wrote into the lock file, for the learner's message; 0 when unknown.
long holder_pid(int lock_fd) {
  char buf[32] = {};
  ssize_t n = ::pread(lock_fd, buf, sizeof buf - 1, 0);
  if (n <= 0) return 0;
  long pid = 0;
  std::from_chars(buf, buf + n, pid);
  return pid;
}

void write_pid(int lock_fd) {
  std::string text = fmt::format("{}\n", ::getpid());
  // Only informative: a failure costs the number in another start's message.
  if (::ftruncate(lock_fd, 0) == 0) (void)!::pwrite(lock_fd, text.data(), text.size(), 0);
}

OwnedFd listen_on(const fs::path& data_dir) {
  // Only the holder of the lock gets here: a socket file left by a copy that was killed is stale.
  std::error_code ec;
  fs::remove(data_dir / kSocketName, ec);
  SocketAddress address = socket_address(data_dir);
  OwnedFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd || ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address.addr), address.length) != 0 ||
      ::listen(fd.get(), 16) != 0)
    throw Error(fmt::format("cannot make {}: {}", (data_dir / kSocketName).string(), os_error_text(errno)));
  ::chmod((data_dir / kSocketName).c_str(), 0600);
  return fd;
}

}  // namespace

struct ProfileInstance::Parts {
  fs::path data_dir;
  OwnedFd lock;
  OwnedFd listener;
  OwnedFd wake;  // an eventfd that ends the answering thread
  std::thread thread;
  bool serving_stopped = false;
};

ProfileInstance::ProfileInstance(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}

ProfileInstance::~ProfileInstance() { stop_serving(); }

void ProfileInstance::serve(Answer answer) {
  if (parts_->serving_stopped || parts_->thread.joinable()) return;
  parts_->wake.reset(::eventfd(0, EFD_CLOEXEC));
  if (!parts_->wake) throw Error(fmt::format("cannot answer later starts: {}", os_error_text(errno)));
  parts_->thread =
      std::thread([listener = parts_->listener.get(), wake = parts_->wake.get(), answer = std::move(answer)] {
        for (;;) {
          pollfd p[2] = {{listener, POLLIN, 0}, {wake, POLLIN, 0}};
          if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
          }
          if (p[1].revents) return;
          OwnedFd client(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
          if (!client) {
            // Out of descriptors, say: the listener stays readable, so wait before the next try.
            if (errno != EINTR && errno != EAGAIN && errno != ECONNABORTED)
              std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
          }
          if (!peer_is_this_user(client.get())) continue;
          try {
            std::optional<std::string> line =
                read_line_until(client.get(), kAskCap, Clock::now() + std::chrono::milliseconds(kAskWaitMs));
            std::optional<HandOverAsk> ask = line ? parse_ask(*line) : std::nullopt;
            if (ask) send_line(client.get(), answer_line(answer(*ask)));
          } catch (const std::exception& e) {
            std::fprintf(stderr, "[tavesh] a later start was not answered: %s\n", e.what());
          }
        }
      });
}

void ProfileInstance::stop_serving() {
  if (!parts_ || parts_->serving_stopped) return;
  parts_->serving_stopped = true;
  if (parts_->thread.joinable()) {
    uint64_t one = 1;
    (void)!::write(parts_->wake.get(), &one, sizeof one);
    parts_->thread.join();
  }
  parts_->listener.reset();
  std::error_code ec;
  fs::remove(parts_->data_dir / kSocketName, ec);
}

namespace {

OwnedFd open_lock(const fs::path& data_dir) {
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  if (ec) throw Error(fmt::format("cannot make the data folder {}: {}", data_dir.string(), os_error_text(ec)));
  const fs::path lock_path = data_dir / kLockName;
  OwnedFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) throw Error(fmt::format("cannot open {}: {}", lock_path.string(), os_error_text(errno)));
  return lock;
}

// True once this process holds the lock; false while another holds it.
bool try_lock(int lock_fd, const fs::path& data_dir) {
  for (;;) {
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) == 0) {
      write_pid(lock_fd);
      return true;
    }
    if (errno == EWOULDBLOCK) return false;
    if (errno != EINTR)
      throw Error(fmt::format("cannot lock {}: {}", (data_dir / kLockName).string(), os_error_text(errno)));
  }
}

std::string process_text(long pid) { return pid > 0 ? fmt::format(" (process {})", pid) : ""; }

}  // namespace

ProfileClaim claim_profile(const fs::path& data_dir, const HandOverAsk& ask, std::chrono::milliseconds patience) {
  const Clock::time_point deadline = Clock::now() + patience;
  OwnedFd lock = open_lock(data_dir);
  for (;;) {
    if (try_lock(lock.get(), data_dir)) {
      auto parts = std::make_unique<ProfileInstance::Parts>();
      parts->data_dir = data_dir;
      parts->listener = listen_on(data_dir);
      parts->lock = std::move(lock);
      return ProfileClaim{std::make_unique<ProfileInstance>(std::move(parts)), std::nullopt};
    }
    if (std::optional<RunningCopy> copy = ask_running_copy(data_dir, ask, deadline)) return ProfileClaim{nullptr, copy};
    if (Clock::now() >= deadline) {
      throw Error(
          fmt::format("Varnook is already running on this profile{} and does not answer; close it, or end "
                      "that process, and start Varnook again",
                      process_text(holder_pid(lock.get()))));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::unique_ptr<ProfileInstance> hold_profile(const fs::path& data_dir) {
  OwnedFd lock = open_lock(data_dir);
  if (!try_lock(lock.get(), data_dir))
    throw Error(
        fmt::format("Varnook is running on this profile{}; close it first, so that its database is not "
                    "changed under it",
                    process_text(holder_pid(lock.get()))));
  auto parts = std::make_unique<ProfileInstance::Parts>();
  parts->data_dir = data_dir;
  parts->lock = std::move(lock);
  // No listener, so nothing to answer with and no socket of its own to remove at the end.
  parts->serving_stopped = true;
  return std::make_unique<ProfileInstance>(std::move(parts));
}

}  // namespace shell
