#include "app/setup.h"

#include <memory>

#include <fmt/format.h>

namespace app {

void setup_states(shell::AppHandle& app) {
  app.states().manage(std::make_shared<shell::AppState>());
}

void start_background_tasks(shell::AppHandle& app) { (void)app; }

}  // namespace app
