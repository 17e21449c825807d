// The question the window asks before it closes: every kind of work that closing would stop raises
// it, named for what it stops; a lesson being made comes before a download; idle, the window just
// closes.

#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "app/setup.h"
#include "dictdata/dictdata.h"
#include "japanese/japanese.h"
#include "media/media.h"
#include "shell/app_handle.h"
#include "support/temp_dir.h"
#include "translation/translation.h"

namespace {

// An empty string stands for no question, so idle and busy states can be compared alike.
std::string heading(shell::AppHandle& app) {
  std::optional<shell::CloseQuestion> question = app::close_question(app);
  return question ? question->heading : "";
}

// The first check runs while no state is registered yet, so close_question has to cope with
// finding none. The lookups that follow are dereferenced directly and need setup_states to have
// run.
TEST(CloseQuestion, EachWorkAtHandIsNamedAndIdleAsksNothing) {
  test::TempDir dir;
  shell::Paths paths;
  paths.data_dir = dir / "data";
  paths.cache_dir = dir / "cache";
  shell::AppHandle app(paths);
  EXPECT_EQ(heading(app), "") << "before the set-up";
  app::setup_states(app);
  auto& media = *app.states().find<media::MediaState>();
  auto& dictionaries = *app.states().find<dictdata::DownloadState>();
  auto& unidic = *app.states().find<japanese::UnidicDownloads>();
  auto& models = *app.states().find<translation::LocalModelDownloads>();

  struct Case {
    const char* work;
    // The check is passed in because the work lasts only as long as a local guard inside the
    // function; once the function returns, the guard is gone and the app is idle again.
    std::function<void(const std::function<void()>&)> while_at_work;  // runs the check while it works
    std::string heading;
  };
  const std::string lesson = "A lesson is still being made";
  const std::string dictionary = "A dictionary is still downloading";
  const Case cases[] = {
      {"transcription",
       [&](auto check) {
         // The guard needs a name: an unnamed temporary would be destroyed before the check ran.
         auto at_work = media.transcriptions_at_work.start("j1");
         check();
       },
       lesson},
      {"translation",
       [&](auto check) {
         auto job = media.transcription_cancels.start("j2");
         check();
       },
       lesson},
      {"speech model",
       [&](auto check) {
         auto d = media.whisper_download_cancel.start();
         check();
       },
       "A speech model is still downloading"},
      {"JMdict",
       [&](auto check) {
         auto d = dictionaries.jmdict_download_cancel.start();
         check();
       },
       dictionary},
      {"catalogue dictionary",
       [&](auto check) {
         auto d = dictionaries.catalog_download_cancel.start();
         check();
       },
       dictionary},
      {"UniDic",
       [&](auto check) {
         auto d = unidic.cancel.start();
         check();
       },
       dictionary},
      {"local translation model",
       [&](auto check) {
         auto d = models.cancel.start();
         check();
       },
       "A translation model is still downloading"},
      {"a lesson beside a download",
       [&](auto check) {
         // The download starts first and the lesson second, yet only the lesson is named, as both
         // would be stopped but one heading is shown.
         auto d = models.cancel.start();
         auto at_work = media.transcriptions_at_work.start("j3");
         check();
       },
       lesson},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.work);
    // A failed ASSERT_TRUE leaves only this lambda, before the empty optional is dereferenced; the
    // idle check and the remaining cases still run.
    c.while_at_work([&] {
      std::optional<shell::CloseQuestion> question = app::close_question(app);
      ASSERT_TRUE(question);
      EXPECT_EQ(question->heading, c.heading);
      EXPECT_NE(question->detail, "");
    });
    // Shows that the guard's end clears the work, so no case can colour the next one.
    EXPECT_EQ(heading(app), "") << "after the work ended";
  }
}

}  // namespace
