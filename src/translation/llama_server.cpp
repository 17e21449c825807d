// The local model server process.
//
// States, as the status command sees them: no child held ("stopped"); a child held whose model
// list does not answer yet, or which ended by itself ("starting"); a child held that answers
// ("ready"). Only a stop or a start lets go of a held child.
//
// Every started server gets a watcher thread that reads its output to the end and turns it into
// events. A stop ends the child and joins its watcher, so "local-llm-stopped" of that server has
// gone out when the stop returns, and no watcher outlives the state (or the emitter it holds).
//
// A server left behind by a crashed run is found through the pidfile, which records its pid and
// start time; it is killed only when that process is still the same llama-server program, never
// by name, so another user's or program's server is left alone.

#include <cstdlib>
#include <deque>

#include <fmt/format.h>

#include "shell/child_process.h"
#include "shell/events.h"
#include "shell/http_client.h"
#include "shell/settings.h"
#include "shell/unicode.h"
#include "translation/translation.h"

namespace translation {
namespace fs = std::filesystem;
namespace {

constexpr size_t kTailLines = 20;
constexpr long kStatusTimeoutMs = 2'000;

template <class Fn>
void quietly(Fn&& emit) {
  try {
    emit();
  } catch (const std::exception&) {
    // The server runs on whether or not the page hears of it.
  }
}

void watch_llama_server(const std::shared_ptr<shell::Child>& child, shell::Emitter& events) {
  std::deque<std::string> tail;
  while (auto event = child->next()) {
    if (event->kind == shell::ChildEvent::Kind::Line) {
      const std::string& line = event->text;
      fmt::print(stderr, "[llama-server] {}\n", line);
      if (tail.size() == kTailLines) tail.pop_front();
      tail.push_back(line);
      if (line.find("HTTP server listening") != std::string::npos ||
          line.find("server is listening") != std::string::npos)
        quietly([&] { shell::emit_signal(events, "local-llm-ready"); });
      quietly([&] { shell::emit_text(events, "local-llm-log", line); });
      continue;
    }
    std::string joined = fmt::format("{}", fmt::join(tail, "\n"));
    const shell::ExitStatus& status = event->status;
    fmt::print(stderr, "[llama-server] terminated: code={} signal={}\n{}\n",
               status.code ? fmt::format("{}", *status.code) : "none",
               status.signal ? fmt::format("{}", *status.signal) : "none", joined);
    quietly([&] { shell::emit_text(events, "local-llm-stopped", joined); });
    return;
  }
}

ServerOptions options_from_settings(const shell::Paths& paths) {
  return {.force_cpu = force_cpu_requested(std::getenv("TAVESH_LOCAL_LLM_FORCE_CPU")),
          .background_mode = shell::llm_background_mode_enabled(paths),
          .n_parallel = shell::get_llm_n_parallel(paths),
          .port = local_llm_port()};
}

// A server recorded by an earlier run: killed only when the pid still names that llama-server.
void kill_recorded_server(const fs::path& pidfile) {
  fs::path program;
  try {
    program = shell::ChildProcesses::resolve("llama-server");
  } catch (const shell::Error&) {
    return;  // no program to match against: nothing of ours can be running
  }
  if (shell::kill_recorded_process(pidfile, program))
    fmt::print(stderr, "[llama-server] ended a server left by an earlier run\n");
}

}  // namespace

uint16_t local_llm_port() {
  const char* env = std::getenv("TAVESH_LOCAL_LLM_PORT");
  if (!env || !*env) return 28000;
  char* end = nullptr;
  long port = std::strtol(env, &end, 10);
  if (*end != '\0' || port <= 0 || port > 65535) return 28000;
  return static_cast<uint16_t>(port);
}

bool force_cpu_requested(const char* value) {
  if (!value) return false;
  const std::string lower = shell::ascii_lower_case(shell::trim_ascii_white_space(value));
  return lower == "1" || lower == "on" || lower == "yes" || lower == "true";
}

std::vector<std::string> llama_server_arguments(const std::string& model_path, const std::optional<std::string>& alias,
                                                const ServerOptions& options) {
  std::vector<std::string> args = {"-m",      model_path, "--host", "127.0.0.1", "--port", std::to_string(options.port),
                                   "--jinja", "-c",       "8192",   "-b",        "2048"};
  if (alias) {
    args.push_back("--alias");
    args.push_back(*alias);
  }
  args.push_back("-ngl");
  args.push_back(options.force_cpu ? "0" : options.background_mode ? "15" : "60");
  if (!options.background_mode && options.n_parallel >= 2) {
    args.push_back("-np");
    args.push_back(std::to_string(options.n_parallel));
  }
  return args;
}

fs::path llama_pidfile(const shell::Paths& paths) { return paths.data_dir / "llama-server.pid"; }

LlamaState::LlamaState(fs::path pidfile) : pidfile_(std::move(pidfile)) {}

LlamaState::~LlamaState() {
  std::lock_guard start(start_mu_);
  stop_locked();
}

// Caller holds start_mu_.
void LlamaState::stop_locked() {
  std::shared_ptr<shell::Child> child;
  std::thread watcher;
  {
    std::lock_guard lock(mu_);
    child = std::move(child_);
    watcher = std::move(watcher_);
  }
  if (child) child->kill();
  if (watcher.joinable()) watcher.join();
}

void spawn_llama_server(LlamaState& server, const shell::Paths& paths, shell::Emitter& events,
                        const std::string& model_path, const std::optional<std::string>& alias) {
  std::lock_guard start(server.start_mu_);
  server.stop_locked();
  kill_recorded_server(server.pidfile_);

  fs::path program;
  try {
    program = shell::ChildProcesses::resolve("llama-server");
  } catch (const shell::Error& e) {
    throw shell::Error(fmt::format(
        "llama-server was not found among the companion programs shipped with the application: {}", e.what()));
  }
  shell::Command command{.name = program.string(),
                         .args = llama_server_arguments(model_path, alias, options_from_settings(paths))};
  std::shared_ptr<shell::Child> child;
  try {
    child = std::make_shared<shell::Child>(shell::ChildProcesses::spawn(command));
  } catch (const shell::Error& e) {
    throw shell::Error(fmt::format("Failed to start llama-server: {}", e.what()));
  }
  try {
    shell::write_pidfile(server.pidfile_, child->pid());
  } catch (const shell::Error& e) {
    // Without the record a crash of the app could leave this server behind; it still serves.
    fmt::print(stderr, "[llama-server] {}\n", e.what());
  }
  std::thread watcher([child, &events] { watch_llama_server(child, events); });
  std::lock_guard lock(server.mu_);
  server.child_ = std::move(child);
  server.watcher_ = std::move(watcher);
}

void start_local_llm_for_model(LlamaState& server, const shell::Paths& paths, shell::Emitter& events,
                               const std::string& model_id) {
  fs::path path = local_model_path(paths, model_id);
  if (!is_model_downloaded(path))
    throw shell::Error(fmt::format("Model {} is not downloaded yet. Download it first in Settings.", model_id));
  spawn_llama_server(server, paths, events, path.string(), model_id);
}

void start_local_llm(LlamaState& server, const shell::Paths& paths, shell::Emitter& events,
                     const std::string& model_path) {
  spawn_llama_server(server, paths, events, model_path, std::nullopt);
}

void stop_local_llm(LlamaState& server, const shell::Paths& paths) {
  std::lock_guard start(server.start_mu_);
  server.stop_locked();
  kill_recorded_server(server.pidfile_);
}

std::string get_local_llm_status(LlamaState& server) {
  {
    std::lock_guard lock(server.mu_);
    if (!server.child_) return "stopped";
  }
  shell::HttpRequest request;
  request.url = fmt::format("http://127.0.0.1:{}/v1/models", local_llm_port());
  request.connect_timeout_ms = kStatusTimeoutMs;
  request.total_timeout_ms = kStatusTimeoutMs;
  request.read_body = false;
  try {
    long status = shell::http_get(request).status;
    return status >= 200 && status <= 299 ? "ready" : "starting";
  } catch (const shell::HttpError&) {
    return "starting";
  }
}

}  // namespace translation
