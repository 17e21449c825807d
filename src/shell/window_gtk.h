#pragma once
// The window "main" on GTK 3 + WebKitGTK 4.1, loading the front end from the loopback server.
//
// The page learns the channel and asset tokens from a WebKit user script that runs at document start in
// the top frame of our origin only, outside the page's content-security policy. The main frame
// never leaves our origin: links to http(s), mailto and tel go to the default program through
// `open_external`, anything else is dropped. Files dragged onto the window become the events
// "window:drag-enter" {paths, position}, "window:drag-leave" null and "window:drag-drop"
// {paths, position}. The GTK types stay in window_gtk.cpp.
//
// window_gtk.cpp is built as a module of its own, libvarnook-window.so, that the executable loads
// only when it opens a window (shell/window_module.h); this header is the contract between the
// two. The module takes no code from our static libraries: what it needs of them (the JSON
// writer, the emitter) it reaches through the callbacks below, so one build of each exists.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/json.h"
#include "shell/window_host.h"

namespace shell {

// The question the window asks before it closes: what closing now would stop, in the learner's words.
struct CloseQuestion {
  std::string heading;  // what is at work, e.g. "A lesson is still being made"
  std::string detail;   // what closing does to it
};

struct GtkWindowOptions {
  std::string token;                                                          // the run's channel token
  std::string asset_token;                                                    // the run's token of /asset addresses
  std::function<void(std::string_view event, const Json& payload)> on_event;  // drag events
  std::function<void(const std::string& url)> open_external;                  // a link leaving our origin
  std::function<void()> on_closed;                                            // the window was closed
  // While closing would stop work the learner waits for (a lesson being made, a download), the
  // question to ask before the window closes; none when nothing would be lost. Main thread; must
  // answer at once.
  std::function<std::optional<CloseQuestion>()> close_question;
  std::vector<uint8_t> icon_rgba;  // the window icon, 32 x 32 RGBA (4,096 bytes); none when empty
  // Under test hooks: after each page load, make one channel call as the page would and
  // log "[tavesh] window probe: host_os -> {answer}", so a smoke test sees the whole path work.
  bool probe_channel = false;
};

// What the module offers, returned by its one exported function, named kWindowModuleEntry.
struct WindowModule {
  // Initialises GTK on the main thread, with "Varnook" as the name dialogs are titled by; false when
  // no display can be opened.
  bool (*init_gtk)(int& argc, char**& argv);
  // init_gtk must have succeeded on the calling (main) thread. The host lives until the process ends.
  std::unique_ptr<WindowHost> (*make_host)(GtkWindowOptions options);
  // Shows why the app cannot start (`text`, UTF-8) in a dialog titled "Varnook" and returns once the
  // learner has closed it. Main thread, after init_gtk; the window "main" need not exist.
  void (*show_start_failure)(const char* text);
};

// `extern "C" const WindowModule* varnook_window_module_v4()`. The number changes with this
// header, so a module left from another build is refused by name instead of called wrongly.
inline constexpr const char* kWindowModuleEntry = "varnook_window_module_v4";

}  // namespace shell
