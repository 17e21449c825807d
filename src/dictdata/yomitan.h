#pragma once
// Yomitan dictionaries (format 3): a ZIP archive or a folder holding index.json, term banks and
// term meta banks. Reading, glossary flattening, detection; the imports use these.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "dictdata/limits.h"
#include "shell/json.h"
#include "shell/zip_reader.h"

namespace dictdata {

// An opened Yomitan dictionary: an archive, or a folder holding the files directly.
struct YomitanSource {
  std::variant<std::unique_ptr<shell::ZipReader>, std::filesystem::path> where;
  bool is_file = false;  // the user's path named a file (an archive, or a folder's index.json)
};

struct YomitanIndex {
  std::string title;
  std::optional<std::string> source_language;
  std::optional<std::string> target_language;
};

struct YomitanTerm {
  std::string term;
  std::string reading;
  std::optional<std::string> pos;
  std::vector<std::string> glosses;
};

// Passes JSON text through, writing `null` in place of each number that no double holds (1e400,
// or 400 digits): the parser stops a whole bank at one, while such a value (a score, a frequency)
// is only one field nobody can read. Strings pass untouched. Fed in pieces, as a bank streams.
class NumberGuard {
 public:
  void feed(std::string_view in, std::string& out);
  void finish(std::string& out);  // a number the text ends with

 private:
  static constexpr size_t kLongestNumber = 4096;  // longer ones are no readable number either
  void end_number(std::string& out);

  bool in_string_ = false;
  bool escaped_ = false;
  bool in_number_ = false;
  bool number_too_long_ = false;
  std::string number_;
};
std::string guard_numbers(std::string_view text);

// Why a JSON text could not be read, in words for the learner rather than the parser's: "{what}
// ends in the middle of its JSON text: the file was cut short", or "{what} is not valid JSON: it
// breaks off at byte {byte} (the file is damaged)".
std::string json_fault_text(std::string_view what, const std::exception& e, std::optional<size_t> byte);

// A JSON file of a dictionary archive, nested at most shell::kJsonMaxDepth levels. Throws
// "{failed}: {json_fault_text of what}", or "{failed}: {what} nests its JSON more than 128 levels
// deep, …" for deeper text.
shell::Json parse_archive_json(std::string_view text, std::string_view failed, std::string_view what);

// A folder, the folder of an index.json, or else a ZIP archive, which is refused at once when it
// declares more than `limits` allow (check_zip_expansion: "zip read {entry or path}: size limit
// of {} exceeded").
YomitanSource open_yomitan_zip(const std::string& path, const Limits& limits = default_limits());
std::string read_yomitan_index_json(const YomitanSource& source, const Limits& limits = default_limits());
YomitanIndex parse_yomitan_index(std::string_view text);
// N of "{prefix}N.json", or none when the name is no bank of that prefix.
std::optional<uint32_t> match_bank_file_name(std::string_view name, std::string_view prefix);
inline constexpr std::string_view kTermBank = "term_bank_";
inline constexpr std::string_view kTermMetaBank = "term_meta_bank_";
inline constexpr std::string_view kKanjiBank = "kanji_bank_";
// Hands each bank of one prefix to `visit` as a stream of its bytes (through a NumberGuard) with
// its file name, in ascending N (stable for equal N), read a chunk at a time: a bank is never held
// whole. The stream throws "zip read {entry}: {}" or "read {path}: {}" (the reader's text, or the
// size-limit text past limits.yomitan_entry or past what the archive declares for the entry).
using BankVisit = std::function<void(std::istream& bank, const std::string& file_name)>;
void for_each_yomitan_bank_stream(const YomitanSource& source, std::string_view prefix, const Limits& limits,
                                  const BankVisit& visit);
// The same with the text of each bank, one bank in memory at a time.
void for_each_yomitan_bank(const YomitanSource& source, std::string_view prefix, const Limits& limits,
                           const std::function<void(std::string text)>& visit);
// The texts of the banks of one prefix, in that order.
std::vector<std::string> read_yomitan_banks(const YomitanSource& source, std::string_view prefix,
                                            const Limits& limits = default_limits());
// Rows of a term bank nested deeper than anything reads (kMaxContentDepth): a row left without a
// gloss is skipped, one with glosses above that depth kept without what lies below.
struct TermBankSkips {
  uint64_t too_deep = 0;
  uint64_t cut_deep = 0;
  TermBankSkips& operator+=(const TermBankSkips& other) {
    too_deep += other.too_deep;
    cut_deep += other.cut_deep;
    return *this;
  }
};
// Hands each usable row of a term bank to `visit` (which may move from it), in order, reading
// the text as a stream. Throws "Failed to parse term bank: {json_fault_text of the bank}" or "Term
// bank is not a JSON array" (rows before a fault have been handed over by then).
// A row whose term, reading and glosses together pass kEntryValueLimit (limits.h) is refused with
// entry_too_large_text, before more of it is held.
TermBankSkips for_each_term(std::string_view text, const std::function<void(YomitanTerm&)>& visit);
TermBankSkips for_each_term(std::istream& bank, std::string_view bank_name,
                            const std::function<void(YomitanTerm&)>& visit);
std::vector<YomitanTerm> parse_term_bank(std::string_view text);
// Nodes deeper than this add nothing, so a hostile document cannot exhaust the stack.
inline constexpr int kMaxContentDepth = 256;
void render_structured_content(const shell::Json& node, std::string& text, int depth = 0);
void collect_list_items(const shell::Json& node, std::vector<std::string>& glosses, int depth = 0);

}  // namespace dictdata
