#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "books/books.h"
#include "db/db.h"
#include "support/temp_dir.h"

namespace books {
namespace {

const std::string kOpen = "\uE000";
const std::string kClose = "\uE001";

TEST(LikeSnippet, Table) {
  const std::string t24(24, 'x');
  struct Case {
    const char* name;
    std::string text, query;
    std::string want;
  };
  const Case cases[] = {
      {"MatchAtStart", "abc def", "abc", kOpen + "abc" + kClose + " def"},
      {"CaseInsensitiveKeepsOwnCase", "Le CHÂTEAU", "château", "Le " + kOpen + "CHÂTEAU" + kClose},
      {"ExactlyRadiusEachSide", t24 + "M" + t24, "m", t24 + kOpen + "M" + kClose + t24},
      {"OneMoreEachSide", "a" + t24 + "M" + t24 + "b", "m", "…" + t24 + kOpen + "M" + kClose + t24 + "…"},
      {"NoMatchGivesTheStart", std::string(60, 'z'), "q", std::string(48, 'z')},
      // Lower-casing U+0130 grows it by a byte; the marks still land on the match.
      {"DottedCapitalIBefore", "İİ abc", "ABC", "İİ " + kOpen + "abc" + kClose},
      {"KelvinSignBefore", "\u212A abc", "abc", "\u212A " + kOpen + "abc" + kClose},
      {"Kana", "日本語のテキスト", "テキ", "日本語の" + kOpen + "テキ" + kClose + "スト"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(like_snippet(c.text, c.query, 24), c.want);
  }
}

class BookSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    pool_ = db::init_database(dir_.path());
    auto conn = pool_->get();
    conn->execute("INSERT INTO books (id, source_path) VALUES ('b1', ''), ('b2', '')");
    auto& insert = conn->cached(
        "INSERT INTO book_blocks (book_id, idx, chapter_idx, kind, text) VALUES (?, ?, ?, 'paragraph', ?)");
    // Inserted out of reading order so that the order of hits is the query's doing.
    insert.run("b1", 3, 1, "Le château est grand.");
    insert.run("b1", 0, 0, "Un chateau sans accent, the theory.");
    insert.run("b2", 0, 0, "Château in another book.");  // inside b1's range of block ids
    insert.run("b1", 1, 0, "A_B% costs 50\\x, not AxB.");
    insert.run("b1", 2, 0, "日本語のテキストです。");
    insert.run("b1", 4, 1, "Château deleted.");
    conn->execute("UPDATE book_blocks SET deleted_at = 1 WHERE idx = 4");
  }

  // "chapter:idx:snippet" per hit.
  std::vector<std::string> search(const std::string& query, std::optional<int64_t> limit = std::nullopt) {
    std::vector<std::string> out;
    for (const BookSearchHit& h : search_book(*pool_, {.book_id = "b1", .query = query, .limit = limit}))
      out.push_back(std::to_string(h.chapter_idx) + ":" + std::to_string(h.idx) + ":" + h.snippet);
    return out;
  }

  test::TempDir dir_;
  std::shared_ptr<db::Pool> pool_;
};

TEST_F(BookSearch, FullTextFoldsDiacriticsAndMatchesPrefixes) {
  EXPECT_EQ(search("chateau"),
            (std::vector<std::string>{"0:0:Un " + kOpen + "chateau" + kClose + " sans accent, the theory.",
                                      "1:3:Le " + kOpen + "château" + kClose + " est grand."}));
  EXPECT_EQ(search("th"), (std::vector<std::string>{"0:0:Un chateau sans accent, " + kOpen + "the" + kClose + " " +
                                                    kOpen + "theory" + kClose + "."}));
  // The phrase is marked as one span, its last word by prefix.
  EXPECT_EQ(search("est gr"), (std::vector<std::string>{"1:3:Le château " + kOpen + "est grand" + kClose + "."}));
  EXPECT_TRUE(search("zzqx").empty());
  // A quote is doubled inside the phrase rather than ending it: the tokens a and b remain.
  EXPECT_EQ(search("a\"b"), (std::vector<std::string>{"0:1:" + kOpen + "A_B" + kClose + "% costs 50\\x, not AxB."}));
}

TEST_F(BookSearch, SubstringPathForKanaAndCjk) {
  EXPECT_EQ(search("本"), (std::vector<std::string>{"0:2:日" + kOpen + "本" + kClose + "語のテキストです。"}));
  EXPECT_EQ(search("テキ"), (std::vector<std::string>{"0:2:日本語の" + kOpen + "テキ" + kClose + "ストです。"}));
  EXPECT_TRUE(search("x本").empty());  // mixed Latin and kanji is one substring
}

TEST_F(BookSearch, SubstringWildcardsAreLiteral) {
  // A kanji forces the LIKE path; these queries pin its escaping through like patterns.
  pool_->get()->execute(
      "INSERT INTO book_blocks (book_id, idx, chapter_idx, kind, text) VALUES "
      "('b1', 5, 2, 'paragraph', '本 A_B% 50\\x'), ('b1', 6, 2, 'paragraph', '本 AxB 50y')");
  EXPECT_EQ(search("本 A_B%").size(), 1u);
  EXPECT_EQ(search("本 a_b").size(), 1u);  // ASCII case folds
  EXPECT_EQ(search("本 A_B% 50\\x").size(), 1u);
}

TEST_F(BookSearch, QueriesThatAreNotSearched) {
  EXPECT_TRUE(search("").empty());
  EXPECT_TRUE(search(" \t\n\u3000").empty());
  EXPECT_TRUE(search("a").empty());
  EXPECT_TRUE(search(" c ").empty());
}

TEST_F(BookSearch, Limits) {
  EXPECT_EQ(search("chateau", 0).size(), 1u);
  EXPECT_EQ(search("chateau", -5).size(), 1u);
  EXPECT_EQ(search("chateau", 1).size(), 1u);
  EXPECT_EQ(search("chateau", 1000).size(), 2u);
}

TEST_F(BookSearch, TranslationsDoNotDisturbTheIndex) {
  pool_->get()->execute("UPDATE book_blocks SET translation = 'Castle' WHERE idx = 3 AND book_id = 'b1'");
  EXPECT_EQ(search("château").size(), 2u);
  EXPECT_TRUE(search("castle").empty());
}

}  // namespace
}  // namespace books
