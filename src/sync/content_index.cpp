// The derived tables the phone reads instead of lemma packs and a Japanese dictionary:
// `content_lemmas` (grown every refresh, never shrunk) and `content_tokens` (rebuilt whole when
// the Japanese content, or the analyser's availability, changed since the last rebuild).
#include <map>
#include <set>

#include <fmt/format.h>

#include "sync/service_state.h"
#include "vocab/vocab.h"

namespace device_sync {
namespace {

using WordSets = std::map<std::string, std::set<std::string>>;

// Words gather in one set per language, so a word repeated across blocks and segments is looked up
// once. Empty text or an empty language adds nothing.
void collect_words(WordSets& sets, const std::string& text, const std::string& lang) {
  if (text.empty() || lang.empty()) return;
  auto& words = sets[lang];
  for (std::string& w : vocab::tokenize_words(text)) words.insert(std::move(w));
}

// Gathers all words before any lemma table is acquired, then handles one language at a time:
// acquire, write in one transaction, release.
void lemma_pass(SyncService::State& s) {
  WordSets sets;
  {
    auto conn = s.pool->get();
    auto blocks = conn->cached(
                          "SELECT bl.text, b.language FROM book_blocks bl JOIN books b ON b.id = bl.book_id WHERE "
                          "bl.text IS NOT NULL AND b.language IS NOT NULL AND bl.deleted_at IS NULL")
                      .all<std::tuple<std::string, std::string>>();
    for (const auto& [text, lang] : blocks) collect_words(sets, text, lang);
    auto segments = conn->cached(
                            "SELECT s.original, l.source_lang FROM segments s JOIN lessons l ON l.id = s.video_id "
                            "WHERE s.original IS NOT NULL AND l.source_lang IS NOT NULL AND s.deleted_at IS NULL")
                        .all<std::tuple<std::string, std::string>>();
    for (const auto& [text, lang] : segments) collect_words(sets, text, lang);
  }
  for (const auto& [lang, words] : sets) {
    std::shared_ptr<const LemmaLookup> table = s.analyser->acquire_lemma_table(lang);
    // Skipped ahead of the try block, so a release only ever follows an acquire that returned a
    // table.
    if (!table) continue;
    try {
      auto conn = s.pool->get();
      auto tx = conn->begin_immediate();
      // A surface already stored for the language takes the new lemma, so repeating the pass over
      // the same words is harmless.
      auto& upsert = conn->cached(
          "INSERT INTO content_lemmas (surface, source_lang, lemma) VALUES (?1, ?2, ?3) "
          "ON CONFLICT(surface, source_lang) DO UPDATE SET lemma = excluded.lemma");
      for (const std::string& word : words) {
        std::optional<std::string> lemma = table->lookup(word);
        // A word with no lemma, or that is its own lemma, gets no row; a row it already has stays
        // as it is.
        if (!lemma || *lemma == word) continue;
        upsert.run(word, lang, *lemma);
      }
      tx.commit();
    } catch (...) {
      // The failure path must release too. Rethrowing leaves the later languages for the next
      // refresh, while those already committed stay.
      s.analyser->release_lemma_table(lang);
      throw;
    }
    s.analyser->release_lemma_table(lang);
  }
}

// One text to tokenize. The kind points at a string literal, so the bare pointer can be copied
// into token rows.
struct Unit {
  const char* kind;
  std::string id;
  int64_t idx;
  std::string text;
};

// Numbering restarts with each unit: a text that yields three tokens gives token_idx 0, 1 and 2
// under the same kind, id and idx.
struct TokenRow {
  const char* kind;
  std::string id;
  int64_t idx;
  int64_t token_idx;
  db::JaToken token;
};

// Shared by the fingerprint query and the query that loads the texts, so both cover the same rows;
// the callers rely on the aliases bl and b.
constexpr std::string_view kJaBlocksWhere =
    "FROM book_blocks bl JOIN books b ON b.id = bl.book_id WHERE bl.text IS NOT NULL AND b.content_hash IS NOT "
    "NULL AND b.language = 'ja' AND bl.deleted_at IS NULL";
constexpr std::string_view kJaSegmentsWhere =
    "FROM segments s JOIN lessons l ON l.id = s.video_id WHERE s.original IS NOT NULL AND l.source_lang = 'ja' AND "
    "s.deleted_at IS NULL";

void token_pass(SyncService::State& s) {
  ContentFingerprint now;
  std::vector<Unit> units;
  {
    auto conn = s.pool->get();
    // The count notices added or removed rows, the maximum notices later edits. Blocks updated at
    // 5, NULL and 9 give (3, 9); no blocks give (0, 0).
    std::tie(now.blocks, now.blocks_updated) =
        conn->cached(fmt::format("SELECT COUNT(*), COALESCE(MAX(COALESCE(bl.updated_at, 0)), 0) {}", kJaBlocksWhere))
            .one<std::tuple<int64_t, int64_t>>();
    std::tie(now.segments, now.segments_updated) =
        conn->cached(fmt::format("SELECT COUNT(*), COALESCE(MAX(COALESCE(s.updated_at, 0)), 0) {}", kJaSegmentsWhere))
            .one<std::tuple<int64_t, int64_t>>();
    // Texts that fail to tokenize leave no rows, so a change in availability must trigger a
    // rebuild even when the content is the same.
    now.analyser_available = s.analyser->japanese_available();
    {
      std::lock_guard lock(s.fingerprint_mu);
      if (s.content_fingerprint == now) return;
    }
    // Loaded after the fingerprint was taken: a write in between that moves the count or latest
    // time makes the next refresh rebuild again instead of being missed.
    for (auto& [hash, idx, text] :
         conn->cached(fmt::format("SELECT b.content_hash, bl.idx, bl.text {}", kJaBlocksWhere))
             .all<std::tuple<std::string, int64_t, std::string>>()) {
      units.push_back({"book", std::move(hash), idx, std::move(text)});
    }
    for (auto& [id, idx, text] : conn->cached(fmt::format("SELECT s.video_id, s.idx, s.original {}", kJaSegmentsWhere))
                                     .all<std::tuple<std::string, int64_t, std::string>>()) {
      units.push_back({"lesson", std::move(id), idx, std::move(text)});
    }
  }
  std::shared_ptr<ContentAnalyser> analyser = s.analyser;
  // Tokenizing runs with no connection or lock held. The units are captured by reference, so they
  // must outlive the call, whose result is awaited here.
  std::vector<TokenRow> rows = shell::run_blocking([&units, analyser] {
    std::vector<TokenRow> out;
    for (const Unit& u : units) {
      std::vector<db::JaToken> tokens;
      try {
        tokens = analyser->tokenize_ja(u.text);
      } catch (const std::exception&) {
        continue;  // a unit that cannot be tokenized has no rows
      }
      for (size_t i = 0; i < tokens.size(); ++i) {
        out.push_back({u.kind, u.id, u.idx, static_cast<int64_t>(i), std::move(tokens[i])});
      }
    }
    return out;
  });
  {
    auto conn = s.pool->get();
    // The delete and the inserts share one transaction, so the old rows are given up only together
    // with the commit of the full new set.
    auto tx = conn->begin_immediate();
    conn->cached("DELETE FROM content_tokens").run();
    auto& insert = conn->cached(
        "INSERT INTO content_tokens (source_kind, source_id, idx, token_idx, surface, lemma, reading, pos) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    for (const TokenRow& r : rows) {
      insert.run(std::string_view(r.kind), r.id, r.idx, r.token_idx, r.token.surface, r.token.lemma, r.token.reading,
                 r.token.pos);
    }
    tx.commit();
  }
  // Recorded only after the commit: if an earlier step throws, the old fingerprint stays and the
  // next refresh tries again.
  std::lock_guard lock(s.fingerprint_mu);
  s.content_fingerprint = now;
}

}  // namespace

// Each pass has its own try block, so a failed lemma pass does not keep the tokens from being
// rebuilt; the caller sees neither failure.
void refresh_content_index(SyncService::State& s) {
  try {
    lemma_pass(s);
  } catch (const std::exception& e) {
    fmt::print(stderr, "[sync] content_lemmas refresh: {}\n", e.what());
  }
  try {
    token_pass(s);
  } catch (const std::exception& e) {
    fmt::print(stderr, "[sync] content_tokens refresh: {}\n", e.what());
  }
}

}  // namespace device_sync
