#pragma once
// The text of an operating-system error as the user sees it: "No such file or directory (os error 2)".

#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

namespace shell {

inline std::string os_error_text(int err) {
  return fmt::format("{} (os error {})", std::generic_category().message(err), err);
}

// The text of an error code (std::error_code or boost::system::error_code): an operating-system
// error in the form above, and any other, a library's own such as Asio's end of stream, as its
// category words it, since its value is no errno.
template <class ErrorCode>
std::string os_error_text(const ErrorCode& ec) {
  const std::string_view category = ec.category().name();
  if (category == "system" || category == "generic") return os_error_text(ec.value());
  return ec.message();
}

}  // namespace shell
