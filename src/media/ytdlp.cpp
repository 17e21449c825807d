// yt-dlp: which copy runs, runs to completion, the audio download with progress, and the
// failures that a newer yt-dlp may cure.
//
// A video address reaches yt-dlp only as an http or https address after "--", so nothing that
// comes from outside can become an option. Both output streams are read to their end as lossy
// text; a set cancel flag ends the child.

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <deque>
#include <mutex>

#include <fmt/format.h>

#include "media/ytdlp.h"
#include "shell/child_process.h"
#include "shell/events.h"
#include "shell/unicode.h"

namespace media {

namespace fs = std::filesystem;

namespace {

// How many stderr lines a failure message keeps. push_stderr_tail drops the oldest first, so the
// 21st line pushes out the first.
constexpr size_t kTailLines = 20;

// The phrases of failures that a newer yt-dlp may cure; the front end's job queue keeps the same
// list to restart failed video jobs after an update.
constexpr std::array<std::string_view, 11> kOutdatedPhrases = {
    "confirm you are on the latest version",
    "yt-dlp -u",
    "update to the latest version",
    "unable to extract",
    "failed to extract any player response",
    "nsig extraction failed",
    "signature extraction failed",
    "some formats may be missing",
    "requested format is not available",
    "http error 403",
    "sign in to confirm you",
};

// Asked again for each run, so a copy installed or removed between two runs counts from the next
// start. Without a downloaded copy the bare name is passed.
std::string program(const shell::Paths& paths) {
  if (auto copy = ytdlp_binary_path(paths)) return copy->string();
  return "yt-dlp";
}

void emit_progress(shell::Emitter& events, const std::string& job_id, int progress) {
  shell::emit_job_progress(events, "download-progress", job_id, progress);
}

// Passes "download-progress" on only when the percentage changed: yt-dlp prints several lines
// per second, and the page needs one event per step.
class ChangedProgressOnly final : public shell::Emitter {
 public:
  // Keeps a reference, so the inner emitter must outlive this object.
  explicit ChangedProgressOnly(shell::Emitter& inner) : inner_(inner) {}
  void emit(std::string_view event, std::string payload) override {
    if (event == "download-progress") {
      // The whole payload is compared, not the number alone. last_ has no lock, so one instance
      // serves one download on one thread.
      if (payload == last_) return;
      last_ = payload;
    }
    inner_.emit(event, std::move(payload));
  }

 private:
  shell::Emitter& inner_;
  std::string last_;
};

}  // namespace

void check_video_address(std::string_view url) {
  const std::string scheme = shell::ascii_lower_case(url.substr(0, 8));
  if (scheme.starts_with("http://") || scheme.starts_with("https://")) return;
  throw shell::Error(fmt::format("Unsupported video address: {}", url));
}

std::optional<fs::path> ytdlp_binary_path(const shell::Paths& paths) {
  fs::path copy = paths.data_dir / kDownloadedYtdlp;
  std::error_code ec;
  // The status is that of the name itself, not of a link's target: a symbolic link here counts as
  // no copy, just as a missing file or a folder does.
  auto status = fs::symlink_status(copy, ec);
  if (ec || !fs::is_regular_file(status)) return std::nullopt;
  return copy;
}

std::string run_ytdlp(const shell::Paths& paths, const std::vector<std::string>& args, std::chrono::milliseconds limit,
                      const shell::CancelFlag& cancel) {
  shell::ChildOutput output = shell::ChildProcesses::run({.name = program(paths), .args = args}, limit, cancel);
  // Comes before the success test, so a run that finished while the flag was being set still
  // counts as cancelled.
  if (shell::is_cancelled(cancel)) throw shell::Error("cancelled");
  if (output.status.success()) return output.out;
  if (output.timed_out) {
    // Whole seconds, rounded down: a limit of 1500 ms reads "1 second".
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
    throw shell::Error(
        fmt::format("The video site did not answer within {} second{}: check your internet connection, then try again.",
                    seconds, seconds == 1 ? "" : "s"));
  }
  // The stderr text goes out unchanged because get_video_info searches it for the phrases of an
  // outdated yt-dlp.
  throw shell::Error(output.err);
}

void push_stderr_tail(std::vector<std::string>& tail, std::string_view text) {
  size_t start = 0;
  // start may equal the size: for "a\n" the second pass begins at 2, sees an empty line, skips it
  // and leaves the loop.
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = shell::trim_white_space(line);
    if (!line.empty()) {
      tail.emplace_back(line);
      // Lines are added one at a time, so one removal is enough to keep the limit.
      if (tail.size() > kTailLines) tail.erase(tail.begin());
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
}

std::string ytdlp_failure(std::optional<int> code, const std::vector<std::string>& tail, std::string_view fallback) {
  std::string text;
  if (tail.empty()) {
    text = fallback;
  } else {
    for (const std::string& line : tail) {
      if (!text.empty()) text += '\n';
      text += line;
    }
  }
  // Code 1 reads "Some(1)" and a missing code reads "None".
  std::string shown = code ? fmt::format("Some({})", *code) : "None";
  return fmt::format("yt-dlp failed (code {}): {}", shown, text);
}

std::optional<std::string> emit_download_progress(shell::Emitter& events, const std::string& job_id,
                                                  std::string_view line) {
  size_t percent = line.find('%');
  if (percent == std::string_view::npos) {
    if (line.starts_with('/') && !line.starts_with('[')) return std::string(line);
    return std::nullopt;
  }
  // Walks back from the percent sign over digits and dots: "[download]  42.7% of" yields "42.7",
  // which is reported as 43.
  size_t begin = percent;
  while (begin > 0 && (std::isdigit(static_cast<unsigned char>(line[begin - 1])) || line[begin - 1] == '.')) --begin;
  // A number that starts the line, as in "50%", is not taken as progress.
  if (begin == 0) return std::nullopt;
  std::string_view number = line.substr(begin, percent - begin);
  double value = 0;
  auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  // The number must be used up entirely: "1.2.3" stops after "1.2" and is ignored, as is a percent
  // sign with no digits before it.
  if (number.empty() || ec != std::errc() || ptr != number.data() + number.size()) return std::nullopt;
  // 99.6 would round to 100 but is held at 99, so 100 is never reported from here. The cap comes
  // before the cast, which keeps a huge value within int.
  int progress = static_cast<int>(std::min(std::round(value), 99.0));
  emit_progress(events, job_id, progress);
  return std::nullopt;
}

bool is_ytdlp_outdated_error(const Integrations& hooks, std::string_view message) {
  // The phrases are all in lower case, so the message must be too before the search.
  std::string lower = shell::lower_case(message);
  bool found = std::any_of(kOutdatedPhrases.begin(), kOutdatedPhrases.end(),
                           [&](std::string_view phrase) { return lower.find(phrase) != std::string::npos; });
  return found && hooks.ytdlp_auto_update_enabled();
}

std::string download_audio(const shell::Paths& paths, shell::Emitter& events, const std::string& url,
                           const std::string& output_template, const std::string& job_id,
                           const shell::CancelFlag& cancel) {
  check_video_address(url);
  ChangedProgressOnly progress_events(events);
  emit_progress(progress_events, job_id, 0);
  // "--print" makes yt-dlp quiet, so "--progress" is needed to keep the percentages coming, and
  // "--newline" puts each on a line of its own. "after_move" prints the path once the file has its
  // final place.
  std::vector<std::string> args = {"--newline",
                                   "--progress",
                                   "--print",
                                   "after_move:filepath",
                                   "-f",
                                   "bestaudio[ext=m4a]/bestaudio/best",
                                   "--no-playlist",
                                   "-o",
                                   output_template,
                                   "--",
                                   url};
  shell::Child child = shell::ChildProcesses::spawn({.name = program(paths), .args = std::move(args)}, cancel);
  std::vector<std::string> tail;
  std::string last_line;
  std::string file_path;
  shell::ExitStatus status;
  while (auto event = child.next()) {
    if (event->kind == shell::ChildEvent::Kind::Exit) {
      // The loop goes on after the exit event, so output delivered later is still read.
      status = event->status;
      continue;
    }
    if (event->stream == shell::ChildStream::Stderr) {
      push_stderr_tail(tail, event->text);
      continue;
    }
    std::string_view trimmed = shell::trim_white_space(event->text);
    if (auto path = emit_download_progress(progress_events, job_id, trimmed)) file_path = std::move(*path);
    // Kept as the message for a failure that left nothing on stderr.
    last_line = trimmed;
  }
  // Unlike in run_ytdlp, the flag alone is not enough: if the child was not ended, the result goes
  // through the usual checks.
  if (child.was_ended() && shell::is_cancelled(cancel)) throw shell::Error("cancelled");
  if (!status.success()) throw shell::Error(ytdlp_failure(status.code, tail, last_line));
  std::error_code ec;
  // With the error code passed, a path that cannot be examined counts as missing and does not
  // throw a file system error.
  if (file_path.empty() || !fs::exists(file_path, ec))
    throw shell::Error("Audio download failed: temp file not found.");
  return file_path;
}

std::string get_video_info(const shell::Paths& paths, MediaState& state, const Integrations& hooks,
                           const std::string& url, const std::optional<std::string>& preview_id) {
  check_video_address(url);
  // Declared outside the try block so that the preview's cancel flag covers the second run as
  // well. Without a preview id the flag is null.
  std::optional<shell::JobCancels::Guard> guard;
  if (preview_id) guard.emplace(state.preview_cancels.start(*preview_id));
  const shell::CancelFlag cancel = guard ? guard->flag() : nullptr;
  const std::vector<std::string> args = {"--dump-json", "--no-playlist", "--", url};
  try {
    return run_ytdlp(paths, args, kYtdlpRunLimit, cancel);
  } catch (const shell::Error& first) {
    // A cancelled or timed-out run carries none of the phrases, so it leaves here without an
    // update.
    if (!is_ytdlp_outdated_error(hooks, first.what())) throw;
    if (!hooks.auto_update_ytdlp()) throw;
  }
  // Looks up the program anew, so a copy just installed is the one that runs. It stands outside
  // the try block: a second failure goes to the caller, with no further update. The time limit
  // starts afresh.
  return run_ytdlp(paths, args, kYtdlpRunLimit, cancel);
}

}  // namespace media
