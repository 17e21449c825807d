/*
 * Checks the text shell::os_error_text gives for codes from the standard library, Boost and Asio.
 * Codes of a system or generic category read as the system's message followed by "(os error N)",
 * while a code from a library's own category gives only its message. The expected wording and
 * numbers are those of Linux.
 */
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <system_error>

#include <gtest/gtest.h>
#include <boost/asio/error.hpp>
#include <boost/system/error_code.hpp>

#include "shell/os_error.h"
#include "support/temp_dir.h"

namespace {

TEST(OsErrorText, ErrorCodesOfTheSystemKeepTheOsErrorForm) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"std generic", shell::os_error_text(std::make_error_code(std::errc::no_such_file_or_directory)),
       "No such file or directory (os error 2)"},
      {"std system", shell::os_error_text(std::error_code(EACCES, std::system_category())),
       "Permission denied (os error 13)"},
      {"boost system", shell::os_error_text(boost::system::error_code(ECONNRESET, boost::system::system_category())),
       "Connection reset by peer (os error 104)"},
      // A library's own codes are no errno: value 2 of Asio's misc category is the end of a stream.
      {"asio end of stream", shell::os_error_text(boost::system::error_code(boost::asio::error::eof)), "End of file"},
      {"std future", shell::os_error_text(std::make_error_code(std::future_errc::no_state)),
       std::make_error_code(std::future_errc::no_state).message()},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, c.expected) << c.name;
}

TEST(OsErrorText, AFilesystemFailureReadsAsTheOsError) {
  test::TempDir dir;
  // A regular file stands where a parent directory is needed, so create_directories fails with
  // ENOTDIR, 20 on Linux. The code under test thus comes from a real filesystem call.
  const auto file = dir.path() / "plain";
  std::ofstream(file) << "x";
  std::error_code ec;
  std::filesystem::create_directories(file / "below", ec);
  EXPECT_EQ(shell::os_error_text(ec), "Not a directory (os error 20)");
}

}  // namespace
