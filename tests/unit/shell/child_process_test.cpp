#include "shell/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using shell::ChildEvent;
using shell::ChildProcesses;
using shell::ChildStream;
using shell::Command;

namespace {

// A temporary TAVESH_BIN_DIR holding fake companion programs (shell scripts).
class FakeBinDir {
 public:
  FakeBinDir() {
    char tmpl[] = "/tmp/varnook-bin-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    old_ = std::getenv("TAVESH_BIN_DIR") ? std::getenv("TAVESH_BIN_DIR") : "";
    ::setenv("TAVESH_BIN_DIR", dir_.c_str(), 1);
  }
  ~FakeBinDir() {
    if (old_.empty()) ::unsetenv("TAVESH_BIN_DIR");
    else ::setenv("TAVESH_BIN_DIR", old_.c_str(), 1);
    fs::remove_all(dir_);
  }
  void add(const std::string& name, const std::string& script) {
    fs::path path = dir_ / name;
    std::ofstream(path) << "#!/bin/sh\n" << script;
    fs::permissions(path, fs::perms::owner_all);
  }
  const fs::path& dir() const { return dir_; }

 private:
  fs::path dir_;
  std::string old_;
};

// Waits until the process `pid` (not our child) has ended; false if it is still alive after 20 s.
bool ends_within_20s(pid_t pid) {
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return true;  // already gone
  pollfd p{fd, POLLIN, 0};
  int r = ::poll(&p, 1, 20000);
  ::close(fd);
  return r > 0;
}

bool alive(pid_t pid) {
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return false;
  pollfd p{fd, POLLIN, 0};
  int r = ::poll(&p, 1, 0);
  ::close(fd);
  return r == 0;
}

}  // namespace

TEST(ChildProcesses, StreamsLinesOfBothStreamsThenTheExitCode) {
  FakeBinDir bin;
  bin.add("talker", "printf 'one\\r\\ntwo\\n'\nprintf 'bad \\377 byte\\n' >&2\nprintf 'no newline'\nexit 3\n");
  shell::Child child = ChildProcesses::spawn({.name = "talker"});
  std::vector<std::string> out, err;
  shell::ExitStatus status;
  int exits = 0;
  while (auto event = child.next()) {
    if (event->kind == ChildEvent::Kind::Exit) {
      status = event->status;
      ++exits;
      continue;
    }
    EXPECT_EQ(exits, 0) << "a line arrived after the exit";
    (event->stream == ChildStream::Stdout ? out : err).push_back(event->text);
  }
  EXPECT_EQ(out, (std::vector<std::string>{"one", "two", "no newline"}));
  EXPECT_EQ(err, (std::vector<std::string>{"bad \xEF\xBF\xBD byte"}));
  EXPECT_EQ(exits, 1);
  EXPECT_EQ(status.code, 3);
  EXPECT_FALSE(status.signal);
  EXPECT_FALSE(child.next());
}

TEST(ChildProcesses, PassesArgumentsUnchangedWithoutAShell) {
  FakeBinDir bin;
  bin.add("echoargs", "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n");
  auto output = ChildProcesses::run({.name = "echoargs", .args = {"a b", "$(id)", "--", "-x", ""}});
  EXPECT_TRUE(output.status.success());
  EXPECT_EQ(output.out, "[a b]\n[$(id)]\n[--]\n[-x]\n[]\n");
}

TEST(ChildProcesses, SetsEnvironmentAndWorkingFolderAndGivesEmptyStdin) {
  FakeBinDir bin;
  bin.add("envcheck", "printf '%s|' \"$VARNOOK_TEST_VALUE\"; pwd; cat; echo end\n");
  auto output = ChildProcesses::run({.name = "envcheck", .env = {{"VARNOOK_TEST_VALUE", "x=1"}}, .cwd = bin.dir()});
  EXPECT_EQ(output.out, "x=1|" + bin.dir().string() + "\nend\n");
}

TEST(ChildProcesses, CollectsLargeOutputOfBothStreamsWithoutBlocking) {
  // 2 MiB on each stream: a parent that read one stream after the other would deadlock.
  FakeBinDir bin;
  bin.add("flood", "head -c 2097152 /dev/zero | tr '\\0' a >&2\nhead -c 2097152 /dev/zero | tr '\\0' b\n");
  auto output = ChildProcesses::run({.name = "flood"});
  EXPECT_TRUE(output.status.success());
  EXPECT_EQ(output.out.size(), 2097152u);
  EXPECT_EQ(output.err.size(), 2097152u);
}

// What a child writes is kept up to 64 MiB: a longer line is cut there and the lines after it
// still come; a run whose stream passes it ends the child and says so.
TEST(ChildProcesses, OutputPastItsCapIsCutOrRefused) {
  FakeBinDir bin;
  bin.add("longline", "printf 'first\\n'\nhead -c 70000000 /dev/zero | tr '\\0' a\nprintf '\\nlast\\n'\n");
  shell::Child child = ChildProcesses::spawn({.name = "longline"});
  std::vector<size_t> sizes;
  std::string last;
  while (auto event = child.next()) {
    if (event->kind != ChildEvent::Kind::Line) continue;
    sizes.push_back(event->text.size());
    last = event->text;
  }
  EXPECT_EQ(sizes, (std::vector<size_t>{5, size_t{64} << 20, 4}));
  EXPECT_EQ(last, "last");

  bin.add("endless", "head -c 100000000 /dev/zero\n");
  try {
    ChildProcesses::run({.name = "endless"});
    FAIL() << "an endless output was collected";
  } catch (const shell::Error& e) {
    EXPECT_STREQ(e.what(), "endless wrote more than 64 MiB, so it was stopped.");
  }
}

TEST(ChildProcesses, CancelFlagEndsTheChildAndWhatItStarted) {
  FakeBinDir bin;
  bin.add("slow", "sleep 60 &\necho $!\nwait\n");
  auto flag = std::make_shared<std::atomic<bool>>(false);
  shell::Child child = ChildProcesses::spawn({.name = "slow"}, flag);
  auto first = child.next();
  ASSERT_TRUE(first);
  pid_t sleeper = std::stoi(first->text);
  flag->store(true);
  shell::ExitStatus status = child.wait();
  EXPECT_EQ(status.signal, SIGTERM);
  EXPECT_TRUE(child.was_ended());
  EXPECT_TRUE(ends_within_20s(sleeper));
}

TEST(ChildProcesses, DroppingARunningChildEndsIt) {
  FakeBinDir bin;
  bin.add("slow", "echo started\nexec sleep 60\n");
  pid_t pid;
  {
    shell::Child child = ChildProcesses::spawn({.name = "slow"});
    pid = child.pid();
    ASSERT_TRUE(child.next());
  }
  EXPECT_FALSE(alive(pid));
}

TEST(ChildProcesses, TermIgnoredStillEndsWithKill) {
  FakeBinDir bin;
  bin.add("stubborn", "trap '' TERM\necho ready\nwhile :; do sleep 1; done\n");
  shell::Child child = ChildProcesses::spawn({.name = "stubborn"});
  ASSERT_TRUE(child.next());
  child.kill();
  EXPECT_EQ(child.wait().signal, SIGKILL);
}

TEST(ChildProcesses, RunWithTimeLimitEndsASlowChild) {
  FakeBinDir bin;
  bin.add("slow", "exec sleep 60\n");
  auto output = ChildProcesses::run({.name = "slow"}, std::chrono::milliseconds(200));
  EXPECT_EQ(output.status.signal, SIGTERM);
  EXPECT_TRUE(output.timed_out);
}

// What a child wrote before it was ended comes back. The end is a cancel set once the child has
// written: on a busy machine a time limit may strike before a slow start has written anything.
TEST(ChildProcesses, RunKeepsWhatAnEndedChildWrote) {
  FakeBinDir bin;
  bin.add("slow", "echo partial\ntouch \"$0.wrote\"\nexec sleep 60\n");
  const fs::path wrote = bin.dir() / "slow.wrote";
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  std::thread canceller([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(wrote) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    cancel->store(true);
  });
  auto output = ChildProcesses::run({.name = "slow"}, std::nullopt, cancel);
  canceller.join();
  EXPECT_EQ(output.status.signal, SIGTERM);
  EXPECT_FALSE(output.timed_out);  // a cancel is not a time limit
  EXPECT_EQ(output.out, "partial\n");
}

TEST(ChildProcesses, KillingTheParentTakesItsChildWithIt) {
  // "sleep" is the parent's own child; with "grandchild" the sleeper was started by that child,
  // so only the end of the child's whole group reaches it.
  for (const char* mode : {"child", "grandchild"}) {
    SCOPED_TRACE(mode);
    shell::Child parent = ChildProcesses::spawn({.name = CHILD_PARENT_HELPER, .args = {mode}});
    auto line = parent.next();
    ASSERT_TRUE(line);
    ASSERT_EQ(line->kind, ChildEvent::Kind::Line) << line->text;
    pid_t sleeper = std::stoi(line->text);
    ASSERT_TRUE(alive(sleeper));
    ::kill(parent.pid(), SIGKILL);
    EXPECT_EQ(parent.wait().signal, SIGKILL);
    EXPECT_TRUE(ends_within_20s(sleeper));
  }
}

// The quit ends every running child's whole group and returns once they are reaped.
TEST(ChildProcesses, EndAllEndsWhatChildrenStarted) {
  FakeBinDir bin;
  bin.add("starter", "sleep 60 &\necho $!\nwait\n");
  bin.add("stubborn", "trap '' TERM\necho ready\nwhile :; do sleep 1; done\n");
  shell::Child starter = ChildProcesses::spawn({.name = "starter"});
  shell::Child stubborn = ChildProcesses::spawn({.name = "stubborn"});
  auto first = starter.next();
  ASSERT_TRUE(first);
  pid_t sleeper = std::stoi(first->text);
  ASSERT_TRUE(stubborn.next());
  ChildProcesses::end_all();
  EXPECT_FALSE(alive(starter.pid()));
  EXPECT_FALSE(alive(stubborn.pid()));
  EXPECT_TRUE(ends_within_20s(sleeper));
  EXPECT_EQ(starter.wait().signal, SIGTERM);
  EXPECT_EQ(stubborn.wait().signal, SIGKILL);
}

TEST(ChildProcesses, CompanionLookupOrderAndRefusals) {
  FakeBinDir bin;
  bin.add("tool", "echo from-bin-dir\n");
  EXPECT_EQ(ChildProcesses::resolve("tool"), bin.dir() / "tool");
  EXPECT_EQ(ChildProcesses::run({.name = "tool"}).out, "from-bin-dir\n");
  EXPECT_TRUE(ChildProcesses::resolve("sh").is_absolute());  // found on PATH

  std::ofstream(bin.dir() / "plain") << "not executable";
  struct Case {
    const char* name;
    const char* command;
  };
  const Case kCases[] = {
      {"Missing", "no-such-program-varnook"},
      {"NotExecutable", "plain"},
      {"RelativePath", "../tool"},
      {"Empty", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(ChildProcesses::spawn({.name = c.command}), shell::Error);
  }
  try {
    ChildProcesses::spawn({.name = "no-such-program-varnook"});
  } catch (const shell::Error& e) {
    EXPECT_STREQ(e.what(), "no-such-program-varnook: program not found (looked in binaries/, TAVESH_BIN_DIR and PATH)");
  }
}

TEST(Pidfile, KillsOnlyTheRecordedProcessOfTheRightProgram) {
  char tmpl[] = "/tmp/varnook-pid-XXXXXX";
  fs::path dir = ::mkdtemp(tmpl);
  shell::Child sleeper = ChildProcesses::spawn({.name = "sleep", .args = {"60"}});
  fs::path sleep_exe = fs::canonical(ChildProcesses::resolve("sleep"));

  // Another program's path: the live process is left alone, the stale pidfile forgotten.
  shell::write_pidfile(dir / "a.pid", sleeper.pid());
  EXPECT_FALSE(shell::kill_recorded_process(dir / "a.pid", "/bin/sh"));
  EXPECT_TRUE(alive(sleeper.pid()));
  EXPECT_FALSE(fs::exists(dir / "a.pid"));

  // A recorded start time that does not match (the pid was reused): left alone.
  std::ofstream(dir / "b.pid") << sleeper.pid() << " 1\n";
  EXPECT_FALSE(shell::kill_recorded_process(dir / "b.pid", sleep_exe));
  EXPECT_TRUE(alive(sleeper.pid()));

  shell::write_pidfile(dir / "c.pid", sleeper.pid());
  EXPECT_TRUE(shell::kill_recorded_process(dir / "c.pid", sleep_exe));
  EXPECT_EQ(sleeper.wait().signal, SIGKILL);
  fs::remove_all(dir);
}

// What sits at the pidfile's path may be anything the user's folder holds: a FIFO (whose open
// blocks until a writer comes), a folder, a file far too long. Each is answered at once.
TEST(Pidfile, SomethingElseAtThePathIsAnsweredAtOnce) {
  char tmpl[] = "/tmp/varnook-pid-XXXXXX";
  fs::path dir = ::mkdtemp(tmpl);
  ASSERT_EQ(::mkfifo((dir / "fifo.pid").c_str(), 0600), 0);
  fs::create_directory(dir / "folder.pid");
  std::ofstream(dir / "long.pid") << std::string(1 << 20, '1');
  for (const char* name : {"fifo.pid", "folder.pid", "long.pid", "missing.pid"}) {
    SCOPED_TRACE(name);
    auto answer = std::async(std::launch::async, [&] { return shell::kill_recorded_process(dir / name, "/bin/sh"); });
    const bool answered = answer.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!answered) {
      // A writer lets the blocked open return, so the test fails instead of hanging.
      int writer = ::open((dir / "fifo.pid").c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
    }
    EXPECT_TRUE(answered) << "blocked on the path";
    EXPECT_FALSE(answer.get());
  }
  fs::remove_all(dir);
}
