// The local model server's life against the stand-in llama-server: download a model, start it,
// wait for its listening line, translate through it, stop it; the command line each setting
// gives; and the pidfile, which ends only a server of ours.

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>

#include <gtest/gtest.h>

#include "shell/child_process.h"
#include "shell/digest.h"
#include "shell/settings.h"
#include "standins/chat_stand_in.h"
#include "translation_fixture.h"

namespace translation {
namespace {

constexpr const char* k7B = "qwen2.5-7b-instruct-q4_k_m";

// Binding to port 0 lets the system pick a free port, and getsockname reads which one it was. The
// socket is closed again so that the server can bind the port itself.
int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ADD_FAILURE() << "bind failed";
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

// Signal 0 delivers nothing; kill only reports whether the process exists. A child that has ended
// but was not yet waited for still counts as alive.
bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

// The events of a running server arrive on its watcher thread; tests wait for the one they need.
class EventWaiter {
 public:
  // Takes over the emitter's callback and leaves a pointer to itself there, so it must outlive
  // whatever emits. The tests declare it before the server, which is then destroyed first, and
  // before the start, so no event is missed.
  explicit EventWaiter(test::RecordingEmitter& events) {
    events.on_event = [this](const std::string& name, const std::string&) {
      std::lock_guard lock(mu_);
      seen_.push_back(name);
      cv_.notify_all();
    };
  }
  // False when it has not come within a minute: the server hung, not a slow machine.
  bool wait_for(const std::string& name) {
    // The names seen so far are kept, so an event that came before this call is found at once and
    // can't be missed.
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::minutes(1),
                        [&] { return std::find(seen_.begin(), seen_.end(), name) != seen_.end(); });
  }

 private:
  // Guards seen_, which the watcher thread fills while the test thread searches it.
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> seen_;
};

// Points the program lookup, the port and the data folder at places of the test's own, through
// environment variables the server code reads.
class LocalServer : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TAVESH_BIN_DIR", VARNOOK_BINARY_DIR "/standins/bin", 1);
    setenv("TAVESH_LOCAL_LLM_PORT", std::to_string(free_port()).c_str(), 1);
    paths_.data_dir = dir_ / "data";
    std::filesystem::create_directories(paths_.data_dir);
  }
  // The environment belongs to the whole process, so a fault or port left set would reach the
  // tests that follow.
  void TearDown() override {
    unsetenv("TAVESH_BIN_DIR");
    unsetenv("TAVESH_LOCAL_LLM_PORT");
    unsetenv("FAKE_LLAMA_FAULT");
  }
  // Makes a file that passes for a model by its size alone: it is grown without writing data, and
  // its content would match no digest.
  void place_model(uintmax_t size) {
    auto path = local_model_path(paths_, k7B);
    std::filesystem::create_directories(path.parent_path());
    // resize_file needs an existing file, so an empty one is created and closed first.
    std::ofstream(path, std::ios::binary).close();
    std::filesystem::resize_file(path, size);
  }

  test::TempDir dir_;
  shell::Paths paths_;
  test::RecordingEmitter events_;
};

TEST_F(LocalServer, DownloadStartTranslateStop) {
  // The model host: an 8 MiB + 1 byte body under the catalogue's file name.
  std::string body(8 * 1024 * 1024 + 1, '\0');
  // The pattern repeats every 251 bytes, which divides no power of two, so blocks of the usual
  // sizes written in the wrong place would change the digest.
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7 % 251);
  httplib::Server files;
  files.Get("/Qwen2.5-7B-Instruct-Q4_K_M.gguf", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "application/octet-stream");
  });
  // Binding comes before the thread starts, so the port is known when the address is built.
  int files_port = files.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { files.listen_after_bind(); });
  while (!files.is_running()) std::this_thread::yield();
  std::string url = "http://127.0.0.1:" + std::to_string(files_port) + "/Qwen2.5-7B-Instruct-Q4_K_M.gguf";
  // A catalogue of the test's own, with the digest taken from the served body, so the real check
  // runs without the real model.
  std::vector<LocalModelSpec> catalogue = {{k7B, "Qwen2.5-7B-Instruct-Q4_K_M.gguf", url, shell::sha256_hex(body)}};
  shell::CancelSlot slot;
  std::string path = download_local_model_from(catalogue, paths_, events_, slot, k7B);
  // stop makes the listening call return, and only then can join finish. Leaving the scope with
  // the thread unjoined would end the whole test program.
  files.stop();
  serving.join();
  EXPECT_EQ(path, local_model_path(paths_, k7B).string());
  EXPECT_TRUE(is_model_downloaded(path));
  // The download is written under the ending .part, and no such file may remain once the model has
  // its final name.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(path).replace_extension("part")));
  // Takes the download events away, so that those of the server start from an empty list.
  auto progress = events_.take();
  ASSERT_FALSE(progress.empty());
  EXPECT_LE(progress.size(), 103u);  // one per whole percent, the verify phase and the last
  EXPECT_EQ(progress.back().second, R"({"model_id":"qwen2.5-7b-instruct-q4_k_m","percent":100,"phase":"downloading"})");
  ASSERT_EQ(list_local_models(paths_).size(), 1u);

  EventWaiter waiter(events_);
  LlamaState server(llama_pidfile(paths_));
  EXPECT_EQ(get_local_llm_status(server), "stopped");
  // Returns before the server can answer; readiness is announced later by an event, and
  // translating before that could find no listener.
  start_local_llm_for_model(server, paths_, events_, k7B);
  ASSERT_TRUE(waiter.wait_for("local-llm-ready"));
  EXPECT_EQ(get_local_llm_status(server), "ready");

  shell::JobCancels cancels;
  auto out =
      translate_texts(paths_, events_, cancels,
                      {.texts = {"Good morning", "Thank you"}, .target = "de", .model = k7B, .provider = "local"});
  EXPECT_EQ(out, (std::vector<std::string>{"Good morning [tr]", "Thank you [tr]"}));

  stop_local_llm(server, paths_);
  EXPECT_EQ(get_local_llm_status(server), "stopped");
  // The status changes with the stop call itself, but the event comes from the watcher thread and
  // has to be waited for.
  EXPECT_TRUE(waiter.wait_for("local-llm-stopped"));
  EXPECT_FALSE(std::filesystem::exists(llama_pidfile(paths_)));
}

// The body is exactly 8 MiB, large enough to count as a model by size, so only the digest check
// can turn it down.
TEST_F(LocalServer, WrongDigestLeavesNoModel) {
  httplib::Server files;
  files.Get("/m.gguf", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(8 * 1024 * 1024, 'x'), "application/octet-stream");
  });
  int port = files.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { files.listen_after_bind(); });
  while (!files.is_running()) std::this_thread::yield();
  std::vector<LocalModelSpec> catalogue = {{k7B, "Qwen2.5-7B-Instruct-Q4_K_M.gguf",
                                            "http://127.0.0.1:" + std::to_string(port) + "/m.gguf",
                                            std::string(64, '0')}};
  shell::CancelSlot slot;
  std::string error;
  // The error is caught and kept so that the file server is stopped and its thread joined before
  // anything is checked.
  try {
    download_local_model_from(catalogue, paths_, events_, slot, k7B);
  } catch (const shell::Error& e) {
    error = e.what();
  }
  files.stop();
  serving.join();
  EXPECT_TRUE(error.starts_with("integrity check failed for local-llm qwen2.5-7b-instruct-q4_k_m: expected SHA-256 "))
      << error;
  // Nothing may lie under the final name, since later checks go by the file's size and would take
  // it for a finished download.
  EXPECT_FALSE(is_model_downloaded(local_model_path(paths_, k7B)));
  EXPECT_TRUE(list_local_models(paths_).empty());
}

TEST_F(LocalServer, ReadingTheModelsCreatesNoFolder) {
  EXPECT_TRUE(list_local_models(paths_).empty());
  EXPECT_FALSE(is_model_downloaded(local_model_path(paths_, k7B)));
  LlamaState server(llama_pidfile(paths_));
  // Deleting a model that isn't there is no error, and it must not create the folder on the way
  // either.
  delete_local_model(paths_, server, k7B);
  EXPECT_FALSE(std::filesystem::exists(paths_.data_dir / "models"));
}

TEST_F(LocalServer, NotDownloadedBelowEightMebibytes) {
  // One byte short: 8,388,607 is refused here, while the next test starts with 8,388,608.
  place_model(8 * 1024 * 1024 - 1);
  LlamaState server(llama_pidfile(paths_));
  try {
    start_local_llm_for_model(server, paths_, events_, k7B);
    ADD_FAILURE() << "started";
  } catch (const shell::Error& e) {
    EXPECT_STREQ(e.what(), "Model qwen2.5-7b-instruct-q4_k_m is not downloaded yet. Download it first in Settings.");
  }
  // The refusal comes before a process is started, so no handle is left and the status doesn't
  // move to "starting".
  EXPECT_EQ(get_local_llm_status(server), "stopped");
}

TEST_F(LocalServer, ServerThatDiesAtStartReportsItsTail) {
  place_model(8 * 1024 * 1024);
  setenv("FAKE_LLAMA_FAULT", "exit-at-start", 1);
  EventWaiter waiter(events_);
  LlamaState server(llama_pidfile(paths_));
  // The start itself doesn't throw, because the process was launched; its death is only reported
  // through the stopped event.
  start_local_llm_for_model(server, paths_, events_, k7B);
  ASSERT_TRUE(waiter.wait_for("local-llm-stopped"));
  // The handle stays until the next stop: the page sees "starting", not "stopped".
  EXPECT_EQ(get_local_llm_status(server), "starting");
  auto events = events_.events();
  EXPECT_EQ(events.back().first, "local-llm-stopped");
  // The event carries the last output of the server, so the user can be told why it ended.
  EXPECT_NE(events.back().second.find("error: failed to load model"), std::string::npos) << events.back().second;
}

TEST_F(LocalServer, PidfileEndsOnlyOurOwnServer) {
  const auto pidfile = llama_pidfile(paths_);
  // A server an earlier run left behind is ended by the next stop.
  {
    // The test owns this process, but the state below is told of it only through the pidfile, as
    // after a restart of the application.
    shell::Child left = shell::ChildProcesses::spawn({.name = "llama-server", .args = {"--port", "0"}});
    shell::write_pidfile(pidfile, left.pid());
    LlamaState server(pidfile);
    stop_local_llm(server, paths_);
    // wait gives the signal that ended the process, which proves that the stop killed it and that
    // it didn't exit by itself.
    EXPECT_EQ(left.wait().signal, SIGKILL);
  }
  // Another program's process under a stale pidfile is left alone: once with a start time that
  // is not its own, once with its own start time but another program.
  struct Case {
    const char* name;
    bool right_start_time;
  };
  // A pid can be given to another process later, so the pidfile must match both the start time and
  // the program. Each case breaks one of the two.
  for (const Case& c : {Case{"OtherStartTime", false}, Case{"OtherProgram", true}}) {
    SCOPED_TRACE(c.name);
    shell::Child sleeper = shell::ChildProcesses::spawn({.name = "sleep", .args = {"60"}});
    if (c.right_start_time) {
      shell::write_pidfile(pidfile, sleeper.pid());
    } else {
      // The pidfile holds the pid and then the start time; here the pid is right and the time is
      // not the sleeper's.
      std::ofstream(pidfile) << sleeper.pid() << " 1\n";
    }
    LlamaState server(pidfile);
    stop_local_llm(server, paths_);
    EXPECT_TRUE(alive(sleeper.pid()));
    // The stale pidfile is removed even though its process is spared, so it isn't examined again
    // at the next stop.
    EXPECT_FALSE(std::filesystem::exists(pidfile));
  }
}

TEST(LlamaServerArguments, FromTheSettings) {
  struct Case {
    const char* name;
    ServerOptions options;
    std::optional<std::string> alias;
    std::vector<std::string> tail;  // after "-b", "2048"
  };
  // Background mode is the default: it gives -ngl 15 and ignores the slot count. With it off, -ngl
  // is 60 and -np appears only above one slot, so 0 and 1 give the same line. Forcing the CPU sets
  // -ngl to 0 but leaves the slots alone. The alias comes before these.
  const Case kCases[] = {
      {"Defaults", {}, std::nullopt, {"-ngl", "15"}},
      {"BackgroundIgnoresParallel", {.n_parallel = 4}, std::nullopt, {"-ngl", "15"}},
      {"FullGpuOneSlot", {.background_mode = false, .n_parallel = 1}, std::nullopt, {"-ngl", "60"}},
      {"FullGpuZeroSlots", {.background_mode = false, .n_parallel = 0}, std::nullopt, {"-ngl", "60"}},
      {"FullGpuFourSlots", {.background_mode = false, .n_parallel = 4}, std::nullopt, {"-ngl", "60", "-np", "4"}},
      {"ForcedCpuKeepsSlots",
       {.force_cpu = true, .background_mode = false, .n_parallel = 3},
       std::nullopt,
       {"-ngl", "0", "-np", "3"}},
      {"Alias", {}, std::string(k7B), {"--alias", k7B, "-ngl", "15"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ServerOptions options = c.options;
    options.port = 28000;
    // This part is the same in each case; the case's tail is appended, and the order of the
    // arguments is compared as well.
    std::vector<std::string> want = {"-m",      "/m/x.gguf", "--host", "127.0.0.1", "--port", "28000",
                                     "--jinja", "-c",        "8192",   "-b",        "2048"};
    want.insert(want.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(llama_server_arguments("/m/x.gguf", c.alias, options), want);
  }
}

TEST(LlamaServerArguments, ForceCpuValues) {
  struct Case {
    const char* value;
    bool want;
  };
  // Blanks around the value and its case are ignored. Only 1, true, yes and on count as a request;
  // other numbers or words, such as 2 or enabled, do not.
  const Case kCases[] = {{" TRUE ", true}, {"1", true}, {"on", true},      {"Yes", true},
                         {"2", false},     {"", false}, {"enabled", false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(force_cpu_requested(c.value), c.want);
  }
  // A null pointer is what getenv gives for a variable that isn't set, and it means no.
  EXPECT_FALSE(force_cpu_requested(nullptr));
}

}  // namespace
}  // namespace translation
