// Word lookup. One lookup reads, in order: the registry's files of the source language and its
// frequency list (from the application database when they are not kept in memory); then each
// dictionary file (the word, else its lemma, which asks the learner's split surface forms first);
// then the frequency list file. Any failure to open or query a file ends the whole lookup: a partial
// answer would show the learner fewer entries without saying why. Only a file that was deleted
// while the lookup ran (its registry row gone) is passed over.

#include <algorithm>
#include <array>
#include <cstdio>
#include <iterator>
#include <span>
#include <sstream>

#include <fmt/format.h>

#include "dictionary/dictionary.h"
#include "shell/capped_read.h"
#include "shell/json.h"
#include "shell/settings.h"
#include "shell/unicode.h"

namespace dictionary {

namespace fs = std::filesystem;

namespace {

bool is_text_or_null(const db::Row& row, const char* column) {
  db::ValueType type = row.type(column);
  return type == db::ValueType::Text || type == db::ValueType::Null;
}

// One `entries` row, or none when its columns are not of the stated types.
std::optional<db::DictEntry> read_dict_entry_row(const db::Row& row) {
  bool typed = row.type("id") == db::ValueType::Integer && row.type("lemma") == db::ValueType::Text &&
               row.type("pos") == db::ValueType::Text && row.type("senses") == db::ValueType::Text &&
               is_text_or_null(row, "gender") && is_text_or_null(row, "ipa") && is_text_or_null(row, "etymology") &&
               is_text_or_null(row, "related");
  if (!typed) return std::nullopt;
  db::DictEntry entry;
  entry.id = row.get<int64_t>("id");
  entry.lemma = row.get<std::string>("lemma");
  entry.pos = row.get<std::string>("pos");
  entry.gender = row.get<std::optional<std::string>>("gender");
  entry.ipa = row.get<std::optional<std::string>>("ipa");
  entry.senses = row.get<std::string>("senses");
  entry.etymology = row.get<std::optional<std::string>>("etymology");
  entry.related = row.get<std::optional<std::string>>("related");
  return entry;
}

std::vector<db::DictEntry> read_entries(db::Pool& pool, db::Statement::Cursor cursor, std::string_view term) {
  std::vector<db::DictEntry> entries;
  size_t skipped = 0;
  while (const db::Row* row = cursor.next()) {
    if (auto entry = read_dict_entry_row(*row)) entries.push_back(std::move(*entry));
    else ++skipped;
  }
  // One line per query: a file of nothing but such rows must not flood the log.
  if (skipped > 0)
    fmt::print(stderr, "[dict] skipped {} entries for {} in {}: a column is not of its type\n", skipped, term,
               pool.file().string());
  return entries;
}

constexpr std::string_view kEntryColumns = "e.id, e.lemma, e.pos, e.gender, e.ipa, e.senses, e.etymology, e.related";

// One plain index search a text, united without a temporary table for an IN list, a subquery or
// an ORDER BY (the order is made in memory): `lemma_texts` searches of the lemma, then
// `key_texts` of the key rows through a join. (`lemma = ?1 COLLATE NOCASE OR lemma = ?2 COLLATE
// NOCASE` would be rewritten by SQLite into an IN list that compares without NOCASE.)
std::string candidates_sql(size_t lemma_texts, size_t key_texts) {
  std::vector<std::string> searches;
  int parameter = 0;
  for (size_t i = 0; i < lemma_texts; ++i)
    searches.push_back(
        fmt::format("SELECT {} FROM entries e WHERE e.lemma = ?{} COLLATE NOCASE", kEntryColumns, ++parameter));
  for (size_t i = 0; i < key_texts; ++i)
    searches.push_back(fmt::format(
        "SELECT {} FROM forms f JOIN entries e ON e.id = f.entry_id WHERE f.tags = 'headword' AND f.form = ?{}",
        kEntryColumns, ++parameter));
  return fmt::format("{}", fmt::join(searches, " UNION ALL "));
}

// The statement text for each count of texts, made once: at most six lemma texts (the word,
// lower-cased, its key, its older key, and its kana in either script) and four key texts.
const std::string& candidates_sql_for(size_t lemma_texts, size_t key_texts) {
  static const auto texts = [] {
    std::array<std::array<std::string, 5>, 7> all;
    for (size_t l = 1; l < all.size(); ++l)
      for (size_t k = 0; k < all[l].size(); ++k) all[l][k] = candidates_sql(l, k);
    return all;
  }();
  return texts.at(lemma_texts).at(key_texts);
}

// `texts` with `text` added unless it is there already: each text is searched once.
void add_once(std::vector<std::string_view>& texts, std::string_view text) {
  if (std::find(texts.begin(), texts.end(), text) == texts.end()) texts.push_back(text);
}

// Rows sorted so that an entry's repeats stand together, each entry kept once: a query that asks
// for several texts may find one entry by more than one.
void drop_repeated_entries(std::vector<db::DictEntry>& sorted) {
  sorted.erase(std::unique(sorted.begin(), sorted.end(),
                           [](const db::DictEntry& a, const db::DictEntry& b) { return a.id == b.id; }),
               sorted.end());
}

// `rows` without the entries `others` holds already, which stand elsewhere in the answer.
void drop_entries_among(std::vector<db::DictEntry>& rows, const std::vector<db::DictEntry>& others) {
  std::erase_if(rows, [&](const db::DictEntry& e) {
    return std::any_of(others.begin(), others.end(), [&](const db::DictEntry& o) { return o.id == e.id; });
  });
}

// The rows one query of a file gives for a word: its headword as written or lower-cased (NOCASE
// folds ASCII letters only: "House" finds "house", "Äpfel" does not find "äpfel"), and its
// headword key, as this version stores it and as older imports did (they kept œ and æ), in the
// lemma ("łaba" finds "Łaba") or in the key rows ("STRASSE" finds "straße", "email" "E-Mail").
// Files that the importers did not make have no key rows; their lemmas alone count. In id order.
std::vector<db::DictEntry> query_candidates(const DictFile& file, std::string_view word, std::string_view lowered) {
  const std::string key = dictdata::headword_key(word);
  const std::string old_key = dictdata::headword_key_with_ligatures(word);
  // Kana typed in one script finds a headword or reading stored in the other ("ネコ" finds 猫
  // read ねこ). Imports store every reading folded to hiragana as well; older ones only as the
  // dictionary wrote it, which the word in katakana finds.
  const std::string hiragana = shell::katakana_to_hiragana(word);
  const std::string katakana = shell::hiragana_to_katakana(word);
  const std::string hiragana_key = dictdata::headword_key(hiragana);
  const std::string katakana_key = dictdata::headword_key(katakana);
  std::vector<std::string_view> lemma_texts{word};
  for (std::string_view text : {lowered, std::string_view(key), std::string_view(old_key), std::string_view(hiragana),
                                std::string_view(katakana)})
    add_once(lemma_texts, text);
  std::vector<std::string_view> key_texts;
  if (file.has_headword_keys)
    for (std::string_view text : {std::string_view(key), std::string_view(old_key), std::string_view(hiragana_key),
                                  std::string_view(katakana_key)})
      add_once(key_texts, text);
  auto conn = file.pool->get();
  db::Statement& statement = conn->cached(candidates_sql_for(lemma_texts.size(), key_texts.size()));
  statement.bind();
  for (std::string_view text : lemma_texts) statement.bind_more(text);
  for (std::string_view text : key_texts) statement.bind_more(text);
  std::vector<db::DictEntry> rows = read_entries(*file.pool, db::Statement::Cursor(statement), word);
  std::sort(rows.begin(), rows.end(), [](const db::DictEntry& a, const db::DictEntry& b) { return a.id < b.id; });
  drop_repeated_entries(rows);
  return rows;
}

// `spelling` without the marks a headword may carry at its ends that an index leaves out: a
// question or exclamation mark ("Gestatten?", "¡Ojo!"), an apostrophe ("mo'", "Achilles'"), a
// comma or a stray parenthesis. A full stop stays: it marks an abbreviation ("Dip.", "a.m.").
std::string_view without_edge_marks(std::string_view spelling) {
  static constexpr std::string_view kMarks[] = {"?", "!", "'", ",", "(", ")", "\u00A1", "\u00BF", "\u2019"};
  for (bool cut = true; cut && !spelling.empty();) {
    cut = false;
    for (std::string_view mark : kMarks) {
      if (spelling.starts_with(mark)) spelling.remove_prefix(mark.size()), cut = true;
      if (spelling.ends_with(mark)) spelling.remove_suffix(mark.size()), cut = true;
    }
  }
  return spelling;
}

// Whether an apostrophe, typewriter's or typographic, stands inside the text (not at an end)
// with `sides(before, after)` true of the bytes next to it.
template <class Sides>
bool any_inner_apostrophe(std::string_view text, Sides sides) {
  for (std::string_view apostrophe : {"'", "\u2019"})
    for (size_t at = text.find(apostrophe, 1); at != std::string_view::npos; at = text.find(apostrophe, at + 1)) {
      const size_t after = at + apostrophe.size();
      if (after < text.size() && sides(text[at - 1], text[after])) return true;
    }
  return false;
}

bool has_inner_apostrophe(std::string_view text) {
  return any_inner_apostrophe(text, [](char, char) { return true; });
}

// Whether an apostrophe inside the word stands for letters left out ("it's", "s'il", "war'n").
// One between two vowels is a letter of the word itself, a glottal stop in a name written from
// Arabic or Hawaiian ("Baha'i", "Hawai'i"), which dictionaries spell without it as well ("Bahai").
bool elides_letters(std::string_view word) {
  auto vowel = [](char c) { return std::string_view("aeiouAEIOU").find(c) != std::string_view::npos; };
  return any_inner_apostrophe(word, [&](char before, char after) { return !(vowel(before) && vowel(after)); });
}

// The entries a file filed under the word's key with its apostrophes ("Jack-o'-lantern" for
// "Ignis fatuus"). Files imported before the importers stored that key give none.
std::vector<int64_t> filed_with_apostrophes(const DictFile& file, std::string_view word) {
  std::vector<int64_t> ids;
  const std::string key = dictdata::headword_key_with_apostrophes(word);
  if (!file.has_headword_keys || key.empty()) return ids;
  auto conn = file.pool->get();
  auto cursor = conn->cached("SELECT entry_id FROM forms WHERE tags = 'headword' AND form = ?1").query(key);
  while (const db::Row* row = cursor.next())
    if (row->type("entry_id") == db::ValueType::Integer) ids.push_back(row->get<int64_t>("entry_id"));
  return ids;
}

// Whether a headword is a prefix or a suffix: a hyphen, a dash or an ellipsis at one of its ends
// ("non-", "-ben", "Nenn…"), not inside ("E-Mail").
bool is_affix(std::string_view headword) {
  const std::string_view text = shell::trim_white_space(headword);
  if (text.empty()) return false;
  if (text.starts_with("...") || text.ends_with("...")) return true;
  auto mark = [](char32_t cp) { return cp == U'\u2026' || shell::is_dash(cp); };
  size_t at = 0;
  return mark(shell::next_code_point(text, at)) || mark(shell::last_code_point(text));
}

bool equal_under_nocase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && shell::ascii_lower_case(a) == shell::ascii_lower_case(b);
}

// The word after its first letter (a code point, not a byte).
std::string_view after_first_letter(std::string_view word) {
  size_t after_first = 0;
  shell::decode_code_point(word, after_first);
  return word.substr(after_first);
}

// The headword without a form in parentheses or a note in angle brackets: "am (anderen) Ende
// anlangen" is "am  Ende anlangen".
std::string without_brackets(std::string_view headword) {
  std::string bare;
  int depth = 0;
  for (char c : headword) {
    if (c == '(' || c == '<') ++depth;
    else if ((c == ')' || c == '>') && depth > 0) --depth;
    else if (depth == 0) bare += c;
  }
  return bare;
}

// How many words a phrase that dictd's index files under its first word, the word keyed `key`,
// holds beyond it: two for "am (anderen) Ende anlangen" under "am", words in brackets left out.
// None for any other headword.
size_t words_beyond(const db::DictEntry& e, const std::string& key) {
  const std::string lemma_key = dictdata::headword_key(without_brackets(e.lemma));
  if (lemma_key.size() <= key.size() || !lemma_key.starts_with(key) || lemma_key[key.size()] != ' ') return 0;
  std::istringstream rest(lemma_key.substr(key.size()));
  return static_cast<size_t>(std::distance(std::istream_iterator<std::string>(rest), {}));
}

// Drops, for a word in small letters, the capitalised phrases that dictd's index files under their
// first word when nothing is spelt like the word: "töten" is no "Töten von Walen" (whaling), nor
// "begehen" "Begehen einer Straftat"; the lemma or the translator answer them. A phrase in small
// letters stays ("sorgen für" for "sorgen"), and so does every phrase of a file that writes all its
// headwords with capitals (GCIDE, Littré), where the capital tells nothing.
void drop_capitalised_phrases(const DictFile& file, std::vector<db::DictEntry>& rows, std::string_view word,
                              std::string_view lowered) {
  if (word != lowered || file.capital_headwords || file.capitalised_headwords) return;
  const std::string key = dictdata::headword_key(word);
  std::erase_if(rows, [&](const db::DictEntry& e) {
    const std::string_view first_letter =
        std::string_view(e.lemma).substr(0, e.lemma.size() - after_first_letter(e.lemma).size());
    if (shell::lower_case(first_letter) == first_letter) return false;
    // The headword with a form in parentheses or a note in angle brackets ("Breizhad (Breizhiz)",
    // the noun and its plural; "Afrika <anv lec'h>", a place name) is the word itself, no phrase.
    return words_beyond(e, key) > 0;
  });
}

// The entries of one file for `word`. Those whose headword is the word as written (else as
// lower-cased) come first; with none, everything its key finds ("email" finds "E-Mail", "oeil"
// finds "œil"). Beside them come only the key's entries spelt like the word but for case and
// ligatures, and for affix marks where the word has none: "Haus" adds the prefix articles
// "Haus…" and "Haus-", "huis" "huis‐", "email" "E-Mail" beside "Email", "Ärger" the adjective
// "ärger", and the terms whose reading the word is, in either kana ("ねこ" and "ネコ" add 猫 beside
// a kana entry ねこ). So do the articles that the dictionary files under the word though spelt
// otherwise ("haemorrhage" under "hemorrhage"), those whose headword lists it among other
// spellings ("ateo, atea"), and those spelt like it but for marks at their ends ("Gestatten?"
// for "gestatten", "mo'" for "mo"). But "E-Mail" does not add "Email", and the
// phrases dictd's index files under their first word ("Haus der Begegnung" under "Haus") and
// "a.m." for "am" stay out.
std::vector<db::DictEntry> entries_found_for(const DictFile& file, std::string_view word, std::string_view lowered) {
  std::vector<db::DictEntry> rows = query_candidates(file, word, lowered);
  // The key leaves apostrophes out, but one that stands for letters left out ("it's", "s'il",
  // "war'n") makes another word of the same letters without it ("its", "SIL", "Warn…"). Such a
  // word is only the headwords that have an apostrophe there too ("aujourd’hui", "o'clock"), and
  // the articles the file filed under it as written ("Ignis fatuus" under "Jack-o'-lantern").
  if (elides_letters(word)) {
    const std::vector<int64_t> filed = filed_with_apostrophes(file, word);
    std::erase_if(rows, [&](const db::DictEntry& e) {
      return !has_inner_apostrophe(e.lemma) && std::find(filed.begin(), filed.end(), e.id) == filed.end();
    });
  }
  auto written_as = [&](std::string_view form) {
    return std::any_of(rows.begin(), rows.end(),
                       [&](const db::DictEntry& e) { return equal_under_nocase(e.lemma, form); });
  };
  std::string_view written = word;
  if (!written_as(word)) {
    if (lowered == word || !written_as(lowered)) {
      // A prefix or suffix alone is no answer to a word written without its mark: "de", "con",
      // "non" and "ben" are words of their own, not "de-", "con-", "non-" or "-ben", and "nenn"
      // is no "Nenn…". The lemma or the translator answer them.
      if (!dictdata::has_affix_marks(word))
        std::erase_if(rows, [](const db::DictEntry& e) { return is_affix(e.lemma); });
      drop_capitalised_phrases(file, rows, word, lowered);
      // The phrases filed under the word come after the rest, the shortest first: what "am"
      // stands for is nearer "am (an dem) Sonntag" than "am (anderen) Ende anlangen", and "Größe"
      // comes before "Größe des Amplitudenvektors".
      const std::string key = dictdata::headword_key(word);
      std::stable_sort(rows.begin(), rows.end(), [&](const db::DictEntry& a, const db::DictEntry& b) {
        return words_beyond(a, key) < words_beyond(b, key);
      });
      return rows;
    }
    written = lowered;
  }
  // Most words have no other entry by their key: nothing more to spell out for them.
  if (std::all_of(rows.begin(), rows.end(),
                  [&](const db::DictEntry& e) { return equal_under_nocase(e.lemma, written); }))
    return rows;
  const bool marked = dictdata::has_affix_marks(word);
  // Kana compare folded to hiragana: "ネコ" is spelt like "ねこ" and is the reading ねこ.
  auto spelling = [&](std::string_view text) {
    return shell::katakana_to_hiragana(marked ? shell::case_fold(text) : dictdata::headword_spelling(text));
  };
  const std::string like = spelling(word);
  const std::string written_kana = shell::katakana_to_hiragana(written);
  const std::string key = dictdata::headword_key(word);
  std::erase_if(rows, [&](const db::DictEntry& e) {
    if (equal_under_nocase(e.lemma, written)) return false;
    if (e.ipa && shell::katakana_to_hiragana(*e.ipa) == written_kana) return false;
    // Found by another form the dictionary gave it: filed under the word on purpose, unless
    // it is a phrase that opens with the word.
    const std::string lemma_key = dictdata::headword_key(e.lemma);
    if (lemma_key != key && !(lemma_key.starts_with(key) && lemma_key[key.size()] == ' ')) return false;
    // A headword that lists several spellings ("ateo, atea", "COD, c.o.d.") is each of them.
    for (size_t from = 0; from <= e.lemma.size();) {
      const size_t comma = std::min(e.lemma.find(',', from), e.lemma.size());
      const std::string spelt = spelling(shell::trim_white_space(std::string_view(e.lemma).substr(from, comma - from)));
      if (spelt == like || without_edge_marks(spelt) == like) return false;
      from = comma + 1;
    }
    return true;
  });
  return rows;
}

// Whether only the word's first letter is a capital, as at a sentence's start ("Za", not "ZA").
bool capital_first_only(std::string_view word, std::string_view lowered) {
  const std::string_view rest = after_first_letter(word);
  return word != lowered && shell::lower_case(rest) == rest;
}

bool one_code_point(std::string_view word) { return after_first_letter(word).empty(); }

bool read_as(const db::DictEntry& e, std::string_view word) {
  return e.ipa && shell::katakana_to_hiragana(*e.ipa) == shell::katakana_to_hiragana(word);
}

// Whether the entry's part of speech is a name or a short form ("proper noun", "abbreviation"):
// a headword the language writes with a capital whatever its place in a sentence.
bool names_or_shortens(const db::DictEntry& e) {
  return e.pos.starts_with("proper noun") || e.pos.starts_with("abbreviation");
}

// Whether the headword is the word as written, whichever apostrophe either has: the lookup asks
// with the typewriter's one ("l'un", "s'agir") where a file may write the typographic one ("l’un",
// "s’agir").
bool spelt_as(std::string_view headword, std::string_view word) {
  return headword == word || shell::plain_apostrophes(headword) == shell::plain_apostrophes(word);
}

// How near an entry's headword is to the word: 0 spelt as it is written, or read so (猫 for
// ねこ); 1 spelt in small letters where the word has a capital only at its start ("za" for "Za"
// opening a sentence), or only read so where the word holds katakana (銅鑼 for ドラ: a word
// written in katakana is that word, not the terms of its sound); 2 spelt as written but a name or
// a short form, where the word has a capital only at its start: that capital is most often a
// sentence's ("Mama" opening one is "mama", mother, before the Mama River; Polish "W" is the
// preposition "w" before the short form of "wołacz"); 3 spelt like it but for other capitals
// ("ZA"); 4 found otherwise (by its key, or filed under the word). In a file that writes its
// headwords in capitals, the word in capitals is the word as written: "les" is Littré's LES. Not a
// single letter: a capital letter alone is the letter's own article there ("a" is a form of AVOIR
// before it is the letter A).
int spelling_rank(const db::DictEntry& e, std::string_view word, std::string_view lowered, bool capital_headwords) {
  if (spelt_as(e.lemma, word)) return capital_first_only(word, lowered) && names_or_shortens(e) ? 2 : 0;
  if (capital_headwords && e.lemma != lowered && shell::lower_case(e.lemma) == lowered && !one_code_point(word))
    return 0;
  if (read_as(e, word)) return shell::katakana_to_hiragana(word) == word ? 0 : 1;
  if (spelt_as(e.lemma, lowered) && capital_first_only(word, lowered)) return 1;
  return shell::lower_case(e.lemma) == lowered ? 3 : 4;
}

// entries_found_for(), nearest spelling first ("können" the verb before "Können" the noun, "mit"
// before the prefix "Mit-…", "die" for "Die" before the rest), each group in the file's order.
std::vector<db::DictEntry> entries_for(const DictFile& file, std::string_view word, std::string_view lowered) {
  std::vector<db::DictEntry> rows = entries_found_for(file, word, lowered);
  if (rows.size() < 2) return rows;
  // Each rank worked out once; the groups keep the file's order.
  std::vector<std::pair<int, size_t>> order;
  order.reserve(rows.size());
  for (size_t i = 0; i < rows.size(); ++i)
    order.emplace_back(spelling_rank(rows[i], word, lowered, file.capital_headwords), i);
  std::sort(order.begin(), order.end());
  std::vector<db::DictEntry> ranked;
  ranked.reserve(rows.size());
  for (const auto& [rank, i] : order) ranked.push_back(std::move(rows[i]));
  return ranked;
}

// GCIDE's index files an article under each word it names ("being", "been", "am" under "Be"): the
// import stores it once for each, under its own headword. A row the same as one before it in every
// field the learner reads is that article again and is shown once.
void drop_repeated_articles(std::vector<db::DictEntry>& rows) {
  auto same = [](const db::DictEntry& a, const db::DictEntry& b) {
    return a.lemma == b.lemma && a.pos == b.pos && a.gender == b.gender && a.ipa == b.ipa && a.senses == b.senses &&
           a.etymology == b.etymology && a.related == b.related;
  };
  for (size_t i = 1; i < rows.size();) {
    if (std::any_of(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(i),
                    [&](const db::DictEntry& e) { return same(e, rows[i]); }))
      rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(i));
    else ++i;
  }
}

// Whether a headword that lists several spellings ("aburrido, aburrida") lists the word as written.
bool lists_spelling(std::string_view headword, std::string_view word) {
  if (headword.find(',') == std::string_view::npos) return false;
  for (size_t from = 0; from <= headword.size();) {
    const size_t comma = std::min(headword.find(',', from), headword.size());
    if (spelt_as(shell::trim_white_space(headword.substr(from, comma - from)), word)) return true;
    from = comma + 1;
  }
  return false;
}

// Whether the word, written in small letters, has among `rows` of `file` no entry spelt as it is
// written: only capitalised ones ("soll" finds the noun "Soll") or those filed under it ("war"
// finds "Wassermannreaktion", whose short form "WaR" it spells).
bool none_as_written(const DictFile& file, const std::vector<db::DictEntry>& rows, std::string_view word,
                     std::string_view lowered) {
  return word == lowered && !rows.empty() && std::none_of(rows.begin(), rows.end(), [&](const db::DictEntry& e) {
           return spelling_rank(e, word, lowered, file.capital_headwords) == 0 || read_as(e, word);
         });
}

// Whether the word's own entries are only headwords that list it among other spellings: the
// adjective "aburrido, aburrida" for the participle of "aburrir", "todos, todas" for a form of
// "todo". Such an entry is the word, but so is the verb for "ha limitado": both answer, the
// word's own first.
bool only_listed_among_spellings(const std::vector<db::DictEntry>& rows, std::string_view word) {
  return !rows.empty() && std::all_of(rows.begin(), rows.end(), [&](const db::DictEntry& e) {
    return !spelt_as(e.lemma, word) && lists_spelling(e.lemma, word);
  });
}

// Whether `short_form` could be written for `long_form` (the usual test for an abbreviation and
// its long form): the long one is longer, opens with the short one's first letter, and holds the
// rest of its letters in order, case aside. "WHO" for "World Health Organization", "OR" for
// "operating room" and for "Oregon", "kW" for "kilowatt"; not "TV" for "telecasting".
bool abbreviates(std::string_view short_form, std::string_view long_form) {
  const std::string small = shell::case_fold(short_form);
  const std::string in = shell::case_fold(long_form);
  size_t at = 0;
  size_t from = 0;
  for (bool first = true; at < small.size(); first = false) {
    const char32_t letter = shell::next_code_point(small, at);
    for (;;) {
      if (from >= in.size()) return false;
      if (shell::next_code_point(in, from) == letter) break;
      if (first) return false;
    }
  }
  // Every letter found in order: the long form differs only where it is longer.
  return in.size() > small.size();
}

// Whether the row's headword, in capitals beyond its first letter, is a short form its article
// spells out: one of its related words is the long form it abbreviates (WordNet's WHO names
// "World Health Organization", its OR "Oregon" and "operating room"). Such a headword is another
// word than the same letters in small letters ("who", "or"), whether or not the language's word
// list holds both spellings. A headword of several words is a name or a phrase, never a short
// form, even where its letters run through a longer name ("Al Capone" in "Alphonse Capone").
bool spelt_out_short_form(const db::DictEntry& e) {
  if (!e.related || e.related->empty() || e.lemma.find(' ') != std::string::npos) return false;
  try {
    const shell::Json related = shell::parse_json(*e.related);
    if (!related.is_array()) return false;
    return std::any_of(related.begin(), related.end(), [&](const shell::Json& word) {
      return word.is_string() && abbreviates(e.lemma, word.get_ref<const std::string&>());
    });
  } catch (const shell::Error&) {
    return false;  // related words that are no JSON list name no long form
  }
}

// Drops the rows headed by the word spelt with capitals when the language's word list holds that
// spelling as another word than the small one (`capitals_another_word`): "it" and "IT", "or" and
// "OR", "he" and "He" (helium), where "TV" and "UFO" are the only spellings of "tv" and "ufo". A word
// of running text in small letters is never that other word, and an answer shown in its place
// would stop the lemma's entries and the translator from answering; with none left, they do. A
// word with a capital at a sentence's start loses only the headwords in other capitals ("It" loses
// "IT"): spelt as written, a capitalised headword may well be the word (German "Leben" opening a
// sentence). Nothing is dropped where a row is spelt in small letters (it comes first anyway), nor
// in a file that writes every headword in capitals, and in one that capitalises every headword
// (GCIDE's pronoun "It") only those in other capitals. A letter alone is the same letter in
// capitals ("i" written for the pronoun "I"). A word in small letters also loses the headwords in
// other capitals that their article spells out as short forms (`spelt_out_short_form`): the word
// list holds "who" and "WHO", "or" and "OR" alike, as one entry written two ways.
// Rows found by the lemma of another word in small letters (`for_a_form`: "am" of "be", "isst" of
// "essen") lose those other words beside a small row too: the form is one of the small lemma's,
// never of its namesake ("am" is no form of "Be", beryllium; "isst" none of the noun "Essen"). A
// capitalised form ("Saw" opening a sentence) keeps them, as it keeps its own.
void drop_capitalised_other_words(const DictFile& file, std::vector<db::DictEntry>& rows, std::string_view word,
                                  const std::string& lowered, const std::function<bool()>& capitals_another_word,
                                  bool for_a_form) {
  const bool small = word == lowered;
  if (file.capital_headwords || rows.empty() || one_code_point(word) || (!small && !capital_first_only(word, lowered)))
    return;
  const bool small_row =
      std::any_of(rows.begin(), rows.end(), [&](const db::DictEntry& e) { return e.lemma == lowered; });
  if (small_row && !(for_a_form && small)) return;
  auto other_word = [&](const db::DictEntry& e) {
    if (e.lemma == lowered || shell::lower_case(e.lemma) != lowered) return false;
    const bool first_only = capital_first_only(e.lemma, lowered);
    return !(first_only && file.capitalised_headwords) && (small || e.lemma != word);
  };
  if (std::none_of(rows.begin(), rows.end(), other_word)) return;
  if (capitals_another_word()) {
    std::erase_if(rows, other_word);
  } else if (small && !small_row) {
    std::erase_if(rows, [&](const db::DictEntry& e) {
      return other_word(e) && !capital_first_only(e.lemma, lowered) && spelt_out_short_form(e);
    });
  }
}

// Whether the entry is filed under the word by a short form that its article writes in other
// capitals than the word ("Amplitudenmodulation" under "AM" for "am", "Direktion" under "Dir."
// for "dir", "District Attorney" under "DA" for "Da" opening a sentence). Its full stops aside:
// the page cuts "Nr." to "Nr", which is the short form of "Nummer" as written.
bool filed_by_short_form_in_capitals(const DictFile& file, const db::DictEntry& e, std::string_view word,
                                     std::string_view key) {
  if (dictdata::headword_key(e.lemma) == key) return false;
  auto conn = file.pool->get();
  auto cursor = conn->cached("SELECT form FROM forms WHERE tags = 'short form' AND entry_id = ?1").query(e.id);
  while (const db::Row* row = cursor.next()) {
    if (row->type("form") != db::ValueType::Text) continue;
    auto form = row->get<std::string>("form");
    if (dictdata::headword_key(form) != key) continue;
    std::erase(form, '.');
    if (form != word) return true;
  }
  return false;
}

// Moves the entries filed under a word in small letters, or with a capital at its start only, by a
// short form in other capitals after the rest (the word's own, its lemma's): "am" is "an dem"
// before it is AM, amplitude modulation. Such entries never answer the word alone: with nothing
// else found they go, and the translator answers.
void put_short_forms_in_capitals_last(const DictFile& file, std::vector<db::DictEntry>& rows, std::string_view word,
                                      std::string_view lowered) {
  if (!file.has_short_forms || rows.empty() || (word != lowered && !capital_first_only(word, lowered))) return;
  const std::string key = dictdata::headword_key(word);
  const auto first_short_form = std::stable_partition(rows.begin(), rows.end(), [&](const db::DictEntry& e) {
    return !filed_by_short_form_in_capitals(file, e, word, key);
  });
  if (first_short_form == rows.begin()) rows.clear();
}

// The keys of what German dictionaries write before a verb for the objects it takes, full stops
// aside ("etw." is "etw"): "etw. kaufen", "sich benehmen", "jdm. etw. leihen", "für etw. sorgen",
// "sich um etw. bemühen". Such a dictionary lists many verbs only so.
const std::vector<std::string>& objects_before_verbs() {
  static const std::vector<std::string> chains = [] {
    constexpr std::array<std::string_view, 4> objects{"etw", "jdn", "jdm", "jds"};
    constexpr std::array<std::string_view, 16> prepositions{"an",    "auf", "aus", "bei",  "durch", "für",
                                                            "gegen", "in",  "mit", "nach", "über",  "um",
                                                            "unter", "von", "vor", "zu"};
    std::vector<std::string> all{"sich"};
    for (std::string_view object : objects) all.emplace_back(object);
    for (std::string_view first : {"sich", "etw", "jdn", "jdm"})
      for (std::string_view second : objects)
        if (first != second) all.push_back(fmt::format("{} {}", first, second));
    for (std::string_view lead : {"", "sich ", "etw ", "jdn ", "jdm "})
      for (std::string_view preposition : prepositions)
        for (std::string_view object : {"etw", "jdn", "jdm"})
          all.push_back(fmt::format("{}{} {}", lead, preposition, object));
    return all;
  }();
  return chains;
}

// One search of the headwords, or of their keys as well, among `texts` texts.
std::string phrases_sql(size_t texts, bool by_key) {
  std::vector<std::string> parameters;
  for (size_t i = 1; i <= texts; ++i) parameters.push_back(fmt::format("?{}", i));
  const std::string in = fmt::format("({})", fmt::join(parameters, ", "));
  std::string sql = fmt::format("SELECT {} FROM entries e WHERE e.lemma IN {}", kEntryColumns, in);
  if (by_key)
    sql += fmt::format(
        " UNION ALL SELECT {} FROM forms f JOIN entries e ON e.id = f.entry_id "
        "WHERE f.tags = 'headword' AND f.form IN {}",
        kEntryColumns, in);
  return sql;
}

// The entries whose headword is `verb` as written behind the objects it takes ("etw. kaufen" for
// "kaufen", not "jds. Alter" for "alter"), the fewest words first, each group in the file's order.
std::vector<db::DictEntry> verb_behind_objects(const DictFile& file, std::string_view verb) {
  const std::string key = dictdata::headword_key(verb);
  if (key.empty() || key.find(' ') != std::string::npos) return {};
  const std::vector<std::string>& chains = objects_before_verbs();
  static const std::array<std::string, 2> sql{phrases_sql(chains.size(), false), phrases_sql(chains.size(), true)};
  std::vector<std::string> texts;
  texts.reserve(chains.size());
  for (const std::string& chain : chains) texts.push_back(fmt::format("{} {}", chain, key));
  auto conn = file.pool->get();
  db::Statement& statement = conn->cached(sql.at(file.has_headword_keys ? 1 : 0));
  statement.bind();
  for (const std::string& text : texts) statement.bind_more(text);
  std::vector<db::DictEntry> rows = read_entries(*file.pool, db::Statement::Cursor(statement), verb);
  std::erase_if(rows, [&](const db::DictEntry& e) {
    const std::string_view lemma = e.lemma;
    return !lemma.ends_with(verb) || lemma.size() == verb.size() || lemma[lemma.size() - verb.size() - 1] != ' ';
  });
  auto words = [](const db::DictEntry& e) { return std::count(e.lemma.begin(), e.lemma.end(), ' '); };
  std::sort(rows.begin(), rows.end(), [&](const db::DictEntry& a, const db::DictEntry& b) {
    return std::pair(words(a), a.id) < std::pair(words(b), b.id);
  });
  drop_repeated_entries(rows);
  return rows;
}

// Puts first, for a word in small letters that finds no entry spelt as it nor as its lemma (only
// a capitalised namesake, "kaufen" the noun "Kaufen", or nothing), the verb the dictionary lists
// only behind its objects: "etw. kaufen", "sich benehmen". The word's own such entries where it is
// its own lemma; else its lemma's ("kauft", "gewöhnt"), unless the word found entries of its own:
// "weißer" is the noun "Weißer" before it is a form of "wissen". So too for a word with a capital
// at its start only, as a sentence opens ("Wußten" before the noun "Wissen"), where nothing is
// spelt as it either, but the genitive of the noun an infinitive makes ("Wissens", "Vergnügens").
// Returns whether the lemma's came first.
bool put_verbs_behind_objects_first(const DictFile& file, std::vector<db::DictEntry>& rows, std::string_view word,
                                    std::string_view lowered, const std::function<const std::string&()>& lemma,
                                    bool found_for_the_word) {
  const bool small = word == lowered;
  if ((!small && !capital_first_only(word, lowered)) || file.capital_headwords) return false;
  if (!small && lowered == lemma() + "s") return false;
  auto spelt_as = [&](std::string_view spelling) {
    return std::any_of(rows.begin(), rows.end(), [&](const db::DictEntry& e) { return e.lemma == spelling; });
  };
  if (spelt_as(word) || spelt_as(lowered) || spelt_as(lemma())) return false;
  const bool of_lemma = lemma() != lowered;
  if (of_lemma && found_for_the_word) return false;
  std::vector<db::DictEntry> verbs = verb_behind_objects(file, of_lemma ? std::string_view(lemma()) : lowered);
  drop_entries_among(rows, verbs);
  rows.insert(rows.begin(), std::make_move_iterator(verbs.begin()), std::make_move_iterator(verbs.end()));
  return of_lemma && !verbs.empty();
}

// The registered files of the source language in install order, and the language's frequency
// list, as kept since the registry last changed. Read in one transaction on one connection: one
// snapshot, and the database's locks taken once rather than once per question.
LanguageFiles read_registry(const LookupContext& ctx, const std::string& source) {
  // Another process (varnook-invoke, a second instance) may have installed, replaced or deleted
  // a dictionary since the rows were kept.
  ctx.connections.check_app_database(ctx.pool);
  return ctx.connections.language_files(source, [&] {
    LanguageFiles files;
    auto conn = ctx.pool.get();
    conn->cached("BEGIN").run();
    files.dictionary_files =
        conn->cached("SELECT filename FROM installed_dictionaries WHERE source_lang = ?1 ORDER BY id")
            .all<std::string>(source);
    files.frequency_list = conn->cached("SELECT filename FROM installed_frequency_lists WHERE source_lang = ?1")
                               .maybe_one<std::string>(source);
    // A failed statement may have ended the transaction already; the pool rolls back whatever is left.
    if (!conn->autocommit()) conn->cached("COMMIT").run();
    return files;
  });
}

// Whether the word is one of the learner's split surface forms. A failing check only means "not
// split".
bool is_split_surface(const LookupContext& ctx, const std::string& lowered, const std::string& source,
                      const std::string& target) {
  try {
    return ctx.pool.get()
        ->cached(
            "SELECT split_vocab_id FROM vocab_surface_forms\n"
            "WHERE surface = ? AND source_lang = ? AND target_lang = ?\n"
            "AND split_vocab_id IS NOT NULL")
        .maybe_one<int64_t>(lowered, source, target)
        .has_value();
  } catch (const shell::Error&) {
    return false;
  }
}

// The token a Japanese word is taken for alone; none when the analyser cannot answer (UniDic not
// installed) or finds no token.
std::optional<japanese::JaWord> analysed_alone(std::string_view word) {
  try {
    return japanese::analyse_ja_word(word);
  } catch (const shell::Error&) {
    return std::nullopt;
  }
}

// A word as the files are asked for it: as sent, lower-cased, and with the typewriter's apostrophe.
// Most dictionaries spell "aujourd'hui" and "м'ясо" with that one: a word written with a
// typographic one ("aujourd’hui") is searched as written, then so. The lemma is worked out on first
// need, when a file does not list the word itself: most lookups need neither the split check nor
// the lemmatizer.
class SoughtWord {
 public:
  SoughtWord(const LookupContext& ctx, std::string_view word, const std::string& source, const std::string& target)
      : word(word),
        lowered(shell::lower_case(word)),
        written(shell::plain_apostrophes(word)),
        written_lowered(shell::plain_apostrophes(lowered)),
        ctx_(ctx),
        source_(source),
        target_(target) {}

  // The lemma the dictionaries list the word under: the learner's own split surface form as it
  // stands, else what the lemmatizer gives (for Japanese, the lemma of the word analysed alone,
  // else the word).
  const std::string& lemma() const {
    if (lemma_) return *lemma_;
    if (is_split_surface(ctx_, lowered, source_, target_)) lemma_ = lowered;
    else if (source_ == "ja") lemma_ = analysed() ? analysed()->token.lemma : std::string(word);
    else lemma_ = japanese::lemmatize_word(ctx_.lemmas, word, source_);
    return *lemma_;
  }

  // A Japanese word analysed alone, once for the lemma and the order of its entries.
  const std::optional<japanese::JaWord>& analysed() const {
    if (!analysed_) analysed_ = analysed_alone(word);
    return *analysed_;
  }

  const std::string_view word;
  const std::string lowered;
  const std::string written;
  const std::string written_lowered;

 private:
  const LookupContext& ctx_;
  const std::string& source_;
  const std::string& target_;
  mutable std::optional<std::string> lemma_;
  mutable std::optional<std::optional<japanese::JaWord>> analysed_;
};

// A file to read, and its registry name (none for JMdict, which has no row).
struct FileToConsult {
  fs::path path;
  std::optional<std::string> name;
};

std::vector<FileToConsult> files_to_consult(const LookupContext& ctx, const LookupRequest& request,
                                            const std::string& source, std::vector<std::string> names) {
  std::vector<FileToConsult> files;
  const bool jmdict_only = request.dict_id == kJmdictId;
  if (source == "ja" && (!request.dict_id || jmdict_only) && dictdata::is_jmdict_installed(ctx.paths)) {
    try {
      files.push_back({dictdata::jmdict_db_path(ctx.paths), std::nullopt});
    } catch (const shell::Error&) {
    }
  }
  if (jmdict_only) return files;
  std::erase_if(names, [&](const std::string& name) { return request.dict_id && name != *request.dict_id; });
  if (names.empty()) return files;
  // Only read here: a lookup creates no folder (a registered file in a missing one fails to open).
  const fs::path folder = dictdata::dictionaries_dir(ctx.paths);
  for (std::string& name : names) files.push_back({folder / name, std::move(name)});
  return files;
}

void order_entries_by_reading(std::vector<db::DictEntry>& entries, std::string_view reading) {
  if (reading.empty() || entries.size() < 2) return;
  const std::string target = shell::katakana_to_hiragana(reading);
  std::stable_partition(entries.begin(), entries.end(), [&](const db::DictEntry& e) {
    return shell::katakana_to_hiragana(e.ipa.value_or("")) == target;
  });
}

void attach_pitch(db::DictEntry& entry) {
  if (!entry.ipa || entry.ipa->empty()) return;
  const japanese::PitchEntry* pitch =
      japanese::pitch_accent_lookup(entry.lemma, shell::katakana_to_hiragana(*entry.ipa));
  if (pitch) entry.pitch = db::DictPitch{pitch->positions, pitch->mora_count};
}

struct FrequencyRow {
  std::optional<std::string> reading;
  int64_t rank = 0;
  std::optional<std::string> display;
};

std::vector<FrequencyRow> frequency_rows(db::Pool& pool, const std::string& term) {
  std::vector<FrequencyRow> rows;
  auto conn = pool.get();
  auto cursor = conn->cached("SELECT reading, rank, display FROM frequencies WHERE term = ?1").query(term);
  size_t skipped = 0;
  while (const db::Row* row = cursor.next()) {
    if (row->type("rank") != db::ValueType::Integer || !is_text_or_null(*row, "reading") ||
        !is_text_or_null(*row, "display")) {
      ++skipped;
      continue;
    }
    rows.push_back({row->get<std::optional<std::string>>("reading"), row->get<int64_t>("rank"),
                    row->get<std::optional<std::string>>("display")});
  }
  if (skipped > 0)
    fmt::print(stderr, "[dict] skipped {} frequency rows of {} in {}: a column is not of its type\n", skipped, term,
               pool.file().string());
  return rows;
}

// The row whose reading matches the entry's, else the best (smallest) rank, the first on a tie.
const FrequencyRow* choose_frequency(const std::vector<FrequencyRow>& rows, const db::DictEntry& entry) {
  if (rows.empty()) return nullptr;
  if (entry.ipa && !entry.ipa->empty()) {
    const std::string wanted = shell::katakana_to_hiragana(*entry.ipa);
    for (const FrequencyRow& row : rows)
      if (row.reading && shell::katakana_to_hiragana(*row.reading) == wanted) return &row;
  }
  const FrequencyRow* best = &rows.front();
  for (const FrequencyRow& row : rows)
    if (row.rank < best->rank) best = &row;
  return best;
}

// Whether `name` is still a row of the registry `table` (asked afresh, not as kept): a file that
// could not be opened because it was deleted while the lookup ran is not.
bool still_registered(const LookupContext& ctx, std::string_view table, const std::string& name) {
  return ctx.pool.get()
      ->cached(fmt::format("SELECT 1 FROM {} WHERE filename = ?1", table))
      .maybe_one<int64_t>(name)
      .has_value();
}

void attach_frequencies(const LookupContext& ctx, std::vector<db::DictEntry>& entries, const std::string& list) {
  std::shared_ptr<db::Pool> pool;
  try {
    pool = ctx.connections.open_dict_pool(dictdata::freq_file_path(ctx.paths, list), DictFileKind::FrequencyList);
  } catch (const shell::Error&) {
    if (!still_registered(ctx, "installed_frequency_lists", list)) return;  // deleted meanwhile
    throw;
  }
  for (db::DictEntry& entry : entries) {
    std::vector<FrequencyRow> rows = frequency_rows(*pool, entry.lemma);
    if (const FrequencyRow* row = choose_frequency(rows, entry))
      entry.frequency = db::DictFrequency{row->rank, row->display};
  }
}

// The bytes `text` takes as a JSON string at most: a control character may take six.
size_t json_size(std::string_view text) {
  size_t size = text.size() + 2;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20) size += 5;
    else if (c == '"' || c == '\\') size += 1;
  }
  return size;
}

size_t optional_json_size(const std::optional<std::string>& text) { return text ? json_size(*text) : 4; }

// An entry's texts written out, with room for its keys, numbers, pitch and frequency.
size_t entry_json_size(const db::DictEntry& e) {
  constexpr size_t kKeysAndNumbers = 256;
  return kKeysAndNumbers + json_size(e.lemma) + json_size(e.pos) + optional_json_size(e.gender) +
         optional_json_size(e.ipa) + json_size(e.senses) + optional_json_size(e.etymology) +
         optional_json_size(e.related) + (e.pitch ? 12 * e.pitch->positions.size() : 0) +
         (e.frequency && e.frequency->display ? json_size(*e.frequency->display) : 0);
}

}  // namespace

void cap_answer(db::LookupResult& result, size_t budget) {
  size_t used = json_size(result.word) + (result.resolved_lemma ? json_size(*result.resolved_lemma) : 0) + 256;
  size_t kept = 0;
  for (; kept < result.entries.size(); ++kept) {
    const size_t size = entry_json_size(result.entries[kept]);
    if (size > budget || used > budget - size) break;
    used += size;
  }
  if (kept == result.entries.size()) return;
  size_t left_bytes = 0;
  for (size_t i = kept; i < result.entries.size(); ++i) left_bytes += result.entries[i].senses.size();
  const size_t left = result.entries.size() - kept;
  result.entries.erase(result.entries.begin() + static_cast<std::ptrdiff_t>(kept), result.entries.end());
  const std::string note =
      fmt::format("{} more {} for this word {} left out: {} {} of text, more than one answer can show.", left,
                  left == 1 ? "article" : "articles", left == 1 ? "was" : "were",
                  left == 1 ? "it holds" : "together they hold", shell::rounded_size_text(left_bytes));
  db::DictEntry entry;
  entry.lemma = result.word;
  entry.senses = "[{\"glosses\":[";
  shell::append_json_string(entry.senses, note);
  entry.senses += "]}]";
  result.entries.push_back(std::move(entry));
}

std::string dictionary_lang(std::string_view code) {
  if (code == "pt-BR" || code == "pt-PT") return "pt";
  return std::string(code);
}

// The entries the files give for one word, in file order: in each, the word's own, else its
// lemma's (or the lemma's first, for a word in small letters that the file lists only spelt
// otherwise). `resolved_lemma` becomes the lemma when a file answered by it, unless already set.
std::vector<db::DictEntry> entries_in_files(const LookupContext& ctx, const std::vector<FileToConsult>& files,
                                            const SoughtWord& sought, const std::string& source,
                                            std::optional<std::string>& resolved_lemma) {
  const std::string& written = sought.written;
  const std::string& written_lowered = sought.written_lowered;
  auto lemma = [&]() -> const std::string& { return sought.lemma(); };
  std::vector<db::DictEntry> entries;
  for (const auto& [path, name] : files) {
    DictFile file;
    try {
      file = ctx.connections.open_dict_file(path);
    } catch (const shell::Error&) {
      // Deleted while this lookup ran: the answer is that of the dictionaries still installed.
      if (name && !still_registered(ctx, "installed_dictionaries", *name)) continue;
      throw;
    }
    // NOCASE folds ASCII only, so a capital Ä, É or Č misses its lower-case headword; and the
    // lower-cased word comes before the lemma, or "Übung" would answer with the verb "üben".
    std::vector<db::DictEntry> found = entries_for(file, sought.word, sought.lowered);
    if (found.empty() && written != sought.word) found = entries_for(file, written, written_lowered);
    auto drop_other_words = [&](std::vector<db::DictEntry>& rows, std::string_view word, const std::string& small,
                                bool for_a_form) {
      drop_capitalised_other_words(
          file, rows, word, small, [&] { return japanese::capitals_spell_another_word(ctx.lemmas, small, source); },
          for_a_form);
    };
    // The lemma as the word writes it: with a capital at its start where the word has one there
    // only, as a row of the file spells it. A noun's form ("Freunden", "Gerätes") finds the noun
    // ("Freund", "Gerät") though the word list holds the same letters in small letters as another
    // word; the lemmatizer gives every lemma in small letters.
    auto lemma_as_clicked = [&](const std::vector<db::DictEntry>& rows) -> std::string_view {
      if (!capital_first_only(written, written_lowered)) return lemma();
      for (const db::DictEntry& e : rows)
        if (capital_first_only(e.lemma, lemma()) && shell::lower_case(e.lemma) == lemma()) return e.lemma;
      return lemma();
    };
    drop_other_words(found, written, written_lowered, false);
    const bool found_for_the_word = !found.empty();
    if (found.empty() && lemma() != written_lowered && lemma() != written) {
      found = entries_for(file, lemma(), lemma());
      drop_other_words(found, lemma_as_clicked(found), lemma(), written == written_lowered);
      if (!found.empty() && !resolved_lemma) resolved_lemma = lemma();
    } else if (const bool listed = only_listed_among_spellings(found, written),
               lemma_first = !listed && none_as_written(file, found, written, written_lowered);
               ((lemma_first || listed) && lemma() != written) ||
               (file.capital_headwords && !found.empty() && lemma() != written_lowered)) {
      // A word in small letters is another word than a capitalised one or an abbreviation, most
      // often a form of its lemma ("soll" of "sollen", "war" of "sein"): the lemma's entries
      // come first, the others after them. Where every headword is in capitals, case tells
      // nothing: the word's own entry comes first and its lemma's follow ("est" the east, then
      // ÊTRE); so where the word's own headwords list it among other spellings.
      std::vector<db::DictEntry> of_lemma = entries_for(file, lemma(), lemma());
      drop_other_words(of_lemma, lemma(), lemma(), written == written_lowered && lemma() != written_lowered);
      drop_entries_among(of_lemma, found);
      if (!of_lemma.empty() && !resolved_lemma) resolved_lemma = lemma();
      found.insert(lemma_first ? found.begin() : found.end(), std::make_move_iterator(of_lemma.begin()),
                   std::make_move_iterator(of_lemma.end()));
    }
    put_short_forms_in_capitals_last(file, found, written, written_lowered);
    if (source == "de" &&
        put_verbs_behind_objects_first(file, found, written, written_lowered, lemma, found_for_the_word) &&
        !resolved_lemma)
      resolved_lemma = lemma();
    drop_repeated_articles(found);
    std::move(found.begin(), found.end(), std::back_inserter(entries));
  }
  return entries;
}

// The parts of a word joined by hyphens ("Hardware-Uhr", "lui-même", "cuckoo-clock"), each once,
// in the order written; none for a word without an inner hyphen. A single letter ("A-Klasse", a
// stutter's "K-k-können") is passed over: alone it is the letter's own article. A run of more
// than four parts is a phrase written as one word ("Nachts-an-der-roten-Ampel-Halter"), whose first
// parts, its small words, would stand for it: it has none.
std::vector<std::string_view> hyphenated_parts(std::string_view word) {
  constexpr size_t kMostParts = 4;
  std::vector<std::string_view> all;
  for (size_t from = 0; from <= word.size();) {
    const size_t hyphen = std::min(word.find('-', from), word.size());
    if (hyphen > from) all.push_back(word.substr(from, hyphen - from));
    from = hyphen + 1;
  }
  if (all.size() < 2 || all.size() > kMostParts) return {};
  std::vector<std::string_view> parts;
  for (std::string_view part : all)
    if (!one_code_point(part)) add_once(parts, part);
  return parts;
}

// A preposition merged with an article, and the two words it stands for.
struct Merged {
  std::string_view word;
  std::string_view preposition;
  std::string_view article;
};

// The words a preposition merged with an article stands for, in the order spoken: Italian "della"
// is "di la", Spanish "del" "de el", Portuguese "no" "em o". None for any other word. The merged
// word is seldom a headword of its own (a dictionary lists the preposition and the article), and
// it is among the most frequent of running text. Portuguese "nos" is left out: more often it is
// the pronoun "us" than "em os".
std::vector<std::string_view> merged_preposition_and_article(std::string_view lowered, std::string_view source) {
  if (source == "it") {
    // A preposition's stem joined to an article's ending: "de" + "lle" is "delle" ("di le").
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kStems = {
        {{"de", "di"}, {"a", "a"}, {"da", "da"}, {"ne", "in"}, {"su", "su"}}};
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kEndings = {
        {{"l", "il"}, {"llo", "lo"}, {"lla", "la"}, {"i", "i"}, {"gli", "gli"}, {"lle", "le"}}};
    for (const auto& [stem, preposition] : kStems)
      for (const auto& [ending, article] : kEndings)
        if (lowered.size() == stem.size() + ending.size() && lowered.starts_with(stem) && lowered.ends_with(ending))
          return {preposition, article};
    if (lowered == "col") return {"con", "il"};
    if (lowered == "coi") return {"con", "i"};
    return {};
  }
  static constexpr Merged kSpanish[] = {{"del", "de", "el"}, {"al", "a", "el"}};
  static constexpr Merged kPortuguese[] = {
      {"do", "de", "o"},      {"da", "de", "a"},   {"dos", "de", "os"},   {"das", "de", "as"}, {"no", "em", "o"},
      {"na", "em", "a"},      {"nas", "em", "as"}, {"ao", "a", "o"},      {"aos", "a", "os"},  {"\u00E0", "a", "a"},
      {"\u00E0s", "a", "as"}, {"num", "em", "um"}, {"numa", "em", "uma"}, {"dum", "de", "um"}, {"duma", "de", "uma"}};
  std::span<const Merged> table;
  if (source == "es") table = kSpanish;
  else if (source == "pt") table = kPortuguese;
  for (const Merged& m : table)
    if (m.word == lowered) return {m.preposition, m.article};
  return {};
}

// The words a German preposition merged with an article stands for: "im" is "in dem", "zur" "zu
// der". None for any other word. They answer only where no file lists the merged word: the files
// that do give it its own sense ("zum" as "to the", "beim" as "near the"), which reads better than
// the preposition's first sense ("zu" as "closed"). The dative "dem" is sought as "der", the headword
// the files list it under as the article ("the"); spelt "dem" they have only the relative pronoun.
std::vector<std::string_view> contracted_preposition_and_article(std::string_view lowered, std::string_view source) {
  if (source != "de") return {};
  static constexpr Merged kContracted[] = {
      {"am", "an", "der"},        {"ans", "an", "das"},   {"aufs", "auf", "das"},       {"beim", "bei", "der"},
      {"durchs", "durch", "das"}, {"fürs", "für", "das"}, {"hinters", "hinter", "das"}, {"im", "in", "der"},
      {"ins", "in", "das"},       {"ums", "um", "das"},   {"unters", "unter", "das"},   {"übers", "über", "das"},
      {"vom", "von", "der"},      {"vors", "vor", "das"}, {"zum", "zu", "der"},         {"zur", "zu", "der"}};
  for (const auto& [word, preposition, article] : kContracted)
    if (word == lowered) return {preposition, article};
  return {};
}

// Whether the entry, found for a part written in capitals beyond its first letter, is another
// word the part stands for as a short form: "Tuvalu" for the "TV" of "TV-Sender", "Interpol" for
// the "IP" of "IP-Adresse". Its headword is neither the part nor the part's lemma ("Datei" for
// "DATEIEN"). Written into a word, such letters are most often a technical term's, seldom the
// country's or the body's they spell in the dictionary.
bool spelt_out_for_a_part_in_capitals(const db::DictEntry& e, const SoughtWord& part) {
  if (part.word == part.lowered || capital_first_only(part.word, part.lowered)) return false;
  const std::string key = dictdata::headword_key(e.lemma);
  return key != dictdata::headword_key(part.word) && key != dictdata::headword_key(part.lemma());
}

// Whether the code point is a hiragana letter, one of those shell::hiragana_to_katakana moves.
bool is_hiragana(char32_t cp) { return cp >= 0x3041 && cp <= 0x3096; }

// Whether every character of the word is hiragana (し, しない), the long vowel mark among them: a
// word the text spells by its sound alone.
bool written_in_hiragana(std::string_view word) {
  for (size_t at = 0; at < word.size();) {
    const char32_t cp = shell::next_code_point(word, at);
    if (cp != U'\u30FC' && !is_hiragana(cp)) return false;
  }
  return !word.empty();
}

// Whether every character of the word is a kanji (長, 高): an adjective's or a verb's stem cut
// off in the text (長 of 長さ, 高 of 高すぎる) has no kana left of its ending.
bool written_in_kanji(std::string_view word) {
  for (size_t at = 0; at < word.size();) {
    const char32_t cp = shell::next_code_point(word, at);
    if (!(cp >= 0x4E00 && cp <= 0x9FFF) && !(cp >= 0x3400 && cp <= 0x4DBF)) return false;
  }
  return !word.empty();
}

// Whether a Japanese word is taken for a form of the word its reading in the text names, spelt as
// another word: written in hiragana alone, or in kanji alone, and listed (`own`) only read
// otherwise. Most often it is one: し, した and しない read する are forms of する before they are
// the birch, "below" or "city"; 長 read ながい, the stem of 長さ, is 長い before it is "height". A
// word holding kanji and kana is that word (含まれる read ふくむ), and one in katakana the same word
// in another spelling (ユーザ read ゆーざー).
bool spelt_as_another_word(std::string_view written, std::string_view reading, const std::vector<db::DictEntry>& own) {
  return !reading.empty() && !own.empty() && (written_in_hiragana(written) || written_in_kanji(written)) &&
         std::none_of(own.begin(), own.end(), [&](const db::DictEntry& e) { return read_as(e, reading); });
}

// The word classes UniDic and the JMdict names of parts of speech (which freedict-jpn-eng writes,
// "Ichidan verb; transitive verb") plainly share: a verb's conjugation type, else a part of
// speech, against the start of one of an entry's parts of speech. A class may go by two names.
struct SharedWordClass {
  bool by_conjugation;
  std::string_view unidic;  // the start of UniDic's conjugation type, or its part of speech
  std::string_view dictionary;
};
constexpr std::array<SharedWordClass, 14> kSharedWordClasses{{
    {true, "上一段", "Ichidan verb"},
    {true, "下一段", "Ichidan verb"},
    {true, "五段", "Godan verb"},
    {true, "サ行変格", "suru verb"},
    {true, "カ行変格", "Kuru verb"},
    {false, "形容詞", "adjective (keiyoushi)"},
    {false, "連体詞", "pre-noun adjectival"},
    {false, "名詞", "noun"},
    {false, "代名詞", "pronoun"},
    {false, "副詞", "adverb (fukushi)"},
    {false, "副詞", "adverb taking the `to' particle"},
    {false, "感動詞", "interjection"},
    {false, "接続詞", "conjunction"},
    {false, "形状詞", "adjectival nouns"},
}};

bool in_class(const japanese::JaWord& word, const SharedWordClass& c) {
  return c.by_conjugation ? word.conjugation.starts_with(c.unidic) : word.token.pos == c.unidic;
}

// Whether one of the entry's parts of speech ("Ichidan verb; transitive verb") names the word's class.
bool of_word_class(const db::DictEntry& entry, const japanese::JaWord& word) {
  for (size_t at = 0; at < entry.pos.size();) {
    const size_t end = std::min(entry.pos.find(';', at), entry.pos.size());
    const std::string_view part = shell::trim_white_space(std::string_view(entry.pos).substr(at, end - at));
    for (const SharedWordClass& c : kSharedWordClasses)
      if (part.starts_with(c.dictionary) && in_class(word, c)) return true;
    at = end + 1;
  }
  return false;
}

// How JMdict's label of a word usually written in kana stands among a meaning's tags.
constexpr std::string_view kUsuallyWrittenInKana = "\"word usually written using kana alone\"";

bool usually_written_in_kana(const db::DictEntry& entry) {
  return entry.senses.find(kUsuallyWrittenInKana) != std::string::npos;
}

// The meanings of the entries the files list under the spelling the analyser files a word under
// (its lexeme: 時 for とき), read as `reading`. A file made from JMdict lists a word under each of
// its spellings with the same meanings, so these tell which of the entries under a kana headword
// is that word. None when the lexeme is the word as written.
std::vector<std::string> meanings_of_lexeme(const LookupContext& ctx, const std::vector<FileToConsult>& files,
                                            const SoughtWord& sought, const japanese::JaWord& analysed,
                                            std::string_view reading, const std::string& target) {
  if (analysed.lexeme.empty() || analysed.lexeme == sought.written) return {};
  std::optional<std::string> unused;
  std::vector<std::string> meanings;
  for (db::DictEntry& e : entries_in_files(ctx, files, SoughtWord(ctx, analysed.lexeme, "ja", target), "ja", unused))
    if (e.lemma == analysed.lexeme && read_as(e, reading)) meanings.push_back(std::move(e.senses));
  return meanings;
}

// A word in hiragana is listed under one headword with every word read so (とき is "time" and
// "ibis", この "nine" and "this"), in an order that does not favour the one in the text. First
// comes the entry with the meanings of the analyser's lexeme for the word alone (とき "time", of
// 時); then those of the class it gives the word (この "this", a pre-noun adjectival, before
// "nine"), of that class first a word usually written in kana, as the text writes it (いる "to be"
// before "to shoot"). Alone the word may be taken for another (もっ of もって for a name), so the
// analysis counts only when it reads the word as the text does. File order stands among equals.
void order_entries_by_analysis(std::vector<db::DictEntry>& entries, const LookupContext& ctx,
                               const std::vector<FileToConsult>& files, const SoughtWord& sought,
                               std::string_view reading_in_text, const std::string& target) {
  if (entries.size() < 2 || !written_in_hiragana(sought.written)) return;
  const std::optional<japanese::JaWord>& analysed = sought.analysed();
  const std::string reading = shell::katakana_to_hiragana(reading_in_text);
  if (!analysed || analysed->token.reading != reading) return;
  const std::vector<std::string> lexeme = meanings_of_lexeme(ctx, files, sought, *analysed, reading, target);
  const auto rest = std::stable_partition(entries.begin(), entries.end(), [&](const db::DictEntry& e) {
    return std::find(lexeme.begin(), lexeme.end(), e.senses) != lexeme.end();
  });
  const auto others =
      std::stable_partition(rest, entries.end(), [&](const db::DictEntry& e) { return of_word_class(e, *analysed); });
  std::stable_partition(rest, others, usually_written_in_kana);
}

// Whether the entry is a set phrase usually written in kana, spelt as `written`: JMdict's part of
// speech "expressions (phrases, clauses, etc.)" and its label of a word usually written in kana.
bool set_phrase_written_so(const db::DictEntry& entry, std::string_view written) {
  return entry.lemma == written && entry.pos.starts_with("expressions") && usually_written_in_kana(entry);
}

// A word in hiragana the files list as written as a set phrase usually written in kana is that
// phrase (ください "please do", おける "in, at", いけない "wrong"), though the analyser takes it for
// a form of a verb whose reading the text gives (くださる, おく, いく): the phrase comes first.
void put_set_phrase_first(std::vector<db::DictEntry>& entries, std::string_view written) {
  if (!written_in_hiragana(written)) return;
  std::stable_partition(entries.begin(), entries.end(),
                        [&](const db::DictEntry& e) { return set_phrase_written_so(e, written); });
}

// The dictionary forms a Japanese word may be spelt in, from its reading in the text: a verb's
// stem cut off by a particle (書き of 書きながら, なっ of なって) is read alone as another word, while
// its reading in the text is that of its dictionary form (かく, なる). The word without its
// trailing hiragana keeps its spelling and the reading's tail gives the ending: 書 and く. Which
// part of the reading the kept spelling stands for is not known: each split is a candidate, the
// shortest first. A word all in hiragana is spelt as its reading.
std::vector<std::string> spellings_read_as(std::string_view word, std::string_view reading) {
  size_t kept = 0;  // the end of the word's last character that is no hiragana
  for (size_t at = 0; at < word.size();)
    if (!is_hiragana(shell::next_code_point(word, at))) kept = at;
  if (kept == 0) return {std::string(reading)};
  std::vector<std::string> spellings;
  for (size_t cut = 0; cut < reading.size();) {
    shell::next_code_point(reading, cut);
    if (cut < reading.size()) spellings.push_back(std::string(word.substr(0, kept)) + std::string(reading.substr(cut)));
  }
  return spellings;
}

// The entries of the words a word stands for, each found as a click on it would find it, in
// order: a hyphenated word's parts, a merged preposition's preposition and article. What a part in
// capitals spells out as a short form comes after the parts' own entries, and alone it is no answer.
std::vector<db::DictEntry> entries_of_parts(const LookupContext& ctx, const std::vector<FileToConsult>& files,
                                            const std::vector<std::string_view>& parts, const std::string& source,
                                            const std::string& target) {
  std::vector<db::DictEntry> entries;
  std::vector<db::DictEntry> spelt_out;
  std::optional<std::string> lemma_of_a_part;
  for (std::string_view part : parts) {
    const SoughtWord sought_part(ctx, part, source, target);
    for (db::DictEntry& e : entries_in_files(ctx, files, sought_part, source, lemma_of_a_part))
      (spelt_out_for_a_part_in_capitals(e, sought_part) ? spelt_out : entries).push_back(std::move(e));
  }
  if (!entries.empty()) std::move(spelt_out.begin(), spelt_out.end(), std::back_inserter(entries));
  return entries;
}

// The entries of the first spelling of a Japanese word's dictionary form, from its reading in the
// text (spellings_read_as), that the files list read exactly so; `resolved_lemma` becomes that
// spelling. None when no spelling finds any.
std::vector<db::DictEntry> entries_read_as(const LookupContext& ctx, const std::vector<FileToConsult>& files,
                                           const SoughtWord& sought, std::string_view reading_in_text,
                                           const std::string& target, std::optional<std::string>& resolved_lemma) {
  const std::string reading = shell::katakana_to_hiragana(reading_in_text);
  for (const std::string& spelling : spellings_read_as(sought.written, reading)) {
    if (spelling == sought.written) continue;
    std::optional<std::string> unused;
    std::vector<db::DictEntry> found =
        entries_in_files(ctx, files, SoughtWord(ctx, spelling, "ja", target), "ja", unused);
    std::erase_if(found, [&](const db::DictEntry& e) { return !read_as(e, reading); });
    if (found.empty()) continue;
    resolved_lemma = spelling;
    return found;
  }
  return {};
}

db::LookupResult lookup(const LookupContext& ctx, const LookupRequest& request) {
  const std::string source = dictionary_lang(request.source_lang);
  const std::string target = dictionary_lang(request.target_lang);
  const SoughtWord sought(ctx, request.word, source, target);
  LanguageFiles registry = read_registry(ctx, source);
  const std::vector<FileToConsult> files = files_to_consult(ctx, request, source, std::move(registry.dictionary_files));

  db::LookupResult result;
  result.word = request.word;
  result.source = "offline";
  std::vector<db::DictEntry> own = entries_in_files(ctx, files, sought, source, result.resolved_lemma);
  // A form of the word its reading names, spelt as another: the reading's entries first.
  if (source == "ja" && request.reading && spelt_as_another_word(sought.written, *request.reading, own)) {
    std::vector<db::DictEntry> read =
        entries_read_as(ctx, files, sought, *request.reading, target, result.resolved_lemma);
    std::move(own.begin(), own.end(), std::back_inserter(read));
    own = std::move(read);
  }
  // A word joined by hyphens that no file lists, whole nor by its lemma, is answered by its parts:
  // a compound made for the text ("Popcorn-Maschine", "cuckoo-clock") is read through them. What a
  // part in capitals spells out as a short form comes after the parts' own entries ("TV-Sender" is
  // a broadcaster before it is Tuvalu's), and alone it answers nothing. A preposition merged with
  // an article ("del", "nella", "do") is answered by the two first, listed or not: where a file
  // lists the merged word, its article is most often a fragment of a phrase ("al" as "monthly", of
  // "al mese"; "delle" as "Antillian"). A German one ("im", "vom") is answered so only where no
  // file lists it.
  std::vector<std::string_view> parts = merged_preposition_and_article(sought.written_lowered, source);
  if (parts.empty() && own.empty()) parts = hyphenated_parts(sought.written);
  if (parts.empty() && own.empty()) parts = contracted_preposition_and_article(sought.written_lowered, source);
  if (parts.empty()) {
    result.entries = std::move(own);
  } else {
    // Two parts may find one article (a part written twice, two forms of one lemma). Two files giving the
    // same article for the clicked word itself keep an entry each.
    result.entries = entries_of_parts(ctx, files, parts, source, target);
    std::move(own.begin(), own.end(), std::back_inserter(result.entries));
    drop_repeated_articles(result.entries);
  }

  // A Japanese word no file lists, whole nor by its lemma, is answered by the entry its reading
  // in the text names, spelt as the word begins and read exactly so.
  if (result.entries.empty() && source == "ja" && request.reading && !request.reading->empty())
    result.entries = entries_read_as(ctx, files, sought, *request.reading, target, result.resolved_lemma);

  // An entry without a meaning (its source left the article empty: English–Dutch's "all /l/")
  // shows after those that have one, and alone it answers nothing: the translator is asked.
  auto meaningless = [](const db::DictEntry& e) { return e.senses == "[]"; };
  std::stable_partition(result.entries.begin(), result.entries.end(),
                        [&](const db::DictEntry& e) { return !meaningless(e); });
  const bool nothing_meant = std::all_of(result.entries.begin(), result.entries.end(), meaningless);
  if (nothing_meant && !request.offline_only && shell::online_lookup_enabled(ctx.paths)) {
    const bool differs = sought.lemma() != sought.written_lowered;
    try {
      db::LookupResult online = ctx.online.lookup(differs ? sought.lemma() : request.word, source, target);
      online.word = request.word;
      online.source = "online";
      online.resolved_lemma = differs ? std::optional<std::string>(sought.lemma()) : std::nullopt;
      return online;
    } catch (const std::exception&) {
      // The translator being away is no failure of the lookup: the offline answer stands.
    }
  }

  if (source == "ja") {
    if (request.reading) {
      order_entries_by_analysis(result.entries, ctx, files, sought, *request.reading, target);
      order_entries_by_reading(result.entries, *request.reading);
      put_set_phrase_first(result.entries, sought.written);
    }
    for (db::DictEntry& entry : result.entries) attach_pitch(entry);
  }
  if (!result.entries.empty() && registry.frequency_list)
    attach_frequencies(ctx, result.entries, *registry.frequency_list);
  cap_answer(result);
  return result;
}

db::LookupResult lookup_word(const shell::Paths& paths, db::Pool& pool, DictConnections& connections,
                             const japanese::LemmaState& lemmas, const OnlineLookup& online,
                             const LookupRequest& request) {
  return lookup(LookupContext{paths, pool, connections, lemmas, online}, request);
}

}  // namespace dictionary
