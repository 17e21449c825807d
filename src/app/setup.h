#pragma once
// The set-up hook: the database, the shared states, background tasks and the Japanese tables,
// before the front end can call anything.

#include <cstdint>
#include <optional>
#include <string>

#include "shell/acl.h"
#include "shell/app_handle.h"
#include "shell/window_gtk.h"

namespace app {

// Steps shared by the app and varnook-invoke: open the database and register the shared states,
// then the Japanese tables. Throws shell::Error with the text the process stops with.
void setup_states(shell::AppHandle& app);

// Starts the background tasks of the running app (lesson audio, pitch accent, yt-dlp update).
void start_background_tasks(shell::AppHandle& app);

// While closing the app now would stop work the learner waits for (a transcription or translation,
// a speech-model, dictionary or translation-model download), the question to ask first, about the
// most important of them; none when idle. Any thread; none before setup_states.
std::optional<shell::CloseQuestion> close_question(shell::AppHandle& app);

// The runtime permission set "localhost-main" for the page served at http://localhost:<port>/.
// Throws shell::Error "invalid localhost URL: {}" when the address does not parse.
shell::PermissionSet localhost_main_set(uint16_t port);

}  // namespace app
