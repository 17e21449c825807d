#include "shell/single_instance.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shell/shell.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const shell::RunningCopy kCopy{4242, true, "http://localhost:1234/#token=t&assetToken=a"};

// The holder's side: answers kCopy and remembers what it was asked.
struct Holder {
  std::unique_ptr<shell::ProfileInstance> own;
  std::mutex mu;
  std::vector<shell::HandOverAsk> asks;

  explicit Holder(const fs::path& dir) : own(shell::claim_profile(dir, {}, 5s).own) {}
  void serve(const shell::RunningCopy& copy = kCopy) {
    own->serve([this, copy](const shell::HandOverAsk& ask) {
      std::lock_guard lock(mu);
      asks.push_back(ask);
      return copy;
    });
  }
};

void expect_copy(const shell::ProfileClaim& claim, const shell::RunningCopy& copy) {
  ASSERT_FALSE(claim.own);
  ASSERT_TRUE(claim.running);
  EXPECT_EQ(claim.running->pid, copy.pid);
  EXPECT_EQ(claim.running->has_window, copy.has_window);
  EXPECT_EQ(claim.running->address, copy.address);
}

TEST(SingleInstanceTest, ALaterStartIsAnsweredByTheRunningCopy) {
  struct Case {
    shell::HandOverAsk ask;
    shell::HandOverAsk seen;  // what reaches the running copy
  };
  const std::string long_id(300, 'x');
  const Case cases[] = {
      {{true, "gnome-shell-1-host-varnook-0_TIME1234"}, {true, "gnome-shell-1-host-varnook-0_TIME1234"}},
      {{true, ""}, {true, ""}},
      {{false, ""}, {false, ""}},
      // A launch id that does not fit a line of words still brings the window forward.
      {{true, "two words"}, {true, ""}},
      {{true, long_id}, {true, ""}},
  };
  test::TempDir dir;
  Holder holder(dir.path());
  ASSERT_TRUE(holder.own);
  holder.serve();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ask.startup_id);
    expect_copy(shell::claim_profile(dir.path(), c.ask, 5s), kCopy);
    std::lock_guard lock(holder.mu);
    ASSERT_FALSE(holder.asks.empty());
    EXPECT_EQ(holder.asks.back().present, c.seen.present);
    EXPECT_EQ(holder.asks.back().startup_id, c.seen.startup_id);
  }
}

TEST(SingleInstanceTest, ProfilesInOtherFoldersRunSideBySide) {
  test::TempDir dir;
  // Deeper than a socket address holds (108 bytes).
  fs::path deep = dir.path() / std::string(60, 'd') / std::string(60, 'e') / "com.tollenvaart.varnook";
  Holder a(dir.path() / "a");
  Holder b(dir.path() / "b");
  Holder c(deep);
  ASSERT_TRUE(a.own && b.own && c.own);
  a.serve({1, true, "http://a"});
  b.serve({2, false, "http://b"});
  c.serve({3, true, "http://c"});
  expect_copy(shell::claim_profile(dir.path() / "a", {}, 5s), {1, true, "http://a"});
  expect_copy(shell::claim_profile(dir.path() / "b", {}, 5s), {2, false, "http://b"});
  expect_copy(shell::claim_profile(deep, {}, 5s), {3, true, "http://c"});
}

TEST(SingleInstanceTest, AStartWaitsForACopyThatIsStillStarting) {
  test::TempDir dir;
  Holder holder(dir.path());
  ASSERT_TRUE(holder.own);
  auto later = std::async(std::launch::async, [&] { return shell::claim_profile(dir.path(), {true, ""}, 10s); });
  std::this_thread::sleep_for(200ms);  // the later start is most likely waiting by now; either way it is answered
  holder.serve();
  expect_copy(later.get(), kCopy);
}

TEST(SingleInstanceTest, ACopyThatNeverAnswersIsNamedOnceThePatienceRunsOut) {
  test::TempDir dir;
  Holder holder(dir.path());  // holds the profile, never serves
  ASSERT_TRUE(holder.own);
  try {
    shell::claim_profile(dir.path(), {true, ""}, 300ms);
    FAIL() << "no error";
  } catch (const shell::Error& e) {
    EXPECT_EQ(std::string(e.what()), "Varnook is already running on this profile (process " +
                                         std::to_string(::getpid()) +
                                         ") and does not answer; close it, or end that process, and start Varnook "
                                         "again");
  }
}

TEST(SingleInstanceTest, AStartDuringTheQuitTakesTheProfileOnceItIsFree) {
  test::TempDir dir;
  Holder holder(dir.path());
  ASSERT_TRUE(holder.own);
  holder.serve();
  holder.own->stop_serving();  // the quit has begun: this copy answers no more
  auto later = std::async(std::launch::async, [&] { return shell::claim_profile(dir.path(), {}, 10s); });
  std::this_thread::sleep_for(200ms);
  holder.own.reset();  // the process ends
  shell::ProfileClaim claim = later.get();
  EXPECT_TRUE(claim.own);
  EXPECT_FALSE(claim.running);
}

// A program that works on the database without a page (varnook-invoke) is refused beside a running
// copy, and while it works, a start waits for it rather than opening the database beside it.
TEST(SingleInstanceTest, AHoldIsRefusedBesideARunningCopyAndMakesAStartWait) {
  test::TempDir dir;
  auto holder = std::make_unique<Holder>(dir.path());
  ASSERT_TRUE(holder->own);
  holder->serve();
  try {
    shell::hold_profile(dir.path());
    FAIL() << "held beside a running copy";
  } catch (const shell::Error& e) {
    EXPECT_EQ(std::string(e.what()), "Varnook is running on this profile (process " + std::to_string(::getpid()) +
                                         "); close it first, so that its database is not changed under it");
  }
  holder.reset();  // the running copy quits

  std::unique_ptr<shell::ProfileInstance> hold = shell::hold_profile(dir.path());
  ASSERT_TRUE(hold);
  auto later = std::async(std::launch::async, [&] { return shell::claim_profile(dir.path(), {}, 10s); });
  EXPECT_EQ(later.wait_for(200ms), std::future_status::timeout) << "a start went ahead during the hold";
  hold.reset();
  shell::ProfileClaim claim = later.get();
  EXPECT_TRUE(claim.own);
  EXPECT_FALSE(claim.running);
}

TEST(SingleInstanceTest, AnAskThatIsNoneIsDroppedAndTheNextAnswered) {
  test::TempDir dir;
  Holder holder(dir.path());
  ASSERT_TRUE(holder.own);
  holder.serve();
  for (const std::string& junk : {std::string("hello\n"), std::string("present a b\n"), std::string(100000, 'p')}) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = (dir.path() / "instance.sock").string();
    std::strcpy(addr.sun_path, path.c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    (void)!::send(fd, junk.data(), junk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    char answer[16];
    EXPECT_LE(::recv(fd, answer, sizeof answer, 0), 0);  // closed without an answer
    ::close(fd);
  }
  expect_copy(shell::claim_profile(dir.path(), {}, 5s), kCopy);
  std::lock_guard lock(holder.mu);
  EXPECT_EQ(holder.asks.size(), 1u);
}

// A copy killed with SIGKILL, whose child program lives on, leaves its lock file and its socket
// behind: neither may keep the next start from taking the profile.
TEST(SingleInstanceTest, ACopyKilledWithItsChildStillRunningBlocksNothing) {
  test::TempDir dir;
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  std::string data = dir.path().string();
  std::vector<char*> argv = {const_cast<char*>(PROFILE_HOLDER_HELPER), data.data(), nullptr};
  pid_t helper = 0;
  ASSERT_EQ(posix_spawn(&helper, PROFILE_HOLDER_HELPER, &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string line;
  char ch;
  while (::read(out[0], &ch, 1) == 1 && ch != '\n') line += ch;
  ::close(out[0]);
  const pid_t sleeper = static_cast<pid_t>(std::stol(line));

  // Running: a later start in another process is answered by it.
  expect_copy(shell::claim_profile(dir.path(), {true, ""}, 5s), {helper, true, "http://holder"});

  ::kill(helper, SIGKILL);
  ::waitpid(helper, nullptr, 0);
  ASSERT_EQ(::kill(sleeper, 0), 0) << "the helper's child should outlive it";
  EXPECT_TRUE(fs::exists(dir.path() / "instance.sock"));

  Holder next(dir.path());
  ::kill(sleeper, SIGKILL);
  ::waitpid(sleeper, nullptr, 0);
  ASSERT_TRUE(next.own);
  next.serve();
  expect_copy(shell::claim_profile(dir.path(), {}, 5s), kCopy);
}

}  // namespace
