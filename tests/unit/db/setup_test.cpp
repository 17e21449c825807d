// The set-up hook opens the database before any other state and stops on failure.
#include <fstream>

#include <gtest/gtest.h>

#include "app/setup.h"
#include "db/db.h"
#include "japanese/japanese.h"
#include "support/temp_dir.h"

namespace {

// Runs the set-up hook on a temporary data folder, once with no database there and once with a
// file that is none, and looks at which states are registered afterwards.
TEST(DbSetup, RegistersAMigratedPool) {
  test::TempDir folder;
  shell::Paths paths;
  paths.data_dir = folder.path() / "data";
  shell::AppHandle app(paths);
  app::setup_states(app);
  db::Pool* pool = app.states().find<db::Pool>();
  // Has to be an ASSERT, because the next check dereferences the pool.
  ASSERT_NE(pool, nullptr);
  // Counts the migrations recorded as successful, so the number goes up with each one added.
  EXPECT_EQ(pool->get()->cached("SELECT count(*) FROM schema_migrations WHERE success").one<int64_t>(), 27);
  EXPECT_NE(app.states().find<japanese::UnidicDownloads>(), nullptr);
}

TEST(DbSetup, FailureStopsWithTheDatabaseMessage) {
  test::TempDir folder;
  std::filesystem::create_directories(folder.path() / "data");
  // The unnamed stream is closed at the end of this statement, so the text is on disk before the
  // set-up reads it.
  std::ofstream(folder.path() / "data" / "tavesh.db") << "not a database, only a line of text in a file\n";
  shell::Paths paths;
  paths.data_dir = folder.path() / "data";
  shell::AppHandle app(paths);
  try {
    app::setup_states(app);
    // FAIL returns from the test, so the check after the catch runs only when the error was
    // thrown.
    FAIL() << "no error";
  } catch (const shell::Error& e) {
    EXPECT_EQ(std::string(e.what()),
              "Varnook cannot open its database, " + (paths.data_dir / "tavesh.db").string() +
                  ": the file is damaged or is not a Varnook database. Move the file out of that folder (keep it: it "
                  "may still hold your lessons and words), then start Varnook again. Varnook then begins with a new, "
                  "empty database.\n(error returned from database: (code: 26) file is not a database)");
  }
  EXPECT_EQ(app.states().find<japanese::UnidicDownloads>(), nullptr);  // nothing registered after a failed open
}

}  // namespace
