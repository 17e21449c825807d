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
    std::vector<std::string_view> pieces = {article};
    if (plain) pieces = joined_articles(article, entries[i].headword);
    for (size_t p = 0; p < pieces.size(); ++p) {
      DictRow& out = p == 0 ? row : row.more.emplace_back();
      ArticleFields fields = convert_stardict_entry(
          pieces[p], {entries[i].headword, 0, static_cast<uint32_t>(pieces[p].size())}, info.same_type_sequence);
      // A plain article read as dictd's names its own spelling ("E-Mail" for the index's "email"):
      // that one is shown, the index form stays a way to find it.
      out.lemma = article_headword(fields, index_form);
      out.other_forms.push_back(index_form);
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
