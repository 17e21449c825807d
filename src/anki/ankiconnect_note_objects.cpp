// Field lists of the notes sent through AnkiConnect. The values come from the package export's
// builders, so both roads into Anki give the same cards.

#include "anki/ankiconnect_client.h"
#include "anki/export_rows.h"
#include "anki/note_fields.h"
#include "anki/note_types.h"

namespace anki {

FieldList vocab_note_fields(const Japanese& japanese, AnkiNoteType type, const VocabExportRow& row,
                            const VocabNoteInput& note, const SourceTitleMap& titles) {
  const bool jp = type == AnkiNoteType::JPVocab || type == AnkiNoteType::JPVocabWord;
  std::vector<std::string> values =
      jp ? build_jp_note(japanese, row, note) : build_vocab_note(japanese, row, note, titles);
  std::vector<std::string> names = note_type_field_names(type);
  FieldList fields;
  fields.reserve(names.size());
  for (size_t i = 0; i < names.size() && i < values.size(); ++i)
    fields.emplace_back(std::move(names[i]), std::move(values[i]));
  return fields;
}

FieldList phrase_note_fields(const PhraseNote& note) {
  // Escaped like the package's fields: a phrase from a transcript or the phone is text, never
  // markup that the card would run.
  return {{"UID", uid_field(note.uid)},
          {"Phrase", html_escape(note.phrase)},
          {"Translation", html_escape(note.translation)},
          {"Source", html_escape(note.source)},
          {"SentenceAudio", note.sentence_audio}};
}

}  // namespace anki
