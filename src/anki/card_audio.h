#pragma once
// Internal to src/anki: the audio of a card, a clip cut from the lesson's media or the speech
// service's reading of the sentence. Never fails: "nothing" means no audio for that note.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "anki/anki.h"
#include "anki/apkg_package.h"
#include "anki/export_rows.h"
#include "anki/note_fields.h"
#include "db/db.h"

namespace anki {

struct SentenceAudioResult {
  enum class Kind { LessonClip, Speech, NoAudio };
  Kind kind = Kind::NoAudio;
  std::optional<PackageMedia> media;
};

// Lesson url -> local media path, or none (the lesson is not local); per phrase export run.
using LessonUrlCache = std::map<std::string, std::optional<std::string>>;

// Cuts [start - 0.1 s, end + 0.3 s] of a local media file (an absolute path to a regular file;
// anything else gives nothing) into `folder` / `name` with ffmpeg.
std::optional<PackageMedia> cut_audio_clip(const std::string& media_url, const std::string& name,
                                           const std::filesystem::path& folder, float start, float end);
// Speech of `text` with 0.15 s of silence appended, as `folder` / (stem + ".mp3").
std::optional<PackageMedia> generate_tts_clip(const Speech& speech, std::string_view text, std::string_view lang,
                                              const std::string& stem, const std::filesystem::path& folder);
SentenceAudioResult build_sentence_clip(db::Pool& pool, const Speech& speech, const VocabExportRow& row,
                                        std::string_view source_lang, const std::filesystem::path& folder,
                                        const std::optional<VocabExportSentence>& sentence);
std::optional<PackageMedia> build_phrase_audio(db::Pool& pool, const Speech& speech, const PhraseNote& note,
                                               std::string_view source_lang, LessonUrlCache& cache,
                                               const std::filesystem::path& folder);

}  // namespace anki
