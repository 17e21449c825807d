#pragma once
// The columns a statement selects to produce a VocabRow, which the database layer decodes by name.

namespace vocab {

inline constexpr const char* kVocabRowColumns =
    "id, word, source_lang, target_lang, status, definition, phonetic, lesson_id, created_at, updated_at";

}  // namespace vocab
