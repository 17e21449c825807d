#pragma once
// The user's text of what an action throws, for comparing whole.

#include <functional>
#include <string>

#include "shell/shell.h"

namespace test {

// The what() of the shell::Error that `action` throws, or "no error". Any other exception is a
// fault of the code under test and escapes, so the test fails on it.
inline std::string error_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const shell::Error& e) {
    return e.what();
  }
  return "no error";
}

}  // namespace test
