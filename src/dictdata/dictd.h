#pragma once
// dictd dictionaries: a text .index (headword, base64 offset, base64 length) and the articles in
// a .dict or .dict.dz beside it, given as a bare .index or inside a .tar.xz archive.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dictdata/article_text.h"
#include "dictdata/language_names.h"
#include "dictdata/limits.h"
#include "dictdata/stardict_files.h"

namespace dictdata {

uint64_t decode_dictd_number(std::string_view text);
// The entries of an index text in order, one at a time; lines that are no entry are skipped.
class IndexLines {
 public:
  explicit IndexLines(std::string_view index_text) : text_(index_text) {}
  std::optional<IdxEntry> next();

 private:
  std::string_view text_;
  size_t start_ = 0;
};
std::vector<IdxEntry> read_index_lines(std::string_view index_text);
std::filesystem::path find_index_file(const std::filesystem::path& folder);
// Unpacks a dictd .tar.xz into the existing `folder`, links left out, at most
// expansion_cap(archive size, limits.tar_total) bytes. Throws "Failed to open archive: {}" (also
// "not a regular file"), "Failed to extract archive: {}" ("unsafe entry {name}", the size-limit
// text, the reader's text).
void extract_tar_xz(const std::filesystem::path& archive, const std::filesystem::path& folder,
                    const Limits& limits = default_limits());
std::filesystem::path find_dictd_data_file(const std::filesystem::path& index_path);
// An article in the 1913 Webster's layout, else in FreeDict's (read_freedict_article), else read
// by the structure plain-text articles share (read_plain_article).
// `index_headword`: the word the index lists the article under, when it may be a phrase explained
// inside another word's article (read_webster_article).
ArticleFields parse_dictd(std::string_view article, std::string_view index_headword = {});
// A headword line (its wrapped continuation and other names at column 0 joined or listed), a
// grammar line indented by one space ({m}, {vt}, "vt.", /pronunciations/, [labels], the rest of a
// phrase), then senses at the source's markers ("1.", "2:", "n 1:") or blank-line paragraphs,
// wrapped lines joined back; {x} read as x, "[syn: ...]" and "See also {x}" as related words,
// a leading "<subject>" as a tag. An article of one line keeps the plain rule: no headword, its
// text after the last slash is the translation.
ArticleFields read_plain_article(std::string_view article);
// WordNet heads an article with its first synset's spelling and files it under the word in small
// letters: "Be" holds beryllium (synonyms {Be}) and the verb be ({be}), "Teach" the pirate and
// the verb. Such an article is two words' articles: its senses whose synonyms name the head's
// spelling and not the index's, headed by the head; the others, headed by the index's spelling.
// Each keeps the lines before the senses; a sense that opens its part of speech in its piece is
// marked with it. Empty unless the index names a case variant of the head that a synonym list
// of the article names as written, and both pieces would hold a sense.
std::vector<std::string> case_variant_pieces(std::string_view article, std::string_view index_headword);
// Senses, tags, examples, part of speech, gender and related words of a FreeDict article (its
// Japanese-English one included); none when the article does not have FreeDict's layout.
std::optional<ArticleFields> read_freedict_article(std::string_view article);
// The same of an article in the 1913 Webster's layout ("Apple \Ap"ple\ (...), n. [...]"); none
// when its first line is not such a headword line. A `sub_entry` that is no headword of the article
// but opens one of its paragraphs ("{white owl}, the snowy owl" in "Snowy") heads the entry, that
// paragraph first, the article's headword a related word, without its pronunciation and part of
// speech.
std::optional<ArticleFields> read_webster_article(std::string_view article, std::string_view sub_entry = {});
// The headword to store for an index entry: the spelling on the article's own headword line
// whose headword key is the index headword's ("E-Mail" for "email"); else the article's one
// headword when the index form is its start (the index cut "Haus der Begegnung" to "haus") or
// another form its headword line names ("war" for "Wassermannreaktion (WaR)", "abaci" for
// "abacus (abaci <gen>)"); else the index headword.
std::string article_headword(const ArticleFields& fields, std::string_view index_headword);
// The short form with capitals that the head line names for the index form an article is filed
// under, as the article writes it ("AM" for "Amplitudenmodulation (AM /ˈam/)" under "am", "Dir."
// for "Direktion (Dir. /dˈiːɾ/)" under "dir"); none where `headword` is the index form itself or
// the form is in small letters ("km"). Shorter than the headword: an inflected form ("Häuser" for
// "Haus") is none.
std::optional<std::string> capitalised_short_form(const ArticleFields& fields, const std::string& headword,
                                                  std::string_view index_form);
// The reading to store with `headword`: a headword in kana that the article lists is read as
// written ("あらし", listed beside 暴風 read ぼうふう); any other keeps the article's reading.
std::optional<std::string> reading_for(const ArticleFields& fields, std::string_view headword);

// Shared by the article readers.
// The German-English layout: a headword line (wrapped at column 0), then a line indented by one
// (the headword's grammar and the rest of a phrase) or an empty one, and translations indented
// by three. Its head never holds a transcription, and its <groups> are search words ("address
// book <address-book>"), not grammar.
bool is_german_english_layout(const std::vector<std::string_view>& lines);
// "1. " .. "999. " at the start of a trimmed line, or "2." alone: the length of the number and
// its ". ", or 0.
size_t sense_number_length(std::string_view trimmed);
void add_unique(std::vector<std::string>& list, std::string_view item);
// The words of `text` joined by single spaces: wrapped lines and runs of blanks read as one space.
std::string single_spaced(std::string_view text);
LanguagePair guess_dictd_languages(std::string_view name);

}  // namespace dictdata
