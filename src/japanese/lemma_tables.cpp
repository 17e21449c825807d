// The registry of loaded lemma packs and the entry points that look words up in them.
//
// States per normalised code: not loaded -> loaded (count 1) -> count n+1 per load, n-1 per
// release -> removed when a release finds count 1 (or 0). The registry mutex is held only for
// the map operation; opening a pack runs on the blocking pool with no lock held, so two first
// loads of one language may both open it and the second to finish only adds to the count.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <regex>

#include <fmt/format.h>

#include "japanese/lemma_table.h"
#include "shell/capped_read.h"
#include "shell/os_error.h"
#include "shell/owned_fd.h"
#include "shell/unicode.h"

namespace japanese {

MappedFile::MappedFile(MappedFile&& other) noexcept
    : base_(std::exchange(other.base_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    if (base_) ::munmap(base_, size_);
    base_ = std::exchange(other.base_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

MappedFile::~MappedFile() {
  if (base_) ::munmap(base_, size_);
}

std::optional<std::string_view> LemmaTable::pack_lemma(std::string_view form) const {
  auto value = map_.get(form);
  if (!value) return std::nullopt;
  const uint64_t offset = *value >> 24;
  const uint64_t length = *value & 0xFFFFFF;
  const auto blob = lemmas_file_.bytes();
  if (offset > blob.size() || length > blob.size() - offset) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(blob.data()) + offset, length);
}

namespace {

MappedFile map_whole(const shell::OwnedFd& file, const std::filesystem::path& path) {
  struct stat st {};
  if (::fstat(file.get(), &st) != 0)
    throw shell::Error(fmt::format("mmap {}: {}", path.string(), shell::os_error_text(errno)));
  if (st.st_size == 0) return {};
  void* base = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, file.get(), 0);
  if (base == MAP_FAILED) throw shell::Error(fmt::format("mmap {}: {}", path.string(), shell::os_error_text(errno)));
  return MappedFile(base, size_t(st.st_size));
}

// A code names files: only letters with an optional region part may reach the path.
bool is_pack_code(const std::string& code) {
  static const std::regex pattern("[A-Za-z]{2,3}(-[A-Za-z]{2,4})?");
  return std::regex_match(code, pattern);
}

bool readable(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The words of a pack's .case-pairs file, one a line; none when the pack has no such file (made
// before there were any). The longest (Polish, 6,017 words) takes 48 KB.
std::unordered_set<std::string> read_case_pairs(const std::filesystem::path& fst_path) {
  constexpr uint64_t kCap = uint64_t{16} << 20;
  std::filesystem::path path = fst_path;
  path.replace_extension(".case-pairs");
  if (!readable(path)) return {};
  std::string text;
  try {
    text = shell::read_file(path, kCap);
  } catch (const shell::Error& e) {
    throw shell::Error(fmt::format("open {}: {}", path.string(), e.what()));
  }
  std::unordered_set<std::string> words;
  for (size_t from = 0; from < text.size();) {
    const size_t end = std::min(text.find('\n', from), text.size());
    if (end > from) words.emplace(text, from, end - from);
    from = end + 1;
  }
  return words;
}

}  // namespace

std::string normalize_lemma_lang(std::string_view lang) {
  if (lang == "no") return "nb";
  if (lang == "pt-BR" || lang == "pt-PT") return "pt";
  return std::string(lang);
}

std::filesystem::path lemma_packs_dir(const shell::Paths& paths) { return paths.resources_dir / "lemmas"; }

std::shared_ptr<const LemmaTable> open_lemma_table(const std::filesystem::path& fst_path,
                                                   const std::filesystem::path& lemmas_path, std::string_view lang) {
  shell::OwnedFd fst_file(::open(fst_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fst_file) throw shell::Error(fmt::format("open {}: {}", fst_path.string(), shell::os_error_text(errno)));
  shell::OwnedFd lemmas_file(::open(lemmas_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!lemmas_file) throw shell::Error(fmt::format("open {}: {}", lemmas_path.string(), shell::os_error_text(errno)));
  MappedFile fst_bytes = map_whole(fst_file, fst_path);
  MappedFile lemma_bytes = map_whole(lemmas_file, lemmas_path);
  FstMap map;
  try {
    map = FstMap::parse(fst_bytes.bytes());
  } catch (const shell::Error& e) {
    throw shell::Error(fmt::format("fst parse {}: {}", fst_path.string(), e.what()));
  }
  std::string code(lang);
  const LemmaCorrections* corrections = lemma_corrections(code);
  return std::make_shared<const LemmaTable>(std::move(fst_bytes), std::move(lemma_bytes), map, std::move(code),
                                            corrections, read_case_pairs(fst_path));
}

void acquire_lemma_table(LemmaState& state, const std::filesystem::path& packs_dir, std::string_view lang) {
  const std::string code = normalize_lemma_lang(lang);
  {
    std::lock_guard lock(state.mu_);
    if (auto it = state.tables_.find(code); it != state.tables_.end()) {
      if (it->second.count < std::numeric_limits<uint32_t>::max()) ++it->second.count;
      return;
    }
  }
  if (!is_pack_code(code)) return;
  const auto fst_path = packs_dir / fmt::format("{}.fst", code);
  const auto lemmas_path = packs_dir / fmt::format("{}.lemmas", code);
  if (!readable(fst_path) || !readable(lemmas_path)) return;  // no pack for this language

  std::shared_ptr<const LemmaTable> table;
  try {
    table = shell::run_blocking([&] { return open_lemma_table(fst_path, lemmas_path, code); });
  } catch (const shell::Error&) {
    throw;
  } catch (const std::exception& e) {
    throw shell::Error(fmt::format("join: {}", e.what()));
  }

  std::lock_guard lock(state.mu_);
  auto [it, inserted] = state.tables_.try_emplace(code, LemmaState::Entry{table, 1});
  if (!inserted && it->second.count < std::numeric_limits<uint32_t>::max()) ++it->second.count;
}

void unref_lemma_table(LemmaState& state, std::string_view lang) {
  const std::string code = normalize_lemma_lang(lang);
  std::shared_ptr<const LemmaTable> dropped;  // freed (unmapped) after the lock is gone
  std::lock_guard lock(state.mu_);
  auto it = state.tables_.find(code);
  if (it == state.tables_.end()) return;
  if (it->second.count <= 1) {
    dropped = std::move(it->second.table);
    state.tables_.erase(it);
    return;
  }
  --it->second.count;
}

std::shared_ptr<const LemmaTable> get_lemma_table(const LemmaState& state, std::string_view lang) {
  const std::string code = normalize_lemma_lang(lang);
  std::lock_guard lock(state.mu_);
  auto it = state.tables_.find(code);
  return it == state.tables_.end() ? nullptr : it->second.table;
}

uint32_t lemma_load_count(const LemmaState& state, std::string_view lang) {
  const std::string code = normalize_lemma_lang(lang);
  std::lock_guard lock(state.mu_);
  auto it = state.tables_.find(code);
  return it == state.tables_.end() ? 0 : it->second.count;
}

bool lemma_table_loaded(const LemmaState& state, std::string_view lang) {
  if (normalize_lemma_lang(lang) == "ja") return true;
  return get_lemma_table(state, lang) != nullptr;
}

namespace {

// Whether the word starts with a letter in small letters ("tritt"), has a capital and small letters
// after it ("Tritt"), is written in capitals ("TRITT"), or has a capital first and others after it.
WrittenCase written_case(std::string_view word) {
  size_t end = 0;
  if (word.empty()) return WrittenCase::small;
  shell::next_code_point(word, end);
  const std::string_view first = word.substr(0, end), rest = word.substr(end);
  if (shell::lower_case(first) == first) return WrittenCase::small;
  bool small = false, capital = false;
  for (size_t i = 0; i < rest.size();) {
    const size_t start = i;
    const char32_t c = shell::next_code_point(rest, i);
    if (c == U'-' || c == U'\'' || c == U'\u2018' || c == U'\u2019') continue;  // no letters, in no case
    const std::string_view letter = rest.substr(start, i - start);
    (shell::lower_case(letter) == letter ? small : capital) = true;
  }
  if (!capital) return WrittenCase::capitalised;
  return small ? WrittenCase::mixed : WrittenCase::capitals;
}

// A capital tells a German noun, an English name or a Dutch or Swedish sentence's first word, which
// the lower-cased lookup no longer sees.
std::string lemma_in_case(const LemmaTable& table, std::string_view lowered, const std::string& lemma,
                          WrittenCase written) {
  if (auto other = lemma_as_written(table, lowered, lemma, written)) return *other;
  return lemma;
}

}  // namespace

std::string lemmatize_word(const LemmaState& state, std::string_view word, std::string_view lang) {
  if (normalize_lemma_lang(lang) == "ja") {
    try {
      if (auto lemma = lemmatize_ja_word(word)) return *lemma;
    } catch (const shell::Error&) {
    }
    return std::string(word);
  }
  // A word the pack does not know is its own lemma, spelt with the apostrophe the packs and
  // dictionaries use.
  const std::string lowered = shell::lower_case(word);
  auto table = get_lemma_table(state, lang);
  if (table) {
    if (auto lemma = lookup_lemma(*table, lowered)) return lemma_in_case(*table, lowered, *lemma, written_case(word));
  }
  return shell::plain_apostrophes(lowered);
}

bool capitals_spell_another_word(const LemmaState& state, const std::string& small, std::string_view lang) {
  auto table = get_lemma_table(state, lang);
  return table && table->capitals_spell_another_word(small);
}

std::unordered_map<std::string, std::string> batch_lemmatize(const LemmaState& state,
                                                             const std::vector<std::string>& words,
                                                             std::string_view lang) {
  if (normalize_lemma_lang(lang) == "ja") return batch_lemmatize_ja(words);
  auto table = get_lemma_table(state, lang);
  if (!table) return {};
  std::unordered_map<std::string, std::string> lemmas;
  lemmas.reserve(words.size());
  for (const std::string& word : words) {
    std::string lowered = shell::lower_case(word);
    auto lemma = lookup_lemma(*table, lowered);
    if (!lemma) continue;
    const WrittenCase written = written_case(word);
    std::string as_written = lemma_in_case(*table, lowered, *lemma, written);
    // A word with a capital whose lemma is not that of the same word in small letters ("Weiche",
    // the noun, beside "weiche" of weich) is keyed as written, even where it is its own lemma.
    if (written != WrittenCase::small && as_written != lemma_in_case(*table, lowered, *lemma, WrittenCase::small)) {
      lemmas.insert_or_assign(word, std::move(as_written));
      continue;
    }
    if (as_written == lowered) continue;
    lemmas.insert_or_assign(std::move(lowered), std::move(as_written));
  }
  return lemmas;
}

}  // namespace japanese
