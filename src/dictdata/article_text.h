#pragma once
// StarDict articles (plain text, HTML, XDXF or typed fields) turned into the senses, part of
// speech and pronunciation of an `entries` row. Pure text work: never fails.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dictdata/stardict_files.h"

namespace dictdata {

struct ArticleFields {
  std::string senses = "[]";  // JSON array of sense objects, compact
  std::optional<std::string> pos;
  std::optional<std::string> ipa;
  std::optional<std::string> gender;
  std::optional<std::string> related;  // JSON array of words, compact
  std::optional<std::string> etymology;
  // The spellings the article's own headword line names, in its order (dictd articles; the
  // Japanese-English one lists kanji and kana forms). Empty when the article names none.
  std::vector<std::string> headwords = {};
  // Other forms of the headword that the headword line gives beside it in parentheses, each
  // with its transcription: short ones ("WaR" for "Wassermannreaktion") or inflected ones
  // ("abaci", the genitive of "abacus"). The index files the article under them as well.
  std::vector<std::string> head_line_forms = {};
  // The headword line up to its grammar tags with the group between slashes that was read as the
  // transcription ("admission /entrance/ charge"): some files mark so a part of the headword that
  // may be left out, and their index then files the article under the words of the whole line.
  std::optional<std::string> headword_with_slashes = std::nullopt;
  // The index files the article under a word it only names among others ("it" in "Personal":
  // "the pronouns {I}, {thou}, {he}, {she}, {it}"): the entry stays the headword's.
  bool only_names_index_word = false;
};

struct Sense {
  std::vector<std::string> glosses;
  std::optional<std::string> source_gloss;
  std::vector<std::string> tags = {};  // the initialisers let {glosses, source_gloss} stay complete
  std::vector<std::string> examples = {};
};

// [{"glosses":[...]}, {"glosses":[...],"source_gloss":"...","tags":[...],"examples":[{"text":"..."}]}];
// tags and examples only when there are some.
std::string senses_json(const std::vector<Sense>& senses);
// ["a","b"]
std::string words_json(const std::vector<std::string>& words);

// `text` with its character references read: the five of XML, &nbsp;, &ndash;, &shy; and numeric ones
// (&#8217; &#x2019;). Anything else, or a number that is no character, stays as written.
std::string decode_character_references(std::string_view text);

ArticleFields convert_stardict_entry(std::string_view data, const IdxEntry& entry, std::string_view same_type_sequence);
// The dictd articles a plain StarDict article joins under one index word, as Debian's dictd2dic
// writes them ("accola /…/ <m>\nEinwohner\n\naccola /…/ <f>\nEinwohnerin"): a blank line, then a
// headword line that names `headword` (it opens with it, or it names it among its forms:
// "baculum /…/ (baculi /…/ <gen>)" for "baculi"), begins the next article. The article alone
// when it does not open so itself, or when no later line does. dictd2dic leaves out the headword
// line of an article where it is the index word itself: in German–English's layout such an
// article after a blank line (a blank or a one-space note line, then the translation indented by
// three: "\n   grooms", " {adj}\n   local") begins the next one too, whatever the first is; after
// it, so does an unindented line after a blank one, a headword line kept ("Einfangen" under
// "einfangen").
// FreeDict's Japanese headword lines open with blanks before their priority marks or a note
// (" [news1]  [nf02]  絵 /…/,  [news1]  [nf02] え /…/"): they are headword lines all the same.
std::vector<std::string_view> joined_articles(std::string_view article, std::string_view headword);
// `headword`: the entry's, to tell a line that only repeats it from a translation.
ArticleFields clean_definition_html(std::string_view article, std::string_view headword = {});
ArticleFields convert_xdxf_article(std::string_view article);
std::optional<std::string> first_tag_text(std::string_view text, std::string_view tag);
std::vector<std::string> all_tag_texts(std::string_view text, std::string_view tag);

}  // namespace dictdata
