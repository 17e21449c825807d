// The lesson audio task: passes over the live lessons, each converting what changed.
//
// A lesson's row is changed only by the one UPDATE after its blob is in the store, and only
// while the lesson is live, so a row never names a missing blob and a conversion that ends after
// the lesson was deleted does not attach audio to it again (its new blob leaves the store then).
// The work file of one attempt lives in the process's private folder and never outlives it.

#include <map>
#include <tuple>

#include <fmt/format.h>

#include "db/blob_store.h"
#include "lessons/lessons.h"
#include "media/lesson_audio.h"
#include "media/media.h"
#include "shell/child_process.h"
#include "shell/events.h"
#include "shell/os_error.h"
#include "shell/unicode.h"
#include "shell/work_file.h"

namespace media {

namespace fs = std::filesystem;

namespace {

struct LessonRow {
  std::string id;
  std::string url;
  std::optional<std::string> audio_sig;
  std::optional<std::string> audio_hash;
};

class Pass {
 public:
  Pass(db::Pool& pool, shell::Emitter& events, db::BlobStore store, std::map<std::string, std::string>& failed)
      : pool_(pool), events_(events), store_(std::move(store)), failed_(failed) {}

  void run() {
    std::vector<LessonRow> rows;
    try {
      auto found =
          pool_.get()
              ->cached("SELECT id, url, audio_sig, audio_hash FROM lessons WHERE deleted_at IS NULL")
              .all<std::tuple<std::string, std::string, std::optional<std::string>, std::optional<std::string>>>();
      for (auto& [id, url, sig, hash] : found)
        rows.push_back({std::move(id), std::move(url), std::move(sig), std::move(hash)});
    } catch (const std::exception& e) {
      fmt::print(stderr, "[audio] list lessons: {}\n", e.what());
      return;
    }
    for (const LessonRow& row : rows) lesson(row);
  }

 private:
  void lesson(const LessonRow& row) {
    std::string_view trimmed = shell::trim_white_space(row.url);
    if (trimmed.empty() || trimmed.starts_with("http://") || trimmed.starts_with("https://")) return;
    std::optional<std::string> input = local_media_input(trimmed);
    if (!input) return;
    std::optional<std::string> sig = lesson_audio_signature(fs::path(trimmed));
    if (!sig) return;
    if (row.audio_sig == sig) return;
    if (auto it = failed_.find(row.id); it != failed_.end() && it->second == *sig) return;
    try {
      convert(row, *input, *sig);
      failed_.erase(row.id);
    } catch (const std::exception& e) {
      failed_[row.id] = *sig;
      fmt::print(stderr, "[audio] lesson {}: {}\n", row.id, e.what());
    }
  }

  void convert(const LessonRow& row, const std::string& input, const std::string& sig) {
    const std::string& id = row.id;
    const shell::WorkFile work = shell::WorkFile::scratch(fmt::format("tavesh_audio_{}.m4a", file_name_token(id)));
    const fs::path& out = work.path();
    const fs::path ffmpeg = shell::ChildProcesses::resolve("ffmpeg");
    bool converted = false;
    try {
      shell::ChildOutput run =
          shell::ChildProcesses::run({.name = ffmpeg.string(),
                                      .args = {"-y", "-threads", "1", "-i", input, "-vn", "-ac", "1", "-c:a", "aac",
                                               "-b:a", "64k", "-movflags", "+faststart", out.string()}});
      std::error_code ec;
      converted = run.status.success() && fs::exists(out, ec);
    } catch (const shell::Error&) {
    }
    if (!converted) throw shell::Error("ffmpeg audio transcode failed");
    std::error_code ec;
    uintmax_t size = fs::file_size(out, ec);
    if (ec) throw shell::Error(shell::os_error_text(ec.value()));
    const std::string hash = db::blob_hash_hex(db::ingest_file(store_, out));
    const bool recorded = lessons::set_lesson_audio(*pool_.get(), id, hash, static_cast<int64_t>(size), sig);
    // Audio no lesson plays any more goes from the store: the new file when the lesson was
    // deleted during the encode, the old one when a changed source replaced it.
    if (!recorded) {
      db::release_lesson_audio(pool_, store_, hash, id);
      return;
    }
    if (row.audio_hash && *row.audio_hash != hash) db::release_lesson_audio(pool_, store_, *row.audio_hash, id);
    shell::emit_id(events_, "lesson-audio-ready", id);
  }

  db::Pool& pool_;
  shell::Emitter& events_;
  db::BlobStore store_;
  std::map<std::string, std::string>& failed_;
};

}  // namespace

void transcode_lesson_audio_task(db::Pool& pool, const shell::Paths& paths, shell::Emitter& events,
                                 const MediaState& state, shell::Clock& clock, std::chrono::milliseconds period,
                                 const shell::CancelFlag& stop) {
  db::BlobStore store;
  try {
    store = db::open_blob_store(db::blob_store_folder(paths.data_dir));
  } catch (const std::exception& e) {
    fmt::print(stderr, "[audio] open store: {}\n", e.what());
    return;
  }
  // Lesson id -> the source signature whose conversion failed; kept for the life of the task.
  std::map<std::string, std::string> failed;
  while (!shell::is_cancelled(stop)) {
    if (state.transcription_cancels.count() == 0) Pass(pool, events, store, failed).run();
    if (shell::is_cancelled(stop)) return;
    clock.sleep_for(period, stop);
  }
}

}  // namespace media
