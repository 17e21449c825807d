#pragma once
// JSON forms of the Anki export's records, for the command table: readers of the export
// dialogs' argument records (object or array form, see app/record_reader.h) and writers of the
// candidates, card previews and export results.

#include <optional>

#include "anki/anki.h"
#include "app/json_db.h"
#include "shell/json.h"

namespace anki {

void to_json(shell::Json& j, const VocabExportCandidate& r);
void to_json(shell::Json& j, const CardPreview& r);
void to_json(shell::Json& j, const VocabApkgResult& r);
void to_json(shell::Json& j, const PhraseApkgResult& r);
void to_json(shell::Json& j, const AnkiDeckPreview& p);
void to_json(shell::Json& j, const VocabAnkiConnectResult& r);
void to_json(shell::Json& j, const PhraseAnkiConnectResult& r);
void to_json(shell::Json& j, const AnkiImportSummary& s);

void from_json_strict(const shell::Json& j, VocabScope& out);
void from_json_strict(const shell::Json& j, VocabExportFilter& out);
void from_json_strict(const shell::Json& j, VocabExportOptions& out);
void from_json_strict(const shell::Json& j, PhrasePayload& out);
void from_json_strict(const shell::Json& j, PhraseExportFilter& out);
void from_json_strict(const shell::Json& j, PhraseExportOptions& out);

}  // namespace anki

namespace app {

// A preview that may be absent: null, else the card.
shell::Json write_card_preview(const std::optional<anki::CardPreview>& preview);

}  // namespace app

// The records read their own kind of value (object or array, with their own expectation text).
namespace shell {
template <>
struct JsonReader<anki::VocabScope> : detail::ArgumentRecordReader<anki::VocabScope> {};
template <>
struct JsonReader<anki::VocabExportFilter> : detail::ArgumentRecordReader<anki::VocabExportFilter> {};
template <>
struct JsonReader<anki::VocabExportOptions> : detail::ArgumentRecordReader<anki::VocabExportOptions> {};
template <>
struct JsonReader<anki::PhrasePayload> : detail::ArgumentRecordReader<anki::PhrasePayload> {};
template <>
struct JsonReader<anki::PhraseExportFilter> : detail::ArgumentRecordReader<anki::PhraseExportFilter> {};
template <>
struct JsonReader<anki::PhraseExportOptions> : detail::ArgumentRecordReader<anki::PhraseExportOptions> {};
}  // namespace shell
