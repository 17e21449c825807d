#include "app/setup.h"

#include <memory>

#include <fmt/format.h>

#include "db/db.h"

namespace app {

void setup_states(shell::AppHandle& app) {
  // The pool comes first: no command may run before the database is open and migrated.
  std::shared_ptr<db::Pool> pool;
  try {
    pool = db::init_database(app.paths().data_dir);
  } catch (const std::exception& e) {
    throw shell::Error(fmt::format("failed to initialise database: {}", e.what()));
  }
  app.states().manage(std::move(pool));
  app.states().manage(std::make_shared<shell::AppState>());
}

void start_background_tasks(shell::AppHandle& app) { (void)app; }

}  // namespace app
