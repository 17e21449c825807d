/*
 * Turns the "freq" rows of a Yomitan archive into an SQLite file of ranks and registers that file
 * as the frequency list of one source language. Each bank's text is parsed into rows, and the rows
 * of all banks meet in one map keyed by term and reading, so duplicates are settled before
 * anything is written. build_file then stores the merged rows in a work file, which takes its
 * final name only when complete. Unusable rows are skipped, while an unusable bank or an empty
 * result ends the import with an exception.
 */
#include "dictdata/frequency_import.h"

#include <unordered_map>

#include <fmt/format.h>

#include "dictdata/yomitan.h"
#include "shell/unicode.h"

namespace dictdata {

namespace fs = std::filesystem;
using shell::Json;

namespace {

// The unsigned case comes first because the JSON library counts unsigned numbers as integers too,
// and reading one above INT64_MAX as int64_t would wrap. Fractions, even 5.0, give nothing.
std::optional<int64_t> json_int64(const Json& v) {
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  return std::nullopt;
}

// The whole text must be digits after at most one sign: "+12" gives 12, while "", "-", "1,200" and
// "12.5" give nothing.
std::optional<int64_t> decimal_int64(std::string_view s) {
  bool negative = false;
  if (s.starts_with('+') || s.starts_with('-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  uint64_t value = 0;
  // The digits are gathered as an unsigned magnitude, since the negative range reaches one further
  // than the positive.
  const uint64_t limit = negative ? uint64_t{1} << 63 : static_cast<uint64_t>(INT64_MAX);
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, so value never overflows. With the positive limit
    // 9223372036854775807 and value 922337203685477580, a digit 7 still fits, but 8 lowers the
    // quotient to 922337203685477579 and is refused.
    if (value > (limit - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  // A magnitude of 2^63 has no positive int64_t to negate, so INT64_MIN is answered directly.
  if (negative) return value == (uint64_t{1} << 63) ? INT64_MIN : -static_cast<int64_t>(value);
  return static_cast<int64_t>(value);
}

// (term, reading) with "no reading" a value of its own.
struct Key {
  std::string term;
  std::optional<std::string> reading;
  bool operator==(const Key&) const = default;
};
struct KeyHash {
  size_t operator()(const Key& k) const {
    size_t h = std::hash<std::string>{}(k.term);
    // The multiply and add keep a reading spelt like its term from cancelling the term's hash to 0
    // in the XOR.
    return k.reading ? h ^ (std::hash<std::string>{}(*k.reading) * 31 + 1) : h;
  }
};

}  // namespace

// Takes an integer, a decimal string or an object with an integer "value". Inside the object a
// string is not converted, so {"value": "12"} gives nothing; a "displayValue" that is no string is
// merely dropped.
std::optional<RankValue> parse_frequency_value(const Json& value) {
  if (auto n = json_int64(value)) return RankValue{*n, std::nullopt};
  if (value.is_string()) {
    if (auto n = decimal_int64(shell::trim_white_space(value.get_ref<const std::string&>())))
      return RankValue{*n, std::nullopt};
    return std::nullopt;
  }
  if (!value.is_object()) return std::nullopt;
  auto v = value.find("value");
  if (v == value.end()) return std::nullopt;
  auto n = json_int64(*v);
  if (!n) return std::nullopt;
  RankValue out{*n, std::nullopt};
  if (auto d = value.find("displayValue"); d != value.end() && d->is_string()) out.display = d->get<std::string>();
  return out;
}

std::vector<YomitanFrequency> parse_term_meta_bank(std::string_view text) {
  const Json bank = parse_archive_json(text, "Failed to parse term_meta_bank", "the bank");
  if (!bank.is_array()) throw shell::Error("term_meta_bank is not a JSON array");
  std::vector<YomitanFrequency> rows;
  for (const Json& row : bank) {
    if (!row.is_array() || row.size() < 3) continue;
    if (!row[0].is_string() || row[0].get_ref<const std::string&>().empty()) continue;
    if (!row[1].is_string() || row[1] != "freq") continue;
    const Json& data = row[2];
    std::optional<std::string> reading;
    // Points into bank, at the data itself unless a string reading wraps it: {"reading": "ねこ",
    // "frequency": 120} moves it to 120, while {"value": 120} is read whole.
    const Json* value = &data;
    if (data.is_object()) {
      if (auto r = data.find("reading"); r != data.end() && r->is_string()) {
        reading = r->get<std::string>();
        auto f = data.find("frequency");
        if (f == data.end()) continue;
        value = &*f;
      }
    }
    auto rank = parse_frequency_value(*value);
    if (!rank) continue;
    rows.push_back({row[0].get<std::string>(), std::move(reading), rank->rank, std::move(rank->display)});
  }
  return rows;
}

void import_frequency_list(const ImportContext& ctx, const std::string& path, const std::string& source_lang,
                           const BuildHooks& hooks) {
  std::string source = checked_language_code(source_lang);
  YomitanSource yomitan = open_yomitan_zip(path);
  YomitanIndex index = parse_yomitan_index(read_yomitan_index_json(yomitan));
  std::unordered_map<Key, RankValue, KeyHash> merged;
  for_each_yomitan_bank(yomitan, kTermMetaBank, default_limits(), [&](const std::string& text) {
    {
      for (YomitanFrequency& row : parse_term_meta_bank(text)) {
        // The display is copied, not moved, because the comparison below may still need it. Ranks
        // 300, 120, 120 for one key leave the second row's rank and display.
        auto [it, fresh] =
            merged.try_emplace(Key{std::move(row.term), std::move(row.reading)}, RankValue{row.rank, row.display});
        // The smallest rank wins; among equal ranks the first row seen.
        if (!fresh && row.rank < it->second.rank) it->second = RankValue{row.rank, std::move(row.display)};
      }
    }
  });
  if (merged.empty()) throw shell::Error("No frequency data found in the Yomitan source");

  std::string file_name = freq_list_file_name(source, index.title);
  fs::path final_path = freq_file_path(ctx.paths, file_name);
  // Held until the function returns, so another import to the same path in this process waits
  // here.
  PathClaim claim(final_path);
  auto previous = ctx.pool.get()
                      ->cached("SELECT filename FROM installed_frequency_lists WHERE source_lang = ?1")
                      .maybe_one<std::string>(source);

  // Gives build_file rows by number. The pointers stay valid because merged is not changed again.
  std::vector<std::pair<const Key*, const RankValue*>> order;
  order.reserve(merged.size());
  for (const auto& [key, value] : merged) order.emplace_back(&key, &value);
  FileBuild build;
  build.create_failure = "Failed to create frequency SQLite: {}";
  build.tables = {
      "CREATE TABLE IF NOT EXISTS frequencies ( term TEXT NOT NULL, reading TEXT, rank INTEGER NOT NULL, "
      "display TEXT)"};
  build.indexes = {"CREATE INDEX IF NOT EXISTS idx_freq_term ON frequencies(term)"};
  build.book_name = index.title;
  build.total = order.size();
  build.insert = [&](db::Connection& conn, uint64_t i) {
    const auto& [key, value] = order[i];
    try {
      conn.cached("INSERT INTO frequencies (term, reading, rank, display) VALUES (?1, ?2, ?3, ?4)")
          .run(key->term, key->reading, value->rank, value->display);
    } catch (const db::DbError& e) {
      if (is_disk_full(e)) throw;  // build_file says so in plain words
      throw shell::Error(fmt::format("Insert failed for '{}': {}", key->term, e.what()));
    } catch (const std::exception& e) {
      throw shell::Error(fmt::format("Insert failed for '{}': {}", key->term, e.what()));
    }
    return uint64_t{1};
  };
  shell::WorkFile side = work_file_for(final_path);
  uint64_t count = build_file(side, build, ctx.events, hooks);
  std::error_code ec;
  // Measured before the work file is moved; a failure only records the size as 0.
  uintmax_t size = fs::file_size(side.path(), ec);
  ctx.connections.forget_dict_pool(final_path);
  side.keep();
  ctx.connections.forget_dict_pool(final_path);  // and a pool opened on the old file meanwhile
  register_frequency_list(*ctx.pool.get(), ctx.connections, source, file_name, index.title, static_cast<int64_t>(count),
                          ec ? int64_t{0} : static_cast<int64_t>(size));
  // The earlier list goes only now that the new one is registered, so a failure keeps it working.
  if (previous && *previous != file_name && fs::path(*previous).filename() == fs::path(*previous)) {
    // Only a bare file name gets here: a stored "a/b" differs from its filename "b" and is left on
    // disk.
    fs::path old_path = freq_file_path(ctx.paths, *previous);
    ctx.connections.forget_dict_pool(old_path);
    // A failed removal is ignored, as the new list is already registered.
    fs::remove(old_path, ec);
  }
  // batch_percent stops at 99, so 100 is reported only after registration.
  emit_import_progress(ctx.events, index.title, 100, count, build.total);
}

void import_yomitan_frequency(const shell::Paths& paths, shell::Emitter& events, db::Pool& pool,
                              DictConnections& connections, const std::string& path, const std::string& source_lang) {
  import_frequency_list({paths, events, pool, connections}, path, source_lang, {});
}

}  // namespace dictdata
