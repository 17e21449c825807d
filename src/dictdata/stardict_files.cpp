/*
 * Turns the files of a StarDict dictionary into entries and language guesses. The .ifo is parsed
 * first, because its offset width and declared index size steer how the .idx beside it is inflated
 * and cut into records. Index, article and synonym data share one loader that accepts plain or
 * gzip bytes under size limits. The framing and bounds checks then compare decoded entries with
 * the article data. Language detection starts from the book name and samples articles only when
 * the name leaves the target language open; a ZIP is unpacked to a temporary folder first, then
 * takes the same path.
 */
#include "dictdata/stardict_files.h"

#include <algorithm>
#include <array>
#include <limits>
#include <map>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "dictdata/article_file.h"
#include "dictdata/gzip_data.h"
#include "dictdata/unpack.h"
#include "shell/capped_read.h"
#include "shell/unicode.h"

namespace dictdata {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kHeader = "StarDict's dict ifo file";
// A header of a few lines; anything near this size is no .ifo.
constexpr uint64_t kIfoCap = 16 * kMiB;

// Digits only, an optional leading '+', no overflow of the field; otherwise none.
template <class T>
std::optional<T> parse_unsigned(std::string_view s) {
  // A lone "+" becomes empty here and is refused by the next test.
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, since unsigned overflow would wrap unnoticed. With value
    // 1844674407370955161, digit 5 still fits and gives UINT64_MAX, while digit 6 lowers the
    // quotient to ...160 and is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  // Digits are gathered in 64 bits, so a narrower T needs its own range test before the cast.
  if (value > std::numeric_limits<T>::max()) return std::nullopt;
  return static_cast<T>(value);
}

// Only the last extension is replaced: "a.b.ifo" with ".idx" gives "a.b.idx". A bare file name is
// looked up in the current folder.
fs::path sibling(const fs::path& ifo, std::string_view suffix) {
  fs::path folder = ifo.has_parent_path() ? ifo.parent_path() : fs::path(".");
  return folder / (ifo.stem().string() + std::string(suffix));
}

bool path_exists(const fs::path& p) {
  // With the error_code overload, a path that cannot be examined counts as absent instead of
  // throwing a filesystem error.
  std::error_code ec;
  return fs::exists(p, ec);
}

// The file's bytes, inflated when they are gzip data, at most `keep` of them; inflating past
// `declared_cap` (or the limits) fails.
std::string read_maybe_gzip(const fs::path& path, std::string_view read_failure, std::string_view inflate_failure,
                            const Limits& limits, uint64_t declared_cap, uint64_t keep) {
  std::string data;
  try {
    data = shell::read_file(path, limits.inflated_file);
  } catch (const shell::Error& e) {
    // The message is a run-time format string, so each caller's text must hold one {} for the
    // cause.
    throw shell::Error(fmt::format(fmt::runtime(read_failure), e.what()));
  }
  if (!is_gzip(data)) {
    // Plain data is read whole and then cut; declared_cap binds only data that has to be inflated.
    if (data.size() > keep) data.resize(keep);
    return data;
  }
  // The tighter of two bounds wins: what the limits allow for this compressed size, and what the
  // caller says the content should measure.
  const uint64_t cap = std::min(expansion_cap(limits, data.size(), limits.inflated_file), declared_cap);
  try {
    return gunzip_all(data, cap, keep);
  } catch (const shell::Error& e) {
    throw shell::Error(fmt::format(fmt::runtime(inflate_failure), e.what()));
  }
}

// Big-endian, whatever the host's byte order: 00 00 01 02 gives 258. The caller must have checked
// that `width` bytes exist at `at`. Without the unsigned cast, a byte of 0x80 or more could
// sign-extend and overwrite the higher bytes.
uint64_t read_be(std::string_view bytes, size_t at, size_t width) {
  uint64_t value = 0;
  for (size_t k = 0; k < width; ++k) value = (value << 8) | static_cast<unsigned char>(bytes[at + k]);
  return value;
}

// Digits, spaces and punctuation belong to no class, so they carry no weight when
// detect_definition_script counts letters. Kana and Han ideographs both count as Cjk.
std::optional<ScriptClass> script_of(uint32_t cp) {
  if ((cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z') || (cp >= 0xC0 && cp <= 0x24F)) return ScriptClass::Latin;
  if (cp >= 0x400 && cp <= 0x4FF) return ScriptClass::Cyrillic;
  if (cp >= 0x370 && cp <= 0x3FF) return ScriptClass::Greek;
  if ((cp >= 0x3040 && cp <= 0x30FF) || (cp >= 0x3400 && cp <= 0x4DBF) || (cp >= 0x4E00 && cp <= 0x9FFF))
    return ScriptClass::Cjk;
  if (cp >= 0xAC00 && cp <= 0xD7A3) return ScriptClass::Hangul;
  return std::nullopt;
}

}  // namespace

IfoInfo parse_ifo(const fs::path& ifo) {
  std::string text;
  try {
    text = shell::read_file(ifo, kIfoCap);
  } catch (const shell::Error& e) {
    throw shell::Error(fmt::format("Failed to read .ifo file: {}", e.what()));
  }
  if (!shell::is_valid_utf8(text)) throw shell::Error("Failed to read .ifo file: stream did not contain valid UTF-8");
  std::vector<std::string_view> lines = shell::split_lines(text);
  // Only the start of the first line is compared, so trailing characters after the header text are
  // accepted.
  if (!lines.front().starts_with(kHeader)) throw shell::Error("Invalid .ifo file: missing StarDict header");
  std::map<std::string, std::string> keys;
  for (size_t i = 1; i < lines.size(); ++i) {
    // Splits at the first '=', so a value may itself contain '='. Lines without one are skipped,
    // and a repeated key keeps its last value.
    size_t eq = lines[i].find('=');
    if (eq == std::string_view::npos) continue;
    keys[shell::lower_case(shell::trim_white_space(lines[i].substr(0, eq)))] =
        std::string(shell::trim_white_space(lines[i].substr(eq + 1)));
  }
  IfoInfo info;
  // Looking up a missing key yields an empty string, which parse_unsigned refuses; absent and
  // malformed numbers therefore end in the same defaults, 0 words and 32-bit offsets.
  info.book_name = keys["bookname"];
  info.word_count = parse_unsigned<uint64_t>(keys["wordcount"]).value_or(0);
  info.idx_offset_bits = parse_unsigned<uint32_t>(keys["idxoffsetbits"]).value_or(32);
  info.same_type_sequence = keys["sametypesequence"];
  // A declared size of zero counts as undeclared; passed on as a cap, it would leave no room for
  // inflating the index.
  if (auto size = parse_unsigned<uint64_t>(keys["idxfilesize"]); size && *size > 0) info.idx_file_size = size;
  return info;
}

fs::path find_idx_file(const fs::path& ifo) {
  // The order is the preference: an uncompressed .idx wins when both exist.
  for (std::string_view suffix : {".idx", ".idx.gz"})
    if (fs::path p = sibling(ifo, suffix); path_exists(p)) return p;
  throw shell::Error(fmt::format("No .idx file found next to {}", ifo.string()));
}

fs::path find_dict_file(const fs::path& ifo) {
  for (std::string_view suffix : {".dict", ".dict.dz"})
    if (fs::path p = sibling(ifo, suffix); path_exists(p)) return p;
  throw shell::Error(fmt::format("No .dict or .dict.dz file found next to {}", ifo.string()));
}

// Synonyms are optional, so absence is an empty result here, where the .idx and .dict lookups
// throw.
std::optional<fs::path> find_syn_file(const fs::path& ifo) {
  fs::path p = sibling(ifo, ".syn");
  if (!path_exists(p)) return std::nullopt;
  return p;
}

// The size from the .ifo caps inflation, so a compressed index that grows past it fails. Without a
// declaration only the limits apply.
std::string read_idx_file(const fs::path& path, const Limits& limits, std::optional<uint64_t> declared_size) {
  return read_maybe_gzip(path, "Failed to read idx file: {}", "Failed to decompress .idx.gz: {}", limits,
                         declared_size.value_or(UINT64_MAX), UINT64_MAX);
}

// `needed` is how many leading bytes the caller wants kept; bytes after that are dropped without
// an error.
std::string read_dict_file(const fs::path& path, const Limits& limits, uint64_t needed) {
  return read_maybe_gzip(path, "Failed to read dict file: {}", "Failed to decompress .dict.dz: {}", limits, UINT64_MAX,
                         needed);
}

std::string read_syn_file(const fs::path& path, const Limits& limits) {
  return read_maybe_gzip(path, "Failed to read .syn file: {}", "Failed to decompress .syn: {}", limits, UINT64_MAX,
                         UINT64_MAX);
}

// Each record is a headword, a NUL, a big-endian offset of 4 or 8 bytes and a 4-byte size. For
// "cat" with 32-bit offsets, the NUL is at 3, the offset at 4, the size at 8, and the next record
// starts at 12. A cut-off record at the end stops the parse and the entries before it are kept.
std::vector<IdxEntry> parse_idx_entries(std::string_view idx, uint32_t offset_bits, std::vector<uint64_t>* records) {
  // Any declared width other than 64 is read as 32 bits.
  const size_t offset_width = offset_bits == 64 ? 8 : 4;
  std::vector<IdxEntry> entries;
  size_t pos = 0;
  for (uint64_t record = 0; pos < idx.size(); ++record) {
    size_t nul = idx.find('\0', pos);
    if (nul == std::string_view::npos) break;
    size_t field = nul + 1;
    // Compares the bytes left instead of adding to `field`; `field` is at most idx.size(), so the
    // subtraction cannot wrap.
    if (idx.size() - field < offset_width + 4) break;
    std::string_view headword = idx.substr(pos, nul - pos);
    uint64_t offset = read_be(idx, field, offset_width);
    auto size = static_cast<uint32_t>(read_be(idx, field + offset_width, 4));
    pos = field + offset_width + 4;
    // A record without a headword is dropped, yet the loop still counts it. `records` therefore
    // gives each kept entry its number in the file, which can differ from its place in `entries`.
    if (headword.empty()) continue;
    entries.push_back({shell::lossy_utf8(headword), offset, size});
    if (records != nullptr) records->push_back(record);
  }
  return entries;
}

// Each record is a word, a NUL and a 4-byte big-endian number of an .idx record, counted from
// zero. That number is returned as stored, so where parse_idx_entries dropped records it is no
// direct position in the entry list. A cut-off last record ends the parse quietly.
std::vector<SynEntry> parse_syn_entries(std::string_view syn, uint64_t idx_records) {
  std::vector<SynEntry> out;
  size_t pos = 0;
  for (uint64_t number = 1; pos < syn.size(); ++number) {
    size_t nul = syn.find('\0', pos);
    if (nul == std::string_view::npos || syn.size() - (nul + 1) < 4) break;
    std::string_view word = syn.substr(pos, nul - pos);
    auto record = static_cast<uint32_t>(read_be(syn, nul + 1, 4));
    pos = nul + 5;
    // Both checks come before the skip of empty words, so a nameless record that points outside
    // the index is still refused.
    if (word.size() > kLongestHeadword) throw shell::Error(long_headword_text(".syn", number, word));
    // Record numbers start at zero, so with 10 index records 9 is the last valid one. The message
    // adds 1 in 64 bits, which keeps the largest 32-bit number from wrapping to 0.
    if (record >= idx_records)
      throw shell::Error(fmt::format(
          "Dictionary files are out of sync: .syn entry {} (\"{}\") leads to word {} but .idx holds only {} words. "
          "Re-download the dictionary so .ifo, .idx, and .syn are from the same build.",
          number, shell::utf8_prefix(shell::lossy_utf8(word), 24), uint64_t{record} + 1, idx_records));
    if (word.empty()) continue;
    out.push_back({shell::lossy_utf8(word), record});
  }
  return out;
}

// `number` is shown as given, so callers pass it counted from 1. Only a short prefix of the
// headword is quoted, as the whole may be huge.
std::string long_headword_text(std::string_view index_kind, uint64_t number, std::string_view headword) {
  return fmt::format(
      "Failed to read {} file: its entry {} names a headword of {} (\"{}…\"), longer than any word or phrase. This "
      "is not a dictionary index. Nothing was installed.",
      index_kind, number, shell::rounded_size_text(headword.size()), shell::utf8_prefix(headword, 24));
}

void check_headword_lengths(const std::vector<IdxEntry>& entries) {
  for (size_t i = 0; i < entries.size(); ++i)
    if (entries[i].headword.size() > kLongestHeadword)
      throw shell::Error(long_headword_text(".idx", i + 1, entries[i].headword));
}

// The furthest byte that an entry reaches, or 0 without entries. Entries need not be sorted by
// offset, so all are looked at.
uint64_t articles_end(const std::vector<IdxEntry>& entries) {
  uint64_t end = 0;
  for (const IdxEntry& e : entries) end = std::max(end, article_end(e));
  return end;
}

namespace {

// A headword that is text: no control characters, no bytes that were no UTF-8.
bool is_text_headword(std::string_view headword) {
  // These bytes are U+FFFD, the replacement character left where the headword was decoded from
  // invalid UTF-8.
  if (headword.find("\xEF\xBF\xBD") != std::string_view::npos) return false;
  // Without the cast, bytes of multi-byte characters would be negative where char is signed and
  // pass for control characters.
  return std::none_of(headword.begin(), headword.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

// An empty view counts as blank too.
bool is_blank(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == '\0' || shell::is_ascii_white_space(c); });
}

}  // namespace

// Detects an index cut up with the wrong field width by its symptoms: garbled headwords, shared
// offsets, blank articles and ranges past the data. It samples at most 48 entries, so the cost
// stays bounded for large dictionaries.
void check_idx_framing(const std::vector<IdxEntry>& entries, ArticleFile& articles, const fs::path& idx,
                       uint32_t offset_bits) {
  constexpr size_t kSamples = 48;
  constexpr uint32_t kLook = 64;  // bytes of an article enough to tell it is not blank
  const size_t total = entries.size();
  const size_t samples = std::min(kSamples, total);
  size_t empty = 0, outside = 0, shared = 0, garbled = 0;
  std::map<uint64_t, size_t> offsets;
  std::vector<const IdxEntry*> sampled;
  for (size_t k = 0; k < samples; ++k) {
    // With 100 entries and 48 samples, the first index is 100/96 = 1 and the last 9500/96 = 98.
    // With 48 entries or fewer the formula reduces to k, so each is taken once. The indices never
    // repeat, so a shared offset always means two different entries.
    const IdxEntry& e = entries[(2 * k + 1) * total / (2 * samples)];  // the middle of each stretch
    sampled.push_back(&e);
    ++offsets[e.offset];
  }
  size_t bad = 0;
  // A second pass, because the offset counts must be complete before the first entry of a sharing
  // pair can be recognised.
  for (const IdxEntry* e : sampled) {
    bool fault = false;
    // One entry may show several kinds of fault but adds only one to `bad`, so the figures in the
    // message can sum to more than the entries sampled.
    auto count = [&](size_t& kind) {
      ++kind;
      fault = true;
    };
    if (!is_text_headword(e->headword)) count(garbled);
    if (offsets[e->offset] > 1) count(shared);
    // The range test comes first, so an article is read only when it lies inside the data.
    if (article_end(*e) > articles.size()) count(outside);
    else if (e->size == 0 || is_blank(articles.read({e->headword, e->offset, std::min(e->size, kLook)}))) count(empty);
    if (fault) ++bad;
  }
  // Articles past the data alone are a .dict of another build: check_dict_bounds says so.
  if (samples == 0 || 2 * bad <= samples || empty + shared + garbled == 0) return;
  // Reached only when more than half the sample is faulty: of 48, 24 faulty entries pass and 25 do
  // not. A few blank or shared articles are therefore tolerated.
  std::vector<std::string> faults;
  if (outside > 0) faults.push_back(fmt::format("{} point past the end of the .dict", outside));
  if (empty > 0) faults.push_back(fmt::format("{} have an empty article", empty));
  if (shared > 0) faults.push_back(fmt::format("{} share their article with another", shared));
  if (garbled > 0) faults.push_back(fmt::format("{} have a headword that is not text", garbled));
  throw shell::Error(fmt::format(
      "The index {} cannot be read as the .ifo declares it ({}-bit offsets): of {} entries sampled across it, {}. "
      "Its records were written with fields of another width, so no headword can be matched to its article. "
      "Nothing was installed.",
      shell::lossy_utf8(idx.filename().string()), offset_bits == 64 ? 64 : 32, samples, fmt::join(faults, ", ")));
}

void check_dict_bounds(const std::vector<IdxEntry>& entries, uint64_t dict_size) {
  if (entries.empty()) return;
  const uint64_t end = articles_end(entries);
  // The end is exclusive, so a last article that finishes exactly at the end of the data is
  // accepted.
  if (end <= dict_size) return;
  throw shell::Error(fmt::format(
      "Dictionary files are out of sync: .idx references bytes up to {} but .dict is only {} bytes. Re-download the "
      "dictionary so .ifo, .idx, and .dict are from the same build.",
      end, dict_size));
}

// "a<b>c</b>" gives "ac". A '<' without a closing '>' drops the rest of the text, and a stray '>'
// is dropped as well.
std::string strip_angle_tags(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool skipping = false;
  for (char c : text) {  // '<' and '>' are ASCII, so a byte walk keeps every character whole
    if (c == '<') skipping = true;
    else if (c == '>') skipping = false;
    else if (!skipping) out += c;
  }
  return out;
}

ExtractedStarDict extract_stardict_zip(const std::string& zip_path, const Limits& limits) {
  // Opened first for the names in archive order (the first .ifo wins), a clear word on a file
  // that is no ZIP, and the sizes it declares; nothing is read through it.
  std::unique_ptr<shell::ZipReader> zip = open_zip(zip_path, 0);
  const uint64_t archive_bytes = shell::regular_file_size(zip_path);  // a regular file: the open said so
  try {
    // The declared sizes are judged before anything is written to disk; the unpacking below
    // applies its own limits again.
    check_zip_expansion(*zip, archive_bytes, limits.zip_entry, limits.zip_total, limits);
  } catch (const shell::ArchiveRefusal& e) {
    throw shell::Error(archive_too_large_text(zip_path, e));
  }
  std::vector<std::string> names = zip->entry_names();
  // Closes this reader before unpack_archive works on the archive by its path; the names were
  // copied out first.
  zip.reset();
  auto make_folder = [] {
    try {
      return shell::TempFolder();
    } catch (const shell::Error& e) {
      throw shell::Error(fmt::format("create temp dir: {}", e.what()));
    }
  };
  // `ifo` will point into `folder`, so the two travel together in one result.
  ExtractedStarDict out{make_folder(), {}};
  const fs::path& root = out.folder.path();
  unpack_archive(
      zip_path, root,
      {.entry_bytes = limits.zip_entry, .total_bytes = expansion_cap(limits, archive_bytes, limits.zip_total)},
      SizeFailure::NameArchive);
  for (const std::string& name : names) {
    // Joining an absolute path would replace `root`; relative_path removes the leading root so the
    // name is looked up below the folder.
    fs::path target = root / fs::path(name).relative_path();
    std::error_code ec;
    // A link of that name was left out, and a folder named "x.ifo" is none either.
    if (target.extension() == ".ifo" && fs::is_regular_file(fs::symlink_status(target, ec))) {
      out.ifo = target;
      break;
    }
  }
  if (out.ifo.empty()) throw shell::Error("no .ifo file inside this archive — not a StarDict dictionary");
  return out;
}

// Codes not listed here fall back to Latin.
ScriptClass language_script(std::string_view code) {
  if (code == "ja" || code == "zh") return ScriptClass::Cjk;
  if (code == "ko") return ScriptClass::Hangul;
  if (code == "ru" || code == "uk") return ScriptClass::Cyrillic;
  if (code == "el") return ScriptClass::Greek;
  return ScriptClass::Latin;
}

// Gives the script that dominates up to `limit` sampled articles. It is only a hint: unreadable
// files, no entries or no countable letters yield none instead of an error.
std::optional<ScriptClass> detect_definition_script(const fs::path& ifo, size_t limit, const Limits& limits) {
  std::string sample;
  try {
    IfoInfo info = parse_ifo(ifo);
    fs::path idx = find_idx_file(ifo);
    fs::path dict_path = find_dict_file(ifo);
    std::vector<IdxEntry> entries =
        parse_idx_entries(read_idx_file(idx, limits, info.idx_file_size), info.idx_offset_bits);
    if (entries.empty()) return std::nullopt;
    ArticleFile articles(dict_path, articles_end(entries), limits);
    const size_t n = entries.size();
    // Spreads the sample over the index: 1000 entries with a limit of 40 give a step of 25, so
    // entries 0, 25, up to 975. The outer max keeps the loop moving when there are fewer entries
    // than `limit`; the inner one avoids dividing by zero.
    const size_t step = std::max<size_t>(1, n / std::max<size_t>(1, limit));
    size_t taken = 0;
    for (size_t i = 0; i < n && taken < limit; i += step) {
      const IdxEntry& e = entries[i];
      // A skipped entry is not replaced by its neighbour, so fewer than `limit` articles may be
      // sampled.
      if (e.size == 0 || article_end(e) > articles.size()) continue;
      sample += shell::lossy_utf8(articles.read(e));
      sample += ' ';
      ++taken;
    }
  } catch (const shell::Error&) {
    return std::nullopt;
  }
  // Tag names are Latin letters and would otherwise outvote the script of the definitions.
  sample = strip_angle_tags(sample);
  // Counted in the tie-break order: the first class with the highest count wins.
  constexpr std::array<ScriptClass, 5> kOrder = {ScriptClass::Latin, ScriptClass::Hangul, ScriptClass::Greek,
                                                 ScriptClass::Cyrillic, ScriptClass::Cjk};
  std::array<size_t, 5> counts{};
  // No increment here, because next_code_point moves `i` past the character it returns.
  for (size_t i = 0; i < sample.size();) {
    auto script = script_of(shell::next_code_point(sample, i));
    if (!script) continue;
    for (size_t k = 0; k < kOrder.size(); ++k)
      if (kOrder[k] == *script) ++counts[k];
  }
  size_t best = 0;
  for (size_t k = 1; k < counts.size(); ++k)
    if (counts[k] > counts[best]) best = k;
  if (counts[best] == 0) return std::nullopt;
  return kOrder[best];
}

LanguagePair refine_target_language(std::string_view name, LanguagePair codes, std::optional<ScriptClass> script) {
  const auto& [source, target] = codes;
  if (!source || !script) return codes;
  // A target is reconsidered only if it is absent, or equals the source while the definitions use
  // another script. With en/en, Cyrillic definitions go on and Latin ones return at once.
  if (target && !(*target == *source && *script != language_script(*target))) return codes;

  std::string lower = shell::lower_case(name);
  std::vector<std::string> found;
  std::string token;
  // Ends the current token and records its language code, if it has one. Neighbouring breaks, as
  // in "en - ru", produce empty tokens, which are ignored; repeats are dropped while the order of
  // the name is kept.
  auto flush = [&] {
    std::string_view t = shell::trim_white_space(token);
    if (!t.empty()) {
      std::optional<std::string> code;
      if (t.size() == 2 && is_supported_code(t)) code = std::string(t);
      else
        for (const LanguageName& row : language_names())
          if (row.name == t) {
            code = std::string(row.code);
            break;
          }
      if (code && std::find(found.begin(), found.end(), *code) == found.end()) found.push_back(*code);
    }
    token.clear();
  };
  // The two longer dashes take several bytes in UTF-8, so breaks are matched by code point and not
  // by byte.
  constexpr std::u32string_view kBreaks = U"-–—()/+,.:;[]";
  for (size_t i = 0; i < lower.size();) {
    size_t start = i;
    uint32_t cp = shell::next_code_point(lower, i);
    if (shell::is_white_space(cp) || kBreaks.find(static_cast<char32_t>(cp)) != std::u32string_view::npos) flush();
    else token.append(lower, start, i - start);
  }
  // The last token has no break after it and would be lost without this call.
  flush();
  // The first language in the name that differs from the source and fits the script becomes the
  // target: "EN-RU" with source en and Cyrillic definitions gives en/ru. If none fits, the codes
  // return unchanged.
  for (const std::string& code : found)
    if (code != *source && language_script(code) == *script) return {source, code};
  return codes;
}

DetectedDictionary detect_stardict_impl(const fs::path& ifo) {
  IfoInfo info = parse_ifo(ifo);
  LanguagePair codes = guess_languages_from_name(info.book_name);
  // Articles are opened only when the name gives a source but no distinct target. A failure there
  // leaves the codes from the name standing, whereas an unreadable .ifo has already thrown above.
  if (codes.first && (!codes.second || *codes.second == *codes.first))
    codes = refine_target_language(info.book_name, codes, detect_definition_script(ifo, 40));
  return {info.book_name, info.word_count, codes.first, codes.second};
}

DetectedDictionary detect_stardict_languages(const std::string& ifo_path) { return detect_stardict_impl(ifo_path); }

DetectedDictionary detect_stardict_zip_languages(const std::string& zip_path) {
  // Kept in a local so that the unpacked files stay in place while detection reads them.
  ExtractedStarDict extracted = extract_stardict_zip(zip_path);
  return detect_stardict_impl(shell::lossy_utf8(extracted.ifo.string()));
}

}  // namespace dictdata
