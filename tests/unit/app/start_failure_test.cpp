// The real program started on a database it cannot open: it stops with the file, the reason in
// the app's words and what to do, on stderr (a headless run), and leaves the file as it was.

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/db.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

struct Stopped {
  int exit_code = -1;
  std::string stderr_text;
};

// Runs `varnook --headless` (or `varnook` with `args`) with every folder under `home`, as `user`
// when one is given, and waits for it to end. A start that does not stop is ended by an alarm
// after a minute.
Stopped run_app(const fs::path& home, std::optional<uid_t> user = std::nullopt,
                std::vector<std::string> args = {"--headless"}) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    if (entry.rfind("HOME=", 0) == 0 || entry.rfind("XDG_", 0) == 0) continue;
    env.emplace_back(entry);
  }
  env.push_back("HOME=" + home.string());
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (std::string& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string program = std::string(VARNOOK_BINARY_DIR) + "/varnook";
  std::vector<char*> argv = {program.data()};
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int err[2];
  if (::pipe2(err, O_CLOEXEC) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {  // only async-signal-safe calls until exec
    ::dup2(err[1], STDERR_FILENO);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    if (user && (::setgid(*user) != 0 || ::setuid(*user) != 0)) ::_exit(126);
    ::alarm(60);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(err[1]);
  Stopped stopped;
  char buffer[4096];
  for (ssize_t n; (n = ::read(err[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    stopped.stderr_text.append(buffer, static_cast<size_t>(n));
  }
  ::close(err[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  stopped.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return stopped;
}

fs::path data_dir(const fs::path& home) { return home / ".local/share/com.tollenvaart.varnook"; }

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

void give_tree_to(const fs::path& root, uid_t user) {
  ::chown(root.c_str(), user, user);
  for (const auto& entry : fs::recursive_directory_iterator(root)) ::chown(entry.path().c_str(), user, user);
}

TEST(StartFailure, ADatabaseThatCannotBeOpenedStopsTheStartWithTheFileAndWhatToDo) {
  struct Case {
    const char* name;
    // Prepares the data folder; answers what must stay alive while the app starts.
    std::function<std::shared_ptr<void>(const fs::path& home)> prepare;
    std::string reason;
    std::string remedy;
    std::optional<uid_t> user;
  };
  const std::vector<Case> cases = {
      {"NotADatabase",
       [](const fs::path& home) {
         test::write_file(data_dir(home) / "tavesh.db", "my notes, not a database\n");
         return nullptr;
       },
       "the file is damaged or is not a Varnook database", "Move the file out of that folder"},
      {"AFolderInItsPlace",
       [](const fs::path& home) {
         fs::create_directories(data_dir(home) / "tavesh.db");
         return nullptr;
       },
       "it is not a file (a folder or a device stands in its place)", "Move it out of that folder"},
      {"ChangedByANewerVersion",
       [](const fs::path& home) {
         db::init_database(data_dir(home))
             ->get()
             ->execute(
                 "INSERT INTO schema_migrations (version, description, success, checksum, execution_time) "
                 "VALUES (999, 'from a newer build', TRUE, x'00', 0)");
         return nullptr;
       },
       "a newer version of Varnook has changed it", "Start that newer version of Varnook instead"},
      {"LockedByAnotherProgram",
       [](const fs::path& home) -> std::shared_ptr<void> {
         db::init_database(data_dir(home));
         auto pool = db::Pool::open(data_dir(home) / "tavesh.db");
         auto lease = std::make_shared<db::Pool::Lease>(pool->get());
         // In WAL mode only a connection in exclusive locking mode that has written keeps others out.
         (*lease)->execute("PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; CREATE TABLE held (a); COMMIT;");
         return std::make_shared<std::pair<std::shared_ptr<db::Pool>, std::shared_ptr<db::Pool::Lease>>>(pool, lease);
       },
       "another program keeps it locked", "Wait for that program to finish or close it"},
      {"NotAllowed",
       [](const fs::path& home) {
         db::init_database(data_dir(home));
         fs::path file = data_dir(home) / "tavesh.db";
         if (::geteuid() == 0) {
           give_tree_to(home, kNobody);
           ::chown(file.c_str(), 0, 0);
         }
         fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
         if (::geteuid() != 0) fs::permissions(file, fs::perms::none);
         return nullptr;
       },
       "Varnook is not allowed to read and write it", "Give your user read and write access",
       ::geteuid() == 0 ? std::optional<uid_t>(kNobody) : std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir home;
    std::shared_ptr<void> held = c.prepare(home.path());
    const fs::path file = data_dir(home.path()) / "tavesh.db";
    // Nothing is written over what was there (a held lock's own writes reach the file when it lets go).
    const std::string before = !held && fs::is_regular_file(file) ? test::read_file(file) : "";

    Stopped stopped = run_app(home.path(), c.user);
    EXPECT_EQ(stopped.exit_code, 1);
    const std::string told = first_line(stopped.stderr_text);
    EXPECT_EQ(told.rfind("Varnook cannot open its database, " + file.string() + ": " + c.reason, 0), 0u) << told;
    EXPECT_NE(told.find(c.remedy), std::string::npos) << told;
    EXPECT_NE(told.find("then start Varnook again."), std::string::npos) << told;
    held.reset();
    if (!before.empty()) {
      EXPECT_EQ(test::read_file(file), before) << "the file was changed";
    }
    if (c.user) give_tree_to(home.path(), 0);
  }
}

// An argument the program does not take ends the start with the usage, before anything is made
// on the profile; no window and no served page.
TEST(StartFailure, AnArgumentTheProgramDoesNotTakeIsRefusedWithTheUsage) {
  const std::vector<std::vector<std::string>> cases = {
      {"--version"}, {"--help"}, {"-h"}, {"--headless", "--verbose"}, {"/tmp/talk.mp4"}, {"-"}, {""}, {"--headless=1"},
  };
  for (const std::vector<std::string>& args : cases) {
    const std::string& refused = args.back();
    SCOPED_TRACE(refused);
    test::TempDir home;
    Stopped stopped = run_app(home.path(), std::nullopt, args);
    EXPECT_EQ(stopped.exit_code, 2);
    EXPECT_EQ(first_line(stopped.stderr_text), "Varnook does not take the argument \"" + refused + "\".");
    EXPECT_NE(stopped.stderr_text.find("Usage: varnook [--headless]"), std::string::npos) << stopped.stderr_text;
    EXPECT_TRUE(fs::is_empty(home.path())) << "the start made files in the home folder";
  }
}

// A full disk needs a small file system of its own: a tmpfs, which only root may mount.
TEST(StartFailure, AFullDiskIsSaidWithWhatToDo) {
  test::TempDir home;
  const fs::path data = data_dir(home.path());
  fs::create_directories(data);
  if (::mount("tmpfs", data.c_str(), "tmpfs", 0, "size=40k") != 0) GTEST_SKIP() << "cannot mount a small tmpfs here";
  Stopped stopped = run_app(home.path());
  ::umount(data.c_str());
  EXPECT_EQ(stopped.exit_code, 1);
  const std::string told = first_line(stopped.stderr_text);
  EXPECT_EQ(told.rfind("Varnook cannot open its database, " + (data / "tavesh.db").string() +
                           ": the disk it is on is full. Free some space on that disk, then start Varnook again.",
                       0),
            0u)
      << told;
}

}  // namespace
