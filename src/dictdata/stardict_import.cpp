// StarDict import: every .idx record becomes one `entries` row through the import frame; the
// articles are converted one at a time, just before their insert.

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
  ArticleFile articles(dict_path, articles_end(entries));
  check_idx_framing(entries, articles, idx_path, info.idx_offset_bits);
  check_dict_bounds(entries, articles.size());

  DictImport import;
  import.source_lang = request.source_lang;
  import.target_lang = request.target_lang;
  import.book_name = info.book_name;
  import.total = entries.size();
  import.source_bytes = articles.size();
  import.read_cap = article_reads_cap(default_limits(), articles.size());
  import.row = [&](uint64_t i, DictRow & row) { const std::string article = articles.read(entries[i]);
  if (i + 1 == entries.size()) articles.release_cache();  // before the frame builds its indexes
  ArticleFields fields =
      convert_stardict_entry(article, {entries[i].headword, 0, entries[i].size}, info.same_type_sequence);
  // Headwords come with the entities of the tool that wrote them ("&#8217;").
  std::string index_form = decode_character_references(entries[i].headword);
  // A plain article read as dictd's names its own spelling ("E-Mail" for the index's "email"):
  // that one is shown, the index form stays a way to find it.
  row.lemma = article_headword(fields, index_form);
  row.other_forms.push_back(std::move(index_form));
  // A reading (kana, pinyin: written without the slashes of a pronunciation) finds the word too.
  if (fields.ipa && !fields.ipa->starts_with('/')) row.other_forms.push_back(*fields.ipa);
  row.pos = std::move(fields.pos);
  row.ipa = std::move(fields.ipa);
  row.gender = std::move(fields.gender);
  row.senses = std::move(fields.senses);
  row.related = std::move(fields.related);
};
import.keep_sources = [&](const fs::path& media) {
  for (const fs::path& source: {ifo, idx_path, dict_path}) copy_into(source, media);
};  // namespace
run_dict_import(ctx, import);
}  // namespace dictdata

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
