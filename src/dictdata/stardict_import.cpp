// StarDict import: every .idx record becomes an `entries` row through the import frame (a plain
// article that joins several of one index word, one row each); the articles are converted one at
// a time, just before their insert.

#include "dictdata/article_file.h"
#include "dictdata/article_text.h"
#include "dictdata/dictd.h"
#include "dictdata/import_frame.h"
#include "dictdata/stardict_files.h"
#include "shell/unicode.h"

namespace dictdata {

namespace fs = std::filesystem;

namespace {

// `request.path` is the .ifo file.
void import_stardict_impl(const ImportContext& ctx, const ImportRequest& request) {
  // Checked before anything is read, so a bad code never reaches a file name.
  checked_language_code(request.source_lang);
  checked_language_code(request.target_lang);
  const fs::path ifo = request.path;
  IfoInfo info = parse_ifo(ifo);
  fs::path idx_path = find_idx_file(ifo);
  fs::path dict_path = find_dict_file(ifo);
  std::vector<IdxEntry> entries =
      parse_idx_entries(read_idx_file(idx_path, default_limits(), info.idx_file_size), info.idx_offset_bits);
  check_headword_lengths(entries);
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
      // A reading (kana, pinyin: written without the slashes of a pronunciation) finds the word too.
      if (fields.ipa && !fields.ipa->starts_with('/')) out.other_forms.push_back(*fields.ipa);
      out.pos = std::move(fields.pos);
      out.ipa = std::move(fields.ipa);
      out.gender = std::move(fields.gender);
      out.senses = std::move(fields.senses);
      out.related = std::move(fields.related);
    }
  };
  job.keep_sources = [&](const fs::path& media) {
    for (const fs::path& source : {ifo, idx_path, dict_path}) copy_into(source, media);
  };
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
