// Lesson pictures as files: a thumbnail stored as a data address (a local video's frame) is
// written once under the cache folder, named by the digest of the address, so the listing can
// carry a path instead of the picture and the page loads each picture by address, when shown.
// The listing reads a stored thumbnail only when its lesson row changed since the last listing:
// hundreds of frames of tens of kilobytes each would otherwise be read and digested every time
// the library reloads.

#include <cstdio>
#include <exception>
#include <mutex>
#include <system_error>
#include <unordered_map>

#include <fmt/format.h>

#include "lessons/lessons.h"
#include "lessons/listed_thumbnails.h"
#include "shell/atomic_file.h"
#include "shell/digest.h"

namespace lessons {
namespace {

namespace fs = std::filesystem;

// A 320-pixel frame is tens of kilobytes; anything far larger is left as it is.
constexpr size_t kMaxThumbnailAddress = 8 * 1024 * 1024;

struct ImageType {
  std::string_view prefix;
  std::string_view extension;
};

constexpr ImageType kImageTypes[] = {
    {"data:image/jpeg;base64,", ".jpg"},
    {"data:image/png;base64,", ".png"},
    {"data:image/webp;base64,", ".webp"},
    {"data:image/gif;base64,", ".gif"},
};

const ImageType* image_type_of(std::string_view address) {
  for (const ImageType& type : kImageTypes)
    if (address.substr(0, type.prefix.size()) == type.prefix) return &type;
  return nullptr;
}

// The listing's statement: the columns of get_lessons with the thumbnail's text left out, and
// what tells whether it changed: the row's updated_at (every write of a lesson sets it) and
// whether it has one at all (typeof does not read the text).
const std::string kListLessonsWithoutThumbnails = lesson_columns("NULL") +
                                                  ", v.updated_at AS stamp, typeof(v.thumbnail) AS thumbnail_type" +
                                                  std::string(kListLessonsFrom);

struct Listed {
  fs::path folder;
  int64_t stamp = 0;
  std::optional<std::string> shown;
  bool is_file = false;
};

// One per process: the listing is asked again on every "library-changed".
class ListedThumbnails {
 public:
  std::optional<std::optional<std::string>> find(const fs::path& folder, const std::string& id, int64_t stamp) {
    std::lock_guard lock(mutex_);
    auto it = by_id_.find(id);
    if (it == by_id_.end() || it->second.stamp != stamp || it->second.folder != folder) return std::nullopt;
    // A cleared cache folder takes its files with it: write them again.
    std::error_code ec;
    if (it->second.is_file && !fs::is_regular_file(*it->second.shown, ec)) return std::nullopt;
    return it->second.shown;
  }
  void store(const std::string& id, Listed listed) {
    std::lock_guard lock(mutex_);
    by_id_[id] = std::move(listed);
  }
  void forget(const std::string& id) {
    std::lock_guard lock(mutex_);
    by_id_.erase(id);
  }

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, Listed> by_id_;
};

ListedThumbnails& listed_thumbnails() {
  static ListedThumbnails cache;
  return cache;
}

}  // namespace

void forget_listed_thumbnail(const std::string& lesson_id) { listed_thumbnails().forget(lesson_id); }

std::optional<fs::path> thumbnail_file(const fs::path& folder, std::string_view address) {
  const ImageType* type = image_type_of(address);
  if (type == nullptr || address.size() > kMaxThumbnailAddress) return std::nullopt;
  // The digest names the picture, so a changed thumbnail gets a new file and an unchanged one is
  // never written again.
  fs::path file = folder / (shell::sha256_hex(address).substr(0, 32) + std::string(type->extension));
  std::error_code ec;
  if (fs::is_regular_file(file, ec)) return file;
  std::optional<std::string> bytes = shell::base64_decode(address.substr(type->prefix.size()));
  if (!bytes || bytes->empty()) return std::nullopt;
  fs::create_directories(folder, ec);
  if (ec) return std::nullopt;
  try {
    shell::write_file_atomically(file, *bytes);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", fmt::format("[lessons] thumbnail file {}: {}", file.string(), e.what()).c_str());
    return std::nullopt;
  }
  return file;
}

std::vector<LessonRow> get_lessons_with_thumbnail_files(db::Pool& pool, const shell::Paths& paths) {
  const fs::path folder = paths.cache_dir / "thumbnails";
  ListedThumbnails& cache = listed_thumbnails();
  auto conn = pool.get();
  std::vector<LessonRow> rows;
  std::vector<std::pair<size_t, std::optional<int64_t>>>
      unknown;  // rows whose thumbnail must be read, with their stamp
  {
    auto cursor = conn->cached(kListLessonsWithoutThumbnails).query();
    while (const db::Row* row = cursor.next()) {
      LessonRow& lesson = rows.emplace_back();
      from_row(*row, lesson);
      if (row->get<std::string>("thumbnail_type") == "null") continue;
      // A row without a stamp (written before lessons had one) is read every time.
      auto stamp = row->get<std::optional<int64_t>>("stamp");
      std::optional<std::optional<std::string>> shown;
      if (stamp) shown = cache.find(folder, lesson.id, *stamp);
      if (shown) lesson.thumbnail = std::move(*shown);
      else unknown.emplace_back(rows.size() - 1, stamp);
    }
  }
  auto& read_one = conn->cached("SELECT thumbnail FROM lessons WHERE id = ?");
  for (const auto& [index, stamp] : unknown) {
    LessonRow& lesson = rows[index];
    std::optional<std::optional<std::string>> stored = read_one.maybe_one<std::optional<std::string>>(lesson.id);
    lesson.thumbnail = stored ? *stored : std::nullopt;
    Listed listed{.folder = folder, .stamp = stamp.value_or(0)};
    if (lesson.thumbnail) {
      if (std::optional<fs::path> file = thumbnail_file(folder, *lesson.thumbnail)) {
        lesson.thumbnail = file->string();
        listed.is_file = true;
      } else if (image_type_of(*lesson.thumbnail) != nullptr) {
        // A picture that could not be written is tried again next time.
        continue;
      }
    }
    listed.shown = lesson.thumbnail;
    if (stamp) cache.store(lesson.id, std::move(listed));
  }
  return rows;
}

}  // namespace lessons
