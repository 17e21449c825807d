#pragma once
// Runs a program of the build (varnook-invoke, helpers) or of the system the way a user would: a
// new process with extra environment entries, both output streams collected to the end. A program
// that cannot start, dies by a signal or exits with an unexpected code fails the running test,
// with its error output, so a crash never shows only as a missing file further on.

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace test {

// How a program ended and what it wrote.
struct ProgramRun {
  std::string out;          // standard output
  std::string err;          // standard error
  std::string not_started;  // why it could not start; empty when it ran
  int exit_code = -1;       // when it exited
  int signal = 0;           // when a signal ended it
};

// varnook-invoke and the sync peer stand-in exit 1 when they answered with an error, which they
// print on standard output for the test to read: for them 1 is an answer, not a failure.
inline constexpr std::initializer_list<int> kAnswerExits = {0, 1};

namespace detail {

inline std::string command_line(const std::vector<std::string>& argv) {
  std::string line;
  for (const std::string& a : argv) line += (line.empty() ? "" : " ") + a;
  return line;
}

// Reads both pipes until both close: a child whose stderr pipe fills while we wait on stdout
// (or the other way round) would block for ever.
inline void drain(int out_fd, int err_fd, std::string& out, std::string& err) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open_count = 2;
  char buffer[65536];
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
        continue;
      }
      fds[i].fd = -1;
      --open_count;
    }
  }
}

}  // namespace detail

// Runs `argv` with `env` ("NAME=value") added to this process's environment and waits for it.
// Never fails the test: the caller judges the outcome.
inline ProgramRun run_program_status(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  ProgramRun run;
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) {
    run.not_started = std::strerror(errno);
    return run;
  }
  if (::pipe2(err, O_CLOEXEC) != 0) {
    run.not_started = std::strerror(errno);
    ::close(out[0]);
    ::close(out[1]);
    return run;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  for (char** e = environ; *e; ++e) envp.push_back(*e);
  envp.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = argv.empty() ? EINVAL : posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  if (spawned == 0) detail::drain(out[0], err[0], run.out, run.err);
  ::close(out[0]);
  ::close(err[0]);
  if (spawned != 0) {
    run.not_started = std::strerror(spawned);
    return run;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  return run;
}

// Runs `argv` as above and returns its standard output. Fails the running test, naming the
// command and showing its error output, when it could not start, died by a signal, or exited
// with a code outside `accepted_exits`.
inline std::string run_program(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                               std::initializer_list<int> accepted_exits = {0}) {
  ProgramRun run = run_program_status(argv, env);
  const std::string line = detail::command_line(argv);
  if (!run.not_started.empty()) {
    ADD_FAILURE() << "could not start " << line << ": " << run.not_started;
    return run.out;
  }
  if (run.signal != 0) {
    ADD_FAILURE() << line << " died by signal " << run.signal << " (" << strsignal(run.signal) << ")\n" << run.err;
    return run.out;
  }
  for (int code : accepted_exits)
    if (run.exit_code == code) return run.out;
  ADD_FAILURE() << line << " exited with " << run.exit_code << "\n" << run.err;
  return run.out;
}

}  // namespace test
