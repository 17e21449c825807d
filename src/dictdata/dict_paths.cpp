// Folders and file names of the dictionary files. Language codes and dictionary names from the
// user or from a source file end up in paths here, so each is checked or sanitised first.

#include <fmt/format.h>

#include "dictdata/dictdata.h"
#include "dictdata/jmdict.h"
#include "shell/capped_read.h"
#include "shell/os_error.h"
#include "shell/unicode.h"

namespace dictdata {

namespace fs = std::filesystem;

namespace {

fs::path created(fs::path dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw shell::Error(shell::os_error_text(ec));
  return dir;
}

bool letters(std::string_view s, size_t min, size_t max) {
  if (s.size() < min || s.size() > max) return false;
  for (char c : s)
    if (!shell::is_ascii_letter(c)) return false;
  return true;
}

std::string cut_stem(std::string_view name) { return std::string(shell::utf8_prefix(sanitize_file_stem(name), 40)); }

}  // namespace

std::vector<fs::path> work_folders(const shell::Paths& paths) {
  const fs::path dicts = dictionaries_dir(paths);
  return {dicts, dicts / "freq", dicts / kExtractFolder, dicts / ".catalog-tmp"};
}

// The JMdict paths live here rather than beside the download so that word lookup, which only
// asks where the database is, does not pull the download's network code into its programs.
fs::path jmdict_db_path(const shell::Paths& paths) { return dictionaries_dir(paths) / "jmdict-ja-en.sqlite"; }

fs::path jmdict_marker_path(const shell::Paths& paths) { return dictionaries_dir(paths) / ".jmdict-ready"; }

bool is_jmdict_installed(const shell::Paths& paths) {
  try {
    std::string text = shell::read_file(jmdict_marker_path(paths), 4096);
    return shell::is_valid_utf8(text) && shell::trim_white_space(text) == kJmdictDataset;
  } catch (const shell::Error&) {
    return false;
  }
}

fs::path dictionaries_dir(const shell::Paths& paths) { return paths.data_dir / "dictionaries"; }

fs::path app_dictionaries_dir(const shell::Paths& paths) { return created(dictionaries_dir(paths)); }

fs::path dict_file_path(const shell::Paths& paths, std::string_view file_name) {
  return app_dictionaries_dir(paths) / fs::path(std::string(file_name));
}

fs::path freq_file_path(const shell::Paths& paths, std::string_view file_name) {
  return created(app_dictionaries_dir(paths) / "freq") / fs::path(std::string(file_name));
}

std::string dict_media_folder_name(std::string_view dict_name) {
  std::string folder;
  for (size_t i = 0; i < dict_name.size();) {
    uint32_t cp = shell::next_code_point(dict_name, i);
    if (shell::is_letter_or_digit(cp) || cp == ' ' || cp == '-' || cp == '_') shell::append_code_point(folder, cp);
    else folder += '_';
  }
  // A dictionary's name may run to pages, a folder name not past 255 bytes: a longer one failed the
  // import with the system's "File name too long". Names that fit keep their folder.
  constexpr size_t kLongestFolderName = 255;
  folder.resize(shell::utf8_prefix(folder, kLongestFolderName).size());
  return folder;
}

fs::path dict_media_path(const shell::Paths& paths, std::string_view dict_name) {
  const std::string folder = dict_media_folder_name(dict_name);
  fs::path dir = dictionaries_dir(paths) / "stardict";
  if (!folder.empty()) dir /= folder;
  return dir;
}

fs::path dict_media_dir(const shell::Paths& paths, std::string_view dict_name) {
  return created(dict_media_path(paths, dict_name));
}

std::string sanitize_file_stem(std::string_view name) {
  std::string out;
  for (size_t i = 0; i < name.size();) {
    uint32_t cp = shell::next_code_point(name, i);
    if (cp == '-' || shell::is_alphanumeric(cp)) shell::append_code_point(out, cp);
    else out += '_';
  }
  return shell::lower_case(out);
}

std::string imported_dict_file_name(std::string_view source, std::string_view target, std::string_view name) {
  std::string stem = cut_stem(name);
  return fmt::format("{}-{}{}.sqlite", source, target, stem.empty() ? "" : "_" + stem);
}

std::string freq_list_file_name(std::string_view source, std::string_view name) {
  std::string stem = cut_stem(name);
  return fmt::format("{}_{}.sqlite", source, stem.empty() ? "list" : stem);
}

std::string checked_language_code(std::string_view code) {
  std::string_view normal = (code == "pt-BR" || code == "pt-PT") ? std::string_view("pt") : code;
  size_t dash = normal.find('-');
  bool ok = dash == std::string_view::npos
                ? letters(normal, 2, 3)
                : letters(normal.substr(0, dash), 2, 3) && letters(normal.substr(dash + 1), 2, 4);
  if (!ok) throw shell::Error(fmt::format("invalid language code: {}", code));
  return std::string(normal);
}

}  // namespace dictdata
