// Lesson listing, lookup and deletion, with the release of a deleted lesson's audio file.

#include <cstdio>
#include <exception>
#include <system_error>

#include <fmt/format.h>

#include "lessons/lessons.h"
#include "lessons/listed_thumbnails.h"
#include "shell/events.h"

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

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Removes the blob on the blocking pool; a file already gone is no failure.
void remove_blob(const fs::path& file, const std::string& id) {
  try {
    std::error_code error = shell::run_blocking([file] {
      std::error_code ec;
      fs::remove(file, ec);
      return ec;
    });
    if (error && error != std::errc::no_such_file_or_directory)
      std::fprintf(stderr, "%s\n", fmt::format("[audio] remove blob for {}: {}", id, error.message()).c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", fmt::format("[audio] remove blob for {}: {}", id, e.what()).c_str());
  }
}

}  // namespace

std::vector<db::LessonRow> get_lessons(db::Pool& pool) { return pool.get()->cached(kListLessons).all<db::LessonRow>(); }

std::optional<db::LessonRow> get_lesson(db::Pool& pool, const std::string& id) {
  return pool.get()->cached(kGetLesson).maybe_one<db::LessonRow>(id);
}

bool lesson_exists(db::Pool& pool, const std::string& id) {
  return pool.get()->cached("SELECT COUNT(*) FROM lessons WHERE id = ?").one<int64_t>(id) > 0;
}

std::optional<std::string> blob_file_name(std::string_view hash_text) {
  if (hash_text.size() != 64) return std::nullopt;
  std::string name;
  for (char c : hash_text) {
    if (!is_hex_digit(c)) return std::nullopt;
    name += (c >= 'A' && c <= 'F') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return name;
}

void delete_lesson(shell::Emitter& events, db::Pool& pool, const shell::Paths& paths, const std::string& id) {
  {
    auto conn = pool.get();
    auto tx = conn->begin_immediate();
    // Inside the transaction, so a delete that fails leaves the sentences attributed.
    conn->cached(
            "UPDATE vocab_example_sentences SET source_kind = NULL, source_id = NULL, segment_idx = NULL "
            "WHERE source_kind = 'lesson' AND source_id = ?")
        .run(id);
    conn->cached("UPDATE lessons SET deleted_at = unixepoch(), updated_at = unixepoch() WHERE id = ?").run(id);
    conn->cached(
            "UPDATE segments SET deleted_at = unixepoch(), updated_at = unixepoch() "
            "WHERE video_id = ? AND deleted_at IS NULL")
        .run(id);
    tx.commit();
  }
  detach_lesson_audio(pool, paths.data_dir, id);
  shell::emit_id(events, "library-changed", id);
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

void release_audio_blob(db::Pool& pool, const fs::path& data_dir, const std::string& hash, const std::string& id) {
  try {
    int64_t still_playing = pool.get()
                                ->cached("SELECT COUNT(*) FROM lessons WHERE audio_hash = ? AND deleted_at IS NULL")
                                .one<int64_t>(hash);
    if (still_playing > 0) return;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", fmt::format("[audio] release blob for {}: {}", id, e.what()).c_str());
    return;
  }
  // The path is built from the parsed digest only, never from the stored text.
  std::optional<std::string> name = blob_file_name(hash);
  if (!name) return;
  fs::path folder = data_dir / "sync-files";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return;
  remove_blob(folder / *name, id);
}

}  // namespace lessons
