/*
 * Gives a test a uniquely named scratch folder, plus helpers that read and write whole files as
 * raw bytes.
 */
#pragma once
// A temporary folder removed with its contents at scope end.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace books::testing {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "varnook-books-XXXXXX").string();
    // mkdtemp overwrites the trailing X characters in place, so the pattern has to be a mutable
    // string.
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() {
    // With an error_code, a failed removal does not throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::filesystem::path& p, const std::string& data) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << data;
}

}  // namespace books::testing
