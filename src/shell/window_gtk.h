#pragma once
// The window "main" on GTK 3 + WebKitGTK 4.1, loading the front end from the loopback server.
//
// The page learns the channel and asset tokens from a WebKit user script that runs at document start in
// the top frame of our origin only, outside the page's content-security policy. The main frame
// never leaves our origin: links to http(s), mailto and tel go to the default program through
// `open_external`, anything else is dropped. Files dragged onto the window become the events
// "window:drag-enter" {paths, position}, "window:drag-leave" null and "window:drag-drop"
// {paths, position}. The GTK types stay in window_gtk.cpp.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/shell.h"
#include "shell/window_host.h"

namespace shell {

struct GtkWindowOptions {
  std::string token;                                          // the run's channel token
  std::string asset_token;                                    // the run's token of /asset addresses
  Emitter* events = nullptr;                                  // where drag events go
  std::function<void(const std::string& url)> open_external;  // a link leaving our origin
  std::function<void()> on_closed;                            // the window was closed
  std::vector<uint8_t> icon_rgba;  // the window icon, 32 x 32 RGBA (4,096 bytes); none when empty
  // Under test hooks: after each page load, make one channel call as the page would and
  // log "[tavesh] window probe: host_os -> {answer}", so a smoke test sees the whole path work;
  // also log every drag event as "[tavesh] window event: {name} {payload}".
  bool probe_channel = false;
};

// Initialises GTK on the main thread; false when no display can be opened.
bool init_gtk(int& argc, char**& argv);

// init_gtk must have succeeded on the calling (main) thread. The host lives until the process ends.
std::unique_ptr<WindowHost> make_gtk_window_host(GtkWindowOptions options);

}  // namespace shell
