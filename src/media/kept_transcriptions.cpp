// Finished transcriptions kept for the page that saves them as lessons. The page that queued a job
// saves its lesson when the command answers; a browser tab closed (or crashed) while recognition
// ran never does, so the answer also goes to a file named after the job, and the next page that
// takes the job's row saves that file's text instead of recognising the media again.

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "media/media.h"
#include "shell/atomic_file.h"
#include "shell/capped_read.h"
#include "shell/os_error.h"

namespace media {

namespace fs = std::filesystem;

namespace {

// The page's job ids are UUIDs; the name becomes a file name, so nothing else is taken.
bool is_job_id(std::string_view id) {
  return !id.empty() && id.size() <= 64 &&
         std::ranges::all_of(id, [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; });
}

fs::path kept_folder(const shell::Paths& paths) { return paths.data_dir / "kept-transcriptions"; }

fs::path kept_path(const shell::Paths& paths, const std::string& job_id) {
  if (!is_job_id(job_id)) throw shell::Error(fmt::format("Not a job id: \"{}\"", job_id));
  return kept_folder(paths) / (job_id + ".json");
}

}  // namespace

void keep_transcription(const shell::Paths& paths, const std::string& job_id, std::string_view text) {
  fs::path target = kept_path(paths, job_id);
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) throw shell::Error(shell::os_error_text(ec));
  shell::write_file_atomically(target, text);
}

std::optional<std::string> kept_transcription(const shell::Paths& paths, const std::string& job_id) {
  fs::path path = kept_path(paths, job_id);
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec))) return std::nullopt;
  return shell::read_file(path, kKeptTranscriptionCap);
}

std::vector<std::string> kept_transcription_jobs(const shell::Paths& paths) {
  std::vector<std::string> ids;
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(kept_folder(paths), ec)) {
    const fs::path& name = entry.path();
    if (name.extension() == ".json" && is_job_id(name.stem().string())) ids.push_back(name.stem().string());
  }
  std::ranges::sort(ids);
  return ids;
}

void KeptHolders::hold(const std::string& job_id, uint64_t holder) {
  std::lock_guard lock(mu_);
  holders_[job_id] = holder;
}

bool KeptHolders::take(const std::string& job_id, uint64_t holder, const IsThere& is_there) {
  std::lock_guard lock(mu_);
  auto [it, added] = holders_.try_emplace(job_id, holder);
  if (added || it->second == holder) return true;
  // The probe asks the channel hub, which takes its own lock and never calls back here.
  if (is_there(it->second)) return false;
  it->second = holder;
  return true;
}

void KeptHolders::drop(const std::string& job_id) {
  std::lock_guard lock(mu_);
  holders_.erase(job_id);
}

void forget_transcription(const shell::Paths& paths, const std::string& job_id) {
  std::error_code ec;
  fs::remove(kept_path(paths, job_id), ec);
}

}  // namespace media
