#pragma once
// Loads the GTK/WebKitGTK window module, libvarnook-window.so beside the executable.
//
// The window is the one part of the program that needs WebKitGTK, GTK and GStreamer; linked into
// the executable, the loader mapped those libraries before main() in every run, headless ones
// included, and that cost more than the whole start-up after it. The module is loaded only when
// a window opens, found through /proc/self/exe alone and never through a search path (the working
// folder, LD_LIBRARY_PATH) that someone else could fill. It stays loaded until the process ends:
// the window host's code lives in it.
//
// Main thread only, before the window is made.

#include <filesystem>

#include "shell/window_gtk.h"

namespace shell {

// <folder of the running executable>/libvarnook-window.so. Throws Error when the executable's
// own path cannot be read.
std::filesystem::path window_module_path();

// The module at `path`, loaded once. Throws Error when the file is missing, does not load (not a
// library, or one of its libraries is missing) or is not a window module of this build.
const WindowModule& load_window_module(const std::filesystem::path& path);

}  // namespace shell
