#pragma once
// The set-up hook: the database, the shared states, background tasks and the Japanese tables,
// before the front end can call anything.

#include <cstdint>
#include <string>

#include "shell/acl.h"
#include "shell/app_handle.h"

namespace app {

// Steps shared by the app and varnook-invoke: open the database and register the shared states,
// then the Japanese tables. Throws shell::Error with the text the process stops with.
void setup_states(shell::AppHandle& app);

// Starts the background tasks of the running app (lesson audio, pitch accent, yt-dlp update).
void start_background_tasks(shell::AppHandle& app);

// True while a transcription or a translation runs: closing the app now would stop work the learner
// waits for. Any thread; false before setup_states.
bool work_in_progress(shell::AppHandle& app);

// The runtime permission set "localhost-main" for the page served at http://localhost:<port>/.
// Throws shell::Error "invalid localhost URL: {}" when the address does not parse.
shell::PermissionSet localhost_main_set(uint16_t port);

}  // namespace app
