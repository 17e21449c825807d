// The vocabulary export through AnkiConnect. One call, in a fixed order: the add-on answers, the
// note type is created or brought up to date, the deck exists, the words are selected, each
// word's note is built (its audio stored in Anki's media folder first), the notes that earlier
// exports left are found by UID, the new notes go in one "addNotes" and the others are rewritten
// one "updateNoteFields" each, where they lie.
//
// What was done in Anki before a failing step stays there; only the temporary folder is
// removed, on every way out.

#include <fmt/format.h>

#include "anki/anki.h"
#include "anki/ankiconnect_client.h"
#include "anki/card_audio.h"
#include "anki/export_rows.h"
#include "anki/export_work.h"
#include "anki/note_fields.h"
#include "anki/note_types.h"
#include "shell/temp_folder.h"

namespace anki {
namespace {

struct PendingNote {
  std::string uid;
  FieldList fields;
};

VocabAnkiConnectResult export_vocab(db::Pool& pool, shell::Emitter& events, const Neighbours& neighbours,
                                    const VocabExportFilter& filter, const VocabExportOptions& options,
                                    const std::optional<std::string>& host, std::chrono::milliseconds deadline) {
  AnkiConnectClient client(resolve_anki_connect_host(host), deadline);
  emit_export_progress(events, "querying", 0);
  anki_connect_version(client);

  const AnkiNoteType type = pick_variant(filter.source_lang, options.layout);
  const std::string_view model = note_type_name(type);
  ensure_note_type(client, type, /*styled=*/true);
  ensure_deck(client, options.deck_name);

  const std::vector<VocabExportRow> rows = query_vocab_for_export(pool, filter);
  if (rows.empty()) throw shell::Error("No vocabulary words match the selected filter.");
  const SourceTitleMap titles = load_source_titles(pool, rows);
  shell::TempFolder temp;

  VocabAnkiConnectResult result;
  std::vector<PendingNote> pending;
  pending.reserve(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const VocabExportRow& row = rows[i];
    result.sentences_exported += row.sentences.size();
    auto sentence =
        pick_example_sentence(*neighbours.japanese, row.sentences, row.word, filter.source_lang, row.reading);
    std::string uid = vocab_uid(filter.source_lang, filter.target_lang, row.word);
    std::string sound;
    if (options.include_audio) {
      SentenceAudioResult audio =
          build_sentence_clip(pool, *neighbours.speech, row, filter.source_lang, temp.path(), sentence);
      std::optional<std::string> bytes;
      if (audio.media) bytes = read_media_file(audio.media->source);
      if (bytes) {
        // A file Anki did not store leaves the note without audio; the export goes on, unless
        // Anki did not answer at all.
        try {
          store_media_file(client, audio.media->file_name, *bytes);
          sound = fmt::format("[sound:{}]", audio.media->file_name);
          if (audio.kind == SentenceAudioResult::Kind::LessonClip) ++result.sentence_clips_exported;
          if (audio.kind == SentenceAudioResult::Kind::Speech) ++result.tts_generated;
        } catch (const AnkiConnectUnreachable&) {
          throw;
        } catch (const shell::Error&) {
          sound.clear();
        }
      }
    }
    VocabNoteInput note{.uid = std::move(uid),
                        .sentence = std::move(sentence),
                        .sentence_audio = std::move(sound),
                        .source_lang = filter.source_lang};
    FieldList fields = vocab_note_fields(*neighbours.japanese, type, row, note, titles);
    pending.push_back({std::move(note.uid), std::move(fields)});
    emit_export_progress(events, "building", step_progress(i + 1, 40.0f, rows.size(), 10.0f, 50));
  }

  emit_export_progress(events, "uploading", 55);
  std::vector<std::string> uids;
  uids.reserve(pending.size());
  for (const PendingNote& note : pending) uids.push_back(note.uid);
  const UidMap existing = find_notes_by_uid(client, uids);

  AcJson additions = AcJson::array();
  std::vector<std::pair<int64_t, const PendingNote*>> updates;
  for (const PendingNote& note : pending) {
    if (auto it = existing.find(note.uid); it != existing.end()) updates.emplace_back(it->second, &note);
    else additions.push_back(note_object_json(options.deck_name, model, note.fields, "tavesh:vocab"));
  }
  if (!additions.empty()) {
    emit_export_progress(events, "uploading", 60);
    // Only the notes Anki accepted count as added: a refused one (null) is no new card.
    for (const auto& id : add_notes(client, std::move(additions)))
      if (id) ++result.words_added;
  }
  for (size_t k = 0; k < updates.size(); ++k) {
    update_note_fields(client, updates[k].first, note_fields_json(updates[k].second->fields));
    ++result.words_updated;
    emit_export_progress(events, "uploading", step_progress(k + 1, 35.0f, updates.size(), 60.0f, 95));
  }

  emit_export_progress(events, "uploading", 100);
  temp.remove();
  emit_export_progress(events, "done", 100);
  result.deck_name = options.deck_name;
  return result;
}

}  // namespace

VocabAnkiConnectResult export_vocab_anki_connect(db::Pool& pool, shell::Emitter& events, const Neighbours& neighbours,
                                                 const VocabExportFilter& filter, const VocabExportOptions& options,
                                                 const std::optional<std::string>& host,
                                                 std::chrono::milliseconds deadline) {
  // Requests, statements and ffmpeg runs one after another: off the runtime's workers.
  return shell::run_blocking([&] { return export_vocab(pool, events, neighbours, filter, options, host, deadline); });
}

}  // namespace anki
