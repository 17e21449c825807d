// Which words an export carries. One statement per scope kind selects the rows (live rows only,
// newest edit first and the higher id first on a tie, so the order and therefore the package's
// due order and id probing never change between two exports of the same data); the status
// filter runs here on the stored 64-bit values; then one statement per row reads its sentences.

#include <algorithm>
#include <set>
#include <variant>

#include <fmt/format.h>

#include "anki/anki.h"
#include "anki/export_rows.h"

namespace anki {
namespace {

constexpr std::string_view kExportColumns = "id, word, status, definition, phonetic, reading, part_of_speech";
constexpr std::string_view kCandidateColumns =
    "id, word, source_lang, target_lang, status, definition, phonetic, lesson_id, created_at, updated_at, "
    "EXISTS(SELECT 1 FROM vocab_example_sentences s WHERE s.vocab_id = vocabulary.id) AS has_sentence";

// A source's words are found through one uncorrelated `id IN (...)` list: the sentences of the
// source are read once, each word of the pair is then a lookup in that list, and a word with
// several sentences there is still one row. (A join on the sentences let the planner walk every
// sentence of the source again for each word of the pair.)
std::string scope_sql(const VocabScope& scope, std::string_view columns) {
  constexpr std::string_view kLive = "FROM vocabulary WHERE source_lang = ? AND target_lang = ? AND deleted_at IS NULL";
  constexpr std::string_view kNewestFirst = " ORDER BY updated_at DESC, id DESC";
  if (std::holds_alternative<VocabScope::Book>(scope.value) ||
      std::holds_alternative<VocabScope::Lesson>(scope.value)) {
    const char* kind = std::holds_alternative<VocabScope::Book>(scope.value) ? "book" : "lesson";
    return fmt::format(
        "SELECT {} {} AND (lesson_id = ?3 OR id IN (SELECT vocab_id FROM vocab_example_sentences WHERE source_kind = "
        "'{}' AND source_id = ?3)){}",
        columns, kLive, kind, kNewestFirst);
  }
  if (std::holds_alternative<VocabScope::AllBooks>(scope.value) ||
      std::holds_alternative<VocabScope::AllLessons>(scope.value)) {
    const char* kind = std::holds_alternative<VocabScope::AllBooks>(scope.value) ? "book" : "lesson";
    return fmt::format(
        "SELECT {} {} AND id IN (SELECT vocab_id FROM vocab_example_sentences WHERE source_kind = '{}'){}", columns,
        kLive, kind, kNewestFirst);
  }
  if (std::holds_alternative<VocabScope::AllSources>(scope.value))
    return fmt::format("SELECT {} {}{}", columns, kLive, kNewestFirst);
  // The ids travel as one JSON array: any number fits one statement, and an id listed twice
  // still matches its row once.
  return fmt::format("SELECT {} {} AND id IN (SELECT value FROM json_each(?3)){}", columns, kLive, kNewestFirst);
}

// Runs the scope statement and hands each row to `on_row`; nothing for an empty "words" list.
template <class OnRow>
void select_scope(db::Connection& conn, const VocabExportFilter& filter, std::string_view columns, OnRow on_row) {
  const VocabScope& scope = filter.scope;
  if (const auto* words = std::get_if<VocabScope::Words>(&scope.value); words && words->ids.empty()) return;
  db::Statement& stmt = conn.cached(scope_sql(scope, columns));
  auto run = [&](auto cursor) {
    while (const db::Row* row = cursor.next()) on_row(*row);
  };
  if (const auto* book = std::get_if<VocabScope::Book>(&scope.value))
    return run(stmt.query(filter.source_lang, filter.target_lang, book->book_id));
  if (const auto* lesson = std::get_if<VocabScope::Lesson>(&scope.value))
    return run(stmt.query(filter.source_lang, filter.target_lang, lesson->video_id));
  if (const auto* words = std::get_if<VocabScope::Words>(&scope.value))
    return run(stmt.query(filter.source_lang, filter.target_lang, db::IdList(words->ids)));
  run(stmt.query(filter.source_lang, filter.target_lang));
}

// Statuses are compared as the stored 64-bit values: 4294967297 is not 1.
bool status_matches(const std::vector<int64_t>& statuses, int64_t status) {
  return statuses.empty() || std::find(statuses.begin(), statuses.end(), status) != statuses.end();
}

}  // namespace

std::vector<VocabExportRow> query_vocab_for_export(db::Pool& pool, const VocabExportFilter& filter) {
  auto conn = pool.get();
  std::vector<VocabExportRow> rows;
  select_scope(*conn, filter, kExportColumns, [&](const db::Row& row) {
    int64_t status = row.get<int64_t>("status");
    if (!status_matches(filter.statuses, status)) return;
    rows.push_back({.id = row.get<int64_t>("id"),
                    .word = row.get<std::string>("word"),
                    .status = status,
                    .definition = row.get<std::optional<std::string>>("definition"),
                    .phonetic = row.get<std::optional<std::string>>("phonetic"),
                    .reading = row.get<std::optional<std::string>>("reading"),
                    .part_of_speech = row.get<std::optional<std::string>>("part_of_speech")});
  });
  auto& sentences = conn->cached(
      "SELECT sentence, sentence_translation, source_kind, source_id, chapter_idx, segment_idx FROM "
      "vocab_example_sentences WHERE vocab_id = ? ORDER BY created_at ASC");
  for (VocabExportRow& row : rows) row.sentences = sentences.all<VocabExportSentence>(row.id);
  return rows;
}

SourceTitleMap load_source_titles(db::Pool& pool, const std::vector<VocabExportRow>& rows) {
  std::set<std::string> book_ids, lesson_ids;
  for (const VocabExportRow& row : rows) {
    for (const VocabExportSentence& s : row.sentences) {
      if (!s.source_kind || !s.source_id) continue;
      if (*s.source_kind == "book") book_ids.insert(*s.source_id);
      else if (*s.source_kind == "lesson") lesson_ids.insert(*s.source_id);
    }
  }
  SourceTitleMap titles;
  auto load = [&](const char* kind, const char* sql, const std::set<std::string>& ids) {
    if (ids.empty()) return;
    try {
      auto conn = pool.get();
      auto cursor = conn->cached(sql).query(db::IdList(std::vector<std::string>(ids.begin(), ids.end())));
      while (const db::Row* row = cursor.next()) titles[{kind, row->at<std::string>(0)}] = row->at<std::string>(1);
    } catch (const std::exception&) {
      // Titles only enrich the Sources line; the cards go out without them.
    }
  };
  load("book", "SELECT id, COALESCE(title, '') FROM books WHERE id IN (SELECT value FROM json_each(?))", book_ids);
  load("lesson", "SELECT id, COALESCE(title, '') FROM lessons WHERE id IN (SELECT value FROM json_each(?))",
       lesson_ids);
  return titles;
}

SurfaceFormMap load_surface_forms(db::Pool& pool, const std::vector<int64_t>& ids) {
  if (ids.empty()) return {};
  try {
    auto conn = pool.get();
    auto rows = conn->cached(
                        "SELECT lemma_vocab_id, surface FROM vocab_surface_forms WHERE lemma_vocab_id IN (SELECT "
                        "value FROM json_each(?))")
                    .all<std::tuple<int64_t, std::string>>(db::IdList(ids));
    SurfaceFormMap forms;
    for (auto& [id, surface] : rows) forms[id].push_back(std::move(surface));
    return forms;
  } catch (const std::exception&) {
    return {};  // surface forms only help to mark the word; the cards go out without them
  }
}

namespace {

void from_row(const db::Row& row, VocabExportCandidate& out) {
  out.id = row.get<int64_t>("id");
  out.word = row.get<std::string>("word");
  out.source_lang = row.get<std::string>("source_lang");
  out.target_lang = row.get<std::string>("target_lang");
  out.status = row.get<int64_t>("status");
  out.definition = row.get<std::optional<std::string>>("definition");
  out.phonetic = row.get<std::optional<std::string>>("phonetic");
  out.lesson_id = row.get<std::optional<std::string>>("lesson_id");
  out.created_at = row.get<int64_t>("created_at");
  out.updated_at = row.get<int64_t>("updated_at");
  out.has_sentence = row.get<bool>("has_sentence");
}

}  // namespace

std::vector<VocabExportCandidate> get_vocab_export_candidates(db::Pool& pool, const VocabExportFilter& filter) {
  auto conn = pool.get();
  std::vector<VocabExportCandidate> out;
  select_scope(*conn, filter, kCandidateColumns, [&](const db::Row& row) {
    if (!status_matches(filter.statuses, row.get<int64_t>("status"))) return;
    VocabExportCandidate candidate;
    from_row(row, candidate);
    out.push_back(std::move(candidate));
  });
  return out;
}

}  // namespace anki
