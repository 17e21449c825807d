// The translation of a book's chapter: its translatable blocks go through translate_texts, and
// their translations land with the chapter's stamp in one transaction, so a reader sees either
// the old chapter or the whole new one. Nothing is written before every translation is in hand:
// a failure or a cancel leaves the chapter as it was.

#include <fmt/format.h>

#include "books/books.h"
#include "shell/events.h"
#include "shell/unicode.h"
#include "translation/translation.h"

namespace translation {
namespace {

constexpr const char* kProgressEvent = "book-translation-progress";

bool is_translatable(std::string_view kind, const std::optional<std::string>& text) {
  if (kind != "paragraph" && kind != "heading" && kind != "blockquote") return false;
  return text && !shell::trim_white_space(*text).empty();
}

struct WorkList {
  std::vector<int64_t> ids;
  std::vector<std::string> texts;
};

WorkList read_work_list(db::Pool& pool, const std::string& book_id, int64_t chapter_idx) {
  WorkList work;
  auto conn = pool.get();
  // Soft-deleted blocks are read too: a chapter is translated as it is stored.
  auto cursor = conn->cached("SELECT * FROM book_blocks WHERE book_id = ? AND chapter_idx = ? ORDER BY idx ASC")
                    .query(book_id, chapter_idx);
  while (const db::Row* row = cursor.next()) {
    auto text = row->get<std::optional<std::string>>("text");
    if (!is_translatable(row->get<std::string>("kind"), text)) continue;
    work.ids.push_back(row->get<int64_t>("id"));
    work.texts.push_back(std::move(*text));
  }
  return work;
}

void store(db::Pool& pool, const std::string& book_id, int64_t chapter_idx, const WorkList& work,
           const std::vector<std::string>& translations) {
  auto conn = pool.get();
  auto tx = conn->begin_immediate();
  books::store_block_translations(*conn, work.ids, translations);
  books::mark_chapter_translated(*conn, book_id, chapter_idx);
  tx.commit();
}

void translate_chapter(db::Pool& pool, const shell::Paths& paths, shell::Emitter& events, shell::JobCancels& cancels,
                       const ChapterTranslationRequest& request, shell::Clock& clock) {
  WorkList work = read_work_list(pool, request.book_id, request.chapter_idx);
  if (work.texts.empty()) {
    books::mark_chapter_translated(*pool.get(), request.book_id, request.chapter_idx);
    return;
  }
  std::vector<std::string> translations = translate_texts(paths, events, cancels,
                                                          {.texts = work.texts,
                                                           .target = request.target_lang,
                                                           .model = request.model,
                                                           .provider = request.provider,
                                                           .event = kProgressEvent,
                                                           .temperature = request.temperature,
                                                           .job_id = request.job_id},
                                                          clock);
  if (translations.size() != work.texts.size())
    throw shell::Error(
        fmt::format("translation count mismatch: expected {}, got {}", work.texts.size(), translations.size()));
  store(pool, request.book_id, request.chapter_idx, work, translations);
}

}  // namespace

void translate_book_chapter(db::Pool& pool, const shell::Paths& paths, shell::Emitter& events,
                            shell::JobCancels& cancels, const ChapterTranslationRequest& request, shell::Clock& clock) {
  try {
    translate_chapter(pool, paths, events, cancels, request, clock);
  } catch (const shell::Error& e) {
    try {
      shell::emit_chapter_outcome(events, "book-translation-failed", request.job_id, request.book_id,
                                  request.chapter_idx, e.what());
    } catch (const std::exception&) {
      // The outcome is the command's answer; an open reader page that missed it reloads later.
    }
    throw;
  }
  try {
    shell::emit_chapter_outcome(events, "book-translation-done", request.job_id, request.book_id, request.chapter_idx,
                                std::nullopt);
  } catch (const std::exception&) {
    // As above: the chapter is stored whether or not the page hears of it.
  }
  shell::emit_id(events, "books-changed", request.book_id);
}

}  // namespace translation
