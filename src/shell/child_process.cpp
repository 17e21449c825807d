#include "shell/child_process.h"

// Design: a `Child` owns a shared State and three threads: one reader per pipe and one waiter.
// The waiter polls the child's pidfd every 100 ms, so it notices a set cancel flag, a kill()
// or a passed time limit within that time; it sends SIGTERM to the child's process group, then
// SIGKILL 3 s later. When the child has ended, the waiter first lets both readers reach the end
// of their streams, then reaps the child and queues the exit event, so the exit always comes
// after every line. The pid stays reserved until the reap, so a signal never reaches a stranger.
//
// Whole process groups end with the app. A normal quit calls end_all(), which signals every group
// still registered and waits for the waiters to reap them. For the app's death, a guardian
// process forked once by the spawner thread holds the list of live groups, sent to it over a
// pipe whose write end only the app holds; when the app dies the pipe reads end-of-file and the
// guardian ends every group it still lists. PR_SET_PDEATHSIG alone reaches only the direct
// child: yt-dlp's ffmpeg would live on.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "shell/atomic_file.h"
#include "shell/capped_read.h"
#include "shell/os_error.h"
#include "shell/owned_fd.h"
#include "shell/unicode.h"

extern char** environ;

namespace shell {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(100);
constexpr auto kKillGrace = std::chrono::seconds(3);
// A pidfile holds two numbers; anything longer is not one of ours.
constexpr uint64_t kPidfileCap = 256;
// What a child writes can come from outside data (a site's details through yt-dlp, a file's tags
// through ffprobe), so what is kept of it is bounded: a line longer than this is cut there and
// the rest of it dropped, and a run whose stream passes it is ended and refused.
constexpr size_t kOutputCap = size_t{64} << 20;

bool is_executable_file(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

fs::path exe_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe.parent_path();
}

// Everything the forked child needs, prepared before the fork: between fork and exec only
// async-signal-safe calls are allowed, so no allocation happens there.
struct ExecPlan {
  std::string path;
  std::vector<std::string> argv_storage;
  std::vector<std::string> env_storage;
  std::vector<char*> argv;
  std::vector<char*> envp;
  std::string cwd;

  ExecPlan(const fs::path& program, const Command& command) : path(program.string()), cwd(command.cwd.string()) {
    argv_storage.push_back(path);
    for (const std::string& a : command.args) argv_storage.push_back(a);
    for (char** e = environ; e && *e; ++e) {
      std::string_view entry(*e);
      std::string_view key = entry.substr(0, entry.find('='));
      bool replaced = false;
      for (const auto& [k, v] : command.env) replaced = replaced || k == key;
      if (!replaced) env_storage.emplace_back(entry);
    }
    for (const auto& [k, v] : command.env) env_storage.push_back(fmt::format("{}={}", k, v));
    for (std::string& a : argv_storage) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env_storage) envp.push_back(e.data());
    envp.push_back(nullptr);
  }
};

struct Started {
  pid_t pid = -1;
  OwnedFd out;
  OwnedFd err;
};

// Runs in the forked child; never returns.
[[noreturn]] void exec_child(const ExecPlan& plan, pid_t parent, int devnull, int out_w, int err_w, int status_w) {
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() != parent) ::_exit(127);  // the parent died before prctl took effect
  ::setpgid(0, 0);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &dfl, nullptr);  // the app ignores SIGPIPE; a child should not inherit that
  int err = 0;
  if (::dup2(devnull, 0) < 0 || ::dup2(out_w, 1) < 0 || ::dup2(err_w, 2) < 0) err = errno;
  // Keep the status pipe at fd 3 (close-on-exec) and close everything above it.
  if (err == 0 && status_w != 3 && ::dup3(status_w, 3, O_CLOEXEC) < 0) err = errno;
  if (err == 0) ::close_range(4, ~0U, 0);
  int status_fd = err == 0 ? 3 : status_w;
  if (err == 0 && !plan.cwd.empty() && ::chdir(plan.cwd.c_str()) < 0) err = errno;
  if (err == 0) {
    ::execve(plan.path.c_str(), plan.argv.data(), plan.envp.data());
    err = errno;
  }
  ssize_t ignored = ::write(status_fd, &err, sizeof err);
  (void)ignored;
  ::_exit(127);
}

Started fork_exec(const ExecPlan& plan) {
  int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (devnull < 0) throw Error(fmt::format("{}: {}", plan.path, os_error_text(errno)));
  OwnedFd devnull_fd(devnull);
  int out[2], err[2], status[2];
  if (::pipe2(out, O_CLOEXEC) < 0) throw Error(fmt::format("{}: {}", plan.path, os_error_text(errno)));
  OwnedFd out_r(out[0]), out_w(out[1]);
  if (::pipe2(err, O_CLOEXEC) < 0) throw Error(fmt::format("{}: {}", plan.path, os_error_text(errno)));
  OwnedFd err_r(err[0]), err_w(err[1]);
  if (::pipe2(status, O_CLOEXEC) < 0) throw Error(fmt::format("{}: {}", plan.path, os_error_text(errno)));
  OwnedFd status_r(status[0]), status_w(status[1]);

  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) throw Error(fmt::format("{}: {}", plan.path, os_error_text(errno)));
  if (pid == 0) exec_child(plan, parent, devnull_fd.get(), out_w.get(), err_w.get(), status_w.get());
  ::setpgid(pid, pid);  // also here, so a signal sent right after the start finds the group

  out_w.reset();
  err_w.reset();
  status_w.reset();
  int child_errno = 0;
  ssize_t n;
  do n = ::read(status_r.get(), &child_errno, sizeof child_errno);
  while (n < 0 && errno == EINTR);
  if (n > 0) {
    int ignored;
    ::waitpid(pid, &ignored, 0);
    throw Error(fmt::format("{}: {}", plan.path, os_error_text(child_errno)));
  }
  return Started{pid, std::move(out_r), std::move(err_r)};
}

// A message to the guardian: a group to watch ('+') or one that was reaped ('-'). Smaller than
// PIPE_BUF, so each write arrives whole.
struct GuardianMessage {
  char op;
  pid_t group;
};

constexpr size_t kGuardianGroups = 4096;
pid_t g_guardian_groups[kGuardianGroups];  // the guardian's own copy after the fork

// Runs in the forked guardian; never returns. Only async-signal-safe calls: it was forked from a
// threaded process and never execs.
[[noreturn]] void guardian_loop(int read_fd) {
  ::setpgid(0, 0);  // out of the app's group: a signal meant for the app's group misses it
  if (read_fd != 3 && ::dup2(read_fd, 3) < 0) ::_exit(1);
  ::close_range(4, ~0U, 0);  // the app's sockets and files are not the guardian's to hold
  size_t count = 0;
  for (;;) {
    GuardianMessage message{};
    ssize_t n = ::read(3, &message, sizeof message);
    if (n < 0 && errno == EINTR) continue;
    if (n != static_cast<ssize_t>(sizeof message)) break;  // end of file: the app is gone
    if (message.op == '+' && count < kGuardianGroups) g_guardian_groups[count++] = message.group;
    if (message.op != '-') continue;
    for (size_t i = 0; i < count; ++i) {
      if (g_guardian_groups[i] != message.group) continue;
      g_guardian_groups[i] = g_guardian_groups[--count];
      break;
    }
  }
  for (size_t i = 0; i < count; ++i) ::kill(-g_guardian_groups[i], SIGTERM);
  struct timespec grace {
    1, 0
  };
  if (count) ::nanosleep(&grace, nullptr);
  for (size_t i = 0; i < count; ++i) ::kill(-g_guardian_groups[i], SIGKILL);
  ::_exit(0);
}

// The app's side of the guardian and the groups of the children still running.
class ChildGroups {
 public:
  static ChildGroups& get() {
    static ChildGroups* groups = new ChildGroups();
    return *groups;
  }

  // On the spawner thread, before its first fork of a child.
  void start_guardian() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) < 0) return;  // no guardian: children still get PR_SET_PDEATHSIG
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[1]);
      guardian_loop(fds[0]);
    }
    ::close(fds[0]);
    if (pid < 0) {
      ::close(fds[1]);
      return;
    }
    guardian_.reset(fds[1]);
  }

  void add(pid_t group) {
    {
      std::lock_guard lock(mu_);
      live_.push_back(group);
    }
    tell_guardian('+', group);
  }

  // Before the group's leader is reaped, while its id cannot yet name another group.
  void remove(pid_t group) {
    tell_guardian('-', group);
    {
      std::lock_guard lock(mu_);
      std::erase(live_, group);
    }
    cv_.notify_all();
  }

  void end_all(std::chrono::milliseconds grace) {
    signal_all(SIGTERM);
    std::unique_lock lock(mu_);
    if (cv_.wait_for(lock, grace, [&] { return live_.empty(); })) return;
    lock.unlock();
    signal_all(SIGKILL);
    lock.lock();
    // The waiters notice within their poll interval; a child stuck in the kernel is not waited on.
    cv_.wait_for(lock, std::chrono::seconds(2), [&] { return live_.empty(); });
  }

 private:
  void signal_all(int sig) {
    std::vector<pid_t> groups;
    {
      std::lock_guard lock(mu_);
      groups = live_;
    }
    for (pid_t group : groups) ::kill(-group, sig);
  }

  void tell_guardian(char op, pid_t group) {
    if (!guardian_) return;
    GuardianMessage message{op, group};
    ssize_t n;
    do n = ::write(guardian_.get(), &message, sizeof message);
    while (n < 0 && errno == EINTR);
  }

  OwnedFd guardian_;  // set once on the spawner thread before any child exists
  std::mutex mu_;     // guards live_
  std::condition_variable cv_;
  std::vector<pid_t> live_;
};

// The one thread that forks. It lives as long as the process (never joined), so the children's
// PR_SET_PDEATHSIG fires only when the process dies.
class Spawner {
 public:
  static Spawner& get() {
    static Spawner* spawner = new Spawner();
    return *spawner;
  }

  Started start(const ExecPlan& plan) {
    std::packaged_task<Started()> task([&plan] { return fork_exec(plan); });
    auto result = task.get_future();
    {
      std::lock_guard lock(mu_);
      queue_.push_back(std::move(task));
    }
    cv_.notify_one();
    return result.get();
  }

 private:
  Spawner() {
    std::thread([this] { loop(); }).detach();
  }

  void loop() {
    // Signals meant for the process go to other threads; children reset the mask before exec.
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
    ChildGroups::get().start_guardian();
    for (;;) {
      std::packaged_task<Started()> task;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return !queue_.empty(); });
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      task();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::packaged_task<Started()>> queue_;
};

int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

}  // namespace

struct Child::State {
  pid_t pid = -1;
  OwnedFd pidfd;
  CancelFlag cancel;
  std::optional<Clock::time_point> deadline;
  bool collect = false;  // run(): keep whole streams instead of line events

  std::mutex mu;  // guards everything below
  std::condition_variable cv;
  std::deque<ChildEvent> events;
  bool exit_queued = false;
  bool exit_taken = false;
  std::string out_raw;
  std::string err_raw;
  bool over_cap = false;  // run(): a stream passed kOutputCap

  std::atomic<bool> kill_requested{false};
  std::atomic<bool> ended{false};
  std::atomic<bool> timed_out{false};  // the deadline, not a kill or a cancel, ended it
  std::thread waiter;

  void push(ChildEvent event) {
    {
      std::lock_guard lock(mu);
      events.push_back(std::move(event));
    }
    cv.notify_all();
  }

  void read_stream(OwnedFd fd, ChildStream stream) {
    std::string pending;
    bool dropping = false;  // inside a line past the cap, up to its newline
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(fd.get(), buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      std::string_view got(buf, static_cast<size_t>(n));
      if (collect) {
        keep_whole(stream, got);
        continue;
      }
      if (dropping) {
        const size_t nl = got.find('\n');
        if (nl == std::string_view::npos) continue;
        got.remove_prefix(nl + 1);
        dropping = false;
      }
      pending.append(got);
      size_t start = 0;
      for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
        size_t end = nl;
        if (end > start && pending[end - 1] == '\r') --end;
        push_line(stream, std::string_view(pending).substr(start, std::min(end - start, kOutputCap)));
      }
      pending.erase(0, start);
      if (pending.size() > kOutputCap) {
        pending.resize(kOutputCap);
        push_line(stream, pending);
        pending.clear();
        dropping = true;
      }
    }
    if (!collect && !pending.empty()) {
      if (pending.back() == '\r') pending.pop_back();
      push_line(stream, pending);
    }
  }

  void push_line(ChildStream stream, std::string_view line) {
    push({ChildEvent::Kind::Line, stream, lossy_utf8(line), {}});
  }

  // run(): appends to the stream's whole text up to the cap; past it the child is ended and the
  // rest read and dropped, so the child never blocks on a full pipe.
  void keep_whole(ChildStream stream, std::string_view got) {
    std::lock_guard lock(mu);
    std::string& raw = stream == ChildStream::Stdout ? out_raw : err_raw;
    if (over_cap) return;
    if (raw.size() + got.size() > kOutputCap) {
      over_cap = true;
      kill_requested = true;
      return;
    }
    raw.append(got);
  }

  void signal_child(int sig) const {
    if (::kill(-pid, sig) < 0) ::kill(pid, sig);
  }

  bool should_end() {
    if (kill_requested.load() || is_cancelled(cancel)) return true;
    if (!deadline || Clock::now() < *deadline) return false;
    timed_out = true;
    return true;
  }

  // Waits for the child's end, ending it when asked; then the readers, then the reap.
  void watch(std::thread out_reader, std::thread err_reader) {
    std::optional<Clock::time_point> term_sent;
    bool kill_sent = false;
    for (;;) {
      pollfd p{pidfd.get(), POLLIN, 0};
      int r = ::poll(&p, 1, static_cast<int>(kPollInterval.count()));
      if (r > 0) break;
      if (!term_sent && should_end()) {
        ended = true;
        signal_child(SIGTERM);
        term_sent = Clock::now();
      }
      if (term_sent && !kill_sent && Clock::now() - *term_sent >= kKillGrace) {
        signal_child(SIGKILL);
        kill_sent = true;
      }
    }
    // The child is a zombie now, so its group id is still ours: take down what it left running
    // when it was ended, or the readers would wait for a grandchild holding the pipes.
    if (term_sent) signal_child(SIGKILL);
    out_reader.join();
    err_reader.join();
    ChildGroups::get().remove(pid);
    int status = 0;
    pid_t got;
    do got = ::waitpid(pid, &status, 0);
    while (got < 0 && errno == EINTR);
    ExitStatus exit;
    if (got == pid && WIFEXITED(status)) exit.code = WEXITSTATUS(status);
    if (got == pid && WIFSIGNALED(status)) exit.signal = WTERMSIG(status);
    {
      std::lock_guard lock(mu);
      events.push_back({ChildEvent::Kind::Exit, ChildStream::Stdout, {}, exit});
      exit_queued = true;
    }
    cv.notify_all();
  }
};

Child::Child(std::shared_ptr<State> state) : state_(std::move(state)) {}
Child::Child(Child&&) noexcept = default;
Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    Child dying(std::move(*this));
    state_ = std::move(other.state_);
  }
  return *this;
}

Child::~Child() {
  if (!state_) return;
  bool done;
  {
    std::lock_guard lock(state_->mu);
    done = state_->exit_queued;
  }
  if (!done) kill();
  if (state_->waiter.joinable()) state_->waiter.join();
}

pid_t Child::pid() const { return state_->pid; }

std::optional<ChildEvent> Child::next() {
  std::unique_lock lock(state_->mu);
  if (state_->exit_taken) return std::nullopt;
  state_->cv.wait(lock, [&] { return !state_->events.empty(); });
  ChildEvent event = std::move(state_->events.front());
  state_->events.pop_front();
  if (event.kind == ChildEvent::Kind::Exit) state_->exit_taken = true;
  return event;
}

ExitStatus Child::wait() {
  ExitStatus status;
  while (auto event = next())
    if (event->kind == ChildEvent::Kind::Exit) status = event->status;
  return status;
}

void Child::kill() { state_->kill_requested = true; }

bool Child::was_ended() const { return state_->ended.load(); }

fs::path ChildProcesses::resolve(const std::string& name) {
  if (name.empty()) throw Error("program not found: empty name");
  fs::path as_path(name);
  if (as_path.is_absolute()) {
    if (is_executable_file(as_path)) return as_path;
    throw Error(fmt::format("{}: program not found", name));
  }
  // A bare name only: a name with "/" could walk out of the companion folders.
  if (name.find('/') != std::string::npos) throw Error(fmt::format("{}: program not found", name));
  std::vector<fs::path> candidates;
  if (fs::path dir = exe_dir(); !dir.empty()) candidates.push_back(dir / "binaries" / name);
  if (const char* bin = std::getenv("TAVESH_BIN_DIR"); bin && *bin) candidates.push_back(fs::path(bin) / name);
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest(path);
    while (!rest.empty()) {
      size_t colon = rest.find(':');
      std::string_view dir = rest.substr(0, colon);
      if (!dir.empty()) candidates.push_back(fs::path(std::string(dir)) / name);
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (const fs::path& candidate : candidates)
    if (is_executable_file(candidate)) return candidate;
  throw Error(fmt::format("{}: program not found (looked in binaries/, TAVESH_BIN_DIR and PATH)", name));
}

Child ChildProcesses::start(const Command& command, std::shared_ptr<Child::State> state) {
  ExecPlan plan(ChildProcesses::resolve(command.name), command);
  Started started = Spawner::get().start(plan);
  ChildGroups::get().add(started.pid);
  state->pid = started.pid;
  state->pidfd = OwnedFd(open_pidfd(started.pid));
  if (state->pidfd.get() < 0) {
    // No pidfd (a kernel older than 5.3): end the child rather than lose track of it.
    ::kill(-started.pid, SIGKILL);
    ChildGroups::get().remove(started.pid);
    int ignored;
    ::waitpid(started.pid, &ignored, 0);
    throw Error(fmt::format("{}: {}", plan.path, os_error_text(errno)));
  }
  Child::State* raw = state.get();
  std::thread out_reader([raw, fd = std::make_shared<OwnedFd>(std::move(started.out))]() mutable {
    raw->read_stream(std::move(*fd), ChildStream::Stdout);
  });
  std::thread err_reader([raw, fd = std::make_shared<OwnedFd>(std::move(started.err))]() mutable {
    raw->read_stream(std::move(*fd), ChildStream::Stderr);
  });
  state->waiter = std::thread([raw, o = std::move(out_reader), e = std::move(err_reader)]() mutable {
    raw->watch(std::move(o), std::move(e));
  });
  return Child(std::move(state));
}

Child ChildProcesses::spawn(const Command& command, CancelFlag cancel) {
  auto state = std::make_shared<Child::State>();
  state->cancel = std::move(cancel);
  return start(command, std::move(state));
}

void ChildProcesses::end_all() { ChildGroups::get().end_all(kKillGrace); }

ChildOutput ChildProcesses::run(const Command& command, std::optional<std::chrono::milliseconds> timeout,
                                CancelFlag cancel) {
  std::optional<Clock::time_point> deadline;
  if (timeout) deadline = Clock::now() + *timeout;
  auto state = std::make_shared<Child::State>();
  state->cancel = std::move(cancel);
  state->deadline = deadline;
  state->collect = true;
  Child child = start(command, state);
  ChildOutput output;
  output.status = child.wait();
  std::lock_guard lock(state->mu);
  if (state->over_cap) {
    throw Error(fmt::format("{} wrote more than {} MiB, so it was stopped.", fs::path(command.name).filename().string(),
                            kOutputCap >> 20));
  }
  output.out = lossy_utf8(state->out_raw);
  output.err = lossy_utf8(state->err_raw);
  output.timed_out = state->timed_out;
  return output;
}

std::optional<unsigned long long> process_start_time(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/stat", pid));
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name (field 2) may hold blanks and ")": count fields after its last ")".
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(stat.substr(close + 1));
  std::string field;
  for (int index = 3; rest >> field; ++index) {
    if (index != 22) continue;
    char* end = nullptr;
    unsigned long long value = std::strtoull(field.c_str(), &end, 10);
    if (end == field.c_str() || *end) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

void write_pidfile(const fs::path& file, pid_t pid) {
  auto start = process_start_time(pid);
  if (!start) throw Error(fmt::format("process {} is not running", pid));
  try {
    write_file_atomically(file, fmt::format("{} {}\n", pid, *start), {.side_name = file.filename().string() + ".tmp"});
  } catch (const Error& e) {
    throw Error(fmt::format("write {}: {}", file.string(), e.what()));
  }
}

bool kill_recorded_process(const fs::path& file, const fs::path& exe) {
  // Read like any outside file: a FIFO or device planted at the path would block a stream's open
  // for ever, holding the caller's thread.
  std::string text;
  try {
    text = read_file(file, kPidfileCap);
  } catch (const Error&) {
    return false;
  }
  std::istringstream in(text);
  long long pid = 0;
  unsigned long long recorded_start = 0;
  if (!(in >> pid >> recorded_start) || pid <= 1) return false;
  std::error_code ec;
  auto forget = [&] { fs::remove(file, ec); };
  auto start = process_start_time(static_cast<pid_t>(pid));
  if (!start || *start != recorded_start) return forget(), false;
  fs::path running = fs::read_symlink(fmt::format("/proc/{}/exe", pid), ec);
  fs::path wanted = fs::weakly_canonical(exe, ec);
  if (running.empty() || running != wanted) return forget(), false;
  bool killed = ::kill(static_cast<pid_t>(pid), SIGKILL) == 0;
  forget();
  return killed;
}

}  // namespace shell
