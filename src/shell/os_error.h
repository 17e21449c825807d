#pragma once
// The text of an operating-system error as the user sees it: "No such file or directory (os error 2)".

#include <cerrno>
#include <string>
#include <system_error>

#include <fmt/format.h>

namespace shell {

inline std::string os_error_text(int err) {
  return fmt::format("{} (os error {})", std::generic_category().message(err), err);
}

}  // namespace shell
