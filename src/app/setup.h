#pragma once
// The set-up hook: the database, the shared states, background tasks and the Japanese tables,
// before the front end can call anything.

#include <cstdint>
#include <string>

#include "shell/app_handle.h"

namespace app {

// Steps shared by the app and varnook-invoke: open the database and register the six states,
// then the Japanese tables. Throws shell::Error with the text the process stops with.
void setup_states(shell::AppHandle& app);

// Starts the background tasks of the running app (lesson audio, pitch accent, yt-dlp update).
void start_background_tasks(shell::AppHandle& app);

}  // namespace app
