// build_lemma_pack <code> <out dir> <dic> <aff> [<dic> <aff> ...] [--exc <file> ...]
//
// Builds resources/lemmas/<code>.fst and <code>.lemmas from hunspell dictionaries: `unmunch`
// expands every stem of a .dic with its affixes into word forms (those hunspell accepts are
// kept), and each form's lemma is the first stem hunspell gives for it (the form itself when it
// gives none; a root stripped of a derivational prefix gets the prefix back). Forms and lemmas
// are lower-cased, so a base form is its own lemma, which the suffix rules rely on. Later
// dictionaries only add forms the earlier ones lack. Each --exc file (WordNet's irregular lists,
// "form lemma" per line) overrides the forms it names. English forms hunspell builds on an
// unrelated short stem go to the entry they are a regular form of, and -ly forms to the lemma
// WordNet's adverbs and adjectives (--adverbs) give; German headwords of a German–English
// dictionary (--headwords) given only as conjunctions or prepositions are their own lemmas.
//
// unmunch gets a copy of each .dic without morphological fields, and an .aff with multi-byte
// flags is rewritten for it with a byte per affix class.
//
// After writing, every key is read back through the app's own reader and must give its lemma,
// and the stems of the .dic files that hunspell accepts as words must be keys (all but 1 %): an
// .aff that unmunch cannot expand fails this check, and the language then ships without a pack.
//
// Beside the pack, <code>.case-pairs lists the words the .dic files hold both in small letters
// and with capitals (write_case_pairs); it goes with a pack that fails.

#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <unicode/ucnv.h>
#include <unicode/unistr.h>
#include <hunspell/hunspell.hxx>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "czech_lemmas.h"
#include "dictdata/dictd.h"
#include "greek_lemmas.h"
#include "japanese/fst_writer.h"
#include "japanese/japanese.h"
#include "lemma_sources.h"
#include "shell/unicode.h"

// hunspell gives up on a word whose compound check takes longer than a quarter of a second by
// clock(). Any clock of time makes the pack depend on the machine's load: with the processor
// time of the whole process, which the other speller threads speed up, or even with the calling
// thread's own, which a busy machine slows down, a long compound near the limit came out stemmed
// in one build and not in the next (the Danish pack changed from run to run). hunspell reads the
// clock once per step of its compound check, so this clock counts those reads, per thread: the
// limit becomes a fixed number of steps, the same on every machine and under any load. hunspell,
// a shared library, calls this definition in place of the C library's; the builder itself reads
// no clock().
extern "C" clock_t clock() noexcept {
  thread_local clock_t steps = 0;
  return ++steps;
}

namespace {

// Some files (pt_BR) start with a UTF-8 byte order mark, which hides their first line ("SET
// UTF-8", the word count) from readers that match it literally, unmunch among them.
bool drop_byte_order_mark(std::string& first_line) {
  if (first_line.rfind("\xEF\xBB\xBF", 0) != 0) return false;
  first_line.erase(0, 3);
  return true;
}

// The SET line of an .aff file names the encoding of the .dic and .aff text.
std::string aff_encoding(const std::string& aff) {
  std::ifstream in(aff);
  for (std::string line; std::getline(in, line);) {
    drop_byte_order_mark(line);
    if (line.rfind("SET ", 0) == 0) {
      std::string enc = line.substr(4);
      while (!enc.empty() && (enc.back() == '\r' || enc.back() == ' ')) enc.pop_back();
      return enc;
    }
  }
  return "ISO8859-1";
}

class Converter {
 public:
  explicit Converter(const std::string& encoding) {
    UErrorCode status = U_ZERO_ERROR;
    conv_ = ucnv_open(encoding == "UTF-8" ? "UTF-8" : encoding.c_str(), &status);
    if (U_FAILURE(status)) throw std::runtime_error("unknown encoding " + encoding);
  }
  ~Converter() { ucnv_close(conv_); }
  std::string to_utf8(const std::string& bytes) const {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString u(bytes.data(), int32_t(bytes.size()), conv_, status);
    std::string out;
    u.toUTF8String(out);
    return out;
  }

 private:
  UConverter* conv_ = nullptr;
};

// unmunch reads UTF-8 flags byte by byte, so a multi-byte flag matches every class that shares
// its lead byte. Such an .aff is rewritten for it (and, see unmunch_inputs, one with two-character
// or numeric flags too): every affix class gets a byte of its own
// (there are fewer than 190 in any dictionary seen), the .dic's flags are mapped the same way,
// and flags no affix class has (compounding, NEEDAFFIX and the like) are dropped, since
// unmunch only expands affixes. Hunspell itself still reads the original files.
class FlagBytes {
 public:
  explicit FlagBytes(std::string mode) : mode_(std::move(mode)) {}

  std::vector<std::string> split(const std::string& flags) const {
    std::vector<std::string> out;
    if (mode_ == "num") {
      std::string cur;
      for (char c : flags) {
        if (c == ',') {
          if (!cur.empty()) out.push_back(cur);
          cur.clear();
        } else {
          cur += c;
        }
      }
      if (!cur.empty()) out.push_back(cur);
    } else if (mode_ == "long") {
      for (size_t i = 0; i + 1 < flags.size(); i += 2) out.push_back(flags.substr(i, 2));
    } else if (mode_ != "UTF-8") {  // one byte per flag
      for (char c : flags) out.emplace_back(1, c);
    } else {  // one code point per flag
      for (size_t i = 0; i < flags.size();) {
        size_t n = 1;
        const auto lead = static_cast<unsigned char>(flags[i]);
        if (lead >= 0xF0) n = 4;
        else if (lead >= 0xE0) n = 3;
        else if (lead >= 0xC0) n = 2;
        out.push_back(flags.substr(i, n));
        i += n;
      }
    }
    return out;
  }

  void add_class(const std::string& flag) {
    if (byte_of_.count(flag)) return;
    // Printable ASCII but '/', then the bytes above 160.
    int next = 33 + int(byte_of_.size());
    if (next >= '/') ++next;
    if (next > 126) next += 161 - 127;
    if (next > 255) throw std::runtime_error("too many affix classes for unmunch");
    byte_of_[flag] = char(next);
  }

  std::string map(const std::string& flags) const {
    std::string out;
    for (const std::string& f : split(flags)) {
      const auto it = byte_of_.find(f);
      if (it != byte_of_.end()) out += it->second;
    }
    return out;
  }

  char byte(const std::string& flag) const { return byte_of_.at(flag); }

 private:
  std::string mode_;
  std::map<std::string, char> byte_of_;
};

std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r') ++j;
    if (j > i) out.push_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

// A scratch folder for rewritten affix files, removed with everything in it.
class WorkDir {
 public:
  WorkDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "build_lemma_pack.XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a scratch folder");
    path_ = pattern;
  }
  ~WorkDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// unmunch tests a condition byte by byte, a bracket group as one byte, and expands nothing with a
// condition of more than 8 such places: in UTF-8, where a Cyrillic or Greek letter takes two,
// Russian "SFX Y рать еру [бд]рать" never gave "беру". For unmunch a suffix's condition keeps its
// last 8 places, and a prefix's the places before its first group of letters beyond ASCII (which
// matches no letter of two bytes there), at most 8. A suffix's group is tested against the last
// byte of the letter before the others, which the letters it names pass, but the places before
// it then fall one byte out of step: Ukrainian "SFX A ь ю с[лт]ь" never gave "сумісністю", so in
// UTF-8 (`utf8`) a suffix's condition starts at its last such group. The looser condition lets unmunch make some
// forms that are no words; hunspell, which reads the whole condition, refuses those, and only
// forms it accepts become keys.
std::string unmunch_condition(const std::string& condition, bool suffix, bool utf8) {
  constexpr size_t kPlaces = 8;
  std::vector<std::string> places;
  for (size_t i = 0; i < condition.size();) {
    size_t end = i + 1;
    if (condition[i] == '[') {
      end = condition.find(']', i);
      if (end == std::string::npos) return condition;
      ++end;
    }
    const std::string place = condition.substr(i, end - i);
    const bool wide_group = place.size() > 1 && !shell::is_ascii(place);
    if (!suffix && wide_group) break;
    if (suffix && wide_group && utf8) places.clear();
    places.push_back(place);
    i = end;
  }
  const size_t keep = std::min(places.size(), kPlaces);
  const auto from = suffix ? places.end() - std::ptrdiff_t(keep) : places.begin();
  std::string loose;
  for (auto it = from; it != from + std::ptrdiff_t(keep); ++it) loose += *it;
  return loose.empty() ? "." : loose;
}

// Shortens the conditions of an .aff's affix lines for unmunch in place; answers whether any was.
bool shorten_conditions(std::vector<std::string>& aff_lines, bool utf8) {
  bool shortened = false;
  for (std::string& line : aff_lines) {
    const auto w = words(line);
    if (w.size() < 5 || (w[0] != "PFX" && w[0] != "SFX") || w[2] == "Y" || w[2] == "N") continue;
    const std::string condition = unmunch_condition(w[4], w[0] == "SFX", utf8);
    if (condition == w[4]) continue;
    line = fmt::format("{} {} {} {} {}", w[0], w[1], w[2], w[3], condition);
    for (size_t i = 5; i < w.size(); ++i) line += " " + w[i];
    shortened = true;
  }
  return shortened;
}

// Returns the .dic/.aff pair unmunch is to read, written in `work`. The .dic always is: unmunch
// takes a line without a '/' whole, so a stem followed by a morphological field and no flags
// ("beaucoup po:adv", half the entries of pt_PT) would come out as one form no speller accepts.
// So is the .aff, its conditions shortened for unmunch; with `map_flags` its flags are mapped to
// bytes too, and the .aff keeps only what unmunch reads.
std::pair<std::string, std::string> unmunch_input(const std::string& dic, const std::string& aff,
                                                  const std::filesystem::path& work, bool map_flags) {
  std::vector<std::string> aff_lines;
  std::string mode;
  bool utf8 = false;
  {
    std::ifstream in(aff);
    for (std::string line; std::getline(in, line);) {
      if (aff_lines.empty()) drop_byte_order_mark(line);
      const auto w = words(line);
      if (w.size() >= 2 && w[0] == "FLAG") mode = w[1];
      if (w.size() >= 2 && w[0] == "SET") utf8 = w[1] == "UTF-8";
      aff_lines.push_back(line);
    }
  }
  FlagBytes flags(mode);
  std::filesystem::create_directories(work);
  const std::filesystem::path new_aff = work / "unmunch.aff", new_dic = work / "unmunch.dic";
  if (map_flags) {
    for (const std::string& line : aff_lines) {
      const auto w = words(line);
      if (w.size() >= 4 && (w[0] == "PFX" || w[0] == "SFX") && (w[2] == "Y" || w[2] == "N")) flags.add_class(w[1]);
    }
    std::ofstream out(new_aff, std::ios::binary);
    for (const std::string& line : aff_lines) {
      const auto w = words(line);
      if (w.size() >= 2 && w[0] == "SET") out << line << '\n';
      if (w.size() < 4 || (w[0] != "PFX" && w[0] != "SFX")) continue;
      if (w[2] == "Y" || w[2] == "N") {
        out << w[0] << ' ' << flags.byte(w[1]) << ' ' << w[2] << ' ' << w[3] << '\n';
        continue;
      }
      std::string add = w[3];
      const size_t slash = add.find('/');
      if (slash != std::string::npos) {
        const std::string cont = flags.map(add.substr(slash + 1));
        add = add.substr(0, slash);
        if (add.empty()) add.push_back('0');
        if (!cont.empty()) add += "/" + cont;
      }
      const std::string condition = w.size() > 4 ? unmunch_condition(w[4], w[0] == "SFX", utf8) : ".";
      out << w[0] << ' ' << flags.byte(w[1]) << ' ' << w[2] << ' ' << add << ' ' << condition << '\n';
    }
  } else if (shorten_conditions(aff_lines, utf8)) {
    std::ofstream out(new_aff, std::ios::binary);
    for (const std::string& line : aff_lines) out << line << '\n';
  }
  {
    std::ifstream in(dic);
    std::ofstream out(new_dic, std::ios::binary);
    std::string line;
    std::getline(in, line);
    drop_byte_order_mark(line);
    out << line << '\n';
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      size_t end = 0;
      while (end < line.size() && line[end] != '/' && line[end] != '\t' && line[end] != ' ') {
        if (line[end] == '\\' && end + 1 < line.size()) ++end;
        ++end;
      }
      std::string entry = line.substr(0, end);
      if (end < line.size() && line[end] == '/') {
        size_t stop = end + 1;
        while (stop < line.size() && line[stop] != '\t' && line[stop] != ' ') ++stop;
        const std::string own = line.substr(end + 1, stop - end - 1);
        const std::string mapped = map_flags ? flags.map(own) : own;
        if (!mapped.empty()) entry += "/" + mapped;
      }
      out << entry << '\n';
    }
  }
  return {new_dic.string(), std::filesystem::exists(new_aff) ? new_aff.string() : aff};
}

// The .dic/.aff pairs whose unmunch output together gives a dictionary's forms. UTF-8 flags must
// be mapped to bytes. unmunch reads two-character and numeric flags itself, and neither way finds
// all forms: French gives 507,324 words with its own flags and 499,466 mapped, Dutch 191,832 with
// its own and 381,613 mapped. Both run then, and the forms of both count.
std::vector<std::pair<std::string, std::string>> unmunch_inputs(const std::string& dic, const std::string& aff,
                                                                const std::filesystem::path& work) {
  std::string mode;
  std::ifstream in(aff);
  for (std::string line; std::getline(in, line);) {
    const auto w = words(line);
    if (w.size() >= 2 && w[0] == "FLAG") mode = w[1];
  }
  if (mode == "UTF-8") return {unmunch_input(dic, aff, work / "mapped", true)};
  if (mode == "long" || mode == "num")
    return {unmunch_input(dic, aff, work / "own", false), unmunch_input(dic, aff, work / "mapped", true)};
  return {unmunch_input(dic, aff, work / "own", false)};
}

// Runs `unmunch dic aff` and hands each form it prints (in the dictionary's encoding, without the
// continuation flags it leaves after a '/') to `take` as it comes: the output of the large
// dictionaries runs to hundreds of megabytes (Italian 36 million lines), too much to hold whole.
void for_each_unmunch_form(const std::string& dic, const std::string& aff,
                           const std::function<void(std::string_view)>& take) {
  lemma_sources::for_each_output_line("unmunch", {dic, aff}, [&](std::string_view line) {
    line = line.substr(0, line.find('/'));
    if (!line.empty()) take(line);
  });
}

// A form's key: its UTF-8 text lower-cased. ASCII text, most forms, reads the same in every
// encoding the dictionaries use and lower-cases as ICU does it, without a conversion each.
std::string key_of(std::string_view raw, const Converter& conv) {
  if (!shell::is_ascii(raw)) return shell::lower_case(conv.to_utf8(std::string(raw)));
  std::string key(raw);
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return key;
}

// Distinct byte strings numbered from 0 in the order they first came, in one block of text with
// an open-addressing index: a large dictionary has millions of forms (Italian 13.6 million keys),
// which as std::map nodes took gigabytes.
class Strings {
 public:
  static constexpr uint32_t kAbsent = UINT32_MAX;

  uint32_t find(std::string_view s) const {
    if (slots_.empty()) return kAbsent;
    for (size_t i = std::hash<std::string_view>{}(s)&mask();; i = (i + 1) & mask()) {
      if (slots_[i] == 0) return kAbsent;
      if ((*this)[slots_[i] - 1] == s) return slots_[i] - 1;
    }
  }

  // The number of `s`, given it a new one if it has none yet.
  uint32_t intern(std::string_view s) {
    if (const uint32_t known = find(s); known != kAbsent) return known;
    if ((size() + 1) * 2 > slots_.size()) grow();
    if (size() >= kAbsent - 2) throw std::runtime_error("too many forms");
    const auto n = uint32_t(size());
    text_.append(s);
    ends_.push_back(text_.size());
    place(n);
    return n;
  }

  std::string_view operator[](uint32_t n) const {
    const size_t start = n == 0 ? 0 : ends_[n - 1];
    return std::string_view(text_).substr(start, ends_[n] - start);
  }
  size_t size() const { return ends_.size(); }

 private:
  size_t mask() const { return slots_.size() - 1; }
  void place(uint32_t n) {
    size_t i = std::hash<std::string_view>{}((*this)[n]) & mask();
    while (slots_[i] != 0) i = (i + 1) & mask();
    slots_[i] = n + 1;
  }
  void grow() {
    slots_.assign(std::max<size_t>(1024, slots_.size() * 2), 0);
    for (uint32_t n = 0; n < size(); ++n) place(n);
  }

  std::string text_;
  std::vector<size_t> ends_;
  std::vector<uint32_t> slots_;  // string number + 1; 0 is free
};

// Texts kept in the order they came, in one block.
class TextList {
 public:
  void add(std::string_view s) {
    text_.append(s);
    ends_.push_back(text_.size());
  }
  std::string_view operator[](size_t n) const {
    const size_t start = n == 0 ? 0 : ends_[n - 1];
    return std::string_view(text_).substr(start, ends_[n] - start);
  }
  size_t size() const { return ends_.size(); }

 private:
  std::string text_;
  std::vector<size_t> ends_;
};

// One dictionary's spellers, one per thread (one Hunspell is not safe to share), each with a
// converter of its own. Spelling and stemming millions of forms one by one is most of the
// builder's time, so the work is shared out among them.
//
// The spellers are made and destroyed here, one after another, never on the workers: hunspell's
// constructor and destructor update process-wide tables (its UTF-8 case tables, shared by count)
// without a lock, and two at once crashed the builder now and then.
class Spellers {
 public:
  Spellers(const std::string& dic, const std::string& aff, const std::string& encoding) {
    const size_t threads = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 6);
    for (size_t t = 0; t < threads; ++t) {
      spellers_.push_back(std::make_unique<Hunspell>(aff.c_str(), dic.c_str()));
      converters_.push_back(std::make_unique<Converter>(encoding));
    }
  }

  // Calls work(speller, converter, i) for every i below `count`, on all threads at once.
  void for_each(size_t count, const std::function<void(Hunspell&, const Converter&, size_t)>& work) {
    constexpr size_t kBatch = 1024;
    std::atomic<size_t> next{0};
    std::vector<std::exception_ptr> errors(spellers_.size());
    std::vector<std::thread> workers;
    for (size_t t = 0; t < spellers_.size(); ++t) {
      workers.emplace_back([&, t] {
        try {
          for (size_t from; (from = next.fetch_add(kBatch)) < count;)
            for (size_t i = from; i < std::min(count, from + kBatch); ++i) work(*spellers_[t], *converters_[t], i);
        } catch (...) {
          errors[t] = std::current_exception();
        }
      });
    }
    for (std::thread& w : workers) w.join();
    for (const std::exception_ptr& e : errors)
      if (e) std::rethrow_exception(e);
  }

 private:
  std::vector<std::unique_ptr<Hunspell>> spellers_;
  std::vector<std::unique_ptr<Converter>> converters_;
};

// hunspell's stem of a form made with a derivational prefix is the bare root: Spanish
// "imposibles" gives "posible", "desconocidos" gives "conocido" before "desconocer", German
// "unmöglichen" gives "möglich". Such a lemma says the opposite of the word or another word.
// A stem that the form does not start with came through a prefix; another stem that it starts
// with is taken first, and otherwise the prefix goes back onto the root ("imposible") when the
// form is the prefix followed by the root with a changed ending and hunspell accepts the result.
// An elided article or pronoun ("qu'adore", "l'uomo") is a word of its own and stays off.
std::string lemma_from_stems(const std::string& form, const std::vector<std::string>& found, Hunspell& speller) {
  const auto starts_form = [&](const std::string& stem) {
    const size_t n = std::min<size_t>(stem.size(), 3);
    return form.compare(0, n, stem, 0, n) == 0;
  };
  if (starts_form(found.front())) return found.front();
  for (const std::string& stem : found)
    if (starts_form(stem)) return stem;
  const std::string& root = found.front();
  size_t best_at = 0, best_shared = 0;
  for (size_t at = 1; at < form.size(); ++at) {
    if (shell::is_utf8_continuation(form[at])) continue;
    size_t shared = 0;
    while (at + shared < form.size() && shared < root.size() && form[at + shared] == root[shared]) ++shared;
    if (shared > best_shared) best_at = at, best_shared = shared;
  }
  if (best_shared < 3 || best_shared + 4 < root.size()) return root;
  const std::string prefix = form.substr(0, best_at);
  if (prefix.back() == '\'' || prefix.ends_with("\xE2\x80\x99")) return root;
  const std::string prefixed = prefix + root;
  return speller.spell(prefixed) ? prefixed : root;
}

// The lemma of a form hunspell accepts: from the stems it gives, else the form itself.
std::string lemma_of_accepted(Hunspell& speller, const Converter& conv, const std::string& raw, std::string_view key) {
  const std::vector<std::string> found = speller.stem(raw);
  if (found.empty()) return std::string(key);
  return key_of(lemma_from_stems(raw, found, speller), conv);
}

// Czech: hunspell's own analysis of the lower-cased form, not of the spelling unmunch printed
// first ("Kluci", which a name's affixes also make, stems to "Kluc" before "kluk"), with the
// stems that are other words' forms led back to their lemmas (czech_lemmas.h). The Czech
// dictionary is UTF-8, so a key is also a spelling hunspell reads.
std::string czech_lemma(const czech::Lemmas& czech, Hunspell& speller, const Converter& conv, const std::string& raw,
                        std::string_view key) {
  const std::string form(key);
  // Most keys are the spelling itself, which hunspell has accepted already.
  std::vector<std::string> stems = speller.stem(raw == form || speller.spell(form) ? form : raw);
  for (std::string& stem : stems) stem = key_of(stem, conv);
  const auto is_lemma = [&](const std::string& word) {
    if (!speller.spell(word)) return false;
    const std::vector<std::string> own = speller.stem(word);
    return std::any_of(own.begin(), own.end(), [&](const std::string& s) { return key_of(s, conv) == word; });
  };
  // Each thread keeps its own: a stem's forms are many (those of "hezčí" with nej- and ne-).
  thread_local std::unordered_map<std::string, std::string> led_back;
  return czech.choose(form, stems, is_lemma, led_back);
}

// Where a .dic line's word ends: at its flags ("/"), its morphological fields (a blank), or the
// line's end; a backslash escapes the character after it.
size_t dic_word_end(const std::string& line) {
  size_t end = 0;
  while (end < line.size() && line[end] != '/' && line[end] != '\t' && line[end] != ' ') {
    if (line[end] == '\\' && end + 1 < line.size()) ++end;
    ++end;
  }
  return end;
}

// The entries of a .dic file (its first line is the count), each as written in the file's
// encoding with its affix flags ("stem/FLAGS", or "stem" with none; fields after a blank dropped).
std::vector<std::pair<std::string, std::string>> dic_entries(const std::string& dic) {
  std::ifstream in(dic);
  std::vector<std::pair<std::string, std::string>> entries;
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t end = dic_word_end(line);
    if (end == 0) continue;
    std::string flags;
    if (end < line.size() && line[end] == '/') flags = line.substr(end + 1, line.find_first_of(" \t", end) - end - 1);
    entries.emplace_back(line.substr(0, end), std::move(flags));
  }
  return entries;
}

// The entries of a .dic file, lower-cased, with their affix flags (those of entries that
// lower-case alike joined).
std::unordered_map<std::string, std::string> dic_flags(const std::string& dic, const Converter& conv) {
  std::unordered_map<std::string, std::string> flags;
  for (const auto& [stem, own] : dic_entries(dic)) flags[key_of(stem, conv)] += own;
  return flags;
}

// The stems of a .dic file (first line is the count; "stem/FLAGS" or "stem" per line, maybe
// with morphological fields after a blank), and the stem that the field "st:" of an entry names
// where it is another word ("fortalte st:fortælle": the entry is a form of that stem), both in
// the file's encoding.
struct DicStems {
  std::vector<std::string> stems;
  std::vector<std::pair<std::string, std::string>> named;
};

DicStems dic_stems(const std::string& dic) {
  std::ifstream in(dic);
  DicStems out;
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t end = dic_word_end(line);
    if (end == 0) continue;
    out.stems.push_back(line.substr(0, end));
    for (size_t at = line.find_first_of(" \t", end); at < line.size();) {
      const size_t from = line.find_first_not_of(" \t", at);
      if (from == std::string::npos) break;
      at = std::min(line.find_first_of(" \t", from), line.size());
      const std::string_view field = std::string_view(line).substr(from, at - from);
      if (field.starts_with("st:") && field.size() > 3 && field.substr(3) != out.stems.back()) {
        out.named.emplace_back(out.stems.back(), field.substr(3));
        break;
      }
    }
  }
  return out;
}

// Progress lines for the long steps, at most one every ten seconds: "it: 4200000 forms judged,
// 35 s". A large dictionary takes minutes.
class Ticker {
 public:
  explicit Ticker(std::string code) : code_(std::move(code)) {}

  // Safe to call from several threads.
  void tick(std::string_view what, size_t done, size_t total = 0) {
    const auto now = std::chrono::steady_clock::now();
    const std::lock_guard lock(mutex_);
    if (now - last_ < std::chrono::seconds(10)) return;
    last_ = now;
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - start_).count();
    if (total > 0) fmt::print(stderr, "[build_lemma_pack] {}: {} of {} {}, {} s\n", code_, done, total, what, elapsed);
    else fmt::print(stderr, "[build_lemma_pack] {}: {} {}, {} s\n", code_, done, what, elapsed);
  }

 private:
  std::string code_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last_ = start_;
  std::mutex mutex_;
};

// Lower-cased forms and their lemmas, built from dictionary after dictionary: a form takes its
// lemma from the first spelling of it (in unmunch's order) that hunspell accepts as a word, and
// later dictionaries only add forms the earlier ones lack. Some affix files make forms that are
// no words ("maison0"), which is why only accepted spellings count.
class LemmaBuilder {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;           // not a key (yet)
  static constexpr uint32_t kPending = UINT32_MAX - 1;    // being decided for this dictionary
  static constexpr uint32_t kElsewhere = UINT32_MAX - 2;  // its lemma comes from other sources

  // How the lemma of an accepted spelling (and its key) is found; lemma_of_accepted unless a
  // language has its own way.
  using LemmaOf = std::function<std::string(Hunspell&, const Converter&, const std::string& raw, std::string_view key)>;
  void set_lemma_of(LemmaOf lemma_of) { lemma_of_ = std::move(lemma_of); }

  // Adds the forms of one dictionary and returns how many became keys. unmunch prints most words
  // in several spellings ("nell'Accaparratoglisi", "Nell'Accaparratoglisi"), which share a key:
  // only the first of each is judged, and the later ones only for a key whose first spelling
  // hunspell refused. The forms are judged a slice at a time while unmunch's output is still
  // being read, and their lemmas are taken in the order the forms came.
  size_t add_dictionary(const std::vector<std::pair<std::string, std::string>>& unmunch_inputs, Spellers& spellers,
                        const Converter& conv, Ticker& ticker) {
    Judge judge(spellers, lemma_of_, lemmas_, ticker);
    Slice slice;
    size_t spellings = 0;
    for (const auto& [dic, aff] : unmunch_inputs) {
      for_each_unmunch_form(dic, aff, [&](std::string_view raw) {
        ticker.tick("spellings read from unmunch", ++spellings);
        const std::string key = key_of(raw, conv);
        if (key.empty()) return;
        const uint32_t form = intern_form(key);
        if (lemma_[form] != kNone) return;
        lemma_[form] = kPending;
        slice.forms.push_back(form);
        slice.keys.add(key);
        slice.first.add(raw == key ? std::string_view() : raw);
        if (slice.forms.size() == kSlice) judge.take(std::exchange(slice, Slice()));
      });
    }
    if (!slice.forms.empty()) judge.take(std::move(slice));
    std::vector<Slice> judged_slices = judge.finish();
    std::map<uint32_t, std::vector<std::string>> refused;  // form -> its later spellings
    std::map<uint32_t, std::string> judged;                // form -> its refused first spelling
    size_t added = 0;
    for (const Slice& judged_slice : judged_slices) {
      for (size_t i = 0; i < judged_slice.forms.size(); ++i) {
        const uint32_t form = judged_slice.forms[i];
        if (judged_slice.lemmas[i] == kNone) {
          refused[form];
          judged[form] = std::string(judged_slice.first[i]);
          continue;
        }
        lemma_[form] = judged_slice.lemmas[i];
        ++added;
      }
    }
    if (refused.empty()) return added;
    return added + add_later_spellings(unmunch_inputs, spellers, conv, judged, refused, ticker);
  }

  // Leaves a form's lemma to other sources, which set it later: the dictionaries do not judge it,
  // and it is no key until then. The analysers decide millions of forms, each of which
  // hunspell took as long to spell and stem as any other.
  void leave_to_others(std::string_view form) { lemma_[intern_form(form)] = kElsewhere; }

  // An exception list's entry overrides whatever the dictionaries gave.
  void set(std::string_view form, std::string_view lemma) { lemma_[intern_form(form)] = lemmas_.intern(lemma); }

  bool has(std::string_view form) const {
    const uint32_t n = forms_.find(form);
    return n != Strings::kAbsent && lemma_[n] < kElsewhere;
  }

  // The keys in byte order, for the writer. Sorted by their first eight bytes as a number, the
  // whole text only where those are the same: millions of string comparisons, each a cache miss
  // away from its text, took the most of the sort's time.
  std::vector<uint32_t> keys_in_order() const {
    std::vector<std::pair<uint64_t, uint32_t>> by_start;
    by_start.reserve(forms_.size());
    for (uint32_t n = 0; n < forms_.size(); ++n) {
      if (lemma_[n] >= kElsewhere) continue;
      const std::string_view form = forms_[n];
      uint64_t start = 0;
      for (size_t i = 0; i < 8; ++i) start = start << 8 | (i < form.size() ? static_cast<unsigned char>(form[i]) : 0u);
      by_start.emplace_back(start, n);
    }
    std::sort(by_start.begin(), by_start.end(), [&](const auto& a, const auto& b) {
      if (a.first != b.first) return a.first < b.first;
      return forms_[a.second] < forms_[b.second];
    });
    std::vector<uint32_t> keys;
    keys.reserve(by_start.size());
    for (const auto& entry : by_start) keys.push_back(entry.second);
    return keys;
  }

  // Leads the lemma of every key that `keep` does not name to `lead(lemma)`, where that gives
  // one. Many forms share a lemma, and `lead` is asked once for each.
  void lead_lemmas(const std::vector<char>& keep,
                   const std::function<std::optional<std::string>(std::string_view lemma)>& lead) {
    std::vector<uint32_t> led(lemmas_.size(), kNone);
    std::vector<char> asked(lemmas_.size());
    for (uint32_t n = 0; n < forms_.size(); ++n) {
      const uint32_t lemma = lemma_[n];
      if (lemma >= kElsewhere || (n < keep.size() && keep[n]) || lemmas_[lemma] == forms_[n]) continue;
      if (!asked[lemma]) {
        asked[lemma] = 1;
        if (const std::optional<std::string> to = lead(lemmas_[lemma])) led[lemma] = lemmas_.intern(*to);
      }
      if (led[lemma] != kNone) lemma_[n] = led[lemma];
    }
  }
  // The number of a form, none where it was never seen.
  uint32_t find_form(std::string_view form) const { return forms_.find(form); }
  size_t forms_seen() const { return forms_.size(); }
  // Whether a form's number is a key of the pack.
  bool is_key(uint32_t n) const { return lemma_[n] < kElsewhere; }
  std::string_view form(uint32_t key) const { return forms_[key]; }
  std::string_view lemma(uint32_t key) const { return lemmas_[lemma_[key]]; }

 private:
  uint32_t intern_form(std::string_view key) {
    const uint32_t n = forms_.intern(key);
    if (n == lemma_.size()) lemma_.push_back(kNone);
    return n;
  }

  // A second pass of unmunch for the forms whose first spelling was refused: their other
  // spellings in order, the first one accepted giving the lemma. Few forms come here.
  size_t add_later_spellings(const std::vector<std::pair<std::string, std::string>>& unmunch_inputs, Spellers& spellers,
                             const Converter& conv, const std::map<uint32_t, std::string>& judged,
                             std::map<uint32_t, std::vector<std::string>>& refused, Ticker& ticker) {
    size_t spellings = 0;
    for (const auto& [dic, aff] : unmunch_inputs) {
      for_each_unmunch_form(dic, aff, [&](std::string_view raw) {
        ticker.tick("spellings read again for refused forms", ++spellings);
        const uint32_t form = forms_.find(key_of(raw, conv));
        const auto it = refused.find(form);
        if (it == refused.end() || raw == judged.at(form)) return;
        if (std::find(it->second.begin(), it->second.end(), raw) == it->second.end()) it->second.emplace_back(raw);
      });
    }
    std::vector<std::pair<uint32_t, const std::vector<std::string>*>> work;
    work.reserve(refused.size());
    for (const auto& [form, spellings] : refused) work.emplace_back(form, &spellings);
    std::vector<std::optional<std::string>> lemmas(work.size());
    spellers.for_each(work.size(), [&](Hunspell& speller, const Converter& c, size_t i) {
      for (const std::string& raw : *work[i].second) {
        if (!speller.spell(raw)) continue;
        lemmas[i] = lemma_of_(speller, c, raw, forms_[work[i].first]);
        return;
      }
    });
    size_t added = 0;
    for (size_t i = 0; i < work.size(); ++i) {
      lemma_[work[i].first] = lemmas[i] ? lemmas_.intern(*lemmas[i]) : kNone;
      added += lemmas[i] ? 1 : 0;
    }
    return added;
  }

  // The forms of a dictionary waiting to be judged, with their keys and first spellings (empty
  // where it is the key, as it mostly is), and once judged their lemmas' numbers (kNone where
  // hunspell refused the spelling) and only the refused ones' first spellings. They keep their own
  // copies of the text: the reader adds forms meanwhile.
  static constexpr size_t kSlice = size_t(1) << 20;
  struct Slice {
    std::vector<uint32_t> forms;
    TextList keys;
    TextList first;
    std::vector<uint32_t> lemmas;
    std::string_view first_spelling(size_t i) const { return first[i].empty() ? keys[i] : first[i]; }
  };

  // Judges slices on the spellers' threads, one slice after another as they come, while the
  // caller reads on. Only it numbers lemmas until finish() answers the slices, in order, with the
  // text of their spellings dropped.
  class Judge {
   public:
    Judge(Spellers& spellers, const LemmaOf& lemma_of, Strings& lemmas, Ticker& ticker)
        : spellers_(spellers), lemma_of_(lemma_of), lemmas_(lemmas), ticker_(ticker), worker_([this] { run(); }) {}
    ~Judge() {
      if (!worker_.joinable()) return;
      {
        const std::lock_guard lock(mutex_);
        waiting_.clear();
      }
      stop();
      worker_.join();
    }
    Judge(const Judge&) = delete;
    Judge& operator=(const Judge&) = delete;

    // Waits while two slices wait already: a reader faster than the spellers would otherwise
    // hold the text of the whole dictionary.
    void take(Slice slice) {
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return waiting_.size() < 2 || error_; });
        if (error_) std::rethrow_exception(error_);
        waiting_.push_back(std::move(slice));
      }
      changed_.notify_all();
    }

    std::vector<Slice> finish() {
      stop();
      worker_.join();
      if (error_) std::rethrow_exception(error_);
      return std::move(done_);
    }

   private:
    void stop() {
      {
        const std::lock_guard lock(mutex_);
        read_all_ = true;
      }
      changed_.notify_all();
    }

    void run() {
      try {
        for (;;) {
          Slice slice;
          {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return !waiting_.empty() || read_all_; });
            if (waiting_.empty()) return;
            slice = std::move(waiting_.front());
            waiting_.pop_front();
          }
          changed_.notify_all();
          judge(slice);
          done_.push_back(std::move(slice));
        }
      } catch (...) {
        {
          const std::lock_guard lock(mutex_);
          error_ = std::current_exception();
        }
        changed_.notify_all();
      }
    }

    void judge(Slice& slice) {
      std::vector<std::optional<std::string>> lemmas(slice.forms.size());
      spellers_.for_each(lemmas.size(), [&](Hunspell& speller, const Converter& c, size_t i) {
        const std::string raw(slice.first_spelling(i));
        if (speller.spell(raw)) lemmas[i] = lemma_of_(speller, c, raw, slice.keys[i]);
      });
      slice.lemmas.resize(lemmas.size());
      for (size_t i = 0; i < lemmas.size(); ++i) slice.lemmas[i] = lemmas[i] ? lemmas_.intern(*lemmas[i]) : kNone;
      // Only a refused form's first spelling is asked for later.
      TextList refused_first;
      for (size_t i = 0; i < lemmas.size(); ++i)
        refused_first.add(lemmas[i] ? std::string_view() : slice.first_spelling(i));
      slice.first = std::move(refused_first);
      slice.keys = TextList();
      judged_ += lemmas.size();
      ticker_.tick("forms judged", judged_);
    }

    Spellers& spellers_;
    const LemmaOf& lemma_of_;
    Strings& lemmas_;
    Ticker& ticker_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Slice> waiting_;
    bool read_all_ = false;
    std::exception_ptr error_;
    std::vector<Slice> done_;
    size_t judged_ = 0;
    std::thread worker_;
  };

  LemmaOf lemma_of_ = lemma_of_accepted;
  Strings forms_;
  std::vector<uint32_t> lemma_;  // by form: a number in lemmas_, kNone or kPending
  Strings lemmas_;
};

struct Inputs {
  std::string code;
  std::filesystem::path out_dir;
  std::vector<std::pair<std::string, std::string>> dictionaries;  // .dic, .aff
  std::vector<std::string> analysers;                             // Apertium *.automorf.bin
  std::vector<std::string> inflections;                           // German–English dictionary lines
  std::vector<std::string> exc_files;
  std::vector<std::string> headwords;  // dictd indexes (.index, its .dict.dz beside it)
  std::vector<std::string> adverbs;    // WordNet's data.adv, its data.adj beside it
};

Inputs read_arguments(int argc, char** argv) {
  Inputs in{argv[1], argv[2], {}, {}, {}, {}, {}, {}};
  for (int i = 3; i < argc; ++i) {
    const std::string arg = argv[i];
    std::vector<std::string>* list = arg == "--exc"           ? &in.exc_files
                                     : arg == "--analyser"    ? &in.analysers
                                     : arg == "--inflections" ? &in.inflections
                                     : arg == "--headwords"   ? &in.headwords
                                     : arg == "--adverbs"     ? &in.adverbs
                                                              : nullptr;
    if (list) {
      if (i + 1 >= argc) throw std::runtime_error(arg + " needs a file");
      list->push_back(argv[++i]);
      continue;
    }
    if (i + 1 >= argc) throw std::runtime_error("a .dic needs its .aff");
    in.dictionaries.emplace_back(argv[i], argv[i + 1]);
    ++i;
  }
  return in;
}

// Whether a Polish word ends in a vowel letter.
bool ends_in_polish_vowel(std::string_view word) {
  for (std::string_view vowel : {"a", "e", "i", "o", "u", "y", "ą", "ę", "ó"})
    if (word.ends_with(vowel)) return true;
  return false;
}

// The analyses of the sources that know inflection, which decide the lemma of every form they
// know. A form only hunspell knows keeps hunspell's stem, unless that stem is itself a form the
// analyses lead elsewhere (hunspell gives "gingest" the stem "ginge", which is "gehen"). Where
// the spelling dictionary builds forms on base forms (`is_base_form` says which of its stems are
// one), a stem the analyses read only as a noun in another case than the nominative is another
// word of the same spelling, and its forms keep it: Russian "адама" keeps "адам", which the
// analyser only knows as the dative plural of "ада". Where the spelling dictionary builds a verb's
// forms on its infinitive (`stems_are_infinitives`), a stem the analyses also read as a verb of its
// own is that verb, whatever lemma they choose for the spelling itself: German "urteilt" and
// "urteilst" are forms of "urteilen", which the dictionary's lines also give as the dative plural
// of the noun "Urteil", the more used word.
void apply_analyses(const lemma_sources::Analyses& analyses, LemmaBuilder& lemmas,
                    const std::function<bool(std::string_view)>& is_base_form, bool stems_are_infinitives) {
  const lemma_sources::FormCounts counts = analyses.forms_of_lemmas();
  // The forms whose lemma stays: those the analyses decide themselves, and a German verb's.
  std::vector<char> keep(lemmas.forms_seen());
  analyses.for_each_form([&](const std::string& form) {
    if (const uint32_t n = lemmas.find_form(form); n < keep.size()) keep[n] = 1;
  });
  if (stems_are_infinitives) {
    for (uint32_t n = 0; n < lemmas.forms_seen(); ++n) {
      if (!lemmas.is_key(n) || keep[n]) continue;
      const std::string stem(lemmas.lemma(n));
      const std::string_view form = lemmas.form(n);
      // The infinitive less its ending is also an old dative or a word's short form ("im Bette",
      // "in Reih und Glied", "haufenweis"), which the lemma the analyses choose reads better.
      if (stem == fmt::format("{}n", form) || stem == fmt::format("{}en", form)) continue;
      const auto* readings = analyses.find(stem);
      const lemma_sources::Analysis own_verb{stem, lemma_sources::WordClass::kVerb};
      if (readings && std::find(readings->begin(), readings->end(), own_verb) != readings->end()) keep[n] = 1;
    }
  }
  lemmas.lead_lemmas(keep, [&](std::string_view lemma) -> std::optional<std::string> {
    const std::string word(lemma);
    const auto* of_lemma = analyses.find(word);
    if (!of_lemma) return std::nullopt;
    std::string to = lemma_sources::choose_lemma(word, *of_lemma, counts, analyses.mentions(), analyses.order(word),
                                                 analyses.words());
    const auto oblique = [&](const lemma_sources::Analysis& a) {
      return a.lemma != to || a.word_class == lemma_sources::WordClass::kNounInOtherCase;
    };
    if (is_base_form && is_base_form(word) && std::all_of(of_lemma->begin(), of_lemma->end(), oblique))
      return std::nullopt;
    return to;
  });
  analyses.for_each_choice([&](const std::string& form, const std::string& lemma) { lemmas.set(form, lemma); });
}

// The headwords of a dictd dictionary (its .index, the .dict.dz beside it), lower-cased, with the
// part of speech each article's headword line ends with ("μητέρα /miˈte.ɾa/ <n>").
greek::Headwords read_headwords(const std::string& index) {
  std::ifstream in(index, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + index);
  const std::string index_text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  greek::Headwords headwords;
  for (const dictdata::IdxEntry& entry : dictdata::read_index_lines(index_text))
    if (!entry.headword.starts_with("00database")) headwords.try_emplace(shell::lower_case(entry.headword));
  // An article starts with its headword's line: the headword, maybe its pronunciation between
  // slashes, and its part of speech in angle brackets.
  const std::string data = index.substr(0, index.size() - std::string_view(".index").size()) + ".dict.dz";
  const int status = lemma_sources::for_each_output_line("zcat", {data}, [&](std::string_view line) {
    const size_t open = line.rfind(" <");
    if (!line.ends_with('>') || open == std::string_view::npos) return;
    const auto it = headwords.find(shell::lower_case(line.substr(0, std::min(open, line.find(" /")))));
    if (it == headwords.end()) return;
    std::string part(line.substr(open + 2, line.size() - open - 3));
    if (std::find(it->second.begin(), it->second.end(), part) == it->second.end())
      it->second.push_back(std::move(part));
  });
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("cannot read " + data);
  return headwords;
}

// English's regular endings: what a form adds to its entry, and what it took off the entry's end
// first ("tune" less "e" with "ing", "carry" less "y" with "ies").
struct EnglishEnding {
  std::string_view ending;
  std::string_view dropped;
};
constexpr EnglishEnding kEnglishEndings[] = {{"s", ""},    {"es", ""},   {"ed", ""},   {"ed", "e"},  {"ing", ""},
                                             {"ing", "e"}, {"er", ""},   {"er", "e"},  {"est", ""},  {"est", "e"},
                                             {"ies", "y"}, {"ied", "y"}, {"ier", "y"}, {"iest", "y"}};

bool is_english_vowel(char c) { return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u'; }

// Whether `form` is `stem` with one of English's regular endings. A word of one syllable that
// ends in one vowel and one consonant doubles that consonant before a vowel ("hop", "hopping"),
// so "hoping" is no regular form of "hop".
bool is_english_regular_form(std::string_view form, std::string_view stem) {
  for (const auto& [ending, dropped] : kEnglishEndings) {
    if (!stem.ends_with(dropped) || !form.ends_with(ending)) continue;
    const std::string_view kept = stem.substr(0, stem.size() - dropped.size());
    if (form.size() == kept.size() + ending.size() + 1 && form.starts_with(kept) && form[kept.size()] == kept.back() &&
        ending != "s" && !dropped.size())
      return true;  // the doubled consonant: "hopped", "hopping"
    if (form.size() != kept.size() + ending.size() || !form.starts_with(kept)) continue;
    const bool vowel_ending = is_english_vowel(ending.front());
    if (vowel_ending && dropped.empty() && kept.size() >= 3) {
      const size_t n = kept.size();
      const bool one_vowel_one_consonant = !is_english_vowel(kept[n - 1]) && is_english_vowel(kept[n - 2]) &&
                                           !is_english_vowel(kept[n - 3]) &&
                                           std::string_view("wxy").find(kept[n - 1]) == std::string_view::npos;
      const bool one_syllable = std::count_if(kept.begin(), kept.end() - 2, is_english_vowel) == 0;
      if (one_vowel_one_consonant && one_syllable) continue;
    }
    return true;
  }
  return false;
}

// English: a form made on a dictionary entry with a regular ending ("thing" + "s", "tune" less its
// "e" + "ing", "hate" + "d") is that entry's form, where hunspell read it as a shorter stem of
// which it is no regular form. Not every noun or verb of the list is flagged for its regular forms
// ("thing" has no plural flag), and then an unrelated short stem with a derivational flag makes
// the form: "the" with "-ings" gives "things", "k" gives "kings", "hat" gives "hated". Answers the
// longest such entry, none where hunspell's stem is the form itself or a base it is a regular
// form of ("lowest" stays "low", not "lowe").
std::optional<std::string> english_regular_base(std::string_view form, std::string_view stem,
                                                const std::set<std::string>& entries) {
  if (stem == form || is_english_regular_form(form, stem)) return std::nullopt;
  std::optional<std::string> best;
  for (const auto& [ending, dropped] : kEnglishEndings) {
    if (ending.ends_with("er") || ending.ends_with("est")) continue;
    if (form.size() <= ending.size() + 1 || !form.ends_with(ending)) continue;
    std::string base = std::string(form.substr(0, form.size() - ending.size())) + std::string(dropped);
    if (base.size() <= stem.size() || !entries.count(base) || !is_english_regular_form(form, base)) continue;
    if (!best || base.size() > best->size()) best = std::move(base);
  }
  return best;
}

// English: hunspell's list holds names spelt like a noun's plural ("Fields", "Jobs", "Weeks",
// "Windows"), and the name, a stem, keeps the lower-cased form as its own lemma. A form the list
// holds only as a name, a capital and small letters, is the plural of the entry in small letters
// it is a regular plural of ("field"; "-es" only after a hissing sound, as "boxes"), which is what
// running text means by it. Not an abbreviation in capitals ("DOS", "BIOS"), nor on a noun of
// one or two letters ("As" is no plural of "a").
std::optional<std::string> english_plural_of_name(std::string_view form, const std::set<std::string>& names,
                                                  const std::set<std::string>& in_small_letters) {
  if (!form.ends_with('s') || form.ends_with("ss") || !names.count(std::string(form))) return std::nullopt;
  std::vector<std::string> nouns;
  if (form.ends_with("ies")) nouns.push_back(fmt::format("{}y", form.substr(0, form.size() - 3)));
  nouns.emplace_back(form.substr(0, form.size() - 1));
  for (const std::string_view hiss : {"ses", "xes", "zes", "ches", "shes"})
    if (form.ends_with(hiss)) nouns.emplace_back(form.substr(0, form.size() - 2));
  constexpr size_t kShortestNoun = 3;  // bytes: "pig"
  for (std::string& noun : nouns)
    if (noun.size() >= kShortestNoun && in_small_letters.count(noun)) return std::move(noun);
  return std::nullopt;
}

// A prefix flag of the English list builds a word on a shorter one ("re" + "ad" gives "read" and
// "reads", "in" + "to" gives "into", "pro" + "ne" gives "prone"), and hunspell's stem is then the
// shorter word. An English prefix makes a word of its own: the lemma keeps it ("reads" is "read").
// Prefixes are two or three letters ("re", "in", "un", "de", "dis", "con", "pro").
std::optional<std::string> english_prefixed_word(std::string_view form, std::string_view stem) {
  if (stem.empty() || form.starts_with(stem)) return std::nullopt;
  for (const size_t prefix : {size_t{2}, size_t{3}}) {
    if (form.size() <= prefix) break;
    const std::string_view rest = form.substr(prefix);
    if (rest == stem || is_english_regular_form(rest, stem)) return fmt::format("{}{}", form.substr(0, prefix), stem);
  }
  return std::nullopt;
}

// WordNet's adverbs and adjectives, lower-cased: each adverb of data.adv with the adjectives it
// names as the ones it is made from (its pertainyms: "simply" from "simple"), looked up in data.adj
// beside it, and every word data.adj lists as an adjective. A synset's line is "offset lexfile
// type count word lexid ... pointers pointer ... | gloss", the count in hex, each pointer "symbol
// offset type source/target", the last four hex digits naming the source word and the target
// word by number.
struct WordNetAdverbs {
  std::unordered_map<std::string, std::vector<std::string>> pertainyms;
  std::unordered_set<std::string> adjectives;
};

struct SynsetLine {
  std::vector<std::string> words;
  struct Pointer {
    std::string symbol;
    uint64_t offset = 0;
    size_t source = 0, target = 0;
  };
  std::vector<Pointer> pointers;
};

std::optional<SynsetLine> read_synset_line(const std::string& line) {
  if (line.empty() || line[0] == ' ') return std::nullopt;  // the licence at the top
  std::istringstream in(line.substr(0, line.find(" | ")));
  std::string offset, lexfile, type, count_hex;
  if (!(in >> offset >> lexfile >> type >> count_hex)) return std::nullopt;
  SynsetLine out;
  const size_t count = std::stoul(count_hex, nullptr, 16);
  for (size_t i = 0; i < count; ++i) {
    std::string word, lexid;
    if (!(in >> word >> lexid)) return std::nullopt;
    if (const size_t marker = word.find('('); marker != std::string::npos) word.resize(marker);  // "long(a)"
    for (char& c : word) c = c == '_' ? ' ' : c;
    out.words.push_back(shell::lower_case(word));
  }
  size_t pointers = 0;
  if (!(in >> pointers)) return std::nullopt;
  for (size_t i = 0; i < pointers; ++i) {
    SynsetLine::Pointer p;
    std::string offset_text, part, words;
    if (!(in >> p.symbol >> offset_text >> part >> words) || words.size() != 4) return std::nullopt;
    p.offset = std::stoull(offset_text);
    p.source = std::stoul(words.substr(0, 2), nullptr, 16);
    p.target = std::stoul(words.substr(2), nullptr, 16);
    out.pointers.push_back(std::move(p));
  }
  return out;
}

void read_wordnet_adverbs(const std::string& data_adv, WordNetAdverbs& out) {
  const std::string data_adj = (std::filesystem::path(data_adv).parent_path() / "data.adj").string();
  std::ifstream adverbs(data_adv), adjectives(data_adj);
  if (!adverbs) throw std::runtime_error("cannot read " + data_adv);
  if (!adjectives) throw std::runtime_error("cannot read " + data_adj);
  // A synset's offset is the byte its line starts at.
  std::unordered_map<uint64_t, std::vector<std::string>> adjective_synsets;
  uint64_t at = 0;
  for (std::string line; std::getline(adjectives, line); at += line.size() + 1) {
    std::optional<SynsetLine> synset = read_synset_line(line);
    if (!synset) continue;
    out.adjectives.insert(synset->words.begin(), synset->words.end());
    adjective_synsets.emplace(at, std::move(synset->words));
  }
  for (std::string line; std::getline(adverbs, line);) {
    const std::optional<SynsetLine> synset = read_synset_line(line);
    if (!synset) continue;
    for (const std::string& word : synset->words) out.pertainyms.try_emplace(word);
    for (const SynsetLine::Pointer& p : synset->pointers) {
      const auto target = adjective_synsets.find(p.offset);
      if (p.symbol != "\\" || p.source == 0 || p.source > synset->words.size() || target == adjective_synsets.end() ||
          p.target == 0 || p.target > target->second.size())
        continue;
      auto& named = out.pertainyms[synset->words[p.source - 1]];
      const std::string& adjective = target->second[p.target - 1];
      if (std::find(named.begin(), named.end(), adjective) == named.end()) named.push_back(adjective);
    }
  }
}

// English: the lemma of a form in -ly that hunspell made from a stem with the suffix "-ly": the
// form itself where WordNet lists it as an adjective of its own ("only", not "on"; "hourly");
// else, where the stem is no adjective to WordNet ("simp", "name"), the adjective WordNet names as
// the adverb's origin, spelt as its start ("simply" is "simple", "nobly" "noble"), or the adverb
// itself where it names none ("namely"). None where WordNet does not know the form, or the stem is
// an adjective ("normally" stays "normal").
std::optional<std::string> english_adverb_lemma(std::string_view form, std::string_view stem,
                                                const WordNetAdverbs& wordnet) {
  if (stem == form || !form.ends_with("ly")) return std::nullopt;
  if (wordnet.adjectives.count(std::string(form))) return std::string(form);
  if (wordnet.adjectives.count(std::string(stem))) return std::nullopt;
  const auto it = wordnet.pertainyms.find(std::string(form));
  if (it == wordnet.pertainyms.end()) return std::nullopt;
  for (const std::string& adjective : it->second) {
    size_t shared = 0;
    while (shared < adjective.size() && shared < form.size() && adjective[shared] == form[shared]) ++shared;
    if (shared + 2 >= adjective.size()) return adjective;
  }
  return std::string(form);
}

// English: hunspell's list holds many past participles as stems of their own ("created",
// "called", "returned", flagged only for "un-"), so they are their own lemma where a verb's forms
// should lead to the verb. Such a form is the verb's where WordNet lists no adjective of that
// spelling (one it does, "used", "tired", "limited", "removed", may be the adjective and stays)
// and the verb is one: its -ing form leads to it ("locking" to "lock", so "locked" is not of the
// name "Locke"). A word in -eed ("need", "greed") is no past of a word in -ee.
std::optional<std::string> english_past_of_stem(std::string_view form, std::string_view stem,
                                                const WordNetAdverbs& wordnet,
                                                const std::function<bool(const std::string&)>& is_verb) {
  if (form != stem || !form.ends_with("ed") || form.ends_with("eed") || wordnet.adjectives.count(std::string(form)))
    return std::nullopt;
  for (const size_t cut : {size_t{1}, size_t{2}, size_t{3}}) {  // "-d", "-ed", a doubled consonant and "-ed"
    if (form.size() <= cut + 2) break;
    std::string base(form.substr(0, form.size() - cut));
    if (is_english_regular_form(form, base) && is_verb(base)) return base;
  }
  return std::nullopt;
}

// A German–English dictionary's headword that it gives only as a conjunction or a preposition
// ("wenn", "während", "seit") is a word that does not inflect: it is its own lemma, not a form of a
// shorter word hunspell or an analyser builds it from ("wen" + "n", "währen" + "d", "sei" + "t").
bool only_conjunction_or_preposition(const std::vector<std::string>& parts) {
  // A headword line's part of speech may name several ("fem, n, sg").
  bool any = false;
  for (const std::string& part : parts) {
    for (size_t from = 0; from <= part.size();) {
      const size_t comma = std::min(part.find(',', from), part.size());
      std::string_view each = std::string_view(part).substr(from, comma - from);
      while (each.starts_with(' ')) each.remove_prefix(1);
      if (each != "conj" && each != "prep") return false;
      any = true;
      from = comma + 1;
    }
  }
  return any;
}

// A German noun in -ung is made from a verb's stem ("verwenden" → "Verwendung", "ordnen" →
// "Ordnung", "verschlüsseln" → "Verschlüsselung"), and hunspell builds it, and its plural, on
// the verb: such a form's lemma is the noun, which the dictionaries head. A form that only ends
// like one ("übersprungen" of "überspringen", "jungen" of "jung") keeps its lemma.
std::optional<std::string> german_noun_in_ung(std::string_view form, std::string_view lemma) {
  std::string_view noun = form;
  if (noun.ends_with("ungen")) noun.remove_suffix(2);
  if (!noun.ends_with("ung") || lemma.ends_with("ung")) return std::nullopt;
  std::string_view stem = lemma;
  if (stem.ends_with("en")) stem.remove_suffix(2);
  else if (stem.ends_with("n")) stem.remove_suffix(1);
  else return std::nullopt;
  if (noun.size() != stem.size() + 3 || !noun.starts_with(stem)) return std::nullopt;
  return std::string(noun);
}

// The words a spelling dictionary holds both in small letters and, as a word of its own, with
// capitals ("it" and "IT", "he" and "He"; not "tv", which en_US holds only as "TV"), in small
// letters, one a line, sorted: <code>.case-pairs beside the pack. A lookup takes such a capitalised
// headword for another word than the small one (an abbreviation, a name, a symbol), which a
// spelling of a word alone cannot tell. Two entries with the same affix flags are one word written
// two ways (Polish "ufo" and "UFO", "tv" and "TV", both bare), not two: only those whose flags
// differ count ("it/USM" and "IT"). Only entries hunspell accepts as words count: a stem flagged
// forbidden, compound-only or needing an affix is none.
void write_case_pairs(const Inputs& in) {
  std::set<std::string> pairs;
  for (const auto& [dic, aff] : in.dictionaries) {
    const Converter conv(aff_encoding(aff));
    const std::vector<std::pair<std::string, std::string>> entries = dic_entries(dic);
    std::unordered_map<std::string, std::vector<size_t>> small;  // UTF-8 small letters -> its entries
    for (size_t i = 0; i < entries.size(); ++i) {
      const std::string text = conv.to_utf8(entries[i].first);
      if (shell::lower_case(text) == text) small[text].push_back(i);
    }
    Hunspell speller(aff.c_str(), dic.c_str());
    for (const auto& [stem, flags] : entries) {
      const std::string text = conv.to_utf8(stem);
      const std::string lowered = shell::lower_case(text);
      if (lowered == text || pairs.contains(lowered)) continue;
      const auto found = small.find(lowered);
      if (found == small.end() || !speller.spell(stem)) continue;
      for (const size_t i : found->second)
        if (entries[i].second != flags && speller.spell(entries[i].first)) pairs.insert(lowered);
    }
  }
  std::filesystem::create_directories(in.out_dir);
  std::ofstream out(in.out_dir / (in.code + ".case-pairs"), std::ios::trunc);
  for (const std::string& word : pairs) out << word << '\n';
  if (!out.flush()) throw std::runtime_error("cannot write " + in.code + ".case-pairs");
  fmt::print(stderr, "[build_lemma_pack] {}: {} words also spelt with capitals as another word\n", in.code,
             pairs.size());
}

int build(int argc, char** argv) {
  const Inputs in = read_arguments(argc, argv);
  const std::string& code = in.code;
  const std::filesystem::path& out_dir = in.out_dir;
  Ticker ticker(code);
  write_case_pairs(in);

  lemma_sources::Analyses analyses;
  for (const std::string& bin : in.analysers) {
    lemma_sources::add_apertium_analyser(bin, analyses, [&](size_t done) { ticker.tick("analyses read", done); });
    fmt::print(stderr, "[build_lemma_pack] {}: {} analysed forms after {}\n", code, analyses.size(), bin);
  }
  if (code == "ru") {
    const std::vector<std::string> dropped = analyses.drop_endings_without_their_stem();
    fmt::print(stderr, "[build_lemma_pack] {}: {} forms lost a reading of a lemma that is no form of its own: {}\n",
               code, dropped.size(), fmt::join(dropped, " "));
  }
  if (code == "it") {
    const std::vector<std::string> dropped = analyses.drop_pronouns_spelt_like_articles();
    fmt::print(stderr, "[build_lemma_pack] {}: {} forms read as the article, not as a pronoun: {}\n", code,
               dropped.size(), fmt::join(dropped, " "));
  }
  for (const std::string& file : in.inflections) {
    lemma_sources::add_german_inflections(file, analyses);
    fmt::print(stderr, "[build_lemma_pack] {}: {} analysed forms after {}\n", code, analyses.size(), file);
  }
  // The stems of each spelling dictionary, read once: its words, and the stems it names for some
  // of them, settle between lemmas of one class, and the self-check below expects those hunspell
  // accepts among the keys.
  std::vector<std::vector<std::string>> dic_words;
  for (const auto& [dic, aff] : in.dictionaries) {
    DicStems read = dic_stems(dic);
    dic_words.push_back(std::move(read.stems));
    if (analyses.size() == 0) continue;
    const Converter conv(aff_encoding(aff));
    for (const std::string& word : dic_words.back()) analyses.add_word(shell::lower_case(conv.to_utf8(word)));
    for (const auto& [word, stem] : read.named)
      analyses.add_named_stem(shell::lower_case(conv.to_utf8(word)), shell::lower_case(conv.to_utf8(stem)));
  }
  // Italian's two analysers: a participle only one of them gives is mostly a rare verb's
  // ("sorriso" of "sorridere" beside the noun both give).
  if (code == "it") analyses.weigh_participles_by_analysers();
  // Romanian's articled nouns spelt like a verb's infinitive ("comanda") are the nouns.
  if (code == "ro") analyses.put_infinitives_after_articled_singulars();
  const WorkDir work;
  // The walk through lt-print's text gives no analyser's own order of a form's readings; lt-proc,
  // the analyser as it runs, gives it, for the forms whose lemma it decides.
  const auto ordering = std::chrono::steady_clock::now();
  const std::vector<std::string> to_order = analyses.forms_to_order();
  for (const std::string& bin : in.analysers)
    lemma_sources::add_apertium_order(bin, to_order, (work / "lt-proc-input").string(), analyses);
  if (!to_order.empty()) {
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - ordering;
    fmt::print(stderr, "[build_lemma_pack] {}: {} forms ordered by the analysers in {:.2f} s\n", code, to_order.size(),
               took.count());
  }
  // Each analyser's own constraint grammars, from its pair, for the forms whose lemma they may
  // decide, each alone in a sentence. The analysers' chains run side by side, and what they leave
  // is added in the analysers' order.
  const auto grammars_start = std::chrono::steady_clock::now();
  const std::vector<std::string> for_grammars = analyses.forms_for_grammars();
  std::vector<std::future<std::vector<lemma_sources::GrammarWord>>> runs;
  for (size_t i = 0; i < in.analysers.size() && !for_grammars.empty(); ++i) {
    lemma_sources::Stages stages = lemma_sources::disambiguation_stages(in.analysers[i]);
    if (stages.empty()) continue;
    runs.push_back(std::async(std::launch::async, [&for_grammars, stages = std::move(stages),
                                                   scratch = (work / fmt::format("cg-proc-input-{}", i)).string()] {
      return lemma_sources::run_apertium_grammars(stages, for_grammars, scratch);
    }));
  }
  for (auto& run : runs)
    for (const lemma_sources::GrammarWord& word : run.get()) analyses.add_grammar_lemma(word.form, word.lemma);
  if (!runs.empty()) {
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - grammars_start;
    fmt::print(stderr, "[build_lemma_pack] {}: {} forms through {} analysers' constraint grammars in {:.2f} s\n", code,
               for_grammars.size(), runs.size(), took.count());
  }

  // The analyses decide the lemma of every form they know, whatever hunspell says of it.
  LemmaBuilder lemmas;
  analyses.for_each_form([&](const std::string& form) { lemmas.leave_to_others(form); });
  std::set<std::string> stems;
  for (size_t d = 0; d < in.dictionaries.size(); ++d) {
    const auto& [dic, aff] = in.dictionaries[d];
    const std::string encoding = aff_encoding(aff);
    const Converter conv(encoding);
    Spellers spellers(dic, aff, encoding);
    std::optional<czech::Lemmas> czech;
    if (code == "cs") {
      czech.emplace(dic_flags(dic, conv));
      lemmas.set_lemma_of([&](Hunspell& speller, const Converter& c, const std::string& raw, std::string_view key) {
        return czech_lemma(*czech, speller, c, raw, key);
      });
    }
    const size_t added =
        lemmas.add_dictionary(unmunch_inputs(dic, aff, work / std::to_string(d)), spellers, conv, ticker);
    lemmas.set_lemma_of(lemma_of_accepted);
    // The stems the self-check expects among the keys: those hunspell accepts as words. A stem
    // flagged as forbidden or compound-only is none, nor is one that needs an affix, unless an
    // affix that adds nothing (French "S." on "Allemagne/S.()") makes it a word after all.
    const std::vector<std::string>& words = dic_words[d];
    std::vector<char> accepted(words.size());
    spellers.for_each(words.size(),
                      [&](Hunspell& speller, const Converter&, size_t i) { accepted[i] = speller.spell(words[i]); });
    for (size_t i = 0; i < words.size(); ++i)
      if (accepted[i]) stems.insert(shell::lower_case(conv.to_utf8(words[i])));
    fmt::print(stderr, "[build_lemma_pack] {}: {} forms from {}\n", code, added, dic);
  }
  // Russian's spelling dictionary builds its forms on nominatives and infinitives (it also lists
  // some oblique forms bare, which build nothing). Polish's does too, but it also builds a
  // feminine's forms on a masculine's genitive singular ("wnuka" of "wnuk", "maga" of "mag"),
  // whose forms are mostly the masculine's own ("wnuki", "magi"): a Polish stem is a base form
  // where it ends in a consonant, as a masculine noun's nominative or an infinitive does ("fizyk"
  // builds "fizykiem", though the analyser only knows "fizyk" as the genitive plural of "fizyka").
  std::function<bool(std::string_view)> is_base_form;
  if (code == "ru") is_base_form = [](std::string_view) { return true; };
  if (code == "pl") is_base_form = [](std::string_view stem) { return !ends_in_polish_vowel(stem); };
  apply_analyses(analyses, lemmas, is_base_form, code == "de");
  // A verb the analysers lack (Russian "уйти"): its past tenses, which hunspell holds as words of
  // their own ("ушла") or leads to another ("ушло" to "ушла"), take their lemma by analogy with
  // the past tenses the analysers know, where that lemma is a word of the spelling dictionary that
  // no analyser knows. A form the analysers know, or whose stem they know, keeps its lemma.
  if (!in.analysers.empty()) {
    const auto analogy_start = std::chrono::steady_clock::now();
    const lemma_sources::VerbAnalogies analogies(analyses);
    const auto is_word = [&](const std::string& word) { return stems.count(word) > 0 && !analyses.find(word); };
    size_t by_analogy = 0;
    for (uint32_t n = 0; n < lemmas.forms_seen(); ++n) {
      if (!lemmas.is_key(n) || !analogies.may_match(lemmas.form(n))) continue;
      const std::string form(lemmas.form(n)), stem(lemmas.lemma(n));
      if (analyses.find(form) || analyses.find(stem)) continue;
      // A form hunspell leads to another stem takes the analogy's lemma only where its stem does too
      // ("ушло" and "ушла" both "уйти"; Danish "småsovendes" keeps "småsove").
      const std::optional<std::string> lemma = analogies.lemma(form, is_word);
      if (!lemma || *lemma == stem || (stem != form && analogies.lemma(stem, is_word) != lemma)) continue;
      lemmas.set(form, *lemma);
      ++by_analogy;
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - analogy_start;
    fmt::print(stderr, "[build_lemma_pack] {}: {} forms given another lemma, a verb's by analogy, in {:.2f} s\n", code,
               by_analogy, took.count());
  }
  if (code == "en") {
    WordNetAdverbs wordnet;
    for (const std::string& file : in.adverbs) read_wordnet_adverbs(file, wordnet);
    size_t own = 0, regular = 0, adverbs = 0, entries = 0, participles = 0, plurals = 0;
    // The list's entries in small letters, and those it holds only as a name (lower-cased).
    std::set<std::string> in_small_letters, names;
    for (size_t d = 0; d < in.dictionaries.size(); ++d) {
      const Converter conv(aff_encoding(in.dictionaries[d].second));
      for (const std::string& raw : dic_words[d]) {
        std::string word = conv.to_utf8(raw);
        std::string small = shell::lower_case(word);
        if (small == word) in_small_letters.insert(std::move(small));
        else if (small.substr(1) == std::string_view(word).substr(1)) names.insert(std::move(small));
      }
    }
    for (const std::string& small : in_small_letters) names.erase(small);
    const auto own_lemma = [&](const std::string& word) {
      const uint32_t n = lemmas.find_form(word);
      return n < lemmas.forms_seen() && lemmas.is_key(n) && lemmas.lemma(n) == word;
    };
    // A verb of the pack: its -ing form ("create" less its "e", "lock", "stop" doubled) leads to it.
    const std::function<bool(const std::string&)> is_verb = [&](const std::string& base) {
      const std::string kept = base.ends_with("e") ? base.substr(0, base.size() - 1) : base;
      for (const std::string& ing : {kept + "ing", base + base.back() + "ing"}) {
        const uint32_t n = lemmas.find_form(ing);
        if (n < lemmas.forms_seen() && lemmas.is_key(n) && lemmas.lemma(n) == base) return true;
      }
      return false;
    };
    for (const uint32_t key : lemmas.keys_in_order()) {
      const std::string form(lemmas.form(key));
      const std::string stem(lemmas.lemma(key));
      if (auto adjective = english_adverb_lemma(form, stem, wordnet)) {
        lemmas.set(form, *adjective);
        ++adverbs;
      } else if (auto base = english_regular_base(form, stem, stems)) {
        lemmas.set(form, *base);
        ++regular;
      } else if (stem.size() == 1 && form.size() > 1 && form != stem + "s" && form != stem + "'s") {
        // A letter's entry carries the affix flags of a verb, which build words on it ("h" + "er"
        // gives "her", "pro" + "c" gives "proc"); only its plural and possessive are its forms.
        lemmas.set(form, form);
        ++own;
      } else if (auto whole = english_prefixed_word(form, stem)) {
        lemmas.set(form, *whole);
        ++entries;
      } else if (auto verb = english_past_of_stem(form, stem, wordnet, is_verb)) {
        lemmas.set(form, *verb);
        ++participles;
      } else if (auto noun = stem == form ? english_plural_of_name(form, names, in_small_letters) : std::nullopt;
                 noun && own_lemma(*noun)) {
        lemmas.set(form, *noun);
        ++plurals;
      }
    }
    fmt::print(stderr,
               "[build_lemma_pack] en: {} forms made on a letter kept as themselves, {} adverbs given WordNet's "
               "lemma, {} forms given the entry they are a regular form of, {} words a prefix built kept as "
               "themselves, {} past participles given their verb, {} names spelt like a plural given the noun\n",
               own, adverbs, regular, entries, participles, plurals);
  }
  greek::Headwords headwords;
  for (const std::string& index : in.headwords) {
    for (auto& [word, parts] : read_headwords(index)) {
      auto& known = headwords[word];
      for (std::string& p : parts)
        if (std::find(known.begin(), known.end(), p) == known.end()) known.push_back(std::move(p));
    }
  }
  if (code == "de") {
    size_t uninflected = 0;
    for (const auto& [word, parts] : headwords) {
      if (!only_conjunction_or_preposition(parts) || !lemmas.has(word)) continue;
      lemmas.set(word, word);
      ++uninflected;
    }
    size_t nouns = 0;
    for (const uint32_t key : lemmas.keys_in_order()) {
      const std::string form(lemmas.form(key));
      if (auto noun = german_noun_in_ung(form, lemmas.lemma(key))) {
        lemmas.set(form, *noun);
        ++nouns;
      }
    }
    fmt::print(stderr,
               "[build_lemma_pack] de: {} conjunctions and prepositions kept as their own lemma, {} nouns in -ung "
               "led to themselves, not their verb\n",
               uninflected, nouns);
  }
  if (code == "el") {
    // Greek's list has no affix rules: every form is its own stem until the paradigms say more.
    std::vector<std::string> forms;
    for (const uint32_t key : lemmas.keys_in_order()) forms.emplace_back(lemmas.form(key));
    const auto by_rule = greek::lemmas_by_rule(forms, headwords);
    for (const auto& [form, lemma] : by_rule) lemmas.set(form, lemma);
    fmt::print(stderr, "[build_lemma_pack] el: {} forms given a lemma by the paradigms, {} headwords\n", by_rule.size(),
               headwords.size());
  }
  // A later list's entry that keeps a form as its own lemma leaves an earlier list's lemma alone:
  // WordNet's nouns list "is" as a noun of its own after its verbs gave it "be".
  std::set<std::string> from_lists;
  for (const std::string& exc : in.exc_files) {
    std::ifstream in(exc);
    for (std::string form, lemma; in >> form >> lemma;) {
      std::string rest;
      std::getline(in, rest);
      // A line may name several lemmas, the British spelling first ("installed instal install"):
      // the first the spelling dictionary holds as a word is the one its dictionaries head.
      if (!stems.count(shell::lower_case(lemma))) {
        std::istringstream others(rest);
        for (std::string other; others >> other;) {
          if (!stems.count(shell::lower_case(other))) continue;
          lemma = other;
          break;
        }
      }
      for (char& c : form) c = c == '_' ? ' ' : c;
      for (char& c : lemma) c = c == '_' ? ' ' : c;
      form = shell::lower_case(form);
      lemma = shell::lower_case(lemma);
      if (!from_lists.insert(form).second && form == lemma) continue;
      lemmas.set(form, lemma);
    }
  }

  std::filesystem::create_directories(out_dir);
  const std::vector<uint32_t> keys = lemmas.keys_in_order();
  size_t next = 0;
  japanese::write_lemma_pack(out_dir, code, [&]() -> std::optional<std::pair<std::string_view, std::string_view>> {
    if (next == keys.size()) return std::nullopt;
    const uint32_t key = keys[next++];
    return std::pair(lemmas.form(key), lemmas.lemma(key));
  });

  // Self-check through the app's reader.
  // A table takes lookups from any number of threads; the keys are shared out among them.
  auto table = japanese::open_lemma_table(out_dir / (code + ".fst"), out_dir / (code + ".lemmas"), "self-check");
  const size_t threads = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 6);
  std::vector<size_t> wrong_of(threads);
  std::vector<std::exception_ptr> errors(threads);
  {
    std::vector<std::thread> checkers;
    for (size_t t = 0; t < threads; ++t) {
      checkers.emplace_back([&, t] {
        try {
          for (size_t i = t * keys.size() / threads; i < (t + 1) * keys.size() / threads; ++i) {
            const auto got = japanese::lookup_lemma(*table, std::string(lemmas.form(keys[i])));
            if (!got || *got != lemmas.lemma(keys[i])) ++wrong_of[t];
          }
        } catch (...) {
          errors[t] = std::current_exception();
        }
      });
    }
    for (std::thread& checker : checkers) checker.join();
  }
  for (const std::exception_ptr& e : errors)
    if (e) std::rethrow_exception(e);
  size_t wrong = 0, missing = 0;
  for (const size_t w : wrong_of) wrong += w;
  std::vector<std::string> some_missing;
  for (const std::string& stem : stems) {
    if (lemmas.has(stem)) continue;
    if (++missing <= 10) some_missing.push_back(stem);
  }
  fmt::print(stderr, "[build_lemma_pack] {}: {} keys, {} read back wrong, {} of {} stems missing {}\n", code,
             keys.size(), wrong, missing, stems.size(), some_missing);
  // unmunch prints every stem it reads, so a missing one is a .dic line it misread.
  if (wrong > 0 || missing * 100 > stems.size()) {
    std::filesystem::remove(out_dir / (code + ".fst"));
    std::filesystem::remove(out_dir / (code + ".lemmas"));
    std::filesystem::remove(out_dir / (code + ".case-pairs"));
    fmt::print(stderr, "[build_lemma_pack] {}: self-check failed, no pack written\n", code);
    return 1;
  }
  return 0;
}

// Russian is written with and without the diaeresis of "ё"; either spelling of a lemma is right.
std::string without_yo(std::string s) {
  for (size_t at; (at = s.find("\xD1\x91")) != std::string::npos;) s.replace(at, 2, "\xD0\xB5");
  return s;
}

// Looks up every form of a list ("form<TAB>lemma", or "lemma|lemma" where a grammar gives the form
// two, "#" comments) as the app does (lower-cased, corrections and rules first, the form itself
// when nothing is found) and prints how many come out right, in all and among the forms that the
// language's correction table does not hold (a form the table holds measures the table, not the
// pack), then the wrong ones in two kinds: a form given another word's lemma, which sends the
// learner to a different word, and a form kept as it is, for which the pack knows no lemma.
int check(const std::string& code, const std::filesystem::path& dir, const std::string& list) {
  auto table = japanese::open_lemma_table(dir / (code + ".fst"), dir / (code + ".lemmas"), code);
  std::ifstream in(list);
  if (!in) throw std::runtime_error("cannot read " + list);
  const japanese::LemmaCorrections* corrections = japanese::lemma_corrections(code);
  size_t right = 0, total = 0, untabled_right = 0, untabled = 0;
  std::vector<std::string> other_word, kept;
  for (std::string line; std::getline(in, line);) {
    const size_t tab = line.find('\t');
    if (line.empty() || line[0] == '#' || tab == std::string::npos) continue;
    const std::string form = shell::lower_case(line.substr(0, tab));
    const std::string got = without_yo(japanese::lookup_lemma(*table, form).value_or(form));
    std::vector<std::string> wanted;
    for (size_t from = tab + 1, bar; from <= line.size(); from = bar + 1) {
      bar = std::min(line.find('|', from), line.size());
      wanted.push_back(without_yo(shell::lower_case(line.substr(from, bar - from))));
    }
    const bool in_table = corrections && corrections->count(form) > 0;
    ++total;
    untabled += in_table ? 0 : 1;
    if (std::find(wanted.begin(), wanted.end(), got) != wanted.end()) {
      ++right;
      untabled_right += in_table ? 0 : 1;
    } else if (got == without_yo(form)) kept.push_back(fmt::format("{} ({})", form, fmt::join(wanted, "|")));
    else other_word.push_back(fmt::format("{} → {} ({})", form, got, fmt::join(wanted, "|")));
  }
  const auto percent = [](size_t part, size_t whole) { return whole ? 100.0 * double(part) / double(whole) : 0.0; };
  fmt::print(
      "{}: {}/{} right ({:.1f}%), without the correction table's forms {}/{} ({:.1f}%), {} to another word, {} "
      "kept as they are{}{}{}{}\n",
      code, right, total, percent(right, total), untabled_right, untabled, percent(untabled_right, untabled),
      other_word.size(), kept.size(), other_word.empty() ? "" : "; another word: ", fmt::join(other_word, ", "),
      kept.empty() ? "" : "; kept: ", fmt::join(kept, ", "));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string_view(argv[1]) == "--check") {
    try {
      return check(argv[2], argv[3], argv[4]);
    } catch (const std::exception& e) {
      fmt::print(stderr, "[build_lemma_pack] {}\n", e.what());
      return 1;
    }
  }
  if (argc < 5) {
    std::fputs(
        "usage: build_lemma_pack <code> <out dir> [<dic> <aff> ...] [--analyser <automorf.bin> ...]\n"
        "                        [--inflections <German-English dictionary> ...] [--exc <file> ...]\n"
        "                        [--headwords <dictd .index> ...] [--adverbs <WordNet data.adv> ...]\n"
        "       build_lemma_pack --check <code> <pack dir> <list of form<TAB>lemma>\n",
        stderr);
    return 2;
  }
  try {
    return build(argc, argv);
  } catch (const std::exception& e) {
    fmt::print(stderr, "[build_lemma_pack] {}\n", e.what());
    return 1;
  }
}
