// The executable's entry: choose the port, build the configuration on its own thread, start the
// loopback server, run the main loop and, once it is ready, the set-up hook.

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <glib-unix.h>
#include <glib.h>
#include <unistd.h>

#include "app/commands.h"
#include "app/setup.h"
#include "app/start_options.h"
#include "dictdata/dictdata.h"
#include "shell/acl.h"
#include "shell/app_handle.h"
#include "shell/asset_route.h"
#include "shell/assets.h"
#include "shell/call_scheduler.h"
#include "shell/config.h"
#include "shell/export_path.h"
#include "shell/facilities.h"
#include "shell/ipc_hub.h"
#include "shell/json.h"
#include "shell/json_store.h"
#include "shell/leftovers.h"
#include "shell/loopback_server.h"
#include "shell/opener.h"
#include "shell/port.h"
#include "shell/process.h"
#include "shell/runtime.h"
#include "shell/single_instance.h"
#include "shell/test_hooks.h"
#include "shell/window_module.h"

namespace {

[[noreturn]] void stop_process(const std::string& message, int code = 1) {
  fmt::print(stderr, "{}\n", message);
  std::exit(code);
}

// The same once the window module has opened the display: a window run has no terminal the learner
// reads, so the text also shows in a dialog, and the process ends when the learner closes it.
[[noreturn]] void stop_with_notice(const shell::WindowModule* window_module, const std::string& message) {
  fmt::print(stderr, "{}\n", message);
  std::fflush(stderr);
  if (window_module) window_module->show_start_failure(message.c_str());
  std::exit(1);
}

bool wants_headless(const app::StartOptions& options) {
  if (options.headless) return true;
  const char* x = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return !(x && *x) && !(wayland && *wayland);
}

bool test_hooks_enabled() {
  const char* v = std::getenv("TAVESH_TEST_HOOKS");
  return v && std::strcmp(v, "1") == 0;
}

// A link of the page that leaves our origin: opened like "plugin:opener|open_url", within the
// opener's scope, and only recorded under test hooks.
void open_link_outside(const std::string& url) {
  if (!shell::url_in_opener_scope(url)) {
    fmt::print(stderr, "[tavesh] link not opened (outside the opener scope): {}\n", url);
    return;
  }
  if (shell::TestHooks::get().enabled()) {
    shell::TestHooks::get().record_open(shell::Json{{"op", "open_url"}, {"url", url}});
    return;
  }
  shell::open_url_with_system(url, [url](std::optional<std::string> error) {
    if (error) fmt::print(stderr, "[tavesh] could not open {}: {}\n", url, *error);
  });
}

gboolean quit_loop(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

// What the process settles before anything else starts.
struct ProcessStart {
  uint16_t port = 0;
  shell::Config config;
  bool headless = false;
  bool test_hooks = false;
  const shell::WindowModule* window_module = nullptr;  // null when headless
  std::string startup_id;                              // the desktop's launch id, if it gave one
};

// Phase 1: descriptors, port, configuration and display, before any thread of ours.
ProcessStart prepare_process(const app::StartOptions& options, int argc, char** argv) {
  // Before any thread or descriptor: a crowd of connections must not leave the page without one.
  shell::raise_descriptor_limit();
  std::optional<uint16_t> port = shell::pick_free_port();
  if (!port) stop_process("no available port for localhost server");

  ProcessStart start{
      *port, shell::build_config_on_own_thread([] { return shell::build_config(shell::embedded_asset_table()); }),
      wants_headless(options), test_hooks_enabled()};
  // Read before GTK starts, which takes it out of the environment.
  if (const char* id = std::getenv("DESKTOP_STARTUP_ID")) start.startup_id = id;
  if (!start.headless) {
    try {
      start.window_module = &shell::load_window_module(shell::window_module_path());
    } catch (const shell::Error& e) {
      stop_process(fmt::format("{} (--headless serves the app to a browser instead)", e.what()));
    }
    if (!start.window_module->init_gtk(argc, argv)) {
      const char* display = std::getenv("DISPLAY");
      stop_process(fmt::format("cannot open display: {}", display ? display : ""));
    }
  }
  if (start.test_hooks) fmt::print(stderr, "[tavesh] test hooks enabled\n");
  return start;
}

// Phase 2: the profile is one running copy's. A later start on it hands over to that copy and ends:
// a window start brings the copy's window to the front, a headless start prints the copy's address
// (a browser tab may join its window or its other tabs), and a window start facing a copy without a
// window says where to open it.
std::unique_ptr<shell::ProfileInstance> take_profile_or_hand_over(const ProcessStart& start,
                                                                  const shell::Paths& paths) {
  shell::HandOverAsk ask{!start.headless, start.startup_id};
  shell::ProfileClaim claim;
  try {
    // A copy that is still starting answers once its window or address is ready; on a busy machine
    // that takes seconds.
    claim = shell::claim_profile(paths.data_dir, ask, std::chrono::seconds(20));
  } catch (const shell::Error& e) {
    stop_with_notice(start.window_module, e.what());
  }
  if (claim.own) return std::move(claim.own);
  const shell::RunningCopy& copy = *claim.running;
  if (start.headless) {
    fmt::print(stderr, "Varnook is already running on this profile (process {}); this is its address.\n", copy.pid);
    fmt::print(stdout, "READY url={}\n", copy.address);
    std::fflush(stdout);
    std::exit(0);
  }
  if (copy.has_window) {
    fmt::print(stderr,
               "Varnook is already running on this profile (process {}); its window was brought to the front.\n",
               copy.pid);
    std::exit(0);
  }
  stop_with_notice(start.window_module,
                   fmt::format("Varnook is already running on this profile without a window (process {}). Open its "
                               "address in a browser: {}",
                               copy.pid, copy.address));
}

// Phase 3: the loopback server's answers for the page, its assets and the channel.
shell::ServerOptions server_options(const ProcessStart& start, const shell::AssetScope& asset_scope,
                                    const std::string& token, const std::string& asset_token) {
  shell::ServerOptions options;
  options.port = start.port;
  options.token = token;
  options.embedded = [&config = start.config, p = start.port](std::string_view target) {
    return shell::serve_embedded_asset(*config.assets, target, config.csp, p);
  };
  options.asset = [&asset_scope, &asset_token](std::string_view, std::string_view target, std::string_view range) {
    return shell::answer_asset_request(asset_scope, asset_token, target, range);
  };
  // A file the page's browser sends (no window to choose it in) is capped at the most any
  // importer reads. Books and media files have no cap of their own.
  options.max_upload = dictdata::largest_import_bytes();
  return options;
}

// Phase 4: the window, unless headless; closing "main" ends the process.
std::unique_ptr<shell::WindowHost> make_window(const ProcessStart& start, shell::AppHandle& app, GMainLoop* loop,
                                               const std::string& token, const std::string& asset_token) {
  if (start.headless) return nullptr;
  shell::GtkWindowOptions window_options;
  window_options.token = token;
  window_options.asset_token = asset_token;
  // Under test hooks every drag event is logged too, for the window smoke test.
  window_options.on_event = [&app, log = start.test_hooks](std::string_view event, const shell::Json& payload) {
    std::string text = shell::write_json(payload);
    if (log) fmt::print(stderr, "[tavesh] window event: {} {}\n", event, text);
    app.emit(event, std::move(text));
  };
  window_options.open_external = open_link_outside;
  window_options.on_closed = [loop] { g_main_loop_quit(loop); };
  window_options.close_question = [&app] { return app::close_question(app); };
  window_options.probe_channel = start.test_hooks;
  return start.window_module->make_host(std::move(window_options));
}

// What the set-up hook needs, alive for the whole main loop.
struct SetupHook {
  shell::AppHandle* app;
  shell::Facilities* facilities;
  uint16_t port;
  std::string token;
  std::string asset_token;
  shell::WindowHost* window;                 // null when headless
  const shell::WindowModule* window_module;  // null when headless
  shell::ProfileInstance* instance;
};

// The page's address with its tokens: what a browser opens when headless.
std::string page_address(const SetupHook& h, const std::string& url) {
  return fmt::format("{}/#token={}&assetToken={}", url, h.token, h.asset_token);
}

// Later starts on the profile are answered once the window or the address is there.
void answer_later_starts(const SetupHook& h, const std::string& url) {
  shell::RunningCopy copy{static_cast<long>(::getpid()), h.window != nullptr, page_address(h, url)};
  h.instance->serve([copy, window = h.window](const shell::HandOverAsk& ask) {
    if (window && ask.present) window->present(ask.startup_id);
    return copy;
  });
}

// Phase 5, once the loop runs, on the main thread: the states, the background work, the page's
// permissions, then the window (or the READY line when headless).
gboolean run_setup_hook(gpointer data) {
  auto* h = static_cast<SetupHook*>(data);
  try {
    app::setup_states(*h->app);
  } catch (const shell::Error& e) {
    stop_with_notice(h->window_module, e.what());
  }
  app::start_background_tasks(*h->app);
  try {
    h->facilities->acl().add_runtime_set(app::localhost_main_set(h->port));
  } catch (const shell::Error& e) {
    stop_with_notice(h->window_module, fmt::format("Failed to setup app: {}", e.what()));
  }
  std::string url = fmt::format("http://localhost:{}", h->port);
  if (h->window) {
    h->facilities->set_window_host(h->window);
    try {
      h->window->create_main(url, "Varnook", 800, 600);
    } catch (const shell::Error& e) {
      stop_with_notice(h->window_module, fmt::format("Failed to setup app: {}", e.what()));
    }
  } else {
    fmt::print(stdout, "READY url={}\n", page_address(*h, url));
    std::fflush(stdout);
  }
  try {
    answer_later_starts(*h, url);
  } catch (const shell::Error& e) {
    // The app works; a later start waits and then says this copy does not answer.
    fmt::print(stderr, "[tavesh] {}\n", e.what());
  }
  return G_SOURCE_REMOVE;
}

int run(const app::StartOptions& options, int argc, char** argv) {
  const ProcessStart start = prepare_process(options, argc, argv);
  shell::Paths paths = shell::Paths::from_environment();
  // Before anything reads or writes the data folder.
  std::unique_ptr<shell::ProfileInstance> instance = take_profile_or_hand_over(start, paths);

  // The application, its commands and the channel hub.
  shell::AppHandle app(std::move(paths));
  // The page writes files only where the learner chose to save them.
  shell::SaveTargets::get().require_choice();
  // Before any store is loaded or saved: side files of saves killed half-way, temporary
  // folders of instances that died (dictionary builds and unpacked archives among them).
  shell::sweep_leftovers(app.paths(), dictdata::work_folders(app.paths()));
  shell::CommandTable table;
  app::register_commands(table, start.test_hooks);
  shell::Runtime& runtime = shell::Runtime::get();
  // Asynchronous calls wait per channel and lane, and a closed channel's waiting calls go.
  std::unique_ptr<shell::CallScheduler> scheduler;
  shell::Dispatcher dispatcher(table, app.states(), app,
                               [&scheduler](shell::AsyncCall call) { scheduler->post(std::move(call)); });

  std::unique_ptr<shell::Facilities> facilities;
  shell::IpcHub hub(
      [&](shell::Invocation inv) {
        auto call = std::make_shared<shell::Invocation>(std::move(inv));
        runtime.post_command([&, call] { shell::route_invocation(*call, *facilities, dispatcher); });
      },
      [&scheduler](uint64_t connection) { scheduler->cancel_connection(connection); });
  scheduler = std::make_unique<shell::CallScheduler>(
      shell::runtime_lanes([&hub](uint64_t connection) { return hub.is_open(connection); }));
  facilities = std::make_unique<shell::Facilities>(hub, app);
  app.set_event_sink(&hub);
  app.set_channel_probe([&hub](uint64_t connection) { return hub.is_open(connection); });

  const std::string token = shell::random_token();
  // A document opened at its /asset address can read that address: it must not find the
  // channel's token there.
  const std::string asset_token = shell::random_token();
  const shell::AssetScope asset_scope(shell::resolve_base_folders(app.paths()), start.config.asset_allow,
                                      start.config.asset_deny);
  shell::LoopbackServer server(server_options(start, asset_scope, token, asset_token), hub);
  try {
    server.start();
  } catch (const shell::Error& e) {
    stop_with_notice(start.window_module, e.what());
  }

  // GTK runs on this loop's (the default) context, so one loop serves both modes.
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_unix_signal_add(SIGINT, quit_loop, loop);
  g_unix_signal_add(SIGTERM, quit_loop, loop);
  std::unique_ptr<shell::WindowHost> window = make_window(start, app, loop, token, asset_token);

  SetupHook hook{&app,        facilities.get(), start.port,          token,
                 asset_token, window.get(),     start.window_module, instance.get()};
  g_idle_add_full(G_PRIORITY_HIGH, run_setup_hook, &hook, nullptr);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);

  // Phase 6: the quit. A later start meanwhile waits for the profile to be free rather than reach
  // this copy. The hooks end every child's group and remove the private temporary folder, which
  // std::_Exit below would skip; the profile's lock goes with the process.
  instance->stop_serving();
  shell::run_shutdown_hooks();
  server.stop();
  std::_Exit(0);  // detached workers may still hold tasks; nothing is left to flush
}

}  // namespace

int main(int argc, char** argv) {
  app::StartOptions options;
  try {
    options = app::read_start_options({argv + 1, argv + argc});
  } catch (const shell::Error& e) {
    stop_process(e.what(), 2);
  }
  shell::remember_start_command(argc, argv);
  shell::ignore_broken_pipes();
  shell::keep_heap_headroom();
  return run(options, argc, argv);
}
