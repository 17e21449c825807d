// The phrase export through AnkiConnect: as the vocabulary export, for the one phrase note type
// (whose styling is left as Anki has it), and the cards of phrases that already had notes are
// moved into the target deck afterwards.

#include <fmt/format.h>

#include "anki/anki.h"
#include "anki/ankiconnect_client.h"
#include "anki/card_audio.h"
#include "anki/export_work.h"
#include "anki/note_fields.h"
#include "anki/note_types.h"
#include "shell/temp_folder.h"

namespace anki {
namespace {

constexpr std::string_view kModel = "Tavesh Phrases";

PhraseAnkiConnectResult export_phrases(db::Pool& pool, shell::Emitter& events, const Neighbours& neighbours,
                                       const PhraseExportFilter& filter, const PhraseExportOptions& options,
                                       const std::optional<std::string>& host, std::chrono::milliseconds deadline) {
  if (filter.phrases.empty()) throw shell::Error("No phrases selected.");
  AnkiConnectClient client(resolve_anki_connect_host(host), deadline);
  emit_export_progress(events, "querying", 0);
  anki_connect_version(client);
  ensure_note_type(client, AnkiNoteType::PhraseContext, /*styled=*/false);
  ensure_deck(client, options.deck_name);

  emit_export_progress(events, "building", 20);
  auto [notes, skipped] = build_phrase_note(filter.phrases, filter.source_lang, filter.target_lang);
  PhraseAnkiConnectResult result;
  result.phrases_skipped = static_cast<uint64_t>(skipped);
  if (options.include_audio) {
    shell::TempFolder temp;
    LessonUrlCache cache;
    for (PhraseNote& note : notes) {
      auto file = build_phrase_audio(pool, *neighbours.speech, note, filter.source_lang, cache, temp.path());
      if (!file) continue;
      auto bytes = read_media_file(file->source);
      if (!bytes) continue;
      // A file Anki did not store leaves the note without audio; the export goes on, unless Anki
      // did not answer at all.
      try {
        store_media_file(client, file->file_name, *bytes);
      } catch (const AnkiConnectUnreachable&) {
        throw;
      } catch (const shell::Error&) {
        continue;
      }
      note.sentence_audio = fmt::format("[sound:{}]", file->file_name);
      ++result.audio_clips_exported;
    }
  }

  emit_export_progress(events, "uploading", 50);
  std::vector<std::string> uids;
  uids.reserve(notes.size());
  for (const PhraseNote& note : notes) uids.push_back(note.uid);
  const UidMap existing = find_notes_by_uid(client, uids);

  AcJson additions = AcJson::array();
  std::vector<std::pair<int64_t, const PhraseNote*>> updates;
  for (const PhraseNote& note : notes) {
    if (auto it = existing.find(note.uid); it != existing.end()) updates.emplace_back(it->second, &note);
    else additions.push_back(note_object_json(options.deck_name, kModel, phrase_note_fields(note), "tavesh:phrase"));
  }
  if (!additions.empty()) {
    // Only the notes Anki accepted count as added: a refused one (null) is no new card.
    for (const auto& id : add_notes(client, std::move(additions)))
      if (id) ++result.phrases_added;
  }
  std::vector<int64_t> updated_ids;
  for (size_t k = 0; k < updates.size(); ++k) {
    update_note_fields(client, updates[k].first, note_fields_json(phrase_note_fields(*updates[k].second)));
    updated_ids.push_back(updates[k].first);
    ++result.phrases_updated;
    emit_export_progress(events, "uploading", step_progress(k + 1, 30.0f, updates.size(), 60.0f, 90));
  }
  if (!updated_ids.empty()) {
    auto cards = client.request<std::vector<int64_t>>(
        "findCards", {{"query", cards_outside_deck_query(updated_ids, options.deck_name)}});
    if (!cards.empty()) {
      client.send("changeDeck", {{"cards", cards}, {"deck", options.deck_name}});
      result.phrases_moved = cards.size();
    }
  }

  emit_export_progress(events, "uploading", 100);
  emit_export_progress(events, "done", 100);
  result.deck_name = options.deck_name;
  return result;
}

}  // namespace

PhraseAnkiConnectResult export_phrases_anki_connect(db::Pool& pool, shell::Emitter& events,
                                                    const Neighbours& neighbours, const PhraseExportFilter& filter,
                                                    const PhraseExportOptions& options,
                                                    const std::optional<std::string>& host,
                                                    std::chrono::milliseconds deadline) {
  return shell::run_blocking([&] { return export_phrases(pool, events, neighbours, filter, options, host, deadline); });
}

}  // namespace anki
