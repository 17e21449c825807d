#pragma once
// Row decoders of the vocabulary's records, by column name, found by the db layer through ADL.

#include "db/db.h"
#include "vocab/vocab.h"

namespace vocab {

void from_row(const db::Row& row, VocabRow& out);
void from_row(const db::Row& row, VocabExampleRow& out);
void from_row(const db::Row& row, SurfaceFormEntry& out);
void from_row(const db::Row& row, SplitSurfaceForm& out);
void from_row(const db::Row& row, VocabStatusCount& out);
void from_row(const db::Row& row, VocabLangPair& out);
void from_row(const db::Row& row, VocabSource& out);

// The columns of a VocabRow, for statements that produce one.
inline constexpr const char* kVocabRowColumns =
    "id, word, source_lang, target_lang, status, definition, phonetic, lesson_id, created_at, updated_at";

}  // namespace vocab
