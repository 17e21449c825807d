// The lesson audio task on a real database and blob store with the real ffmpeg; the passes run
// on a virtual clock whose waits are where the test changes files and stops the task.

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "db/blob_store.h"
#include "db/db.h"
#include "media/media.h"
#include "media_fixtures.h"
#include "shell/child_process.h"
#include "shell/digest.h"
#include "shell/json.h"
#include "support/virtual_clock.h"

using media_test::RecordingEmitter;
using media_test::TempDir;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Each wait of the task runs the test's next step instead of sleeping; after the last step the
// task is told to stop.
class TaskSteps {
 public:
  // The task works first and waits afterwards, so n steps give n passes, and step k runs between
  // pass k and the next. The hook captures `this`, so the object must stay where it was built.
  explicit TaskSteps(std::vector<std::function<void()>> steps) : steps_(std::move(steps)) {
    clock.on_wait([this] {
      if (next_ < steps_.size()) steps_[next_++]();
      // Checked after the step has run, so the last step and the stop fall in the same wait and no
      // further pass follows.
      if (next_ == steps_.size()) stop->store(true);
    });
  }
  test::VirtualClock clock;
  shell::CancelFlag stop = std::make_shared<std::atomic<bool>>(false);

 private:
  std::vector<std::function<void()>> steps_;
  size_t next_ = 0;
};

struct AudioColumns {
  std::optional<std::string> hash;
  std::optional<int64_t> size;
  std::optional<std::string> sig;
  // The three columns are compared together, so comparing with AudioColumns{} asserts that a
  // lesson has no audio data at all.
  bool operator==(const AudioColumns&) const = default;
};

class LessonAudio : public ::testing::Test {
 protected:
  void SetUp() override {
    paths_.data_dir = dir_ / "data";
    fs::create_directories(paths_.data_dir);
    pool_ = db::init_database(paths_.data_dir);
    media_ = dir_ / "media dir" / "talk.mp4";
    fs::create_directories(media_.parent_path());
    // A copy, because tests change its modification time and the shared fixture must stay as it
    // is.
    fs::copy_file(media_test::media_files().video_mp4, media_);
  }
  // Both timestamps are 5, so that columns() can notice any write that touches updated_at.
  void lesson(const std::string& id, const std::string& url, bool deleted = false) {
    pool_->get()
        ->cached("INSERT INTO lessons (id, url, created_at, updated_at, deleted_at) VALUES (?, ?, 5, 5, ?)")
        .run(id, url, deleted ? std::optional<int64_t>(9) : std::nullopt);
  }
  // Every read also checks the timestamp, so each test that looks at the columns covers that rule
  // as well.
  AudioColumns columns(const std::string& id) {
    auto row =
        pool_->get()
            ->cached("SELECT audio_hash, audio_size, audio_sig, updated_at FROM lessons WHERE id = ?")
            .one<std::tuple<std::optional<std::string>, std::optional<int64_t>, std::optional<std::string>, int64_t>>(
                id);
    EXPECT_EQ(std::get<3>(row), 5);  // derived data: the sync's timestamp stays
    return {std::get<0>(row), std::get<1>(row), std::get<2>(row)};
  }
  std::vector<std::string> ready(const RecordingEmitter& events) {
    std::vector<std::string> ids;
    for (auto& [name, payload] : events.events())
      if (name == "lesson-audio-ready") ids.push_back(shell::parse_json(payload).get<std::string>());
    return ids;
  }
  void run_task(TaskSteps& steps, RecordingEmitter& events) {
    media::transcode_lesson_audio_task(*pool_, paths_, events, state_, steps.clock, 60s, steps.stop);
  }
  // The time counts in whole seconds. A change of equal size within the same second would give the
  // same signature, which is why the tests move the time by 10 seconds.
  std::string sig_of(const fs::path& file) {
    struct stat st {};
    ::stat(file.c_str(), &st);
    return fmt::format("1:{}:{}", st.st_size, st.st_mtim.tv_sec);
  }
  fs::path store() const { return paths_.data_dir / "sync-files"; }
  // The names of the blobs in the store, side files left out.
  std::vector<std::string> blobs() const {
    std::vector<std::string> names;
    // With the error code a store that does not exist gives an empty list instead of an exception.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(store(), ec))
      if (!entry.path().filename().string().starts_with(".")) names.push_back(entry.path().filename().string());
    return names;
  }

  // Members are destroyed in reverse order, so dir_ comes first here: its directory holds the
  // pool's database and must outlive the pool.
  TempDir dir_;
  shell::Paths paths_;
  std::shared_ptr<db::Pool> pool_;
  media::MediaState state_;
  fs::path media_;
};

TEST_F(LessonAudio, OnlyALiveLessonOfAnExistingLocalFileIsEncoded) {
  // Opening a pipe without a writer blocks, so a task that tried to read this one would hang
  // instead of failing.
  const fs::path fifo = dir_ / "pipe.mp4";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directories(dir_ / "folder.mp4");
  lesson("local", media_.string());
  lesson("blanks", "  " + media_.string() + "\t");
  lesson("web", "https://example.org/watch?v=1");
  lesson("capitals", "HTTPS://example.org/x.mp4");
  lesson("relative", "media dir/talk.mp4");
  // ffmpeg would take this prefix as one of its protocols and could open the file behind it, so
  // only a plain absolute path may count as local.
  lesson("protocol", "concat:" + media_.string());
  lesson("fifo", fifo.string());
  lesson("folder", (dir_ / "folder.mp4").string());
  lesson("missing", (dir_ / "gone.mp4").string());
  lesson("deleted", media_.string(), /*deleted=*/true);

  TaskSteps steps({[] {}});
  RecordingEmitter events;
  run_task(steps, events);

  EXPECT_EQ(steps.clock.waits(), std::vector<std::chrono::milliseconds>{60s});
  EXPECT_EQ(ready(events), (std::vector<std::string>{"local", "blanks"}));
  const AudioColumns local = columns("local");
  ASSERT_TRUE(local.hash && local.size);
  EXPECT_EQ(local.sig, sig_of(media_));
  // The blanks around the path are ignored, so both lessons have the same source and the same
  // hash, size and signature.
  EXPECT_EQ(columns("blanks"), local);  // one source, one blob, each row updated
  const fs::path blob = store() / *local.hash;
  EXPECT_EQ(static_cast<int64_t>(fs::file_size(blob)), *local.size);
  // A blob's file name is the SHA-256 of its content.
  EXPECT_EQ(shell::sha256_file_hex(blob), local.hash);
  for (const char* id : {"web", "capitals", "relative", "protocol", "fifo", "folder", "missing", "deleted"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(columns(id), AudioColumns{});
  }
  // Mono AAC, as the phone plays it.
  auto probe =
      shell::ChildProcesses::run({.name = "ffprobe",
                                  .args = {"-v", "error", "-show_entries", "stream=codec_type,codec_name,channels",
                                           "-of", "csv=p=0", blob.string()}});
  EXPECT_EQ(probe.out, "aac,audio,1\n");
  for (const std::string& name : media_test::private_temp_files()) EXPECT_FALSE(name.starts_with("tavesh_audio_"));
}

TEST_F(LessonAudio, ChangedSourceIsEncodedAgainAndUnchangedIsNot) {
  lesson("local", media_.string());
  // Three steps give three passes: the first encodes, the second finds the signature unchanged,
  // and the third sees the new time and encodes again.
  TaskSteps steps({
      [] {},  // second pass: nothing changed
      [this] {
        // Same size, new modification time.
        fs::last_write_time(media_, fs::last_write_time(media_) + 10s);
      },
      [] {},
  });
  RecordingEmitter events;
  run_task(steps, events);
  EXPECT_EQ(ready(events), (std::vector<std::string>{"local", "local"}));
  EXPECT_EQ(columns("local").sig, sig_of(media_));
  EXPECT_EQ(steps.clock.waits().size(), 3u);
  // The first encode's audio, which no lesson plays now, is gone (an encode of the same bytes
  // would have kept its one file).
  EXPECT_EQ(blobs(), std::vector<std::string>{*columns("local").hash});
}

TEST_F(LessonAudio, FailedSourceIsRetriedOnlyWhenItChanges) {
  const fs::path silent = dir_ / "silent.mp4";
  fs::copy_file(media_test::media_files().silent_mp4, silent);
  lesson("silent", silent.string());
  // The passes are the first failure, one with the file unchanged and one after its time has
  // moved, so the message is expected twice and not three times.
  TaskSteps steps({
      [] {},
      [&] { fs::last_write_time(silent, fs::last_write_time(silent) + 10s); },
      [] {},
  });
  RecordingEmitter events;
  // Capturing has to begin before the task runs, since the failure is reported only on stderr.
  testing::internal::CaptureStderr();
  run_task(steps, events);
  const std::string log = testing::internal::GetCapturedStderr();
  const std::string line = "[audio] lesson silent: ffmpeg audio transcode failed\n";
  size_t first = log.find(line);
  ASSERT_NE(first, std::string::npos) << log;
  size_t second = log.find(line, first + 1);
  EXPECT_NE(second, std::string::npos) << log;                      // after the change
  EXPECT_EQ(log.find(line, second + 1), std::string::npos) << log;  // not on the unchanged pass
  EXPECT_EQ(columns("silent"), AudioColumns{});
  EXPECT_TRUE(ready(events).empty());
}

TEST_F(LessonAudio, NoPassWhileAJobRuns) {
  lesson("local", media_.string());
  // The guard marks a job as running for as long as it exists. It sits in an optional so that a
  // step can end the job in the middle of the run.
  std::optional<shell::JobCancels::Guard> job(state_.transcription_cancels.start("job-1"));
  TaskSteps steps({
      [&] {
        // This runs in the first wait, after a complete pass, so empty columns show that the pass
        // was skipped. Only the second pass encodes.
        EXPECT_EQ(columns("local"), AudioColumns{});
        job.reset();  // the transcription ends
      },
      [] {},
  });
  RecordingEmitter events;
  run_task(steps, events);
  EXPECT_EQ(ready(events), std::vector<std::string>{"local"});
  EXPECT_EQ(steps.clock.waits().size(), 2u);
}

// A lesson deleted while its conversion runs keeps no audio, and its audio leaves the store:
// the fake ffmpeg deletes it.
TEST_F(LessonAudio, ConversionEndingAfterADeleteDoesNotReattach) {
  lesson("local", media_.string());
  media_test::FakeBinDir bin;
  // The script deletes the lesson first. Its loop then leaves the last argument, the output path,
  // in `out`, and writes a few bytes there, so the conversion succeeds for a lesson that is
  // already gone. If sqlite3 fails, the script fails too.
  bin.add("ffmpeg", "sqlite3 '" + (paths_.data_dir / "tavesh.db").string() +
                        "' \"UPDATE lessons SET deleted_at = 9 WHERE id = 'local'\" || exit 1\n"
                        "for a; do out=$a; done\nprintf 'audio' > \"$out\"\n");
  TaskSteps steps({[] {}});
  RecordingEmitter events;
  run_task(steps, events);
  EXPECT_TRUE(ready(events).empty());
  EXPECT_EQ(columns("local"), AudioColumns{});
  EXPECT_TRUE(blobs().empty());
}

TEST_F(LessonAudio, StoreThatCannotBeOpenedEndsTheTask) {
  // A regular file in the store's place keeps the folder from being created or opened.
  test::write_file(store(), "a file where the folder belongs");
  lesson("local", media_.string());
  TaskSteps steps({[] {}});
  RecordingEmitter events;
  testing::internal::CaptureStderr();
  run_task(steps, events);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(log.starts_with("[audio] open store: ")) << log;
  // No wait at all: the task returns at once instead of trying again after the interval, so the
  // step never runs.
  EXPECT_TRUE(steps.clock.waits().empty());
  EXPECT_EQ(columns("local"), AudioColumns{});
}

}  // namespace
