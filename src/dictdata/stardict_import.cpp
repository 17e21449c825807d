// StarDict import: every .idx record becomes an `entries` row through the import frame (a plain
// article that joins several of one index word, one row each); the articles are converted one at
// a time, just before their insert.

#include "dictdata/article_file.h"
#include "dictdata/article_text.h"
#include "dictdata/dictd.h"
#include "dictdata/import_frame.h"
#include "dictdata/stardict_files.h"
#include "shell/unicode.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>

namespace dictdata {

namespace fs = std::filesystem;

namespace {

// More words leading to one entry than any word has forms. A .syn naming more is no list of forms,
// and each of an entry's words is compared with the others when its keys are made.
constexpr size_t kMostSynonyms = 4096;

// The words of the .syn at `path` (none: no .syn) by the entry they lead to; `records` holds each
// entry's .idx record number, ascending. A word of a record that was skipped (an empty headword)
// leads nowhere and is dropped.
std::vector<std::vector<std::string>> read_synonyms(const std::optional<fs::path>& path,
                                                    const std::vector<uint64_t>& records, size_t entry_count) {
  std::vector<std::vector<std::string>> out(entry_count);
  if (!path) return out;
  const uint64_t idx_records = records.empty() ? 0 : records.back() + 1;
  for (SynEntry& syn : parse_syn_entries(read_syn_file(*path), idx_records)) {
    auto at = std::lower_bound(records.begin(), records.end(), uint64_t{syn.record});
    if (at == records.end() || *at != syn.record) continue;
    std::vector<std::string>& words = out[static_cast<size_t>(at - records.begin())];
    if (words.size() == kMostSynonyms)
      throw shell::Error(fmt::format(
          "Failed to read .syn file: it names more than {} words for the entry of .idx word {}, more than any word "
          "has forms. This is not a list of synonyms. Nothing was installed.",
          kMostSynonyms, uint64_t{syn.record} + 1));
    words.push_back(std::move(syn.word));
  }
  return out;
}

// The parts of an index word that a comma divides ("abak, abakus", "ABRÉVIATIF, IVE"), each
// trimmed; an empty one ("cca,") dropped.
std::vector<std::string_view> comma_parts(std::string_view index_word) {
  std::vector<std::string_view> parts;
  for (size_t from = 0; from <= index_word.size();) {
    const size_t comma = std::min(index_word.find(',', from), index_word.size());
    const std::string_view part = shell::trim_white_space(index_word.substr(from, comma - from));
    if (!part.empty()) parts.push_back(part);
    from = comma + 1;
  }
  return parts;
}

// Whether a part after the comma is the word's ending rather than a spelling of its own: it is
// shorter than the first part and begins otherwise ("IVE" of "ABRÉVIATIF, IVE", "-in" of
// "Lehrer, -in"), where another spelling keeps the word's start ("abak, abakus").
bool is_ending(std::string_view first, std::string_view part) {
  if (part.size() >= first.size()) return false;
  const std::string first_key = headword_key(first);
  const std::string part_key = headword_key(part);
  auto start = [](std::string_view key) {
    size_t at = 0;
    for (int n = 0; n < 2 && at < key.size(); ++n) shell::next_code_point(key, at);
    return key.substr(0, at);
  };
  return start(first_key) != start(part_key);
}

// Whether the file's index words with a comma list the spellings of a word (czech-cizi's "abak,
// abakus"), not a word and its ending (XMLittré's "ABRÉVIATIF, IVE"): those with an ending are no
// more than the others. A file of endings has a few whose ending begins as the word does ("PERS,
// ERSE"): the file as a whole tells them, not the word.
bool index_words_list_spellings(const std::vector<IdxEntry>& entries) {
  size_t spellings = 0;
  size_t endings = 0;
  for (const IdxEntry& entry : entries) {
    const std::vector<std::string_view> parts = comma_parts(entry.headword);
    if (parts.size() < 2) continue;
    const bool ending =
        std::any_of(parts.begin() + 1, parts.end(), [&](std::string_view part) { return is_ending(parts[0], part); });
    ++(ending ? endings : spellings);
  }
  return spellings > 0 && endings <= spellings;
}

// More index words for one article than any word has spellings.
constexpr size_t kMostSpellings = 64;

// An index word without the number that tells its homographs apart ("BLANC.1", "DÉPOLI.2"); any
// other word as it is ("3.1", "etc.").
std::string_view without_homograph_number(std::string_view word) {
  const size_t dot = word.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == word.size()) return word;
  if (!std::all_of(word.begin() + static_cast<std::ptrdiff_t>(dot) + 1, word.end(),
                   [](char c) { return c >= '0' && c <= '9'; }))
    return word;
  const std::string_view before = word.substr(0, dot);
  const char32_t last = shell::last_code_point(before);
  if (!shell::is_alphanumeric(last) || (last >= '0' && last <= '9')) return word;
  return before;
}

// The spelling each entry shows: its index word without a homograph number, entities decoded;
// and where another index word of the same article writes that word with its accents ("LÉ" beside
// "LE", "GÎT" beside "GIT", as XMLittré files each article under both), that one.
std::vector<std::string> shown_spellings(const std::vector<IdxEntry>& entries) {
  std::vector<std::string> spellings;
  spellings.reserve(entries.size());
  for (const IdxEntry& entry : entries)
    spellings.push_back(decode_character_references(without_homograph_number(entry.headword)));
  std::map<std::pair<uint64_t, uint32_t>, std::vector<size_t>> by_article;
  for (size_t i = 0; i < entries.size(); ++i) by_article[{entries[i].offset, entries[i].size}].push_back(i);
  for (const auto& [article, indexes] : by_article) {
    // Compared pairwise: a group larger than any word has spellings is left as it is.
    if (indexes.size() < 2 || indexes.size() > kMostSpellings) continue;
    std::vector<std::string> bare;
    std::vector<std::string> folded;
    for (size_t i : indexes) {
      bare.push_back(shell::bare_letters(spellings[i]));
      folded.push_back(shell::case_fold(spellings[i]));
    }
    std::vector<std::string> fuller(indexes.size());
    for (size_t a = 0; a < indexes.size(); ++a)
      for (size_t b = 0; b < indexes.size(); ++b) {
        const std::string& candidate = spellings[indexes[b]];
        const std::string& best = fuller[a].empty() ? spellings[indexes[a]] : fuller[a];
        if (bare[b] == bare[a] && folded[b] != folded[a] && candidate.size() > best.size()) fuller[a] = candidate;
      }
    for (size_t a = 0; a < indexes.size(); ++a)
      if (!fuller[a].empty()) spellings[indexes[a]] = std::move(fuller[a]);
  }
  return spellings;
}

// `request.path` is the .ifo file.
void import_stardict_impl(const ImportContext& ctx, const ImportRequest& request) {
  // Checked before anything is read, so a bad code never reaches a file name.
  checked_language_code(request.source_lang);
  checked_language_code(request.target_lang);
  const fs::path ifo = request.path;
  IfoInfo info = parse_ifo(ifo);
  fs::path idx_path = find_idx_file(ifo);
  fs::path dict_path = find_dict_file(ifo);
  std::vector<uint64_t> records;
  std::vector<IdxEntry> entries =
      parse_idx_entries(read_idx_file(idx_path, default_limits(), info.idx_file_size), info.idx_offset_bits, &records);
  check_headword_lengths(entries);
  const std::optional<fs::path> syn_path = find_syn_file(ifo);
  std::vector<std::vector<std::string>> synonyms = read_synonyms(syn_path, records, entries.size());
  const bool lists_spellings = index_words_list_spellings(entries);
  const std::vector<std::string> spellings = shown_spellings(entries);
  ArticleFile articles(dict_path, articles_end(entries));
  check_idx_framing(entries, articles, idx_path, info.idx_offset_bits);
  check_dict_bounds(entries, articles.size());

  DictImport job;
  job.source_lang = request.source_lang;
  job.target_lang = request.target_lang;
  job.book_name = info.book_name;
  job.total = entries.size();
  job.source_bytes = articles.size();
  job.read_cap = article_reads_cap(default_limits(), articles.size());
  // dictd2dic (and whatever StarDict files were made its way) joins every article of one index
  // word into one: each becomes its own row, as it is on the dictd road.
  const bool plain = info.same_type_sequence == "m" || info.same_type_sequence == "l";
  job.row = [&](uint64_t i, DictRow& row) {
    const std::string article = articles.read(entries[i]);
    if (i + 1 == entries.size()) articles.release_cache();  // before the frame builds its indexes
    // Headwords come with the entities of the tool that wrote them ("&#8217;").
    const std::string index_form = decode_character_references(entries[i].headword);
    const std::string& spelling = spellings[i];
    std::vector<std::string_view> pieces = {article};
    if (plain) pieces = joined_articles(article, entries[i].headword);
    for (size_t p = 0; p < pieces.size(); ++p) {
      DictRow& out = p == 0 ? row : row.more.emplace_back();
      ArticleFields fields = convert_stardict_entry(
          pieces[p], {entries[i].headword, 0, static_cast<uint32_t>(pieces[p].size())}, info.same_type_sequence);
      // A plain article read as dictd's names its own spelling ("E-Mail" for the index's "email"):
      // that one is shown, the index form stays a way to find it.
      out.lemma = article_headword(fields, spelling);
      out.other_forms.push_back(index_form);
      if (spelling != index_form) out.other_forms.push_back(spelling);
      // Each spelling an index word lists finds the article; an ending there is no word.
      if (lists_spellings) {
        const std::vector<std::string_view> parts = comma_parts(spelling);
        if (parts.size() > 1)
          for (std::string_view part : parts)
            if (part == parts[0] || !is_ending(parts[0], part)) out.other_forms.emplace_back(part);
      }
      out.short_form = capitalised_short_form(fields, out.lemma, index_form);
      // The .syn's words (inflected forms, other spellings) find the article as its headword does.
      out.other_forms.insert(out.other_forms.end(), synonyms[i].begin(), synonyms[i].end());
      // A reading (kana, pinyin: written without the slashes or parentheses of a pronunciation)
      // finds the word too.
      if (fields.ipa && !fields.ipa->starts_with('/') && !fields.ipa->starts_with('('))
        out.other_forms.push_back(*fields.ipa);
      out.pos = std::move(fields.pos);
      // Of an article that gives several kana spellings, the one it is filed under is its reading.
      out.ipa = reading_for(fields, out.lemma);
      out.gender = std::move(fields.gender);
      out.senses = std::move(fields.senses);
      out.related = std::move(fields.related);
      out.etymology = std::move(fields.etymology);
    }
  };
  job.sources = {ifo, idx_path, dict_path};
  if (syn_path) job.sources.push_back(*syn_path);
  run_dict_import(ctx, job);
}

}  // namespace

void import_stardict_dictionary(const shell::Paths& paths, shell::Emitter& events, db::Pool& pool,
                                DictConnections& connections, const ImportRequest& request) {
  import_stardict_impl({paths, events, pool, connections}, request);
}

void import_stardict_zip_dictionary(const shell::Paths& paths, shell::Emitter& events, db::Pool& pool,
                                    DictConnections& connections, const ImportRequest& request) {
  ImportContext ctx{paths, events, pool, connections};
  checked_language_code(request.source_lang);
  checked_language_code(request.target_lang);
  ExtractedStarDict extracted = extract_stardict_zip(request.path);
  import_stardict_impl(ctx, {.path = shell::lossy_utf8(extracted.ifo.string()),
                             .source_lang = request.source_lang,
                             .target_lang = request.target_lang});
}

}  // namespace dictdata
