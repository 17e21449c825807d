#include "app/setup.h"

#include <memory>

#include <fmt/format.h>

#include "media/media.h"

namespace app {

void setup_states(shell::AppHandle& app) {
  app.states().manage(std::make_shared<shell::AppState>());
  // The media commands' neighbours (settings, yt-dlp updates, the Japanese analyser); the
  // defaults stand in until those subsystems are wired here.
  app.states().manage(std::make_shared<media::Integrations>());
}

void start_background_tasks(shell::AppHandle& app) { (void)app; }

}  // namespace app
