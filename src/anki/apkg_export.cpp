// The two package export commands. Each works in a temporary folder of its own, which holds
// the collection and the audio files until they are packed and is removed on every way out.

#include <fmt/format.h>

#include "anki/anki.h"
#include "anki/apkg_package.h"
#include "anki/card_audio.h"
#include "anki/export_rows.h"
#include "anki/export_work.h"
#include "anki/note_fields.h"
#include "anki/note_types.h"
#include "shell/events.h"
#include "shell/export_path.h"
#include "shell/temp_folder.h"

namespace anki {
namespace {

namespace fs = std::filesystem;

// A size that cannot be read counts as 0 instead of throwing: both callers ask only after the
// package is written, so the finished export still succeeds.
uint64_t size_of(const fs::path& file) {
  std::error_code ec;
  auto size = fs::file_size(file, ec);
  return ec ? 0 : size;
}

// Rows become notes and a media list first; the collection and the archive are written only after
// the loop. An exception before write_apkg_zip therefore leaves the output path as it was.
VocabApkgResult export_vocab(db::Pool& pool, const shell::Paths& paths, shell::Emitter& events,
                             const Neighbours& neighbours, const VocabExportFilter& filter,
                             const VocabExportOptions& options, const std::string& output_path) {
  const fs::path output = shell::validate_save_target(output_path, paths);
  shell::TempFolder temp;

  emit_export_progress(events, "querying", 0);
  std::vector<VocabExportRow> rows = query_vocab_for_export(pool, filter);
  if (rows.empty()) throw shell::Error("No vocabulary words match the selected filter.");

  emit_export_progress(events, "building", 5);
  const SourceTitleMap titles = load_source_titles(pool, rows);
  // Surface forms are loaded once for the whole selection and looked up by row id inside the loop,
  // instead of one load per word.
  std::vector<int64_t> ids;
  ids.reserve(rows.size());
  for (const VocabExportRow& row : rows) ids.push_back(row.id);
  const SurfaceFormMap forms = load_surface_forms(pool, ids);

  const AnkiNoteType type = pick_variant(filter.source_lang, options.layout);
  // Follows the note type, not the source language, because fields are stored by position: the
  // builder chosen below must match the type handed to write_collection.
  const bool japanese = type == AnkiNoteType::JPVocab || type == AnkiNoteType::JPVocabWord;
  // write_collection derives the same hash from the type for its models entry. The two must agree,
  // or the notes would point at a note type the package does not hold.
  const int64_t model_id = stable_id_hash(note_type_key(type));
  VocabApkgResult result;
  std::vector<PackageNote> notes;
  std::vector<PackageMedia> media;
  for (size_t i = 0; i < rows.size(); ++i) {
    const VocabExportRow& row = rows[i];
    // Counts every sentence the row holds, not just the one picked for the card.
    result.sentences_exported += static_cast<int64_t>(row.sentences.size());
    auto sentence =
        pick_example_sentence(*neighbours.japanese, row.sentences, row.word, filter.source_lang, row.reading);
    std::string sound;
    if (options.include_audio) {
      SentenceAudioResult audio =
          build_sentence_clip(pool, *neighbours.speech, row, filter.source_lang, temp.path(), sentence);
      if (audio.kind == SentenceAudioResult::Kind::LessonClip) ++result.sentence_clips_exported;
      if (audio.kind == SentenceAudioResult::Kind::Speech) ++result.tts_generated;
      if (audio.media) {
        // The tag is formatted before the move on the next line, which gives away the file name.
        // The media entry carries a path, not the bytes, so the temporary folder has to outlive
        // write_apkg_zip.
        sound = fmt::format("[sound:{}]", audio.media->file_name);
        media.push_back(std::move(*audio.media));
      }
    }
    VocabNoteInput note{.uid = vocab_uid(filter.source_lang, filter.target_lang, row.word),
                        .sentence = std::move(sentence),
                        .sentence_audio = std::move(sound),
                        .source_lang = filter.source_lang,
                        .dicts = filter.dicts};
    // A word without an entry keeps the default surface_forms and is still exported.
    if (auto found = forms.find(row.id); found != forms.end()) note.surface_forms = found->second;
    std::vector<std::string> fields = japanese ? build_jp_note(*neighbours.japanese, row, note)
                                               : build_vocab_note(*neighbours.japanese, row, note, titles);
    // The key is the UID as built. It is moved out only here, after the field builders have read
    // the note.
    notes.push_back({std::move(fields), model_id, std::move(note.uid)});
    // Building covers 5 to 75: base 5 plus a span of 70. Packaging then goes on from 80.
    emit_export_progress(events, "building", step_progress(i + 1, 70.0f, rows.size(), 5.0f, 75));
  }
  result.words_exported = static_cast<int64_t>(rows.size());

  emit_export_progress(events, "packaging", 80);
  const fs::path collection = temp.path() / "collection.anki21";
  // The deck id is hashed from the deck name, so exports under the same name carry the same deck
  // id.
  write_collection(collection, options.deck_name, stable_id_hash(options.deck_name), notes, type);
  write_apkg_zip(output, collection, media);
  emit_export_progress(events, "packaging", 100);
  result.output_path = output.string();
  result.total_bytes = size_of(output);
  temp.remove();
  emit_export_progress(events, "done", 100);
  return result;
}

// Works in two passes over the same list: the first, run only with audio on, writes sound tags
// into the phrases; the second turns them into package notes.
PhraseApkgResult export_phrases(db::Pool& pool, const shell::Paths& paths, shell::Emitter& events,
                                const Neighbours& neighbours, const PhraseExportFilter& filter,
                                const PhraseExportOptions& options, const std::string& output_path) {
  const fs::path output = shell::validate_save_target(output_path, paths);
  if (filter.phrases.empty()) throw shell::Error("No phrases selected.");

  emit_export_progress(events, "building", 5);
  shell::TempFolder temp;
  const int64_t model_id = stable_id_hash(note_type_key(AnkiNoteType::PhraseContext));
  auto [phrases, skipped] = build_phrase_note(filter.phrases, filter.source_lang, filter.target_lang);
  PhraseApkgResult result;
  result.phrases_skipped = skipped;
  // With n at 0 neither loop runs, so step_progress is not called with a total of 0.
  const size_t n = phrases.size();
  std::vector<PackageMedia> media;
  if (options.include_audio) {
    LessonUrlCache cache;
    for (size_t i = 0; i < n; ++i) {
      // A phrase that yields no file keeps its sentence_audio as it was and is still exported;
      // only the clip count stays behind.
      if (auto file =
              build_phrase_audio(pool, *neighbours.speech, phrases[i], filter.source_lang, cache, temp.path())) {
        phrases[i].sentence_audio = fmt::format("[sound:{}]", file->file_name);
        media.push_back(std::move(*file));
        ++result.audio_clips_exported;
      }
      // Audio covers 5 to 40 (5 + 35) and the note loop 40 to 75 (40 + 35). Without audio the bar
      // goes straight on to the second range.
      emit_export_progress(events, "building", step_progress(i + 1, 35.0f, n, 5.0f, 40));
    }
  }
  std::vector<PackageNote> notes;
  for (size_t k = 1; k <= n; ++k) {
    const PhraseNote& p = phrases[k - 1];
    // The order must be that of the note type's fields: UID, Phrase, Translation, Source,
    // SentenceAudio. The last goes in unescaped because it holds a sound tag, not text. The key
    // takes the raw UID, while the field takes the uid_field form.
    notes.push_back(
        {{uid_field(p.uid), html_escape(p.phrase), html_escape(p.translation), html_escape(p.source), p.sentence_audio},
         model_id,
         p.uid});
    emit_export_progress(events, "building", step_progress(k, 35.0f, n, 40.0f, 75));
  }

  emit_export_progress(events, "packaging", 80);
  const fs::path collection = temp.path() / "collection.anki21";
  write_collection(collection, options.deck_name, stable_id_hash(options.deck_name), notes,
                   AnkiNoteType::PhraseContext);
  write_apkg_zip(output, collection, media);
  // Must stay after write_apkg_zip, which reads the collection and the clips from this folder.
  temp.remove();
  emit_export_progress(events, "packaging", 100);
  emit_export_progress(events, "done", 100);
  result.phrases_exported = static_cast<int64_t>(n);
  result.output_path = output.string();
  // Measured after the archive has been renamed over the output, so it is the size of the new
  // package.
  result.total_bytes = size_of(output);
  return result;
}

}  // namespace

// Both package exports and the AnkiConnect export report through this one event name; the phase
// text tells the steps apart.
void emit_export_progress(shell::Emitter& events, std::string_view phase, uint32_t progress) {
  shell::emit_phase_progress(events, "anki-export-progress", phase, progress);
}

VocabApkgResult export_vocab_apkg(db::Pool& pool, const shell::Paths& paths, shell::Emitter& events,
                                  const Neighbours& neighbours, const VocabExportFilter& filter,
                                  const VocabExportOptions& options, const std::string& output_path) {
  // Statements, ffmpeg runs and file writes one after another: off the runtime's workers.
  return shell::run_blocking(
      [&] { return export_vocab(pool, paths, events, neighbours, filter, options, output_path); });
}

PhraseApkgResult export_phrases_apkg(db::Pool& pool, const shell::Paths& paths, shell::Emitter& events,
                                     const Neighbours& neighbours, const PhraseExportFilter& filter,
                                     const PhraseExportOptions& options, const std::string& output_path) {
  // The lambda captures by reference. That holds because run_blocking hands back the lambda's
  // result, so the arguments outlive the work.
  return shell::run_blocking(
      [&] { return export_phrases(pool, paths, events, neighbours, filter, options, output_path); });
}

}  // namespace anki
