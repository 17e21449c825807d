/*
 * Checks what the vocabulary code reports about reading material and stored words: word coverage
 * of books and lessons, the sources cited by example sentences, and the listings and statistics
 * per language pair. The fixture seeds a fresh database by SQL before each test, and a test adds
 * rows or scripted analyser output where its case needs them. Expected numbers follow from the
 * seeded words, statuses, deletion stamps and insertion order, so a change to the seed can shift
 * several tests at once.
 */
#include <gtest/gtest.h>

#include "vocab/vocab.h"
#include "vocab_test_db.h"

namespace {

using vocab_test::ScriptedLanguageSupport;
using vocab_test::VocabDbTest;

struct Counts {
  std::string id;
  int64_t total, unknown, learning, known;
  bool operator==(const Counts&) const = default;
};
// GoogleTest prints a mismatch through this operator, for example as bpt 5/3/1/1.
std::ostream& operator<<(std::ostream& os, const Counts& c) {
  return os << c.id << " " << c.total << "/" << c.unknown << "/" << c.learning << "/" << c.known;
}

// Sorts by id so that the tests don't depend on the order in which records come back. For each
// record the three groups must add up to the total, so an ignored word has to be missing from the
// total too.
std::vector<Counts> counts_of(const std::vector<vocab::VocabCoverage>& records) {
  std::vector<Counts> out;
  for (const auto& r : records) {
    EXPECT_EQ(r.total_unique_words, r.unknown + r.learning + r.known);
    out.push_back({r.id, r.total_unique_words, r.unknown, r.learning, r.known});
  }
  std::sort(out.begin(), out.end(), [](const Counts& a, const Counts& b) { return a.id < b.id; });
  return out;
}

class VocabCoverage : public VocabDbTest {
 protected:
  // On the empty table the vocabulary rows get ids in the order listed: casa is 1, eu is 4, the is
  // 6. Tests below use these ids, so a new word belongs at the end of the list. Status 1 counts as
  // learning, 2 as known and 3 as ignored.
  void SetUp() override {
    VocabDbTest::SetUp();
    // Books and lessons belong to other subsystems; their rows are written here directly.
    exec(
        "INSERT INTO books (id, source_path, language, deleted_at) VALUES"
        " ('bpt', 'p1', 'pt-BR', NULL), ('ben', 'p2', 'EN', 1000), ('bimg', 'p3', 'en', NULL),"
        " ('bnolang', 'p4', NULL, NULL);"
        "INSERT INTO book_blocks (book_id, idx, kind, text) VALUES"
        " ('bpt', 1, 'paragraph', 'A casa é grande!'), ('bpt', 0, 'paragraph', 'Eu vejo a casa.'),"
        " ('bpt', 2, 'image', NULL), ('ben', 0, 'heading', 'The cat sees the dog.'),"
        " ('ben', 1, 'paragraph', 'Cats, the CAT!'), ('bimg', 0, 'image', NULL), ('bimg', 1, 'image', ''),"
        " ('bnolang', 0, 'paragraph', 'words here');"
        "INSERT INTO lessons (id, url, source_lang) VALUES ('lpt', 'u1', 'pt-BR'), ('lempty', 'u2', ''),"
        " ('lnoseg', 'u3', 'en'), ('lja', 'u4', 'ja');"
        "INSERT INTO segments (video_id, idx, start, end, original) VALUES"
        " ('lpt', 0, 0, 1, 'A casa.'), ('lpt', 1, 1, 2, 'Eu vejo.'), ('lempty', 0, 0, 1, 'x y'),"
        " ('lja', 0, 0, 1, '猫を見た');"
        "INSERT INTO vocabulary (word, source_lang, target_lang, status, deleted_at) VALUES"
        " ('casa', 'pt', 'en', 2, NULL), ('vejo', 'pt', 'en', 1, NULL), ('grande', 'pt', 'en', 3, NULL),"
        " ('eu', 'pt', 'en', 2, 1000), ('a', 'pt-BR', 'en', 2, NULL),"
        " ('the', 'en', 'de', 1, NULL), ('cat', 'en', 'de', 2, NULL), ('dog', 'en', 'fr', 2, NULL),"
        " ('sees', 'en', 'de', 2, 1000), ('見る', 'ja', 'en', 1, NULL);");
  }
  ScriptedLanguageSupport lang_;
};

TEST_F(VocabCoverage, Books) {
  // pt-BR is counted against "pt": "a" (stored under pt-BR) and the deleted "eu" are unknown; the
  // ignored "grande" is not counted at all. A deleted book is read like a live one when its id is
  // passed.
  auto records = vocab::get_books_vocab_coverage(pool(), lang_, {"bpt", "ben", "bimg", "bnolang", "nope", "bpt"});
  // bpt holds a, casa, é, grande, eu and vejo: without grande five remain, casa known, vejo
  // learning, three unknown. In ben, dog is known although its row targets French, since the
  // target plays no part, and cats is not joined with cat. The image book, the book without a
  // language and the unknown id give no record; bpt, passed twice, gives one.
  EXPECT_EQ(counts_of(records), (std::vector<Counts>{{"ben", 5, 2, 1, 2}, {"bpt", 5, 3, 1, 1}}));
  EXPECT_EQ(records[0].item, vocab::VocabCoverage::Item::Book);
  EXPECT_TRUE(vocab::get_books_vocab_coverage(pool(), lang_, {}).empty());
}

TEST_F(VocabCoverage, Lessons) {
  // A lesson's language is taken as stored: pt-BR counts against pt-BR only.
  auto records = vocab::get_lessons_vocab_coverage(pool(), lang_, {"lpt", "lempty", "lnoseg"});
  // Of a, casa, eu and vejo just a is stored under pt-BR. An empty language or a lesson without
  // segments gives no record, not one full of zeros.
  EXPECT_EQ(counts_of(records), (std::vector<Counts>{{"lpt", 4, 3, 0, 1}}));
  EXPECT_EQ(records[0].item, vocab::VocabCoverage::Item::Lesson);
  EXPECT_TRUE(vocab::get_lessons_vocab_coverage(pool(), lang_, {}).empty());
}

TEST_F(VocabCoverage, JapaneseByLemmasWhileTheAnalyserRuns) {
  // Without the analyser the kana-kanji run is one word; with it, the content words' lemmas.
  EXPECT_EQ(counts_of(vocab::get_lessons_vocab_coverage(pool(), lang_, {"lja"})),
            (std::vector<Counts>{{"lja", 1, 1, 0, 0}}));
  lang_.analyser_installed = true;
  // Offsets are UTF-8 bytes, three per Japanese character, so 見た spans 7 to 13. The blank and the
  // particle を are dropped, leaving 猫 (unknown) and 見る (learning). The key starts with a space
  // that the stored segment lacks.
  lang_.ja_tokens[" 猫を見た"] = {{" ", " ", "", "空白", 0, 1},
                                  {"猫", "猫", "ねこ", "名詞", 1, 4},
                                  {"を", "を", "を", "助詞", 4, 7},
                                  {"見た", "見る", "みた", "動詞", 7, 13}};
  EXPECT_EQ(counts_of(vocab::get_lessons_vocab_coverage(pool(), lang_, {"lja"})),
            (std::vector<Counts>{{"lja", 2, 1, 1, 0}}));
}

TEST_F(VocabCoverage, Sources) {
  // Sentences hang on word 1 (casa, pt to en) and word 6 (the, en to de). k1 is cited twice but
  // listed once; k5 is cited by no sentence and 'missing' has no book row, so neither appears.
  exec(
      "INSERT INTO books (id, source_path, title) VALUES ('k1', 'p', 'apple'), ('k2', 'p', 'Banana'),"
      " ('k3', 'p', 'Éclair'), ('k4', 'p', NULL), ('k5', 'p', 'unused');"
      "UPDATE lessons SET title = 'Zeta' WHERE id = 'lpt';"
      "INSERT INTO vocab_example_sentences (vocab_id, sentence, source_kind, source_id, deleted_at) VALUES"
      " (1, 's1', 'book', 'k3', NULL), (1, 's2', 'book', 'k1', NULL), (6, 's3', 'book', 'k2', 1000),"
      " (6, 's4', 'book', 'k4', NULL), (1, 's5', 'lesson', 'lpt', NULL), (1, 's6', 'book', 'k1', NULL),"
      " (1, 's7', NULL, NULL, NULL), (1, 's8', 'book', 'missing', NULL)");
  auto ids = [&](const std::optional<std::string>& source, const std::optional<std::string>& target) {
    std::vector<std::string> out;
    for (const auto& s : vocab::list_vocab_sources(pool(), source, target)) out.push_back(s.kind + ":" + s.id);
    return out;
  };
  // Books before lessons; by title without case for ASCII, a null title first, É after z.
  EXPECT_EQ(ids({}, {}), (std::vector<std::string>{"book:k4", "book:k1", "book:k2", "book:k3", "lesson:lpt"}));
  // k2 is listed although its one sentence is deleted.
  EXPECT_EQ(ids("en", {}), (std::vector<std::string>{"book:k4", "book:k2"}));
  EXPECT_EQ(ids({}, "en"), (std::vector<std::string>{"book:k1", "book:k3", "lesson:lpt"}));
  EXPECT_EQ(ids("pt", "en"), (std::vector<std::string>{"book:k1", "book:k3", "lesson:lpt"}));
  EXPECT_TRUE(ids("pt", "de").empty());
  EXPECT_EQ(vocab::list_vocab_sources(pool(), {}, {})[0].title, std::nullopt);
}

TEST_F(VocabCoverage, ListingsAndStatistics) {
  auto stats = vocab::get_vocab_stats(pool(), "pt", "en");
  std::sort(stats.begin(), stats.end(), [](auto& a, auto& b) { return a.status < b.status; });
  ASSERT_EQ(stats.size(), 3u);  // the deleted "eu" is not counted
  EXPECT_EQ(stats[0].status, 1);
  EXPECT_EQ(stats[0].count, 1);
  EXPECT_EQ(stats[1].status, 2);
  EXPECT_EQ(stats[1].count, 1);
  EXPECT_EQ(stats[2].status, 3);
  EXPECT_TRUE(vocab::get_vocab_stats(pool(), "pt", "de").empty());

  exec(
      "UPDATE vocabulary SET updated_at = 10 WHERE word = 'casa'; UPDATE vocabulary SET updated_at = 30 WHERE"
      " word = 'grande'; UPDATE vocabulary SET updated_at = 20 WHERE word = 'vejo'");
  std::vector<std::string> words;
  for (const auto& row : vocab::get_vocab_for_lang_pair(pool(), "pt", "en")) words.push_back(row.word);
  EXPECT_EQ(words, (std::vector<std::string>{"grande", "vejo", "casa"}));

  std::vector<std::string> pairs;
  for (const auto& pair : vocab::get_vocab_lang_pairs(pool()))
    pairs.push_back(pair.source_lang + ">" + pair.target_lang);
  EXPECT_EQ(pairs, (std::vector<std::string>{"en>de", "en>fr", "ja>en", "pt>en", "pt-BR>en"}));

  // Word 4 is the deleted eu.
  exec("INSERT INTO vocab_example_sentences (vocab_id, sentence, deleted_at) VALUES (4, 'Eu.', 1000)");
  auto examples = vocab::get_vocab_examples(pool(), 4);
  ASSERT_EQ(examples.size(), 1u);  // a deleted sentence of a deleted word is still listed
  EXPECT_EQ(examples[0].source_kind, std::nullopt);
  EXPECT_EQ(examples[0].chapter_idx, std::nullopt);
  EXPECT_TRUE(vocab::get_vocab_examples(pool(), 99).empty());
}

}  // namespace
