// Lesson listing, lookup and deletion, with the release of a deleted lesson's audio file.

#include <cstdio>
#include <exception>
#include <system_error>

#include <fmt/format.h>

#include "db/blob_store.h"
#include "lessons/lessons.h"
#include "lessons/listed_thumbnails.h"
#include "shell/events.h"
#include "shell/os_error.h"
#include "vocab/vocab.h"

namespace lessons {

// Both counts are kept per lesson by the database's triggers; a lesson that never had a segment
// has no row of counts.
std::string lesson_columns(std::string_view thumbnail) {
  return fmt::format(
      "SELECT v.id, v.url, v.title, v.uploader, v.duration, {} AS thumbnail, v.target_lang, v.source_lang, "
      "v.created_at, v.media_type,\n"
      "       COALESCE(c.live, 0) AS segment_count, COALESCE(c.translated, 0) AS translated_count",
      thumbnail);
}

namespace {

namespace fs = std::filesystem;

const std::string kListLessons = lesson_columns("v.thumbnail") + std::string(kListLessonsFrom);
const std::string kGetLesson = lesson_columns("v.thumbnail") +
                               " FROM lessons v LEFT JOIN lesson_segment_counts c ON c.video_id = v.id"
                               " WHERE v.id = ? AND v.deleted_at IS NULL";

// The store's folder is made when missing, so a later listing of the store finds it.
void release_audio_blob(db::Pool& pool, const fs::path& data_dir, const std::string& hash, const std::string& id) {
  db::BlobStore store;
  try {
    store = db::open_blob_store(db::blob_store_folder(data_dir));
  } catch (const std::exception& e) {
    fmt::print(stderr, "[audio] release blob for {}: {}\n", id, e.what());
    return;
  }
  db::release_lesson_audio(pool, store, hash, id);
}

// Removes the folder of a lesson's media kept in `kept` (one folder per file, straight inside).
void remove_kept_media(const fs::path& kept, const std::string& url) {
  const fs::path media(url);
  const fs::path folder = media.parent_path();
  if (media.lexically_normal() != media || folder.parent_path() != kept) return;
  std::error_code ec;
  fs::remove_all(folder, ec);
  if (ec) fmt::print(stderr, "[lessons] kept media {} not removed: {}\n", folder.string(), shell::os_error_text(ec));
}

}  // namespace

fs::path sent_media_folder(const shell::Paths& paths) { return paths.data_dir / "sent-media"; }

std::vector<LessonRow> get_lessons(db::Pool& pool) { return pool.get()->cached(kListLessons).all<LessonRow>(); }

std::optional<LessonRow> get_lesson(db::Pool& pool, const std::string& id) {
  return pool.get()->cached(kGetLesson).maybe_one<LessonRow>(id);
}

bool lesson_exists(db::Pool& pool, const std::string& id) {
  return pool.get()->cached("SELECT COUNT(*) FROM lessons WHERE id = ?").one<int64_t>(id) > 0;
}

void delete_lesson(shell::Emitter& events, db::Pool& pool, const shell::Paths& paths, const std::string& id) {
  std::optional<std::string> url;
  {
    auto conn = pool.get();
    auto tx = conn->begin_immediate();
    url = conn->cached("SELECT url FROM lessons WHERE id = ? AND deleted_at IS NULL").maybe_one<std::string>(id);
    // Inside the transaction, so a delete that fails leaves the sentences attributed.
    vocab::detach_lesson_sentences(*conn, id);
    conn->cached("UPDATE lessons SET deleted_at = unixepoch(), updated_at = unixepoch() WHERE id = ?").run(id);
    conn->cached(
            "UPDATE segments SET deleted_at = unixepoch(), updated_at = unixepoch() "
            "WHERE video_id = ? AND deleted_at IS NULL")
        .run(id);
    tx.commit();
  }
  detach_lesson_audio(pool, paths.data_dir, id);
  if (url) remove_kept_media(sent_media_folder(paths), *url);
  shell::emit_id(events, "library-changed", id);
}

bool set_lesson_audio(db::Connection& conn, const std::string& id, const std::string& hash, int64_t size,
                      const std::string& sig) {
  return conn.cached(
                 "UPDATE lessons SET audio_hash = ?, audio_size = ?, audio_sig = ? WHERE id = ? AND "
                 "deleted_at IS NULL")
             .run(hash, size, sig, id) > 0;
}

void detach_lesson_audio(db::Pool& pool, const fs::path& data_dir, const std::string& id) {
  std::string hash;
  try {
    auto stored =
        pool.get()->cached("SELECT audio_hash FROM lessons WHERE id = ?").maybe_one<std::optional<std::string>>(id);
    if (!stored || !*stored) return;
    hash = **stored;
    pool.get()
        ->cached("UPDATE lessons SET audio_hash = NULL, audio_size = NULL, audio_sig = NULL WHERE id = ?")
        .run(id);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", fmt::format("[audio] detach {}: {}", id, e.what()).c_str());
    return;
  }
  release_audio_blob(pool, data_dir, hash, id);
}

}  // namespace lessons
