// build_lemma_pack <code> <out dir> <dic> <aff> [<dic> <aff> ...] [--exc <file> ...]
//
// Builds resources/lemmas/<code>.fst and <code>.lemmas from hunspell dictionaries: `unmunch`
// expands every stem of a .dic with its affixes into word forms (those hunspell accepts are
// kept), and each form's lemma is the first stem hunspell gives for it (the form itself when it
// gives none; a root stripped of a derivational prefix gets the prefix back). Forms and lemmas
// are lower-cased, so a base form is its own lemma, which the suffix rules rely on. Later
// dictionaries only add forms the earlier ones lack. Each --exc file (WordNet's irregular lists,
// "form lemma" per line) overrides the forms it names.
//
// unmunch gets a copy of each .dic without morphological fields, and an .aff with multi-byte
// flags is rewritten for it with a byte per affix class.
//
// After writing, every key is read back through the app's own reader and must give its lemma,
// and the stems of the .dic files that hunspell accepts as words must be keys (all but 1 %): an
// .aff that unmunch cannot expand fails this check, and the language then ships without a pack.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <string>
#include <vector>

#include <hunspell/hunspell.hxx>
#include <unicode/locid.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "japanese/fst_writer.h"
#include "japanese/japanese.h"

extern char** environ;

namespace {

std::string lower_utf8(const std::string& s) {
  std::string out;
  icu::UnicodeString::fromUTF8(s).toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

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

// Returns the .dic/.aff pair unmunch is to read, written in `work`. The .dic always is: unmunch
// takes a line without a '/' whole, so a stem followed by a morphological field and no flags
// ("beaucoup po:adv", half the entries of pt_PT) would come out as one form no speller accepts.
// With `map_flags` its flags are mapped to bytes, and the .aff with them.
std::pair<std::string, std::string> unmunch_input(const std::string& dic, const std::string& aff,
                                                  const std::filesystem::path& work, bool map_flags) {
  std::vector<std::string> aff_lines;
  std::string mode;
  {
    std::ifstream in(aff);
    for (std::string line; std::getline(in, line);) {
      if (aff_lines.empty()) drop_byte_order_mark(line);
      const auto w = words(line);
      if (w.size() >= 2 && w[0] == "FLAG") mode = w[1];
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
      out << w[0] << ' ' << flags.byte(w[1]) << ' ' << w[2] << ' ' << add << ' ' << (w.size() > 4 ? w[4] : ".")
          << '\n';
    }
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
  return {new_dic.string(), map_flags ? new_aff.string() : aff};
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

// Runs `unmunch dic aff` and returns its output lines (in the dictionary's encoding).
std::vector<std::string> unmunch(const std::string& dic, const std::string& aff) {
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);  // its affix trace
  std::string prog = "unmunch";
  std::vector<char*> argv = {prog.data(), const_cast<char*>(dic.c_str()), const_cast<char*>(aff.c_str()), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "unmunch", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    throw std::runtime_error("cannot start unmunch (hunspell-tools)");
  }
  std::string text;
  char buffer[65536];
  ssize_t n;
  while ((n = read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, size_t(n));
  close(out[0]);
  waitpid(pid, nullptr, 0);
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    std::string line = text.substr(start, nl - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// unmunch leaves continuation flags after a '/' and prints a form once per stem that makes it;
// the first time a form comes decides its lemma, so later copies are dropped here, before the
// costly hunspell calls.
std::vector<std::string> unique_forms(std::vector<std::string> lines) {
  std::unordered_set<std::string_view> seen;
  std::vector<std::string> forms;
  for (std::string& line : lines) {
    const size_t slash = line.find('/');
    if (slash != std::string::npos) line.resize(slash);
  }
  seen.reserve(lines.size());
  for (const std::string& line : lines)
    if (!line.empty() && seen.insert(line).second) forms.push_back(line);
  return forms;
}

struct Judged {
  std::string raw;
  bool accepted = false;
  std::optional<std::string> stem;  // the lemma hunspell's stems give, if it gives any
};

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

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
    if (is_continuation_byte(form[at])) continue;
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

// Some affix files make forms that are no words ("maison0"): only what hunspell itself accepts
// is kept. Spelling and stemming millions of forms one by one takes most of an hour for the
// large dictionaries, so slices of the list go to threads of their own, each with its own
// Hunspell (one instance is not safe to share); the order of the list is kept. Without
// `with_lemmas` only the spelling is judged.
//
// The spellers are made and destroyed here, one after another, never on the workers: hunspell's
// constructor and destructor update process-wide tables (its UTF-8 case tables, shared by count)
// without a lock, and two at once crashed the builder now and then.
std::vector<Judged> judge_forms(const std::vector<std::string>& forms, const std::string& dic, const std::string& aff,
                                bool with_lemmas = true) {
  std::vector<Judged> judged(forms.size());
  const size_t threads = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 6);
  const size_t slice = (forms.size() + threads - 1) / threads;
  std::vector<std::unique_ptr<Hunspell>> spellers;
  for (size_t t = 0; t < threads; ++t) spellers.push_back(std::make_unique<Hunspell>(aff.c_str(), dic.c_str()));
  std::vector<std::exception_ptr> errors(threads);
  std::vector<std::thread> workers;
  for (size_t t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      try {
        Hunspell& speller = *spellers[t];
        for (size_t i = t * slice; i < std::min(forms.size(), (t + 1) * slice); ++i) {
          Judged& j = judged[i];
          j.raw = forms[i];
          j.accepted = speller.spell(j.raw);
          if (!j.accepted || !with_lemmas) continue;
          const std::vector<std::string> found = speller.stem(j.raw);
          if (!found.empty()) j.stem = lemma_from_stems(j.raw, found, speller);
        }
      } catch (...) {
        errors[t] = std::current_exception();
      }
    });
  }
  for (std::thread& w : workers) w.join();
  for (const std::exception_ptr& e : errors)
    if (e) std::rethrow_exception(e);
  return judged;
}

// The stems of a .dic file (first line is the count; "stem/FLAGS" or "stem" per line, maybe
// with morphological fields after a blank).
std::vector<std::string> dic_stems(const std::string& dic) {
  std::ifstream in(dic);
  std::vector<std::string> stems;
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t end = 0;
    while (end < line.size() && line[end] != '/' && line[end] != '\t' && line[end] != ' ') {
      if (line[end] == '\\' && end + 1 < line.size()) ++end;
      ++end;
    }
    if (end > 0) stems.push_back(line.substr(0, end));
  }
  return stems;
}

// The stems the self-check expects among the keys: those hunspell accepts as words. A stem
// flagged as forbidden or compound-only is none, nor is one that needs an affix, unless an
// affix that adds nothing (French "S." on "Allemagne/S.()") makes it a word after all.
std::vector<std::string> word_stems(const std::string& dic, const std::string& aff) {
  std::vector<std::string> words;
  for (const Judged& j : judge_forms(dic_stems(dic), dic, aff, false))
    if (j.accepted) words.push_back(j.raw);
  return words;
}

int build(int argc, char** argv) {
  const std::string code = argv[1];
  const std::filesystem::path out_dir = argv[2];
  std::vector<std::pair<std::string, std::string>> dictionaries;
  std::vector<std::string> exc_files;
  for (int i = 3; i < argc; ++i) {
    if (std::string(argv[i]) == "--exc" && i + 1 < argc) {
      exc_files.push_back(argv[++i]);
      continue;
    }
    if (i + 1 >= argc) throw std::runtime_error("a .dic needs its .aff");
    dictionaries.emplace_back(argv[i], argv[i + 1]);
    ++i;
  }

  std::map<std::string, std::string> lemma_of;
  std::set<std::string> stems;
  const WorkDir work;
  for (size_t d = 0; d < dictionaries.size(); ++d) {
    const auto& [dic, aff] = dictionaries[d];
    const Converter conv(aff_encoding(aff));
    std::vector<std::string> lines;
    for (const auto& [unmunch_dic, unmunch_aff] : unmunch_inputs(dic, aff, work / std::to_string(d))) {
      std::vector<std::string> more = unmunch(unmunch_dic, unmunch_aff);
      lines.insert(lines.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    }
    size_t added = 0;
    for (const Judged& j : judge_forms(unique_forms(std::move(lines)), dic, aff)) {
      if (!j.accepted) continue;
      const std::string form = lower_utf8(conv.to_utf8(j.raw));
      if (form.empty() || lemma_of.count(form)) continue;
      lemma_of[form] = j.stem ? lower_utf8(conv.to_utf8(*j.stem)) : form;
      ++added;
    }
    for (const std::string& stem : word_stems(dic, aff)) stems.insert(lower_utf8(conv.to_utf8(stem)));
    fmt::print(stderr, "[build_lemma_pack] {}: {} forms from {}\n", code, added, dic);
  }
  for (const std::string& exc : exc_files) {
    std::ifstream in(exc);
    for (std::string form, lemma; in >> form >> lemma;) {
      std::string rest;
      std::getline(in, rest);
      for (char& c : form) c = c == '_' ? ' ' : c;
      for (char& c : lemma) c = c == '_' ? ' ' : c;
      lemma_of[lower_utf8(form)] = lower_utf8(lemma);
    }
  }

  std::filesystem::create_directories(out_dir);
  japanese::write_lemma_pack(out_dir, code, lemma_of);

  // Self-check through the app's reader.
  auto table = japanese::open_lemma_table(out_dir / (code + ".fst"), out_dir / (code + ".lemmas"), "self-check");
  size_t wrong = 0, missing = 0;
  for (const auto& [form, lemma] : lemma_of) {
    const auto got = japanese::lookup_lemma(*table, form);
    if (!got || *got != lemma) ++wrong;
  }
  std::vector<std::string> some_missing;
  for (const std::string& stem : stems) {
    if (lemma_of.count(stem)) continue;
    if (++missing <= 10) some_missing.push_back(stem);
  }
  fmt::print(stderr, "[build_lemma_pack] {}: {} keys, {} read back wrong, {} of {} stems missing {}\n", code,
             lemma_of.size(), wrong, missing, stems.size(), some_missing);
  // unmunch prints every stem it reads, so a missing one is a .dic line it misread.
  if (wrong > 0 || missing * 100 > stems.size()) {
    std::filesystem::remove(out_dir / (code + ".fst"));
    std::filesystem::remove(out_dir / (code + ".lemmas"));
    fmt::print(stderr, "[build_lemma_pack] {}: self-check failed, no pack written\n", code);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fputs("usage: build_lemma_pack <code> <out dir> <dic> <aff> [<dic> <aff> ...] [--exc <file> ...]\n", stderr);
    return 2;
  }
  try {
    return build(argc, argv);
  } catch (const std::exception& e) {
    fmt::print(stderr, "[build_lemma_pack] {}\n", e.what());
    return 1;
  }
}
