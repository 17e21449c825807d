#include "dictdata/yomitan.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <streambuf>
#include <unordered_set>

#include <fmt/format.h>

#include "dictdata/article_text.h"
#include "dictdata/dictdata.h"
#include "dictdata/import_frame.h"
#include "dictdata/unpack.h"
#include "shell/capped_read.h"
#include "shell/os_error.h"
#include "shell/unicode.h"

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
  std::string_view t = shell::trim_white_space(text);
  if (!t.empty()) glosses.emplace_back(t);
}

// The first run of non-White_Space of a part-of-speech field; none when it holds no such run.
std::optional<std::string> first_word(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    size_t at = i;
    if (!shell::is_white_space(shell::next_code_point(s, i))) {
      i = at;
      break;
    }
  }
  size_t start = i;
  while (i < s.size()) {
    size_t at = i;
    if (shell::is_white_space(shell::next_code_point(s, i))) {
      i = at;
      break;
    }
  }
  if (i == start) return std::nullopt;
  return std::string(s.substr(start, i - start));
}

// A number of more than 308 decimal places (1e400, or 400 digits): JSON allows it, no double holds
// it, and the parser would stop the whole bank at it. `number` is one JSON number token.
bool exceeds_double(std::string_view number) {
  double value = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec != std::errc::result_out_of_range || end != number.data() + number.size()) return false;
  // Out of range either way: far too large, or so small that the parser reads it as 0, which is
  // harmless. The order of magnitude tells which.
  std::string_view digits = number;
  if (digits.starts_with('-')) digits.remove_prefix(1);
  const size_t exp_at = digits.find_first_of("eE");
  std::string_view mantissa = digits.substr(0, exp_at);
  int64_t exponent = 0;
  if (exp_at != std::string_view::npos) {
    std::string_view e = digits.substr(exp_at + 1);
    const bool negative = e.starts_with('-');
    if (e.starts_with('-') || e.starts_with('+')) e.remove_prefix(1);
    for (char c : e) exponent = std::min<int64_t>(exponent * 10 + (c - '0'), 1'000'000'000);
    if (negative) exponent = -exponent;
  }
  const size_t point = mantissa.find('.');
  std::string_view whole = mantissa.substr(0, point);
  const size_t lead = whole.find_first_not_of('0');
  if (lead != std::string_view::npos) return static_cast<int64_t>(whole.size() - lead) + exponent > 0;
  return exponent > 0;  // 0.000…1e400: not reached by real data, but large when the exponent is
}

}  // namespace

void NumberGuard::feed(std::string_view in, std::string& out) {
  size_t p = 0;
  while (p < in.size()) {
    if (in_string_) {
      if (escaped_) {
        escaped_ = false;
        out += in[p++];
        continue;
      }
      // Copy up to the next quote or backslash in one go: most of a bank is text.
      const size_t stop = in.find_first_of("\\\"", p);
      const size_t end = stop == std::string_view::npos ? in.size() : stop;
      out.append(in.substr(p, end - p));
      p = end;
      if (p == in.size()) break;
      out += in[p];
      if (in[p] == '\\') escaped_ = true;
      else in_string_ = false;
      ++p;
      continue;
    }
    const char c = in[p];
    if (in_number_) {
      if ((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-') {
        if (number_.size() < kLongestNumber) number_ += c;
        else number_too_long_ = true;
        ++p;
        continue;
      }
      end_number(out);
    }
    if (c == '"') {
      in_string_ = true;
      out += c;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      in_number_ = true;
      number_.assign(1, c);
    } else {
      out += c;
    }
    ++p;
  }
}

void NumberGuard::finish(std::string& out) {
  if (in_number_) end_number(out);
}

void NumberGuard::end_number(std::string& out) {
  in_number_ = false;
  if (number_too_long_ || exceeds_double(number_)) out += "null";
  else out += number_;
  number_.clear();
  number_too_long_ = false;
}

std::string guard_numbers(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  NumberGuard guard;
  guard.feed(text, out);
  guard.finish(out);
  return out;
}

std::string json_fault_text(std::string_view what, const std::exception& e, std::optional<size_t> byte) {
  const std::string_view library = e.what();
  if (library.find("unexpected end of input") != std::string_view::npos)
    return fmt::format("{} ends in the middle of its JSON text: the file was cut short", what);
  if (byte) return fmt::format("{} is not valid JSON: it breaks off at byte {} (the file is damaged)", what, *byte);
  return fmt::format("{} is not valid JSON (the file is damaged)", what);
}

shell::Json parse_archive_json(std::string_view text, std::string_view failed, std::string_view what) {
  // Nesting is capped as the text is read: an index.json whose title was a hundred thousand
  // arrays deep was built whole, and copying it overflowed the stack and ended the app.
  struct TooDeep {};
  const auto within_depth = [](int depth, Json::parse_event_t, Json&) {
    if (depth >= static_cast<int>(shell::kJsonMaxDepth)) throw TooDeep{};  // depth counts from 0
    return true;
  };
  try {
    return Json::parse(text, within_depth);
  } catch (const TooDeep&) {
    throw shell::Error(fmt::format(
        "{}: {} nests its JSON more than {} levels deep, which no dictionary file does (the file is damaged or "
        "made to stop the app)",
        failed, what, shell::kJsonMaxDepth));
  } catch (const Json::parse_error& e) {
    throw shell::Error(fmt::format("{}: {}", failed, json_fault_text(what, e, e.byte)));
  } catch (const Json::exception& e) {
    throw shell::Error(fmt::format("{}: {}", failed, json_fault_text(what, e, std::nullopt)));
  }
}

namespace {

// The glosses of one object item of a glossary: {"type":"text"} or {"type":"structured-content"}
// (list items when it has any, else its whole text); other types say nothing.
void gloss_object(const Json& item, std::vector<std::string>& glosses) {
  auto type = item.find("type");
  if (type == item.end() || !type->is_string()) return;
  if (*type == "text") {
    auto text = item.find("text");
    if (text != item.end() && text->is_string()) push_trimmed_gloss(glosses, text->get_ref<const std::string&>());
    return;
  }
  if (*type != "structured-content") return;
  auto content = item.find("content");
  if (content == item.end()) return;
  std::vector<std::string> items;
  collect_list_items(*content, items);
  if (!items.empty()) {
    for (std::string& g : items) glosses.push_back(std::move(g));
    return;
  }
  std::string text;
  render_structured_content(*content, text);
  push_trimmed_gloss(glosses, text);
}

// Reads a term bank as a stream of parse events: a row's fields are taken as they pass, and
// only an object item of a glossary becomes a (small) tree, because its structured content is
// read by walking it. A whole bank never exists as a tree, which is what made large imports
// slow: building and freeing one node per value of 5,000 rows.
//
// Depths count containers entered: the bank array is 1, a row 2, a glossary 3, its items 4.
// Nodes of an item deeper than the walkers ever look (kMaxContentDepth below the content, plus
// the few levels above it) are not built, so a hostile nesting costs neither stack nor memory;
// the rows that had such nodes are counted, for the import to say so.
class TermBankReader {
 public:
  explicit TermBankReader(const std::function<void(YomitanTerm&)>& visit) : visit_(visit) {}

  bool null() { return scalar(); }
  bool boolean(bool) { return scalar(); }
  bool number_integer(Json::number_integer_t) { return scalar(); }
  bool number_unsigned(Json::number_unsigned_t) { return scalar(); }
  bool number_float(Json::number_float_t, const std::string&) { return scalar(); }
  bool binary(Json::binary_t&) { return scalar(); }
  bool string(std::string& value) {
    if (item_) {
      if (item_depth_ > kItemDepthCap) return true;
      if (!spend(value.size())) return false;
      item_->string(value);
      return true;
    }
    if (in_row_ && (depth_ == 2 || (depth_ == 3 && in_glossary_)) && !spend(value.size())) return false;
    if (depth_ == 2 && in_row_) take_field(value);
    else if (depth_ == 3 && in_glossary_) push_trimmed_gloss(term_.glosses, value);
    return after_value();
  }
  bool key(std::string& name) {
    if (!item_ || item_depth_ > kItemDepthCap) return true;
    if (!spend(name.size())) return false;
    item_->key(name);
    return true;
  }
  bool start_object(size_t) {
    if (item_) return enter_item_node([&] { item_->start_object(std::size_t(-1)); });
    enter_container();
    if (depth_ == 4 && in_glossary_) {
      item_tree_ = Json();
      item_.emplace(item_tree_, false);
      item_depth_ = 1;
      item_->start_object(std::size_t(-1));
    }
    return true;
  }
  bool end_object() {
    if (item_) {
      if (item_depth_-- <= kItemDepthCap) item_->end_object();
      if (item_depth_ > 0) return true;
      item_.reset();
      gloss_object(item_tree_, term_.glosses);
    }
    --depth_;
    return after_value();
  }
  bool start_array(size_t) {
    if (item_) return enter_item_node([&] { item_->start_array(std::size_t(-1)); });
    enter_container();
    if (depth_ == 1) is_array_ = true;
    if (depth_ == 2 && is_array_) start_row();
    if (depth_ == 3 && in_row_ && field_ == 5) in_glossary_ = true;
    return true;
  }
  bool end_array() {
    if (item_) {
      if (item_depth_-- <= kItemDepthCap) item_->end_array();
      return true;
    }
    if (depth_ == 3) in_glossary_ = false;
    if (depth_ == 2 && in_row_) finish_row();
    --depth_;
    return after_value();
  }
  bool parse_error(size_t byte, const std::string&, const nlohmann::detail::exception& e) {
    failure_ = fmt::format("Failed to parse term bank: {}",
                           json_fault_text(bank_name_.empty() ? "the bank" : bank_name_, e, byte));
    return false;
  }

  const std::optional<std::string>& failure() const { return failure_; }
  bool is_array() const { return is_array_; }
  const TermBankSkips& skips() const { return skips_; }
  void set_bank_name(std::string_view name) { bank_name_ = name; }

 private:
  // The walkers stop kMaxContentDepth below an item's content, which sits two levels down
  // (item object, "content" value); a skipped-section test looks two more levels down.
  static constexpr int kItemDepthCap = kMaxContentDepth + 8;

  // What one node of an item's tree costs beside its text, for the row's budget.
  static constexpr uint64_t kNodeBytes = 64;

  template <class Start>
  bool enter_item_node(Start start) {
    if (++item_depth_ > kItemDepthCap) {
      row_too_deep_ = true;
      return true;
    }
    if (!spend(kNodeBytes)) return false;
    start();
    return true;
  }

  // Containers outside an item add nothing below the glossary; nested this deep, a row is taken
  // for what it is, hostile or broken.
  void enter_container() {
    if (++depth_ > kItemDepthCap && in_row_) row_too_deep_ = true;
  }

  // Counts `bytes` against what one row may hold; past it the bank is refused (a row that
  // large could not be stored), before its glosses or its item tree take any more memory.
  bool spend(uint64_t bytes) {
    row_bytes_ += bytes;
    if (row_bytes_ <= kEntryValueLimit) return true;
    failure_ = entry_too_large_text(term_.term);
    return false;
  }

  bool scalar() {
    if (item_) {
      if (!spend(kNodeBytes)) return false;
      // Numbers and the like add nothing a gloss shows; a null keeps an object's keys whole.
      if (item_depth_ <= kItemDepthCap) item_->null();
      return true;
    }
    return after_value();
  }

  // A value at the row's own level has ended: the next one is the following field.
  bool after_value() {
    if (depth_ == 2 && in_row_) ++field_;
    return true;
  }

  void start_row() {
    in_row_ = true;
    field_ = 0;
    term_ = YomitanTerm();
    term_ok_ = false;
    row_too_deep_ = false;
    row_bytes_ = 0;
    pos_[0].reset();
    pos_[1].reset();
  }

  void take_field(std::string& value) {
    switch (field_) {
      case 0:
        term_ok_ = !value.empty();
        term_.term = std::move(value);
        break;
      case 1:
        term_.reading = std::move(value);
        break;
      case 2:
      case 3:
        pos_[field_ - 2] = first_word(value);
        break;
      default:
        break;
    }
  }

  void finish_row() {
    in_row_ = false;
    const bool usable = field_ >= 6 && term_ok_ && !term_.glosses.empty();
    if (row_too_deep_) ++(usable ? skips_.cut_deep : skips_.too_deep);
    if (!usable) return;
    term_.pos = pos_[1] ? std::move(pos_[1]) : std::move(pos_[0]);
    visit_(term_);
  }

  const std::function<void(YomitanTerm&)>& visit_;
  int depth_ = 0;
  bool is_array_ = false;
  bool in_row_ = false;
  bool in_glossary_ = false;
  size_t field_ = 0;
  YomitanTerm term_;
  bool term_ok_ = false;
  bool row_too_deep_ = false;
  uint64_t row_bytes_ = 0;
  std::optional<std::string> pos_[2];  // first words of fields 2 and 3
  Json item_tree_;
  std::optional<nlohmann::detail::json_sax_dom_parser<Json>> item_;
  int item_depth_ = 0;
  std::optional<std::string> failure_;
  std::string bank_name_;
  TermBankSkips skips_;
};

// Counts the values of a top-level array without building them; the parse answers false when
// the bank is no valid JSON array.
class ArrayCounter {
 public:
  bool null() { return value(); }
  bool boolean(bool) { return value(); }
  bool number_integer(Json::number_integer_t) { return value(); }
  bool number_unsigned(Json::number_unsigned_t) { return value(); }
  bool number_float(Json::number_float_t, const std::string&) { return value(); }
  bool string(std::string&) { return value(); }
  bool binary(Json::binary_t&) { return value(); }
  bool key(std::string&) { return true; }
  bool start_object(size_t) { return depth_++ > 0; }
  bool end_object() { return --depth_, value(); }
  bool start_array(size_t) { return ++depth_, true; }
  bool end_array() { return --depth_, value(); }
  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  uint64_t count() const { return count_; }

 private:
  bool value() {
    if (depth_ == 1) ++count_;
    return true;
  }

  int depth_ = 0;
  uint64_t count_ = 0;
};

// The entry's bytes; throws the reader's text, or the size-limit text past `cap`.
std::string read_entry(shell::ZipReader& zip, const std::string& name, uint64_t cap) {
  shell::ZipRead read = zip.read(name, cap);
  if (read.status == shell::ZipRead::Status::TooLarge) throw shell::Error(shell::size_limit_text(cap));
  if (read.status != shell::ZipRead::Status::Ok) throw shell::Error(read.message);
  return std::move(read.bytes);
}

}  // namespace

YomitanSource open_yomitan_zip(const std::string& path, const Limits& limits) {
  std::error_code ec;
  fs::path p(path);
  if (fs::is_directory(p, ec)) return {p, false};
  if (iequals_ascii(p.filename().string(), "index.json")) {
    if (!p.has_parent_path()) throw shell::Error("index.json has no parent directory");
    return {p.parent_path(), true};
  }
  // Weighed by what it declares before any bank is read: a few megabytes of deflate must not
  // become gigabytes of JSON to parse. The reader then holds every entry to its declared size
  // and all reads together to the archive's cap.
  uint64_t archive_bytes = fs::file_size(p, ec);
  if (ec) archive_bytes = 0;  // the open below says why
  std::unique_ptr<shell::ZipReader> zip = open_zip(path, expansion_cap(limits, archive_bytes, limits.yomitan_total));
  try {
    check_zip_expansion(*zip, archive_bytes, limits.yomitan_entry, limits.yomitan_total, limits);
  } catch (const ExpansionRefusal& e) {
    // "term_bank_1.json expands from …", "dict.zip: its files expand from …"
    if (e.entry.empty()) throw shell::Error(fmt::format("{}: its files {}", path, e.what()));
    throw shell::Error(fmt::format("{} {}", e.entry, e.what()));
  } catch (const shell::ArchiveRefusal& e) {
    throw shell::Error(fmt::format("zip read {}: {}", e.entry.empty() ? path : e.entry, e.what()));
  }
  return {std::move(zip), true};
}

std::string read_yomitan_index_json(const YomitanSource& source, const Limits& limits) {
  if (const auto* zip = std::get_if<std::unique_ptr<shell::ZipReader>>(&source.where)) {
    for (const std::string& name : (*zip)->entry_names())
      if (iequals_ascii(file_name_part(name), "index.json")) return read_entry(**zip, name, limits.yomitan_entry);
    throw shell::Error("archive has no index.json — not a Yomitan dictionary");
  }
  const fs::path& folder = std::get<fs::path>(source.where);
  try {
    return shell::read_file(folder / "index.json", limits.yomitan_entry);
  } catch (const shell::Error& e) {
    throw shell::Error(fmt::format("read index.json: {}", e.what()));
  }
}

YomitanIndex parse_yomitan_index(std::string_view text) {
  const Json index = parse_archive_json(guard_numbers(text), "Failed to parse index.json", "index.json");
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
    if (shell::trim_white_space(s).empty()) return std::nullopt;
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

namespace {

// The bytes of one bank, a chunk at a time, through `read` (which answers 0 at the end and throws
// the reader's text). Stops with "{where}: {cause}" past `cap` bytes, or past `declared` with the
// archive reader's own words: a caller that weighed an archive by its declared sizes relies on them.
class BankBytes : public std::streambuf {
 public:
  BankBytes(std::function<size_t(char*, size_t)> read, std::string where, uint64_t cap, uint64_t declared)
      : read_(std::move(read)), where_(std::move(where)), cap_(cap), declared_(declared) {}

 protected:
  int_type underflow() override {
    size_t n = 0;
    try {
      n = read_(buffer_.data(), buffer_.size());
    } catch (const shell::Error& e) {
      throw shell::Error(fmt::format("{}: {}", where_, e.what()));
    }
    if (n == 0) return traits_type::eof();
    produced_ += n;
    if (produced_ > cap_) throw shell::Error(fmt::format("{}: {}", where_, shell::size_limit_text(cap_)));
    if (produced_ > declared_) throw shell::Error(fmt::format("{}: inflates past its declared size", where_));
    setg(buffer_.data(), buffer_.data(), buffer_.data() + n);
    return traits_type::to_int_type(buffer_[0]);
  }

 private:
  std::function<size_t(char*, size_t)> read_;
  std::string where_;
  uint64_t cap_;
  uint64_t declared_;
  uint64_t produced_ = 0;
  std::array<char, 64 * 1024> buffer_{};
};

// The bytes of `upstream` through a NumberGuard.
class GuardedBytes : public std::streambuf {
 public:
  explicit GuardedBytes(std::streambuf& upstream) : upstream_(upstream) {}

 protected:
  int_type underflow() override {
    out_.clear();
    while (out_.empty() && !done_) {
      const std::streamsize n = upstream_.sgetn(in_.data(), static_cast<std::streamsize>(in_.size()));
      if (n > 0) {
        guard_.feed(std::string_view(in_.data(), static_cast<size_t>(n)), out_);
      } else {
        guard_.finish(out_);
        done_ = true;
      }
    }
    if (out_.empty()) return traits_type::eof();
    setg(out_.data(), out_.data(), out_.data() + out_.size());
    return traits_type::to_int_type(out_[0]);
  }

 private:
  std::streambuf& upstream_;
  NumberGuard guard_;
  std::array<char, 64 * 1024> in_{};
  std::string out_;
  bool done_ = false;
};

size_t read_some(int fd, char* buffer, size_t size) {
  while (true) {
    ssize_t n = ::read(fd, buffer, size);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) throw shell::Error(shell::os_error_text(errno));
  }
}

// Streams one archive entry. An entry libzip cannot inflate itself (zstd) is read whole through
// the reader, which decodes it; it is then streamed from memory.
void stream_zip_entry(shell::ZipReader& zip, uint64_t index, const shell::ZipReader::EntrySizes& entry,
                      const Limits& limits, const BankVisit& visit) {
  const std::string where = fmt::format("zip read {}", entry.name);
  std::optional<shell::ZipEntryStream> stream;
  std::string whole;
  try {
    stream.emplace(zip, index);
  } catch (const shell::Error&) {
    try {
      whole = read_entry(zip, entry.name, limits.yomitan_entry);
    } catch (const shell::Error& e) {
      throw shell::Error(fmt::format("{}: {}", where, e.what()));
    }
  }
  size_t at = 0;
  auto read = [&](char* buffer, size_t size) -> size_t {
    if (stream) return stream->read(buffer, size);
    const size_t n = std::min(size, whole.size() - at);
    std::copy_n(whole.data() + at, n, buffer);
    at += n;
    return n;
  };
  BankBytes bytes(read, where, limits.yomitan_entry, entry.size);
  GuardedBytes guarded(bytes);
  std::istream in(&guarded);
  in.exceptions(std::ios::badbit);  // a read failure leaves as itself, never as a short bank
  visit(in, file_name_part(entry.name));
}

void stream_file(const fs::path& path, const Limits& limits, const BankVisit& visit) {
  const std::string where = fmt::format("read {}", path.string());
  shell::OwnedFd fd;
  try {
    fd = shell::open_regular_file(path);
  } catch (const shell::Error& e) {
    throw shell::Error(fmt::format("{}: {}", where, e.what()));
  }
  BankBytes bytes([&](char* buffer, size_t size) { return read_some(fd.get(), buffer, size); }, where,
                  limits.yomitan_entry, UINT64_MAX);
  GuardedBytes guarded(bytes);
  std::istream in(&guarded);
  in.exceptions(std::ios::badbit);
  visit(in, shell::lossy_utf8(path.filename().string()));
}

}  // namespace

void for_each_yomitan_bank_stream(const YomitanSource& source, std::string_view prefix, const Limits& limits,
                                  const BankVisit& visit) {
  struct Found {
    uint32_t n;
    uint64_t index;  // of the archive entry
    fs::path path;   // of the folder's file
  };
  std::vector<Found> found;
  auto by_n = [](const Found& a, const Found& b) { return a.n < b.n; };
  if (const auto* zip = std::get_if<std::unique_ptr<shell::ZipReader>>(&source.where)) {
    const std::vector<shell::ZipReader::EntrySizes> entries = (*zip)->entry_sizes();
    for (uint64_t i = 0; i < entries.size(); ++i)
      if (auto n = match_bank_file_name(file_name_part(entries[i].name), prefix)) found.push_back({*n, i, {}});
    std::stable_sort(found.begin(), found.end(), by_n);
    for (const Found& f : found) stream_zip_entry(**zip, f.index, entries[f.index], limits, visit);
    return;
  }
  const fs::path& folder = std::get<fs::path>(source.where);
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) throw shell::Error(fmt::format("read dir: {}", shell::os_error_text(ec)));
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) throw shell::Error(shell::os_error_text(ec));
    std::string name = it->path().filename().string();
    if (!shell::is_valid_utf8(name)) continue;
    if (auto n = match_bank_file_name(name, prefix)) found.push_back({*n, 0, it->path()});
  }
  if (ec) throw shell::Error(shell::os_error_text(ec));
  std::stable_sort(found.begin(), found.end(), by_n);
  for (const Found& f : found) stream_file(f.path, limits, visit);
}

void for_each_yomitan_bank(const YomitanSource& source, std::string_view prefix, const Limits& limits,
                           const std::function<void(std::string text)>& visit) {
  for_each_yomitan_bank_stream(source, prefix, limits, [&](std::istream& bank, const std::string&) {
    std::string text;
    std::array<char, 64 * 1024> chunk{};
    // Straight from the buffer, whose failures propagate (an istream would swallow them).
    while (std::streamsize n = bank.rdbuf()->sgetn(chunk.data(), chunk.size()))
      text.append(chunk.data(), static_cast<size_t>(n));
    visit(std::move(text));
  });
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
    if (auto content = node.find("content"); content != node.end())
      render_structured_content(*content, text, depth + 1);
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

namespace {

template <class Input>
TermBankSkips parse_terms(Input&& input, std::string_view bank_name, const std::function<void(YomitanTerm&)>& visit) {
  TermBankReader reader(visit);
  reader.set_bank_name(bank_name);
  if (!Json::sax_parse(std::forward<Input>(input), &reader)) throw shell::Error(*reader.failure());
  if (!reader.is_array()) throw shell::Error("Term bank is not a JSON array");
  return reader.skips();
}

}  // namespace

TermBankSkips for_each_term(std::string_view text, const std::function<void(YomitanTerm&)>& visit) {
  return parse_terms(guard_numbers(text), {}, visit);
}

TermBankSkips for_each_term(std::istream& bank, std::string_view bank_name,
                            const std::function<void(YomitanTerm&)>& visit) {
  return parse_terms(bank, bank_name, visit);
}

std::vector<YomitanTerm> parse_term_bank(std::string_view text) {
  std::vector<YomitanTerm> terms;
  for_each_term(text, [&](YomitanTerm& term) { terms.push_back(std::move(term)); });
  return terms;
}

YomitanDetection detect_yomitan_languages(const std::string& path) {
  YomitanSource source = open_yomitan_zip(path);
  YomitanIndex index = parse_yomitan_index(read_yomitan_index_json(source));
  auto count_rows = [&](std::string_view prefix) {
    uint64_t rows = 0;
    for_each_yomitan_bank_stream(source, prefix, default_limits(), [&](std::istream& bank, const std::string&) {
      ArrayCounter counter;
      if (Json::sax_parse(bank, &counter)) rows += counter.count();
    });
    return rows;
  };
  if (uint64_t terms = count_rows(kTermBank); terms > 0)
    return {index.title, terms, index.source_language, index.target_language, "terms"};
  if (uint64_t meta = count_rows(kTermMetaBank); meta > 0)
    return {index.title, meta, index.source_language, index.target_language, "frequency"};
  throw shell::Error("Yomitan archive has no term definitions or frequency data");
}

namespace {

// The rows of an import, written to a private file as the banks are read and read back in order
// as the frame asks for them: the frame needs their number before its first insert, and holding
// them took several times a large bank's size. Beside the dictionaries (a disk, where the
// system's temporary folder may be memory), in a work folder swept at the next start if the
// process dies.
class RowSpool {
 public:
  explicit RowSpool(const fs::path& parent) : work_(work_file_for(parent / "rows")) {
    file_ = std::fopen(work_.path().c_str(), "w+be");
    if (!file_) fail(errno);
    std::setvbuf(file_, nullptr, _IOFBF, kBufferBytes);
  }
  ~RowSpool() {
    if (file_) std::fclose(file_);
  }
  RowSpool(const RowSpool&) = delete;
  RowSpool& operator=(const RowSpool&) = delete;

  void write(const DictRow& row) {
    put(row.lemma);
    put(row.pos);
    put(row.ipa);
    put(row.senses);
    ++count_;
  }
  uint64_t count() const { return count_; }
  // From the first row again, for reading.
  void rewind() {
    if (std::fflush(file_) != 0 || std::fseek(file_, 0, SEEK_SET) != 0) fail(errno);
  }
  void read(DictRow& row) {
    row.lemma = *get();
    row.pos = get();
    row.ipa = get();
    row.senses = *get();
  }

 private:
  static constexpr uint32_t kNone = UINT32_MAX;
  static constexpr size_t kBufferBytes = 1 << 20;

  [[noreturn]] static void fail(int err) {
    throw shell::Error(fmt::format("write temporary file: {}", shell::os_error_text(err)));
  }

  void put_length(uint32_t length) {
    if (std::fwrite(&length, sizeof length, 1, file_) != 1) fail(errno);
  }
  void put(const std::string& value) {
    put_length(static_cast<uint32_t>(value.size()));  // at most kEntryValueLimit: the reader says so
    if (!value.empty() && std::fwrite(value.data(), 1, value.size(), file_) != value.size()) fail(errno);
  }
  void put(const std::optional<std::string>& value) {
    if (value) put(*value);
    else put_length(kNone);
  }
  std::optional<std::string> get() {
    uint32_t length = 0;
    if (std::fread(&length, sizeof length, 1, file_) != 1) fail(std::ferror(file_) ? errno : EIO);
    if (length == kNone) return std::nullopt;
    std::string value(length, '\0');
    if (length > 0 && std::fread(value.data(), 1, length, file_) != length) fail(std::ferror(file_) ? errno : EIO);
    return value;
  }

  shell::WorkFile work_;  // never kept: it goes with the import
  std::FILE* file_ = nullptr;
  uint64_t count_ = 0;
};

// A row known by two hashes, of its term, part of speech and reading and of its senses, not held
// whole: two rows alike in all of them have one identity, and two that differ share one only if
// both 64-bit hashes agree. Sixteen bytes a row keep the set small beside a bank of millions.
struct RowIdentity {
  uint64_t head = 0;
  uint64_t senses = 0;
  bool operator==(const RowIdentity&) const = default;
};

struct RowIdentityHash {
  size_t operator()(const RowIdentity& id) const { return id.head ^ (id.senses * 0x9E3779B97F4A7C15ull); }
};

RowIdentity row_identity(const DictRow& row) {
  std::string head = row.lemma;
  head += '\0';
  head += row.pos.value_or("");
  head += '\0';
  head += row.ipa ? "1" + *row.ipa : "0";
  return {std::hash<std::string>{}(head), std::hash<std::string>{}(row.senses)};
}

}  // namespace

YomitanImported import_yomitan_dictionary(const shell::Paths& paths, shell::Emitter& events, db::Pool& pool,
                                          DictConnections& connections, const ImportRequest& request) {
  ImportContext ctx{paths, events, pool, connections};
  checked_language_code(request.source_lang);
  checked_language_code(request.target_lang);
  YomitanSource source = open_yomitan_zip(request.path);
  YomitanIndex index = parse_yomitan_index(read_yomitan_index_json(source));
  RowSpool rows(app_dictionaries_dir(paths));
  DictRow row;
  TermBankSkips skips;
  // A term given twice alike (a bank packed twice, a term listed twice) is one entry, or the
  // learner reads the same article twice. A bank's glossaries may run to gigabytes: each row is
  // known by its hashes only.
  std::unordered_set<RowIdentity, RowIdentityHash> seen;
  for_each_yomitan_bank_stream(source, kTermBank, default_limits(), [&](std::istream& bank, const std::string& name) {
    skips += for_each_term(bank, name, [&](YomitanTerm& term) {
      row.lemma = std::move(term.term);
      row.pos = std::move(term.pos);
      row.ipa = term.reading.empty() ? std::nullopt : std::optional<std::string>(std::move(term.reading));
      row.senses = senses_json({Sense{std::move(term.glosses), std::nullopt}});
      if (seen.insert(row_identity(row)).second) rows.write(row);
    });
  });
  if (skips.too_deep + skips.cut_deep > 0)
    std::fprintf(stderr, "%s\n",
                 fmt::format("[dictionaries] {}: {} rows nested more than {} levels deep were skipped, {} more kept "
                             "without their deeper parts",
                             index.title, skips.too_deep, kMaxContentDepth, skips.cut_deep)
                     .c_str());
  if (rows.count() == 0) throw shell::Error("No usable terms found in the Yomitan dictionary");
  // Kanji banks describe single characters (meanings, on and kun readings, stroke data); the
  // kanji information a lookup shows comes from KANJIDIC, shipped with the app and read-only, so
  // these are not installed: their count goes back to the page, not dropped silently.
  uint64_t kanji_rows = 0;
  size_t kanji_banks = 0;
  for_each_yomitan_bank_stream(source, kKanjiBank, default_limits(), [&](std::istream& bank, const std::string&) {
    ++kanji_banks;
    ArrayCounter counter;
    if (Json::sax_parse(bank, &counter)) kanji_rows += counter.count();
  });
  if (kanji_banks > 0)
    std::fprintf(stderr, "%s\n",
                 fmt::format("[dictionaries] {}: {} kanji entries in {} kanji banks were skipped: the kanji "
                             "information shown comes from KANJIDIC; only the terms were installed",
                             index.title, kanji_rows, kanji_banks)
                     .c_str());
  rows.rewind();

  DictImport job;
  job.source_lang = request.source_lang;
  job.target_lang = request.target_lang;
  job.book_name = index.title;
  job.total = rows.count();
  job.row = [&](uint64_t, DictRow& out) {
    rows.read(out);
    // The reading is a way to find the term: a word typed in kana ("ねこ") finds its kanji
    // spelling (猫). It is kept folded to hiragana as well, so that kana typed in either script
    // finds a reading written in katakana or in both ("ドイツご").
    if (out.ipa && *out.ipa != out.lemma) out.other_forms.push_back(*out.ipa);
    std::string folded = shell::katakana_to_hiragana(out.ipa ? *out.ipa : out.lemma);
    if (folded != out.lemma && folded != out.ipa) out.other_forms.push_back(std::move(folded));
  };
  if (source.is_file) job.sources = {request.path};
  run_dict_import(ctx, job);
  return {kanji_rows};
}

}  // namespace dictdata
