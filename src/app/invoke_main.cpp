// varnook-invoke <command> '<json args>' [<command> '<json args>' ...]: runs the set-up against the
// folders of its environment, dispatches each command in turn through the same table as the app
// (in one process, so states such as loaded lemma tables carry from one to the next), and prints
// the events each emitted and then its result, one JSON line each:
//   {"event":"library-changed","payload":"abc"}
//   {"ok":true,"v":...}   or   {"ok":false,"e":"text"}
// Arguments given as "-" are read from standard input (a text of a megabyte does not fit in
// one program argument). Exit code 0 when every command succeeded, 1 when one failed, 2 on a
// usage error. It holds the profile as the app does: on a profile that a running copy holds, it
// opens nothing and exits 1 with the reason on standard error.

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/commands.h"
#include "app/setup.h"
#include "dictdata/dictdata.h"
#include "japanese/japanese.h"
#include "shell/app_handle.h"
#include "shell/capped_read.h"
#include "shell/dispatch.h"
#include "shell/json.h"
#include "shell/process.h"
#include "shell/raw_json.h"
#include "shell/single_instance.h"

namespace {

constexpr uint64_t kStdinCap = 256u << 20;

class PrintingEmitter final : public shell::Emitter {
 public:
  void emit(std::string_view event, std::string payload_json) override {
    std::string line = fmt::format("{{\"event\":{},\"payload\":{}}}\n", shell::write_json(shell::Json(event)),
                                   payload_json.empty() ? "null" : payload_json);
    std::lock_guard lock(mu_);
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
  }

 private:
  std::mutex mu_;
};

// The answer of one call. A promise would cost a system call to wake nobody on every call: the
// answer almost always arrives on this thread before anyone waits for it.
class Answer {
 public:
  void give(bool ok, shell::Json value) {
    {
      std::lock_guard lock(mu_);
      value_.emplace(ok, std::move(value));
    }
    given_.notify_one();
  }
  std::pair<bool, shell::Json> take() {
    std::unique_lock lock(mu_);
    given_.wait(lock, [this] { return value_.has_value(); });
    return std::move(*value_);
  }

 private:
  std::mutex mu_;
  std::condition_variable given_;
  std::optional<std::pair<bool, shell::Json>> value_;
};

int run(int argc, char** argv) {
  // One command with optional arguments, or pairs of command and arguments.
  if (argc < 2 || (argc > 3 && argc % 2 == 0)) {
    std::fputs("usage: varnook-invoke <command> ['<json args>'] [<command> '<json args>' ...]\n", stderr);
    return 2;
  }
  std::vector<std::pair<std::string, shell::Json>> calls;
  for (int i = 1; i < argc; i += 2) {
    shell::Json args = shell::Json::object();
    if (i + 1 < argc) {
      try {
        const bool from_stdin = std::strcmp(argv[i + 1], "-") == 0;
        args = shell::parse_json(from_stdin ? shell::read_file("/dev/stdin", kStdinCap) : std::string(argv[i + 1]));
      } catch (const shell::Error& e) {
        fmt::print(stderr, "varnook-invoke: the arguments are not JSON: {}\n", e.what());
        return 2;
      }
    }
    calls.emplace_back(argv[i], std::move(args));
  }

  const char* hooks = std::getenv("TAVESH_TEST_HOOKS");
  shell::AppHandle app(shell::Paths::from_environment());
  PrintingEmitter printer;
  app.set_event_sink(&printer);
  // Beside a running copy the database would change under it; an app started meanwhile waits.
  std::unique_ptr<shell::ProfileInstance> profile;
  try {
    profile = shell::hold_profile(app.paths().data_dir);
  } catch (const shell::Error& e) {
    fmt::print(stderr, "varnook-invoke: {}\n", e.what());
    return 1;
  }
  try {
    app::setup_states(app);
  } catch (const shell::Error& e) {
    fmt::print(stderr, "Failed to setup app: {}\n", e.what());
    return 1;
  }
  // The app loads pitch accent in the background at start; one command here may need it at once.
  japanese::load_pitch_accent(dictdata::jmdict_db_path(app.paths()));

  shell::CommandTable table;
  app::register_commands(table, hooks && std::strcmp(hooks, "1") == 0);
  // Calls run one after another and this thread only waits for each answer, so an asynchronous
  // body runs right here: handing it to a worker would add two thread wake-ups to every call.
  shell::Dispatcher dispatcher(table, app.states(), app, [](const shell::AsyncCall& call) { call.run(); });

  bool all_ok = true;
  for (auto& [command, args] : calls) {
    Answer answer;
    shell::Invocation inv;
    inv.command = command;
    inv.payload = std::move(args);
    // A streamed answer's pieces go out as they come, after the line's opening. (The commands that
    // stream emit no events, which would land inside the line.)
    bool streaming = false;
    inv.pieces = [&streaming](std::string_view piece) {
      if (!streaming) std::fputs("{\"ok\":true,\"v\":", stdout);
      streaming = true;
      std::fwrite(piece.data(), 1, piece.size(), stdout);
    };
    inv.responder =
        shell::Responder(inv.command, [&answer](bool ok, shell::Json value) { answer.give(ok, std::move(value)); });
    if (!dispatcher.invoke_handler(inv)) inv.responder.reject(fmt::format("Command {} not found", inv.command));

    auto [ok, value] = answer.take();
    all_ok = all_ok && ok;
    // The line {"ok":...,"v":...} written around the value's text: an answer of many megabytes is
    // neither copied into a line nor through a formatter.
    if (streaming) {
      // The value went out in pieces; a failure after them leaves the line unfinished.
      if (!ok)
        fmt::print(stderr, "varnook-invoke: {} failed while writing its answer: {}\n", command,
                   value.is_string() ? value.get<std::string>() : std::string());
      std::fputs(ok ? "}\n" : "\n", stdout);
      std::fflush(stdout);
      continue;
    }
    std::fputs(ok ? "{\"ok\":true,\"v\":" : "{\"ok\":false,\"e\":", stdout);
    if (const auto* raw = shell::raw_json_text(value)) {
      // In pieces of a megabyte: one write of tens of megabytes costs the kernel more than the
      // same bytes in pieces.
      constexpr size_t kPiece = 1 << 20;
      for (size_t at = 0; at < raw->size(); at += kPiece)
        std::fwrite(raw->data() + at, 1, std::min(kPiece, raw->size() - at), stdout);
    } else {
      const std::string text = shell::write_json(value);
      std::fwrite(text.data(), 1, text.size(), stdout);
    }
    std::fputs("}\n", stdout);
    std::fflush(stdout);
  }
  // As at the app's quit: the children end and the private temporary folder goes, which
  // std::_Exit below would leave behind at every call.
  shell::run_shutdown_hooks();
  std::_Exit(all_ok ? 0 : 1);  // background tasks of the commands may still run; the answers are out
}

}  // namespace

int main(int argc, char** argv) {
  shell::ignore_broken_pipes();
  shell::keep_heap_headroom();
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "varnook-invoke: %s\n", e.what());
  } catch (...) {
    std::fputs("varnook-invoke: unknown failure\n", stderr);
  }
  return 1;
}
