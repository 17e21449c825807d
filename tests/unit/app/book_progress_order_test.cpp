// The reader's page turns through the real command table and the runtime's workers: positions
// sent back to back run side by side and reach the database in any order, yet the one stored
// is the last one sent.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "app/commands.h"
#include "books/books.h"
#include "db/db.h"
#include "shell/app_handle.h"
#include "shell/dispatch.h"
#include "shell/runtime.h"
#include "support/temp_dir.h"

namespace app {
namespace {

// Counts the answers of calls in flight and waits for all of them.
class Answers {
 public:
  shell::Responder responder(const std::string& command) {
    std::lock_guard lock(mu_);
    ++pending_;
    return shell::Responder(command, [this](bool ok, const shell::Json& value) {
      std::lock_guard lock(mu_);
      if (!ok) failures_.push_back(value.dump());
      if (--pending_ == 0) done_.notify_all();
    });
  }
  std::vector<std::string> wait() {
    std::unique_lock lock(mu_);
    done_.wait(lock, [this] { return pending_ == 0; });
    return failures_;
  }

 private:
  std::mutex mu_;
  std::condition_variable done_;
  int pending_ = 0;
  std::vector<std::string> failures_;
};

TEST(BookProgressOrder, TheLastPositionSentIsTheOneStored) {
  test::TempDir dir;
  shell::Paths paths;
  paths.data_dir = dir / "data";
  shell::AppHandle handle(paths);
  std::shared_ptr<db::Pool> pool = db::init_database(paths.data_dir);
  handle.states().manage(pool);
  handle.states().manage(std::make_shared<books::ProgressWrites>());
  pool->get()->execute("INSERT INTO books (id, source_path, title) VALUES ('b1', '/x.epub', 'X')");

  shell::CommandTable table;
  register_commands(table, /*test_hooks=*/false);
  shell::Runtime& runtime = shell::Runtime::get();
  shell::Dispatcher dispatcher(table, handle.states(), handle,
                               [&runtime](shell::AsyncCall call) { runtime.spawn(std::move(call.run)); });

  constexpr int kRounds = 5, kCalls = 50;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    Answers answers;
    for (int i = 1; i <= kCalls; ++i) {
      shell::Invocation inv;
      inv.command = "update_book_progress";
      inv.payload = shell::Json{{"id", "b1"}, {"chapterIdx", round}, {"blockIdx", i}};
      inv.responder = answers.responder(inv.command);
      ASSERT_TRUE(dispatcher.invoke_handler(inv));
    }
    EXPECT_TRUE(answers.wait().empty());
    auto stored = pool->get()
                      ->cached("SELECT last_chapter_idx, last_block_idx FROM books WHERE id = 'b1'")
                      .one<std::tuple<int64_t, int64_t>>();
    EXPECT_EQ(stored, std::make_tuple(int64_t{round}, int64_t{kCalls}));
  }
}

}  // namespace
}  // namespace app
