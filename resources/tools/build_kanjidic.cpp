// build_kanjidic <kanjidic2.xml> <CJKRadicals.txt> <UnicodeData.txt> <out.sqlite>
//
// Builds the app's KANJIDIC database (table `kanji`) from Debian's kanjidic-xml and the radical
// tables of unicode-data. Per character: the on and kun readings and the meanings without a
// language attribute (English) as JSON arrays; the JLPT level (KANJIDIC's old 1-4 scale), the
// grade, the first stroke count and the frequency rank as stored; the classical radical number
// with its CJK ideograph and the Kangxi radical's name ("sun" for 72). The file is written to a
// side file and renamed into place, so a failed run leaves no half database.

#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>

namespace {

// Turns the character dictionary and two Unicode tables into one SQLite table. build first joins
// the tables in memory: kangxi_names maps code points to names, and radicals uses that map to give
// each radical number its ideograph and name. It then walks the XML, binding one row for each
// character to a single prepared insert, within one transaction on the side file. Errors found on
// the way are thrown and reach main, which prints them and returns 1; the rename is the last step
// that can change the output.
struct Radical {
  std::string ideograph;  // UTF-8
  std::string meaning;    // lower-cased Kangxi name
};

// Encodes one code point in one to four bytes: a lead byte that tells the length, then six bits in
// each following byte. 0x65E5 takes the three-byte branch and gives E6 97 A5, "日".
std::string utf8(unsigned long cp) {
  std::string out;
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
  return out;
}

std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

// Kangxi radical names from UnicodeData.txt: code point -> name after "KANGXI RADICAL ".
std::map<unsigned long, std::string> kangxi_names(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::map<unsigned long, std::string> names;
  const std::string prefix = "KANGXI RADICAL ";
  for (std::string line; std::getline(in, line);) {
    const auto semi = line.find(';');
    if (semi == std::string::npos) continue;
    // Without a second semicolon this is npos, and the substr below simply takes the rest of the
    // line.
    const auto end = line.find(';', semi + 1);
    const std::string name = line.substr(semi + 1, end - semi - 1);
    if (name.rfind(prefix, 0) != 0) continue;
    std::string lower = name.substr(prefix.size());
    // The cast matters because tolower is undefined for negative values other than EOF, which a
    // plain char can hold.
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    // "2F47;KANGXI RADICAL SUN;..." is stored as 0x2F47 -> "sun".
    names[std::stoul(line.substr(0, semi), nullptr, 16)] = lower;
  }
  return names;
}

// CJKRadicals.txt: "<number>; <radical>; <ideograph>"; only plain numeric lines (not 1').
std::map<int, Radical> radicals(const std::string& path, const std::map<unsigned long, std::string>& names) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::map<int, Radical> out;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::stringstream fields(line);
    std::string number, radical, ideograph;
    // The last getline has no delimiter, so the third field is the rest of the line. Lines with
    // fewer fields are skipped.
    if (!std::getline(fields, number, ';') || !std::getline(fields, radical, ';') || !std::getline(fields, ideograph))
      continue;
    number = trim(number);
    // A number such as "1'" marks a variant; leaving it out also keeps stoi below from reading it
    // as 1 and replacing the main form.
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) continue;
    Radical r;
    r.ideograph = utf8(std::stoul(trim(ideograph), nullptr, 16));
    // "72; 2F47; 65E5" gives entry 72 the ideograph "日" and the name "sun". A radical without a
    // known name keeps an empty meaning, which build stores as NULL. Text that is not hexadecimal
    // makes stoul throw and ends the run.
    if (auto it = names.find(std::stoul(trim(radical), nullptr, 16)); it != names.end()) r.meaning = it->second;
    out[std::stoi(number)] = r;
  }
  return out;
}

std::optional<long long> number_of(const pugi::xml_node& node) {
  // An absent element becomes NULL in the table, where as_llong alone would give 0.
  if (!node) return std::nullopt;
  return node.text().as_llong();
}

struct Db {
  sqlite3* db = nullptr;
  // Closes the database when build throws. Closing a null handle does nothing, so build can clear
  // the pointer after closing it itself.
  ~Db() { sqlite3_close(db); }
  void exec(const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
      // The message is copied before its buffer, which SQLite allocated, is freed.
      std::string text = err ? err : "";
      sqlite3_free(err);
      throw std::runtime_error(text);
    }
  }
};

void bind_optional(sqlite3_stmt* stmt, int index, const std::optional<long long>& v) {
  if (v) sqlite3_bind_int64(stmt, index, *v);
  else sqlite3_bind_null(stmt, index);
}

void bind_text(sqlite3_stmt* stmt, int index, const std::string& text) {
  // SQLITE_TRANSIENT makes SQLite copy the text at once; callers pass temporaries such as
  // on.dump(), which are gone before the statement is stepped.
  sqlite3_bind_text(stmt, index, text.data(), int(text.size()), SQLITE_TRANSIENT);
}

int build(const std::string& xml_path, const std::string& radicals_path, const std::string& unicode_path,
          const std::filesystem::path& out) {
  const auto rads = radicals(radicals_path, kangxi_names(unicode_path));
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed = doc.load_file(xml_path.c_str());
  if (!parsed) throw std::runtime_error(fmt::format("{}: {}", xml_path, parsed.description()));

  const std::filesystem::path side = out.string() + ".tmp";
  // A side file left by an interrupted run would make CREATE TABLE fail.
  std::filesystem::remove(side);
  Db db;
  if (sqlite3_open(side.c_str(), &db.db) != SQLITE_OK) throw std::runtime_error("cannot create " + side.string());
  db.exec(
      "CREATE TABLE kanji (char TEXT NOT NULL PRIMARY KEY, on_readings TEXT NOT NULL, kun_readings TEXT NOT NULL, "
      "meanings TEXT NOT NULL, jlpt INTEGER, grade INTEGER, stroke_count INTEGER, freq INTEGER, "
      "radical_number INTEGER, radical_char TEXT, radical_meaning TEXT)");
  db.exec("BEGIN IMMEDIATE");
  sqlite3_stmt* insert = nullptr;
  // A character listed twice keeps its last entry, since char is the primary key.
  sqlite3_prepare_v2(db.db, "INSERT OR REPLACE INTO kanji VALUES (?,?,?,?,?,?,?,?,?,?,?)", -1, &insert, nullptr);
  size_t count = 0;
  for (const pugi::xml_node ch : doc.child("kanjidic2").children("character")) {
    nlohmann::json on = nlohmann::json::array(), kun = nlohmann::json::array(), meanings = nlohmann::json::array();
    // Readings and meanings of several groups are joined into the same arrays, in document order.
    // A character with none gets "[]", which satisfies the NOT NULL columns.
    for (const pugi::xml_node group : ch.child("reading_meaning").children("rmgroup")) {
      for (const pugi::xml_node r : group.children("reading")) {
        const std::string type = r.attribute("r_type").value();
        if (type == "ja_on") on.push_back(r.text().get());
        if (type == "ja_kun") kun.push_back(r.text().get());
      }
      for (const pugi::xml_node m : group.children("meaning"))
        if (!m.attribute("m_lang")) meanings.push_back(m.text().get());
    }
    std::optional<long long> radical;
    for (const pugi::xml_node r : ch.child("radical").children("rad_value"))
      if (std::string(r.attribute("rad_type").value()) == "classical") radical = r.text().as_llong();
    const pugi::xml_node misc = ch.child("misc");
    // A statement has to be reset before it can be bound again. The old values survive the reset,
    // so each of the 11 parameters is bound for each row, with an explicit NULL where there is
    // nothing to store.
    sqlite3_reset(insert);
    bind_text(insert, 1, ch.child("literal").text().get());
    bind_text(insert, 2, on.dump());
    bind_text(insert, 3, kun.dump());
    bind_text(insert, 4, meanings.dump());
    bind_optional(insert, 5, number_of(misc.child("jlpt")));
    bind_optional(insert, 6, number_of(misc.child("grade")));
    bind_optional(insert, 7, number_of(misc.child("stroke_count")));
    bind_optional(insert, 8, number_of(misc.child("freq")));
    bind_optional(insert, 9, radical);
    // A number the radical table lacks still goes into radical_number; only the ideograph and the
    // name become NULL.
    auto rad = radical ? rads.find(int(*radical)) : rads.end();
    if (rad != rads.end()) {
      bind_text(insert, 10, rad->second.ideograph);
      if (rad->second.meaning.empty()) sqlite3_bind_null(insert, 11);
      else bind_text(insert, 11, rad->second.meaning);
    } else {
      sqlite3_bind_null(insert, 10);
      sqlite3_bind_null(insert, 11);
    }
    if (sqlite3_step(insert) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db.db));
    ++count;
  }
  // Finalized before closing, because sqlite3_close refuses to close a connection that still has
  // statements.
  sqlite3_finalize(insert);
  db.exec("COMMIT");
  sqlite3_close(db.db);
  // Keeps the destructor from closing the same handle a second time.
  db.db = nullptr;
  // Done only after the commit and the close, so the file is complete when it gets its final name.
  // The side file sits in the same folder, which keeps this a plain rename that replaces an older
  // output.
  std::filesystem::rename(side, out);
  fmt::print(stderr, "[build_kanjidic] {} characters -> {}\n", count, out.string());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fputs("usage: build_kanjidic <kanjidic2.xml> <CJKRadicals.txt> <UnicodeData.txt> <out.sqlite>\n", stderr);
    return 2;
  }
  try {
    return build(argv[1], argv[2], argv[3], argv[4]);
  } catch (const std::exception& e) {
    fmt::print(stderr, "[build_kanjidic] {}\n", e.what());
    return 1;
  }
}
