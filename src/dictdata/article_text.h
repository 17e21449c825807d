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
};

struct Sense {
  std::vector<std::string> glosses;
  std::optional<std::string> source_gloss;
};

// [{"glosses":[...]}, {"glosses":[...],"source_gloss":"..."}]
std::string senses_json(const std::vector<Sense>& senses);

ArticleFields convert_stardict_entry(std::string_view data, const IdxEntry& entry, std::string_view same_type_sequence);
ArticleFields clean_definition_html(std::string_view article);
ArticleFields convert_xdxf_article(std::string_view article);
std::optional<std::string> first_tag_text(std::string_view text, std::string_view tag);
std::vector<std::string> all_tag_texts(std::string_view text, std::string_view tag);

}  // namespace dictdata
