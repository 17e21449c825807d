#pragma once
// StarDict files: the .ifo header, the .idx index (or .idx.gz), the .dict articles (or .dict.dz),
// ZIP archives of them, and the detection of a dictionary's languages.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dictdata/dictdata.h"
#include "dictdata/language_names.h"
#include "dictdata/limits.h"
#include "shell/temp_folder.h"

namespace dictdata {

struct IfoInfo {
  std::string book_name;
  uint64_t word_count = 0;
  uint32_t idx_offset_bits = 32;
  std::string same_type_sequence;
  // "idxfilesize": the .idx's size once inflated; none when absent, 0 or not a number.
  std::optional<uint64_t> idx_file_size;
};

// One index record: a headword and where its article lies (StarDict and dictd alike).
struct IdxEntry {
  std::string headword;
  uint64_t offset = 0;
  uint32_t size = 0;
};

enum class ScriptClass { Latin, Cyrillic, Greek, Cjk, Hangul };

IfoInfo parse_ifo(const std::filesystem::path& ifo);
std::filesystem::path find_idx_file(const std::filesystem::path& ifo);
std::filesystem::path find_dict_file(const std::filesystem::path& ifo);
// The .syn beside the .ifo, or none: the file is optional.
std::optional<std::filesystem::path> find_syn_file(const std::filesystem::path& ifo);
// Whole files, inflated when they begin with the gzip magic (whatever their names say). Inflating
// is capped by limits.inflated_file and expansion_cap (limits.h); an .idx also by the size its
// .ifo declares. Of a .dict only the first `needed` bytes are read (articles_end of the index):
// the articles never reach further, so the rest of a large or hostile file is left alone.
std::string read_idx_file(const std::filesystem::path& path, const Limits& limits = default_limits(),
                          std::optional<uint64_t> declared_size = std::nullopt);
std::string read_dict_file(const std::filesystem::path& path, const Limits& limits = default_limits(),
                           uint64_t needed = UINT64_MAX);
std::string read_syn_file(const std::filesystem::path& path, const Limits& limits = default_limits());
// Never fails: a truncated last record is dropped, an empty headword skipped. `records`, when
// given, receives each entry's number among all the records (skipped ones counted), the number
// a .syn names it by.
std::vector<IdxEntry> parse_idx_entries(std::string_view idx, uint32_t offset_bits,
                                        std::vector<uint64_t>* records = nullptr);
// One .syn record: another word that finds the article of .idx record `record`.
struct SynEntry {
  std::string word;
  uint32_t record = 0;
};
// A .syn's records, each a word (NUL-ended) and the number of its .idx record (32-bit big-endian).
// A truncated last record is dropped, an empty word skipped. Throws long_headword_text(".syn", ...)
// for a word longer than kLongestHeadword, and the "out of sync" text for a number past
// `idx_records`: the .syn was written for another index.
std::vector<SynEntry> parse_syn_entries(std::string_view syn, uint64_t idx_records);
// Where an entry's article ends: offset plus size, a sum that overflows counting as the largest
// 64-bit value.
inline uint64_t article_end(const IdxEntry& e) {
  return e.offset > UINT64_MAX - e.size ? UINT64_MAX : e.offset + e.size;
}
// Where the last article ends (the largest article_end); 0 for no entries.
uint64_t articles_end(const std::vector<IdxEntry>& entries);
class ArticleFile;
// Throws when the records of an .idx cannot be what its writer meant: sampled over the whole
// index, most entries have an empty or blank article, one that lies past the data, or the article
// of another entry, or their headwords are no text. Such an index was written with fields of
// other widths than the .ifo declares (a converter that wrote 64-bit fields), and read as
// declared it would install words without meaning, under headwords cut at the wrong place.
void check_idx_framing(const std::vector<IdxEntry>& entries, ArticleFile& articles, const std::filesystem::path& idx,
                       uint32_t offset_bits);
// The longest headword an index may name. Real ones are words and phrases (the longest in Debian's
// dictionaries is under 300 bytes); one of pages is no dictionary's, and every step after would
// carry it.
inline constexpr size_t kLongestHeadword = 64 * 1024;
// "Failed to read {index_kind} file: its entry {number} names a headword of {size} (…), longer
// than any word or phrase. This is not a dictionary index. Nothing was installed."
std::string long_headword_text(std::string_view index_kind, uint64_t number, std::string_view headword);
// Throws long_headword_text(".idx", ...) for the first entry whose headword is longer than
// kLongestHeadword.
void check_headword_lengths(const std::vector<IdxEntry>& entries);
// Throws the "out of sync" text when an entry reaches past `dict_size`.
void check_dict_bounds(const std::vector<IdxEntry>& entries, uint64_t dict_size);
std::string strip_angle_tags(std::string_view text);

// The unpacked archive and the .ifo found in it; the folder goes when this does.
struct ExtractedStarDict {
  shell::TempFolder folder;
  std::filesystem::path ifo;
};
ExtractedStarDict extract_stardict_zip(const std::string& zip_path, const Limits& limits = default_limits());

ScriptClass language_script(std::string_view code);
std::optional<ScriptClass> detect_definition_script(const std::filesystem::path& ifo, size_t limit,
                                                    const Limits& limits = default_limits());
LanguagePair refine_target_language(std::string_view name, LanguagePair codes, std::optional<ScriptClass> script);
DetectedDictionary detect_stardict_impl(const std::filesystem::path& ifo);

}  // namespace dictdata
