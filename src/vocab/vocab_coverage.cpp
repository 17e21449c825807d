// Coverage reads each item's stored text, splits it into its distinct words and counts them
// against the live vocabulary of the item's language. One vocabulary statement runs per
// language, whatever the number of items or words; the statements share no transaction.

#include <map>
#include <unordered_map>

#include "db/db.h"
#include "vocab/vocab.h"

namespace vocab {
namespace {

struct CoverageQueries {
  VocabCoverage::Item item;
  const char* items_sql;  // id, language of the items in a JSON array of ids
  const char* texts_sql;  // item id, text; in reading order
  std::string (*item_language)(std::string_view stored);
};

std::string primary_subtag_of(std::string_view stored) { return primary_lang_subtag(stored); }
std::string verbatim(std::string_view stored) { return std::string(stored); }

const CoverageQueries kBookQueries{
    VocabCoverage::Item::Book,
    "SELECT id, language FROM books WHERE id IN (SELECT value FROM json_each(?))",
    "SELECT book_id, text FROM book_blocks WHERE book_id IN (SELECT value FROM json_each(?))"
    " AND text IS NOT NULL AND text != '' ORDER BY book_id, idx",
    &primary_subtag_of,
};

const CoverageQueries kLessonQueries{
    VocabCoverage::Item::Lesson,
    "SELECT id, source_lang FROM lessons WHERE id IN (SELECT value FROM json_each(?))",
    "SELECT video_id, original FROM segments WHERE video_id IN (SELECT value FROM json_each(?))"
    " ORDER BY video_id, idx",
    &verbatim,
};

std::vector<VocabCoverage> coverage_of(db::Pool& pool, const LanguageSupport& lang_support,
                                       const std::vector<std::string>& ids, const CoverageQueries& queries) {
  if (ids.empty()) return {};
  // One bound list instead of a placeholder per id: any number of ids fits, and an id given twice
  // still matches its row once.
  db::IdList id_list(ids);
  using Item = std::tuple<std::string, std::optional<std::string>>;
  std::vector<Item> items;
  std::unordered_map<std::string, std::string> texts;
  // Status of each live word per language; a word stored for several target languages takes
  // the status of the last row read.
  std::map<std::string, std::unordered_map<std::string, int32_t>> statuses;
  {
    auto conn = pool.get();  // given back before the texts are split, which takes the longest
    items = conn->cached(queries.items_sql).all<Item>(id_list);
    auto cursor = conn->cached(queries.texts_sql).query(id_list);
    while (const db::Row* row = cursor.next()) {
      std::string& text = texts[row->at<std::string>(0)];
      text += ' ';  // blocks and segments never run into each other
      text += row->at<std::string>(1);
    }
    for (const auto& [id, stored_language] : items) {
      if (!stored_language || stored_language->empty()) continue;
      std::string language = queries.item_language(*stored_language);
      if (language.empty() || statuses.count(language)) continue;
      auto& words = statuses[language];
      auto vocabulary = conn->cached("SELECT word, status FROM vocabulary WHERE source_lang = ? AND deleted_at IS NULL")
                            .query(language);
      while (const db::Row* row = vocabulary.next()) words[row->at<std::string>(0)] = row->at<int32_t>(1);
    }
  }

  std::vector<VocabCoverage> out;
  for (const auto& [id, stored_language] : items) {
    if (!stored_language || stored_language->empty()) continue;
    std::string language = queries.item_language(*stored_language);
    if (language.empty()) continue;
    auto text = texts.find(id);
    if (text == texts.end()) continue;
    const auto& known_words = statuses[language];

    VocabCoverage coverage;
    coverage.item = queries.item;
    coverage.id = id;
    for (const std::string& word : content_words_for_lang(lang_support, text->second, language)) {
      auto status = known_words.find(word);
      int32_t value = status == known_words.end() ? 0 : status->second;
      // An ignored word (a name, a word of no interest) is left out of the text's words: counted
      // as unknown it would keep the coverage down however much the learner knows.
      if (value == kStatusIgnored) continue;
      if (value == kStatusLearning) ++coverage.learning;
      else if (value == kStatusKnown) ++coverage.known;
      else ++coverage.unknown;
      ++coverage.total_unique_words;
    }
    out.push_back(std::move(coverage));
  }
  return out;
}

}  // namespace

std::vector<VocabCoverage> get_books_vocab_coverage(db::Pool& pool, const LanguageSupport& lang_support,
                                                    const std::vector<std::string>& book_ids) {
  return coverage_of(pool, lang_support, book_ids, kBookQueries);
}

std::vector<VocabCoverage> get_lessons_vocab_coverage(db::Pool& pool, const LanguageSupport& lang_support,
                                                      const std::vector<std::string>& lesson_ids) {
  return coverage_of(pool, lang_support, lesson_ids, kLessonQueries);
}

}  // namespace vocab
