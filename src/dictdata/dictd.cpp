#include "dictdata/dictd.h"

#include <algorithm>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "dictdata/article_file.h"
#include "dictdata/import_frame.h"
#include "dictdata/unpack.h"
#include "shell/capped_read.h"
#include "shell/os_error.h"
#include "shell/temp_folder.h"
#include "shell/unicode.h"

namespace dictdata {

namespace fs = std::filesystem;

void extract_tar_xz(const fs::path& archive, const fs::path& folder, const Limits& limits) {
  uint64_t archive_bytes = 0;
  try {
    archive_bytes = shell::regular_file_size(archive);
  } catch (const shell::Error& e) {
    throw shell::Error(fmt::format("Failed to open archive: {}", e.what()));
  }
  // A tar header declares its entry's size exactly, so the cap refuses a bomb at its first
  // header, before the entry is inflated.
  const uint64_t cap = expansion_cap(limits, archive_bytes, limits.tar_total);
  unpack_archive(archive, folder, {.entry_bytes = cap, .total_bytes = cap}, SizeFailure::AsStep);
}

namespace {

// The .index to read, and the private folder an archive was unpacked into (removed with it).
struct LocatedIndex {
  std::optional<shell::TempFolder> unpacked;
  fs::path index;
};

LocatedIndex locate_index(const shell::Paths& paths, const std::string& path) {
  if (path.size() < 7 || !path.ends_with(".tar.xz")) return {std::nullopt, fs::path(path)};
  // Each call unpacks into a folder of its own, so two calls never empty each other's files.
  fs::path parent = app_dictionaries_dir(paths) / kExtractFolder;
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) throw shell::Error(shell::os_error_text(ec.value()));
  LocatedIndex located{shell::TempFolder(parent), {}};
  extract_tar_xz(path, located.unpacked->path());
  located.index = find_index_file(located.unpacked->path());
  return located;
}

std::string read_index_text(const fs::path& index) {
  std::string text;
  try {
    text = shell::read_file(index, default_limits().inflated_file);
  } catch (const shell::Error& e) {
    throw shell::Error(fmt::format("Failed to read .index file: {}", e.what()));
  }
  if (!shell::is_valid_utf8(text)) throw shell::Error("Failed to read .index file: stream did not contain valid UTF-8");
  return text;
}

std::string book_name_of(const fs::path& index) {
  if (index.has_filename()) return shell::lossy_utf8(index.stem().string());
  return shell::lossy_utf8(index.parent_path().filename().string());
}

// How many entries an index lists, and where the last of their articles ends.
struct IndexExtent {
  uint64_t entries = 0;
  uint64_t articles_end = 0;
};
IndexExtent measure_index(std::string_view index) {
  IndexExtent extent;
  IndexLines lines(index);
  while (std::optional<IdxEntry> e = lines.next()) {
    if (e->headword.size() > kLongestHeadword)
      throw shell::Error(long_headword_text(".index", extent.entries + 1, e->headword));
    ++extent.entries;
    extent.articles_end = std::max(extent.articles_end, article_end(*e));
  }
  return extent;
}

// Text dictionaries hold no control characters but line breaks and tabs; zeros or other binary
// data in an article mean the data file is not the one its index was made for.
bool is_binary(std::string_view article) {
  return std::any_of(article.begin(), article.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 && c != '\t' && c != '\n' && c != '\v' && c != '\f' && c != '\r';
  });
}

// Bytes taken from anywhere in a data file, up to a budget, without the pieces of a character
// cut at either end: the offset of another dictionary's index may fall inside one.
std::string_view whole_characters(std::string_view bytes) {
  for (int n = 0; n < 3 && !bytes.empty() && shell::is_utf8_continuation(bytes.front()); ++n) bytes.remove_prefix(1);
  size_t last = bytes.size();  // where the last character starts
  while (last > 0 && bytes.size() - last < 3 && shell::is_utf8_continuation(bytes[last - 1])) --last;
  if (last == 0) return bytes;
  --last;
  const auto fault = shell::find_invalid_utf8(bytes.substr(last));
  if (fault && fault->offset == 0 && fault->truncated) bytes = bytes.substr(0, last);
  return bytes;
}

std::string not_text_text(std::string_view headword) {
  return fmt::format(
      "The .dict file does not belong to this .index: the article of '{}' is binary data, not text. Nothing was "
      "installed.",
      headword);
}

// A data file of another dictionary is text all the same, and its bytes reach as far as the
// index says: only the articles tell. Entries spread over the whole index must find their
// headword near the start of their article (case, accents and punctuation aside): every dictd
// dictionary Debian ships begins its articles with the headword, or a form of it ("er/sie
// hat/hatte gefochten" for the index's "ersie hathatte gefochten"), while the articles of another
// dictionary hardly ever name the word they are fetched for. Half of the samples must match,
// leaving room for the few headwords found further down an article (a phrase listed under its
// first word, "China clay" in "China").
void check_articles_belong(std::string_view index, uint64_t total, ArticleFile& articles) {
  constexpr uint64_t kSamples = 48;
  constexpr size_t kNearStart = 512;  // bytes of an article the headword must appear in
  const uint64_t samples = std::min(kSamples, total);
  uint64_t taken = 0;
  uint64_t matched = 0;
  std::optional<std::pair<std::string, std::string>> first_miss;  // headword, article's first line
  IndexLines lines(index);
  for (uint64_t i = 0; taken < samples; ++i) {
    std::optional<IdxEntry> e = lines.next();
    if (!e) break;
    if (i != (2 * taken + 1) * total / (2 * samples)) continue;  // the middle of each of `samples` stretches
    ++taken;
    const std::string word = shell::bare_letters(e->headword);
    if (word.empty()) {  // a headword of punctuation alone: nothing to look for
      ++matched;
      continue;
    }
    std::string start = articles.read(IdxEntry{e->headword, e->offset, std::min<uint32_t>(e->size, kNearStart)});
    if (is_binary(start)) throw shell::Error(not_text_text(e->headword));
    start = shell::lossy_utf8(whole_characters(start));
    if (shell::bare_letters(start).find(word) != std::string::npos) {
      ++matched;
    } else if (!first_miss) {
      std::string_view line = shell::trim_white_space(start);
      line = shell::trim_white_space(line.substr(0, line.find('\n')));
      first_miss.emplace(e->headword, std::string(shell::utf8_prefix(line, 60)));
    }
  }
  if (taken == 0 || 2 * matched >= taken) return;
  throw shell::Error(fmt::format(
      "The .dict file does not belong to this .index: the articles it holds are those of other words (the one "
      "listed for '{}' begins \"{}\"; {} of {} sampled words were not found in theirs). Nothing was installed.",
      first_miss->first, first_miss->second, taken - matched, taken));
}

// `fields` read from the article the index lists under `index_form`, into `row`.
void fill_row(DictRow& row, ArticleFields fields, const std::string& index_form) {
  // The index keeps a form of its own ("email" for "E-Mail", "hors doeuvre"): the article's
  // spelling is shown and stored, the index form stays a way to find it.
  row.lemma = article_headword(fields, index_form);
  row.other_forms.push_back(index_form);
  row.short_form = capitalised_short_form(fields, row.lemma, index_form);
  row.ipa = reading_for(fields, row.lemma);
  row.pos = std::move(fields.pos);  // none for plain articles: stored as "other"
  row.gender = std::move(fields.gender);
  row.senses = std::move(fields.senses);
  row.related = std::move(fields.related);
  row.etymology = std::move(fields.etymology);
}

// Reads the article a row carries into its fields. It uses nothing but the row, so the frame
// runs it on several threads. An article that holds two words differing in case (WordNet's "Be"
// filed under "be") makes a row for each.
void convert_article(DictRow& row) {
  const std::string index_form = std::exchange(row.lemma, {});
  const std::string source = std::exchange(row.source, {});
  std::vector<std::string> pieces = case_variant_pieces(source, index_form);
  if (pieces.empty()) {
    fill_row(row, parse_dictd(source, index_form), index_form);
    return;
  }
  for (size_t p = 0; p < pieces.size(); ++p)
    fill_row(p == 0 ? row : row.more.emplace_back(), parse_dictd(pieces[p], index_form), index_form);
}

bool is_three_lower(std::string_view s) {
  if (s.size() != 3) return false;
  for (char c : s)
    if (c < 'a' || c > 'z') return false;
  return true;
}

}  // namespace

uint64_t decode_dictd_number(std::string_view text) {
  uint64_t value = 0;
  for (char c : text) {
    uint64_t digit = 0;
    if (c >= 'A' && c <= 'Z') digit = static_cast<uint64_t>(c - 'A');
    else if (c >= 'a' && c <= 'z') digit = static_cast<uint64_t>(c - 'a') + 26;
    else if (c >= '0' && c <= '9') digit = static_cast<uint64_t>(c - '0') + 52;
    else if (c == '+') digit = 62;
    else if (c == '/') digit = 63;
    value = value * 64 + digit;  // wraps in 64 bits like the writers' own arithmetic
  }
  return value;
}

std::optional<IdxEntry> IndexLines::next() {
  while (start_ <= text_.size()) {
    size_t end = text_.find('\n', start_);
    if (end == std::string_view::npos) end = text_.size();
    std::string_view line = shell::trim_white_space(text_.substr(start_, end - start_));
    start_ = end + 1;
    if (line.empty()) continue;
    size_t tab1 = line.find('\t');
    if (tab1 == std::string_view::npos) continue;
    size_t tab2 = line.find('\t', tab1 + 1);
    if (tab2 == std::string_view::npos || line.find('\t', tab2 + 1) != std::string_view::npos) continue;
    std::string_view headword = line.substr(0, tab1);
    if (headword.starts_with("00database") || headword.starts_with("00-database") || headword.empty()) continue;
    uint64_t offset = decode_dictd_number(line.substr(tab1 + 1, tab2 - tab1 - 1));
    auto length = static_cast<uint32_t>(decode_dictd_number(line.substr(tab2 + 1)));
    return IdxEntry{std::string(headword), offset, length};
  }
  return std::nullopt;
}

std::vector<IdxEntry> read_index_lines(std::string_view index_text) {
  std::vector<IdxEntry> entries;
  IndexLines lines(index_text);
  while (std::optional<IdxEntry> entry = lines.next()) entries.push_back(std::move(*entry));
  return entries;
}

fs::path find_index_file(const fs::path& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (it->is_directory(type_ec)) {
      try {
        return find_index_file(it->path());
      } catch (const shell::Error&) {
        continue;
      }
    }
    std::string name = it->path().filename().string();
    size_t dot = name.rfind('.');
    if (dot != std::string::npos && name.substr(dot + 1) == "index") return it->path();
  }
  throw shell::Error(fmt::format("No .index file found in {}", folder.string()));
}

fs::path find_dictd_data_file(const fs::path& index_path) {
  fs::path folder = index_path.has_parent_path() ? index_path.parent_path() : fs::path(".");
  std::string stem = index_path.has_filename() ? shell::lossy_utf8(index_path.stem().string()) : "";
  std::error_code ec;
  for (std::string_view suffix : {".dict.dz", ".dict"}) {
    fs::path candidate = folder / (stem + std::string(suffix));
    if (fs::exists(candidate, ec)) return candidate;
  }
  throw shell::Error(fmt::format("No .dict or .dict.dz file found next to {}", index_path.string()));
}

ArticleFields parse_dictd(std::string_view article, std::string_view index_headword) {
  if (std::optional<ArticleFields> webster = read_webster_article(article, index_headword)) return std::move(*webster);
  if (std::optional<ArticleFields> freedict = read_freedict_article(article)) return std::move(*freedict);
  return read_plain_article(article);
}

LanguagePair guess_dictd_languages(std::string_view name) {
  for (std::string_view suffix : {".index", ".dict.dz", ".dict"})
    while (name.ends_with(suffix)) name.remove_suffix(suffix.size());
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    size_t dash = name.find('-', start);
    parts.push_back(name.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start));
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    if (!is_three_lower(parts[i]) || !is_three_lower(parts[i + 1])) continue;
    auto a = normalize_language_name(parts[i]);
    auto b = normalize_language_name(parts[i + 1]);
    if (a || b) return {a, b};
  }
  return guess_languages_from_name(name);
}

DetectedDictionary detect_dictd_languages(const shell::Paths& paths, const std::string& file_path) {
  LocatedIndex located = locate_index(paths, file_path);
  std::string index = read_index_text(located.index);
  std::string book = book_name_of(located.index);
  LanguagePair guess = guess_dictd_languages(book);
  return {book, measure_index(index).entries, guess.first, guess.second};
}

void import_dictd_dictionary(const shell::Paths& paths, shell::Emitter& events, db::Pool& pool,
                             DictConnections& connections, const ImportRequest& request) {
  ImportContext ctx{paths, events, pool, connections};
  checked_language_code(request.source_lang);
  checked_language_code(request.target_lang);
  LocatedIndex located = locate_index(ctx.paths, request.path);
  // The index is read as the rows are written, line by line, rather than held as a list: half a
  // million headwords took more memory than the text they came from.
  std::string index = read_index_text(located.index);
  const IndexExtent extent = measure_index(index);
  const uint64_t total = extent.entries;
  fs::path data_path = find_dictd_data_file(located.index);
  ArticleFile articles(data_path, extent.articles_end);
  // An entry past the end of the data would install a word without meaning: the two files come
  // from different builds, or the data was cut short.
  if (articles.size() < extent.articles_end)
    throw shell::Error(fmt::format(
        "Dictionary files are out of sync: .index references bytes up to {} but the .dict data is only {} bytes. "
        "Re-download the dictionary so .index and .dict are from the same build.",
        extent.articles_end, articles.size()));
  check_articles_belong(index, total, articles);
  IndexLines lines(index);

  DictImport job;
  job.source_lang = request.source_lang;
  job.target_lang = request.target_lang;
  job.book_name = book_name_of(located.index);
  job.total = total;
  job.source_bytes = articles.size();
  job.read_cap = article_reads_cap(default_limits(), articles.size());
  // The frame asks for the rows in order, once each.
  job.row = [&](uint64_t i, DictRow& row) {
    IdxEntry e = lines.next().value_or(IdxEntry{});
    // Whatever it converts to would be too long to store: refused before it takes any memory.
    if (e.size > kEntryValueLimit) throw shell::Error(entry_too_large_text(e.headword));
    std::string article = articles.read(e);
    if (is_binary(article)) throw shell::Error(not_text_text(e.headword));
    if (!shell::is_valid_utf8(article)) article = shell::lossy_utf8(article);
    // Not needed past the last row: freed before the frame builds its indexes, the import's peak.
    if (i + 1 == total) {
      std::string().swap(index);
      articles.release_cache();
    }
    row.lemma = std::move(e.headword);
    row.source = std::move(article);
  };
  job.convert = convert_article;
  job.sources = {located.index, data_path};
  run_dict_import(ctx, job);
}

}  // namespace dictdata
