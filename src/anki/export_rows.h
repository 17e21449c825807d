#pragma once
// Internal to src/anki: the words an export selects, with their example sentences, and the
// titles and surface forms their notes show. Reads only.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "anki/anki.h"
#include "db/db.h"
#include "vocab/vocab.h"

namespace anki {

// One example sentence of an exported word.
using VocabExportSentence = vocab::VocabExampleRow;

// One selected word with every example sentence it has, oldest first.
struct VocabExportRow {
  int64_t id = 0;
  std::string word;
  int64_t status = 0;
  std::optional<std::string> definition;
  std::optional<std::string> phonetic;
  std::optional<std::string> reading;         // Japanese reading (hiragana)
  std::optional<std::string> part_of_speech;  // Japanese major part of speech
  std::vector<VocabExportSentence> sentences;
};

// Title by (source kind "book"/"lesson", source id); a NULL title is "".
using SourceTitleMap = std::map<std::pair<std::string, std::string>, std::string>;
// Surface forms recorded under a lemma row, by the row's id.
using SurfaceFormMap = std::map<int64_t, std::vector<std::string>>;

// The words a filter selects, newest edit first (ties: higher id first), each with all its
// sentences. Throws the database text.
std::vector<VocabExportRow> query_vocab_for_export(db::Pool& pool, const VocabExportFilter& filter);
// Never fail: what cannot be read is left out.
SourceTitleMap load_source_titles(db::Pool& pool, const std::vector<VocabExportRow>& rows);
SurfaceFormMap load_surface_forms(db::Pool& pool, const std::vector<int64_t>& ids);

}  // namespace anki
