/*
 * Builds the data of a single card, fields, templates and CSS, from the same note builders that
 * fill real notes, without making audio. A phrase preview needs only the request. A vocabulary
 * preview reads the word and its sentences from the database, picks the note type from language
 * and layout, and then takes either the Japanese or the general builder. Both paths end in
 * preview_of, which pairs values with field names by position, so each builder must keep the order
 * of its note type's fields.
 */
#include "anki/anki.h"
#include "anki/export_rows.h"
#include "anki/note_fields.h"
#include "anki/note_types.h"
#include "shell/unicode.h"

namespace anki {
namespace {

// Values are matched to names by index alone. The loop stops at the shorter list, so a surplus on
// either side is left out of the card.
CardPreview preview_of(AnkiNoteType type, const std::vector<std::string>& values) {
  CardPreview card;
  card.variant = note_type_variant_name(type);
  const std::vector<std::string> names = note_type_field_names(type);
  for (size_t i = 0; i < names.size() && i < values.size(); ++i) card.fields[names[i]] = values[i];
  auto [front, back] = note_type_templates(type);
  card.qfmt = front;
  card.afmt = back;
  card.css = note_type_css(type);
  return card;
}

}  // namespace

std::optional<CardPreview> preview_phrase_card(const PhraseCardPreviewRequest& request) {
  // Blank text gives no preview; the fields below still use the text untrimmed.
  if (shell::trim_white_space(request.source_text).empty()) return std::nullopt;
  return preview_of(
      AnkiNoteType::PhraseContext,
      {uid_field(phrase_uid(request.source_lang, request.target_lang, request.source_text)),
       html_escape(request.source_text), html_escape(request.translation), html_escape(request.source), ""});
}

std::optional<CardPreview> preview_vocab_card(db::Pool& pool, const Neighbours& neighbours,
                                              const VocabCardPreviewRequest& request) {
  const std::string& source_lang = request.source_lang;
  auto conn = pool.get();
  std::optional<VocabExportRow> found;
  {
    // The language pair is checked along with the id, so an id from another pair, or a deleted
    // word, gives no preview. The inner block ends the cursor before the connection runs its next
    // statement. Database errors here reach the caller.
    auto cursor = conn->cached(
                          "SELECT id, word, status, definition, phonetic, reading, part_of_speech FROM vocabulary "
                          "WHERE id = ? AND source_lang = ? AND target_lang = ? AND deleted_at IS NULL")
                      .query(request.vocab_id, source_lang, request.target_lang);
    if (const db::Row* r = cursor.next()) {
      found = VocabExportRow{.id = r->get<int64_t>("id"),
                             .word = r->get<std::string>("word"),
                             .status = r->get<int64_t>("status"),
                             .definition = r->get<std::optional<std::string>>("definition"),
                             .phonetic = r->get<std::optional<std::string>>("phonetic"),
                             .reading = r->get<std::optional<std::string>>("reading"),
                             .part_of_speech = r->get<std::optional<std::string>>("part_of_speech")};
    }
  }
  if (!found) return std::nullopt;
  VocabExportRow& row = *found;
  row.sentences = conn->cached(
                          "SELECT sentence, sentence_translation, source_kind, source_id, chapter_idx, segment_idx "
                          "FROM vocab_example_sentences WHERE vocab_id = ? ORDER BY created_at ASC")
                      .all<VocabExportSentence>(row.id);

  // Any layout other than "word_first", including an empty one, means sentence first.
  const VocabCardLayout card_layout =
      request.layout == "word_first" ? VocabCardLayout::WordFirst : VocabCardLayout::SentenceFirst;
  const AnkiNoteType type = pick_variant(source_lang, card_layout);
  const Japanese& japanese = *neighbours.japanese;
  VocabNoteInput note{.uid = vocab_uid(source_lang, request.target_lang, row.word),
                      .sentence = pick_example_sentence(japanese, row.sentences, row.word, source_lang, row.reading),
                      .source_lang = source_lang,
                      .dicts = request.dicts};
  // Returns before titles and surface forms are loaded, because build_jp_note takes neither.
  if (type == AnkiNoteType::JPVocab || type == AnkiNoteType::JPVocabWord)
    return preview_of(type, build_jp_note(japanese, row, note));
  const SourceTitleMap titles = row.sentences.empty() ? SourceTitleMap{} : load_source_titles(pool, {row});
  const SurfaceFormMap forms = load_surface_forms(pool, {row.id});
  // A word with no recorded forms keeps the note's default; find avoids adding an empty entry.
  if (auto found = forms.find(row.id); found != forms.end()) note.surface_forms = found->second;
  return preview_of(type, build_vocab_note(japanese, row, note, titles));
}

}  // namespace anki
