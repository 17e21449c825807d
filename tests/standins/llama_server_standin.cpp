// A stand-in for llama-server: it takes the real program's command line, serves the model list
// and chat completions on the given host and port, and prints the listening line once it serves.
// The model list names the "--alias" value, else the model file's name.
//
// Faults and records, switched by environment:
//   FAKE_LLAMA_ARGS_FILE=<path>   writes its arguments there, one a line, before anything else
//   FAKE_LLAMA_FAULT=exit-at-start          exits with status 1 before it listens
//   FAKE_LLAMA_FAULT=oom                    answers every chat request 500 "out of memory"
//   FAKE_LLAMA_DELAY_MS=<n>                 waits n ms before each chat answer
//   FAKE_LLAMA_EXIT_AFTER=<n>               exits after answering n chat requests

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "standins/chat_stand_in.h"

namespace {

std::string env_or(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value ? value : fallback;
}

int run(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (std::string file = env_or("FAKE_LLAMA_ARGS_FILE", ""); !file.empty()) {
    std::ofstream out(file);
    for (const auto& a : args) out << a << "\n";
  }
  std::string model, alias, host = "127.0.0.1";
  int port = 8080;
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "-m") model = args[i + 1];
    if (args[i] == "--alias") alias = args[i + 1];
    if (args[i] == "--host") host = args[i + 1];
    if (args[i] == "--port") port = std::atoi(args[i + 1].c_str());
  }
  std::printf("build: stand-in llama-server\nloading model '%s'\n", model.c_str());
  std::fflush(stdout);
  const std::string fault = env_or("FAKE_LLAMA_FAULT", "");
  if (fault == "exit-at-start") {
    std::fprintf(stderr, "error: failed to load model '%s'\n", model.c_str());
    return 1;
  }
  const long delay_ms = std::atol(env_or("FAKE_LLAMA_DELAY_MS", "0").c_str());
  const long exit_after = std::atol(env_or("FAKE_LLAMA_EXIT_AFTER", "0").c_str());

  test::ChatStandIn server({alias.empty() ? std::filesystem::path(model).filename().string() : alias});
  static std::atomic<long> answered{0};
  server.script([&](size_t, const test::ChatRequestSeen&) {
    test::ChatReply reply;
    reply.delay = std::chrono::milliseconds(delay_ms);
    if (fault == "oom") {
      reply.status = 500;
      reply.body = R"({"error":{"code":500,"message":"out of memory","type":"server_error"}})";
    }
    if (exit_after > 0 && ++answered >= exit_after) {
      // Leave once this answer has had time to go out.
      std::thread([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::printf("exiting after the last request\n");
        std::fflush(stdout);
        std::_Exit(0);
      }).detach();
    }
    return reply;
  });
  server.start(port);
  std::printf("main: server is listening on http://%s:%d - starting the main loop\n", host.c_str(), port);
  std::fflush(stdout);
  for (;;) pause();
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "llama-server stand-in: %s\n", e.what());
  } catch (...) {
    std::fputs("llama-server stand-in: unknown failure\n", stderr);
  }
  return 1;
}
