#pragma once
// Fixtures of the Japanese suites: copies of the compiled test dictionary, ZIP archives, and
// lemma packs written from word lists.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "japanese/fst_writer.h"
#include "shell/shell.h"
#include "support/temp_dir.h"

namespace ja_test {

// A copy of the compiled test dictionary in `folder`; with `ready`, the marker too.
inline void install_mini_dictionary(const std::filesystem::path& folder, bool ready) {
  std::filesystem::create_directories(folder);
  for (const auto& entry : std::filesystem::directory_iterator(UNIDIC_MINI_DIR))
    std::filesystem::copy_file(entry.path(), folder / entry.path().filename(),
                               std::filesystem::copy_options::overwrite_existing);
  if (ready) test::write_file(folder / ".ready", "v-test\n");
}

// A ZIP of the entries in order; a name ending in '/' is a folder. Names are stored as given.
struct ZipEntry {
  std::string name;
  std::string bytes;
};
void write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries);
// Lower-case hex SHA-256 of a file.
std::string sha256_file(const std::filesystem::path& path);

inline void write_pack(const std::filesystem::path& dir, const std::string& code,
                       const std::map<std::string, std::string>& lemma_of_form) {
  std::filesystem::create_directories(dir);
  japanese::write_lemma_pack(dir, code, lemma_of_form);
}

}  // namespace ja_test
