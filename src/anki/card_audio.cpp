// Card audio: a clip cut from the lesson's own media when the sentence or phrase is tied to a
// timed segment of a lesson whose media is a local file, else the translator's speech with a
// short silence appended. Every failure means "no audio for this note" and is not reported:
// audio never fails an export.

#include <charconv>
#include <chrono>
#include <cstdio>
#include <memory>

#include <fmt/format.h>

#include "anki/anki.h"
#include "anki/apkg_package.h"
#include "anki/card_audio.h"
#include "anki/export_rows.h"
#include "anki/note_fields.h"
#include "media/media.h"
#include "shell/child_process.h"
#include "shell/unicode.h"

namespace anki {
namespace {

namespace fs = std::filesystem;

// No single cut or re-encode of one sentence takes this long; a hung ffmpeg must not hang the export.
constexpr std::chrono::minutes kFfmpegLimit{5};

// The shortest text that reads back as the same float, never with an exponent: "0", "12.4".
std::string seconds_text(float value) {
  // The longest fixed form of a finite float, a tiny value with its leading zeros, stays near 50
  // characters, so 64 always fit and the error code needs no check. to_chars also ignores the
  // locale, so no decimal comma can reach ffmpeg.
  char buf[64];
  auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  return std::string(buf, result.ptr);
}

// The resolved path is dropped; only whether resolve throws matters. Callers ask before they start
// a run.
bool ffmpeg_available() {
  try {
    shell::ChildProcesses::resolve("ffmpeg");
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// A run counts only with exit code 0 and its output present afterwards.
bool run_ffmpeg(std::vector<std::string> args, const fs::path& output) {
  try {
    // A start that throws is caught below and counts the same as a bad exit code.
    auto out = shell::ChildProcesses::run({.name = "ffmpeg", .args = std::move(args)}, kFfmpegLimit);
    if (!out.status.success()) return false;
  } catch (const std::exception&) {
    return false;
  }
  // With the error code overload a failed status query reads as "does not exist" and does not
  // throw.
  std::error_code ec;
  return fs::exists(fs::symlink_status(output, ec));
}

// Replaces the whole file. True means that every byte was accepted and the close succeeded; on a
// false return a partial file may remain.
bool write_bytes(const fs::path& file, std::string_view bytes) {
  std::unique_ptr<FILE, int (*)(FILE*)> out(std::fopen(file.c_str(), "wb"), &std::fclose);
  if (!out) return false;
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), out.get()) != bytes.size()) return false;
  // The final flush happens in fclose, so its result must be checked. release() gives up ownership
  // first, otherwise the deleter would close the file a second time.
  return std::fclose(out.release()) == 0;
}

bool is_web_address(std::string_view url) { return url.starts_with("http://") || url.starts_with("https://"); }

}  // namespace

std::optional<PackageMedia> cut_audio_clip(const std::string& media_url, const std::string& name,
                                           const fs::path& folder, float start, float end) {
  std::optional<std::string> input = media::local_media_input(media_url);
  if (!input) return std::nullopt;
  // Tested on the bare times: after the padding below, an empty segment would pass as a 0.4 s
  // clip.
  if (start >= end) return std::nullopt;
  // A start of 12.5 cuts from 12.4; a start of 0.05 is held at 0, since the padding would make it
  // negative.
  const float cut_start = std::max(start + -0.1f, 0.0f);
  const float cut_end = end + 0.3f;
  const fs::path output = folder / name;
  if (!ffmpeg_available()) return std::nullopt;
  // "-y" overwrites without a prompt. "-ss" and "-to" stand after the input, so both are positions
  // on the source's own timeline and "-to" is not a length. "-vn" drops the picture.
  if (run_ffmpeg({"-y", "-i", *input, "-ss", seconds_text(cut_start), "-to", seconds_text(cut_end), "-vn", "-q:a", "4",
                  output.string()},
                 output))
    return PackageMedia{name, output};
  // Clears what a failed run left behind. Both callers then fall back to speech under the same
  // file name.
  std::error_code ec;
  fs::remove(output, ec);
  return std::nullopt;
}

std::optional<PackageMedia> generate_tts_clip(const Speech& speech, std::string_view text, std::string_view lang,
                                              const std::string& stem, const fs::path& folder) {
  std::string bytes;
  try {
    bytes = speech.google_tts(text, lang);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // ffmpeg cannot rewrite a file in place, so the untouched speech gets its own name beside the
  // final one.
  const fs::path raw = folder / (stem + "_raw.mp3");
  if (!write_bytes(raw, bytes)) return std::nullopt;
  const std::string final_name = stem + ".mp3";
  const fs::path final_path = folder / final_name;
  // The fallback further down covers a run that fails, not a missing ffmpeg, which ends here
  // without audio.
  if (!ffmpeg_available()) return std::nullopt;
  // The "file:" prefix keeps ffmpeg from reading a colon in the path as a protocol name.
  bool ok = run_ffmpeg({"-y", "-i", "file:" + raw.string(), "-af", "apad=pad_dur=0.15", "-c:a", "libmp3lame", "-q:a",
                        "4", final_path.string()},
                       final_path);
  // The raw file goes whether or not the run worked; the fallback writes from the bytes still in
  // memory.
  std::error_code ec;
  fs::remove(raw, ec);
  // Without the silence the speech still plays; only its end is clipped a little in some players.
  if (!ok && !write_bytes(final_path, bytes)) return std::nullopt;
  return PackageMedia{final_name, final_path};
}

// Tries the lesson clip first and falls through to speech at whichever step fails. Both write
// "vocab_sent_<id>.mp3", so a word has one audio name whichever source wins.
SentenceAudioResult build_sentence_clip(db::Pool& pool, const Speech& speech, const VocabExportRow& row,
                                        std::string_view source_lang, const fs::path& folder,
                                        const std::optional<VocabExportSentence>& sentence) {
  const std::string stem = fmt::format("vocab_sent_{}", row.id);
  if (sentence && sentence->source_kind == "lesson" && sentence->source_id && sentence->segment_idx) {
    // The outer optional says whether the lesson exists. The inner ones are NULL columns: the LEFT
    // JOIN still returns the lesson when it has no such segment, with start and end empty.
    std::optional<std::tuple<std::optional<double>, std::optional<double>, std::optional<std::string>>> found;
    try {
      // The connection handle ends with this block, so it is not held while ffmpeg or the speech
      // request runs.
      auto conn = pool.get();
      found = conn->cached(
                      "SELECT s.start, s.end, l.url FROM lessons l LEFT JOIN segments s ON s.video_id = l.id AND "
                      "s.idx = ? WHERE l.id = ?")
                  .maybe_one<std::tuple<std::optional<double>, std::optional<double>, std::optional<std::string>>>(
                      *sentence->segment_idx, *sentence->source_id);
    } catch (const std::exception&) {
      found.reset();
    }
    if (found) {
      auto& [start, end, url] = *found;
      if (start && end && url && !shell::trim_white_space(*url).empty() && !is_web_address(*url)) {
        if (auto clip =
                cut_audio_clip(*url, stem + ".mp3", folder, static_cast<float>(*start), static_cast<float>(*end)))
          return {SentenceAudioResult::Kind::LessonClip, std::move(clip)};
      }
    }
  }
  // A word without an example sentence is read out alone.
  const std::string text = sentence ? sentence->sentence : row.word;
  if (auto spoken = generate_tts_clip(speech, text, source_lang, stem, folder))
    return {SentenceAudioResult::Kind::Speech, std::move(spoken)};
  return {};
}

std::optional<PackageMedia> build_phrase_audio(db::Pool& pool, const Speech& speech, const PhraseNote& note,
                                               std::string_view source_lang, LessonUrlCache& cache,
                                               const fs::path& folder) {
  // Only the part after the last colon enters the file name: a uid "x:y:7f" gives "phrase_7f", and
  // a uid without a colon is used whole.
  size_t colon = note.uid.rfind(':');
  const std::string key = colon == std::string::npos ? note.uid : note.uid.substr(colon + 1);
  const std::string stem = "phrase_" + key;
  if (note.clip) {
    auto cached = cache.find(note.clip->video_id);
    // A lesson that is missing, on the web or unreadable is stored as "none" too, so later phrases
    // of that lesson skip the query.
    if (cached == cache.end()) {
      std::optional<std::string> media_path;
      try {
        auto conn = pool.get();
        auto url = conn->cached("SELECT url FROM lessons WHERE id = ?")
                       .maybe_one<std::optional<std::string>>(note.clip->video_id);
        if (url && *url && !is_web_address(**url)) media_path = **url;
      } catch (const std::exception&) {
        media_path.reset();
      }
      cached = cache.insert_or_assign(note.clip->video_id, media_path).first;
    }
    if (cached->second) {
      // The times come with the note itself, so no segment is looked up here, unlike for a word's
      // sentence.
      if (auto clip = cut_audio_clip(*cached->second, stem + ".mp3", folder, note.clip->start, note.clip->end))
        return clip;
    }
  }
  return generate_tts_clip(speech, note.phrase, source_lang, stem, folder);
}

}  // namespace anki
