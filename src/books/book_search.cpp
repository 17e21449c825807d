// Search in one book. Kana and CJK queries (which the full-text tokenizer does not split into
// words) are matched as substrings with LIKE; every other query of two or more characters is a
// full-text prefix phrase. Both paths mark matches with U+E000 / U+E001 and cut with "…".

#include "books/books.h"
#include "db/db.h"
#include "shell/unicode.h"

namespace books {
namespace {

constexpr const char* kMatchOpen = "\xEE\x80\x80";   // U+E000
constexpr const char* kMatchClose = "\xEE\x80\x81";  // U+E001
constexpr const char* kEllipsis = "\xE2\x80\xA6";    // U+2026

bool is_kana_or_cjk(uint32_t cp) { return (cp >= 0x3040 && cp <= 0x30FF) || (cp >= 0x4E00 && cp <= 0x9FFF); }

// Byte offset -> number of characters starting before it.
size_t chars_before(std::string_view text, size_t byte) {
  return shell::code_point_count(text.substr(0, std::min(byte, text.size())));
}

// The byte offsets at which each character starts, plus the end.
std::vector<size_t> char_starts(std::string_view text) {
  std::vector<size_t> starts;
  for (size_t i = 0; i < text.size();) {
    starts.push_back(i);
    shell::next_code_point(text, i);
  }
  starts.push_back(text.size());
  return starts;
}

std::string escape_like(std::string_view query) {
  std::string out;
  for (char c : query) {
    if (c == '\\' || c == '%' || c == '_') out += '\\';
    out += c;
  }
  return out;
}

std::string quote_phrase(std::string_view query) {
  std::string out = "\"";
  for (char c : query) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"*";
}

}  // namespace

std::string like_snippet(std::string_view text, std::string_view query, size_t radius) {
  std::vector<size_t> starts = char_starts(text);
  const size_t n = starts.size() - 1;
  auto slice = [&](size_t from, size_t to) { return text.substr(starts[from], starts[to] - starts[from]); };

  std::optional<shell::TextSpan> match = shell::find_lower_cased(text, query);
  if (!match) return std::string(slice(0, std::min(2 * radius, n)));
  size_t s = chars_before(text, match->begin);
  size_t e = chars_before(text, match->end);

  size_t w = s > radius ? s - radius : 0;
  size_t v = std::min(e + radius, n);
  std::string out;
  if (s > radius) out += kEllipsis;
  out.append(slice(w, s));
  out += kMatchOpen;
  out.append(slice(s, e));
  out += kMatchClose;
  out.append(slice(e, v));
  if (e + radius < n) out += kEllipsis;
  return out;
}

std::vector<BookSearchHit> search_book(db::Pool& pool, const BookSearchRequest& request) {
  const std::string& book_id = request.book_id;
  std::string_view q = shell::trim_white_space(request.query);
  if (q.empty()) return {};
  bool substring = false;
  size_t chars = 0;
  for (size_t i = 0; i < q.size();) {
    ++chars;
    if (is_kana_or_cjk(shell::next_code_point(q, i))) substring = true;
  }
  if (!substring && chars < 2) return {};
  const int64_t bound = std::max<int64_t>(request.limit.value_or(100), 1);

  std::vector<BookSearchHit> hits;
  auto conn = pool.get();
  if (substring) {
    using Row = std::tuple<int64_t, int64_t, int64_t, std::string>;
    // Built in place: `"%" + escape_like(q) + "%"` trips GCC 12's -Wrestrict at -O3.
    std::string like_pattern = "%";
    like_pattern += escape_like(q);
    like_pattern += '%';
    std::vector<Row> rows =
        conn->cached(
                "SELECT id, chapter_idx, idx, text FROM book_blocks WHERE book_id = ? AND text LIKE ? ESCAPE '\\' "
                "AND deleted_at IS NULL ORDER BY chapter_idx ASC, idx ASC LIMIT ?")
            .all<Row>(book_id, like_pattern, bound);
    for (auto& [id, chapter_idx, idx, text] : rows) hits.push_back({id, chapter_idx, idx, like_snippet(text, q, 24)});
    return hits;
  }
  // The index covers the whole library. Bounding its rowids by the book's own range of block
  // ids (every block of the book lies inside it; other books' blocks there are dropped by the
  // book_id test) spares joining every match in the library, and with it the snippets of other
  // books' blocks. The rows are the same as without the bound.
  auto range = conn->cached("SELECT MIN(id), MAX(id) FROM book_blocks WHERE book_id = ?")
                   .one<std::tuple<std::optional<int64_t>, std::optional<int64_t>>>(book_id);
  if (!std::get<0>(range)) return hits;
  // A query of up to three characters is served by the index's prefix lists, and then matches
  // most blocks of a book: making a snippet for each of them cost most of the time. For such a
  // query the chosen rows are found first and the index is read a second time, once over their
  // span (as the outer loop: asked once per row it would merge the word lists once per row).
  // A longer query matches few blocks, and its one pass over the index is the cheaper road.
  const bool short_prefix = chars <= 3;
  auto& statement = conn->cached(
      short_prefix ? "WITH top AS ("
                     "SELECT b.id AS id, b.chapter_idx AS chapter_idx, b.idx AS idx "
                     "FROM book_blocks_fts JOIN book_blocks b ON b.id = book_blocks_fts.rowid "
                     "WHERE book_blocks_fts MATCH ?1 AND book_blocks_fts.rowid BETWEEN ?2 AND ?3 "
                     "AND b.book_id = ?4 AND b.deleted_at IS NULL "
                     "ORDER BY b.chapter_idx ASC, b.idx ASC LIMIT ?5) "
                     "SELECT top.id AS block_id, top.chapter_idx AS chapter_idx, top.idx AS idx, "
                     "snippet(book_blocks_fts, 0, char(57344), char(57345), '…', 12) AS snippet "
                     "FROM book_blocks_fts CROSS JOIN top ON top.id = book_blocks_fts.rowid "
                     "WHERE book_blocks_fts MATCH ?1 "
                     "AND book_blocks_fts.rowid BETWEEN (SELECT MIN(id) FROM top) AND (SELECT MAX(id) FROM top) "
                     "ORDER BY top.chapter_idx ASC, top.idx ASC"
                   : "SELECT b.id AS block_id, b.chapter_idx AS chapter_idx, b.idx AS idx, "
                     "snippet(book_blocks_fts, 0, char(57344), char(57345), '…', 12) AS snippet "
                     "FROM book_blocks_fts JOIN book_blocks b ON b.id = book_blocks_fts.rowid "
                     "WHERE book_blocks_fts MATCH ?1 AND book_blocks_fts.rowid BETWEEN ?2 AND ?3 "
                     "AND b.book_id = ?4 AND b.deleted_at IS NULL "
                     "ORDER BY b.chapter_idx ASC, b.idx ASC LIMIT ?5");
  auto cursor = statement.query(quote_phrase(q), *std::get<0>(range), *std::get<1>(range), book_id, bound);
  while (const db::Row* row = cursor.next())
    hits.push_back({row->get<int64_t>("block_id"), row->get<int64_t>("chapter_idx"), row->get<int64_t>("idx"),
                    row->get<std::string>("snippet")});
  return hits;
}

}  // namespace books
