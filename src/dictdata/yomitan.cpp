#include "dictdata/yomitan.h"

#include <algorithm>
#include <deque>
#include <array>

#include <fmt/format.h>

#include "dictdata/article_text.h"
#include "dictdata/dictdata.h"
#include "dictdata/import_frame.h"
#include "dictdata/temp_folder.h"
#include "dictdata/text.h"

namespace dictdata {

namespace fs = std::filesystem;
using shell::Json;

namespace {

std::string file_name_part(std::string_view name) {
  size_t slash = name.rfind('/');
  return std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto low = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
           return low(x) == low(y);
         });
}

Json parse_or_null(std::string_view text) { return Json::parse(text, nullptr, false); }

bool is_skipped_section(const Json& node) {
  static constexpr std::array<std::string_view, 10> kSkipped = {
      "synonyms",      "antonyms",       "synonym-item",   "antonym-item", "synonyms-list",
      "antonyms-list", "synonyms-label", "antonyms-label", "backlink",     "attribution"};
  if (!node.is_object()) return false;
  auto data = node.find("data");
  if (data == node.end() || !data->is_object()) return false;
  auto content = data->find("content");
  if (content == data->end() || !content->is_string()) return false;
  const auto& value = content->get_ref<const std::string&>();
  return std::find(kSkipped.begin(), kSkipped.end(), value) != kSkipped.end();
}

void push_trimmed_gloss(std::vector<std::string>& glosses, std::string_view text) {
  std::string_view t = trim(text);
  if (!t.empty()) glosses.emplace_back(t);
}

std::optional<std::string> first_word(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const auto& s = value.get_ref<const std::string&>();
  size_t i = 0;
  while (i < s.size()) {
    size_t at = i;
    if (!is_white_space(next_code_point(s, i))) {
      i = at;
      break;
    }
  }
  size_t start = i;
  while (i < s.size()) {
    size_t at = i;
    if (is_white_space(next_code_point(s, i))) {
      i = at;
      break;
    }
  }
  if (i == start) return std::nullopt;
  return s.substr(start, i - start);
}

void gloss_items(const Json& glossary, std::vector<std::string>& glosses) {
  if (!glossary.is_array()) return;
  for (const Json& item : glossary) {
    if (item.is_string()) {
      push_trimmed_gloss(glosses, item.get_ref<const std::string&>());
      continue;
    }
    if (!item.is_object()) continue;
    auto type = item.find("type");
    if (type == item.end() || !type->is_string()) continue;
    if (*type == "text") {
      auto text = item.find("text");
      if (text != item.end() && text->is_string()) push_trimmed_gloss(glosses, text->get_ref<const std::string&>());
    } else if (*type == "structured-content") {
      auto content = item.find("content");
      if (content == item.end()) continue;
      std::vector<std::string> items;
      collect_list_items(*content, items);
      if (!items.empty()) {
        for (std::string& g : items) glosses.push_back(std::move(g));
        continue;
      }
      std::string text;
      render_structured_content(*content, text);
      push_trimmed_gloss(glosses, text);
    }
  }
}

}  // namespace

YomitanSource open_yomitan_zip(const std::string& path) {
  std::error_code ec;
  fs::path p(path);
  if (fs::is_directory(p, ec)) return {p, false};
  if (iequals_ascii(p.filename().string(), "index.json")) {
    if (!p.has_parent_path()) throw shell::Error("index.json has no parent directory");
    return {p.parent_path(), true};
  }
  return {ZipSource(path), true};
}

std::string read_yomitan_index_json(const YomitanSource& source, const Limits& limits) {
  if (const auto* zip = std::get_if<ZipSource>(&source.where)) {
    for (uint64_t i = 0; i < zip->count(); ++i)
      if (iequals_ascii(file_name_part(zip->name(i)), "index.json")) return zip->read(i, limits.yomitan_entry);
    throw shell::Error("archive has no index.json — not a Yomitan dictionary");
  }
  const fs::path& folder = std::get<fs::path>(source.where);
  try {
    return read_whole_file(folder / "index.json", limits.yomitan_entry);
  } catch (const shell::Error& e) {
    throw shell::Error(fmt::format("read index.json: {}", e.what()));
  }
}

YomitanIndex parse_yomitan_index(std::string_view text) {
  Json index;
  try {
    index = Json::parse(text);
  } catch (const Json::exception& e) {
    throw shell::Error(fmt::format("Failed to parse index.json: {}", e.what()));
  }
  int64_t format = 0;
  if (index.is_object()) {
    auto it = index.find("format");
    if (it == index.end()) it = index.find("version");
    if (it != index.end() && it->is_number_integer() &&
        !(it->is_number_unsigned() && it->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)))
      format = it->get<int64_t>();
  }
  if (format != 3)
    throw shell::Error(fmt::format(
        "Unsupported Yomitan dictionary format {} — only format 3 is supported. Re-export the dictionary with a "
        "current Yomitan build.",
        format));
  auto text_of = [&](const char* key) -> std::optional<std::string> {
    auto it = index.find(key);
    if (it == index.end() || !it->is_string()) return std::nullopt;
    const auto& s = it->get_ref<const std::string&>();
    if (trim(s).empty()) return std::nullopt;
    return s;
  };
  return {text_of("title").value_or("Yomitan dictionary"), text_of("sourceLanguage"), text_of("targetLanguage")};
}

std::optional<uint32_t> match_bank_file_name(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix) || !name.ends_with(".json")) return std::nullopt;
  if (name.size() < prefix.size() + 5) return std::nullopt;
  std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - 5);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

void for_each_yomitan_bank(const YomitanSource& source, std::string_view prefix, const Limits& limits,
                           const std::function<void(std::string text)>& visit) {
  struct Found {
    uint32_t n;
    uint64_t index;
    fs::path path;
  };
  std::vector<Found> found;
  auto by_n = [](const Found& a, const Found& b) { return a.n < b.n; };
  if (const auto* zip = std::get_if<ZipSource>(&source.where)) {
    for (uint64_t i = 0; i < zip->count(); ++i)
      if (auto n = match_bank_file_name(file_name_part(zip->name(i)), prefix)) found.push_back({*n, i, {}});
    std::stable_sort(found.begin(), found.end(), by_n);
    for (const Found& f : found) {
      std::string text;
      try {
        text = zip->read(f.index, limits.yomitan_entry);
      } catch (const shell::Error& e) {
        throw shell::Error(fmt::format("zip read {}: {}", zip->name(f.index), e.what()));
      }
      visit(std::move(text));
    }
    return;
  }
  const fs::path& folder = std::get<fs::path>(source.where);
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) throw shell::Error(fmt::format("read dir: {}", ec.message()));
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) throw shell::Error(ec.message());
    std::string name = it->path().filename().string();
    if (!is_valid_utf8(name)) continue;
    if (auto n = match_bank_file_name(name, prefix)) found.push_back({*n, 0, it->path()});
  }
  if (ec) throw shell::Error(ec.message());
  std::stable_sort(found.begin(), found.end(), by_n);
  for (const Found& f : found) {
    std::string text;
    try {
      text = read_whole_file(f.path, limits.yomitan_entry);
    } catch (const shell::Error& e) {
      throw shell::Error(fmt::format("read {}: {}", f.path.string(), e.what()));
    }
    visit(std::move(text));
  }
}

std::vector<std::string> read_yomitan_banks(const YomitanSource& source, std::string_view prefix,
                                            const Limits& limits) {
  std::vector<std::string> texts;
  for_each_yomitan_bank(source, prefix, limits, [&](std::string text) { texts.push_back(std::move(text)); });
  return texts;
}

void render_structured_content(const Json& node, std::string& text, int depth) {
  if (depth > kMaxContentDepth) return;
  if (node.is_string()) {
    text += node.get_ref<const std::string&>();
  } else if (node.is_array()) {
    for (const Json& child : node) render_structured_content(child, text, depth + 1);
  } else if (node.is_object() && !is_skipped_section(node)) {
    if (auto content = node.find("content"); content != node.end()) render_structured_content(*content, text, depth + 1);
  }
}

void collect_list_items(const Json& node, std::vector<std::string>& glosses, int depth) {
  if (depth > kMaxContentDepth) return;
  if (node.is_array()) {
    for (const Json& child : node) collect_list_items(child, glosses, depth + 1);
    return;
  }
  if (!node.is_object() || is_skipped_section(node)) return;
  auto content = node.find("content");
  auto tag = node.find("tag");
  if (tag != node.end() && tag->is_string() && *tag == "li") {
    std::string text;
    if (content != node.end()) render_structured_content(*content, text, depth + 1);
    push_trimmed_gloss(glosses, text);
    return;
  }
  if (content != node.end()) collect_list_items(*content, glosses, depth + 1);
}

std::vector<YomitanTerm> parse_term_bank(std::string_view text) {
  Json bank;
  try {
    bank = Json::parse(text);
  } catch (const Json::exception& e) {
    throw shell::Error(fmt::format("Failed to parse term bank: {}", e.what()));
  }
  if (!bank.is_array()) throw shell::Error("Term bank is not a JSON array");
  std::vector<YomitanTerm> terms;
  terms.reserve(bank.size());
  for (Json& row : bank) {
    if (!row.is_array() || row.size() < 6) continue;
    if (!row[0].is_string() || row[0].get_ref<const std::string&>().empty()) continue;
    YomitanTerm term;
    // The tree is dropped after this bank, so its strings are moved out rather than copied.
    term.term = std::move(row[0].get_ref<std::string&>());
    if (row[1].is_string()) term.reading = std::move(row[1].get_ref<std::string&>());
    term.pos = first_word(row[3]);
    if (!term.pos) term.pos = first_word(row[2]);
    gloss_items(row[5], term.glosses);
    if (term.glosses.empty()) continue;
    terms.push_back(std::move(term));
  }
  return terms;
}

YomitanDetection detect_yomitan_languages(const std::string& path) {
  YomitanSource source = open_yomitan_zip(path);
  YomitanIndex index = parse_yomitan_index(read_yomitan_index_json(source));
  auto count_rows = [&](std::string_view prefix) {
    uint64_t rows = 0;
    for_each_yomitan_bank(source, prefix, default_limits(), [&](std::string text) {
      Json bank = parse_or_null(text);
      if (bank.is_array()) rows += bank.size();
    });
    return rows;
  };
  if (uint64_t terms = count_rows(kTermBank); terms > 0)
    return {index.title, terms, index.source_language, index.target_language, "terms"};
  if (uint64_t meta = count_rows(kTermMetaBank); meta > 0)
    return {index.title, meta, index.source_language, index.target_language, "frequency"};
  throw shell::Error("Yomitan archive has no term definitions or frequency data");
}

void import_yomitan_dictionary(const ImportContext& ctx, const std::string& path, const std::string& source_lang,
                               const std::string& target_lang) {
  checked_language_code(source_lang);
  checked_language_code(target_lang);
  YomitanSource source = open_yomitan_zip(path);
  YomitanIndex index = parse_yomitan_index(read_yomitan_index_json(source));
  // Rows are kept in their stored form, senses already serialised, so a large dictionary holds
  // one compact copy of its rows and never all bank texts and trees at once.
  std::deque<DictRow> rows;  // grows without moving the rows already read
  for_each_yomitan_bank(source, kTermBank, default_limits(), [&](std::string text) {
    {
      for (YomitanTerm& term : parse_term_bank(text)) {
        DictRow row;
        row.lemma = std::move(term.term);
        row.pos = std::move(term.pos);
        if (!term.reading.empty()) row.ipa = std::move(term.reading);
        row.senses = senses_json({Sense{std::move(term.glosses), std::nullopt}});
        rows.push_back(std::move(row));
      }
    }
  });
  if (rows.empty()) throw shell::Error("No usable terms found in the Yomitan dictionary");

  DictImport import;
  import.source_lang = source_lang;
  import.target_lang = target_lang;
  import.book_name = index.title;
  import.total = rows.size();
  import.row = [&](uint64_t i, DictRow& row) { row = std::move(rows[i]); };
  import.keep_sources = [&](const fs::path& media) {
    if (source.is_file) copy_into(path, media);
  };
  run_dict_import(ctx, import);
}

}  // namespace dictdata
