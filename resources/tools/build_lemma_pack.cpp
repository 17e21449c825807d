// build_lemma_pack <code> <out dir> <dic> <aff> [<dic> <aff> ...] [--exc <file> ...]
//
// Builds resources/lemmas/<code>.fst and <code>.lemmas from hunspell dictionaries: `unmunch`
// expands every stem of a .dic with its affixes into word forms (those hunspell accepts are
// kept), and each form's lemma is the first stem hunspell gives for it (the form itself when it
// gives none). Forms and lemmas are
// lower-cased, so a base form is its own lemma, which the suffix rules rely on. Later
// dictionaries only add forms the earlier ones lack. Each --exc file (WordNet's irregular lists,
// "form lemma" per line) overrides the forms it names.
//
// After writing, every key is read back through the app's own reader and must give its lemma,
// and the stems of the .dic files must be keys (all but 1 %, which may need an affix or occur
// only in compounds): an .aff that unmunch cannot expand (long or numeric flags, aliases) fails
// this check, and the language then ships without a pack.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <hunspell/hunspell.hxx>
#include <unicode/locid.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <fmt/format.h>

#include "japanese/fst_writer.h"
#include "japanese/japanese.h"

extern char** environ;

namespace {

std::string lower_utf8(const std::string& s) {
  std::string out;
  icu::UnicodeString::fromUTF8(s).toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

// The SET line of an .aff file names the encoding of the .dic and .aff text.
std::string aff_encoding(const std::string& aff) {
  std::ifstream in(aff);
  for (std::string line; std::getline(in, line);) {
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

// The stems of a .dic file (first line is the count; "stem/FLAGS" or "stem" per line).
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
  for (const auto& [dic, aff] : dictionaries) {
    const Converter conv(aff_encoding(aff));
    Hunspell speller(aff.c_str(), dic.c_str());
    size_t added = 0;
    for (std::string raw : unmunch(dic, aff)) {
      // unmunch leaves continuation flags after a '/' and, for some affix files, forms that
      // are no words ("maison0"): keep what hunspell itself accepts.
      raw = raw.substr(0, raw.find('/'));
      if (raw.empty() || !speller.spell(raw)) continue;
      const std::string form = lower_utf8(conv.to_utf8(raw));
      if (form.empty() || lemma_of.count(form)) continue;
      const std::vector<std::string> found = speller.stem(raw);
      lemma_of[form] = found.empty() ? form : lower_utf8(conv.to_utf8(found.front()));
      ++added;
    }
    for (const std::string& stem : dic_stems(dic)) stems.insert(lower_utf8(conv.to_utf8(stem)));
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
  for (const std::string& stem : stems)
    if (!lemma_of.count(stem)) ++missing;
  fmt::print(stderr, "[build_lemma_pack] {}: {} keys, {} read back wrong, {} stems missing\n", code, lemma_of.size(),
             wrong, missing);
  // A few stems are no words of their own (flagged to need an affix or to occur only in
  // compounds); an .aff that unmunch cannot expand loses most of them.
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
