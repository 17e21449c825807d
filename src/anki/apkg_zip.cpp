// The package archive. libzip builds it in a hidden side file next to the output (libzip itself
// writes to a temporary file beside that and renames it onto the side path when the archive is
// closed); the side file is then flushed and renamed over the output, so a failed export leaves an
// earlier package whole and a link planted at the output path is replaced, never written through.
// Both names carry this process's tag: what a killed export left in the folder, the next export
// into it removes.
//
// The collection and media files go in through file sources, which libzip reads one at a time
// while it closes the archive: memory stays low however large the package.

#include <fcntl.h>
#include <zip.h>

#include <cerrno>
#include <ctime>
#include <memory>

#include <nlohmann/json.hpp>

#include "anki/anki.h"
#include "anki/apkg_package.h"
#include "shell/leftovers.h"
#include "shell/os_error.h"
#include "shell/owned_fd.h"
#include "shell/work_file.h"

namespace anki {
namespace {

struct ZipCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ZipArchive = std::unique_ptr<zip_t, ZipCloser>;

std::string zip_error_text(zip_t* archive) { return zip_error_strerror(zip_get_error(archive)); }

// Fails with the system's text when the file cannot be opened, before libzip reads it.
void check_readable(const std::filesystem::path& file) {
  shell::OwnedFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) throw shell::Error(shell::os_error_text(errno));
}

struct DosTime {
  zip_uint16_t time;
  zip_uint16_t date;
};

DosTime dos_time_utc() {
  time_t now = time(nullptr);
  struct tm utc {};
  gmtime_r(&now, &utc);
  int year = utc.tm_year + 1900;
  if (year < 1980) year = 1980;
  return {static_cast<zip_uint16_t>((utc.tm_hour << 11) | (utc.tm_min << 5) | (utc.tm_sec / 2)),
          static_cast<zip_uint16_t>(((year - 1980) << 9) | ((utc.tm_mon + 1) << 5) | utc.tm_mday)};
}

void add_entry(zip_t* archive, const std::string& name, zip_source_t* source, DosTime when) {
  if (!source) throw shell::Error(zip_error_text(archive));
  zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    zip_source_free(source);
    throw shell::Error(zip_error_text(archive));
  }
  auto i = static_cast<zip_uint64_t>(index);
  if (zip_set_file_compression(archive, i, ZIP_CM_STORE, 0) != 0 ||
      zip_file_set_dostime(archive, i, when.time, when.date, 0) != 0)
    throw shell::Error(zip_error_text(archive));
}

void add_file(zip_t* archive, const std::string& name, const std::filesystem::path& file, DosTime when) {
  check_readable(file);
  add_entry(archive, name, zip_source_file_create(file.c_str(), 0, -1, nullptr), when);
}

}  // namespace

void write_apkg_zip(const std::filesystem::path& output, const std::filesystem::path& collection,
                    const std::vector<PackageMedia>& media) {
  shell::WorkFile side(output);
  shell::sweep_dead_side_files(output.has_parent_path() ? output.parent_path() : ".");
  int error = 0;
  ZipArchive archive(zip_open(side.path().c_str(), ZIP_CREATE | ZIP_EXCL, &error));
  if (!archive) {
    zip_error_t e;
    zip_error_init_with_code(&e, error);
    std::string text = zip_error_strerror(&e);
    zip_error_fini(&e);
    throw shell::Error(text);
  }

  const DosTime when = dos_time_utc();
  add_file(archive.get(), "collection.anki21", collection, when);
  nlohmann::json map = nlohmann::json::object();
  for (size_t i = 0; i < media.size(); ++i) {
    map[std::to_string(i)] = media[i].file_name;
    add_file(archive.get(), std::to_string(i), media[i].source, when);
  }
  // Kept alive until the archive is closed: the buffer source reads it then.
  const std::string map_text = map.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  add_entry(archive.get(), "media", zip_source_buffer_create(map_text.data(), map_text.size(), 0, nullptr), when);

  if (zip_close(archive.get()) != 0) throw shell::Error(zip_error_text(archive.get()));
  static_cast<void>(archive.release());  // a successful zip_close has freed the archive

  side.keep();
}

}  // namespace anki
