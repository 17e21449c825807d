#pragma once
// What the command line asks of a start. The program takes one option, --headless; anything else
// (a mistyped option, --version, a file to open) is refused before the profile is touched, so a
// start that cannot do what was asked never opens the app instead.

#include <string>
#include <vector>

namespace app {

struct StartOptions {
  bool headless = false;  // serve the page to a browser instead of opening a window
};

// `args` are the arguments after the program's name. Throws shell::Error naming the first one
// the program does not take, with the usage.
StartOptions read_start_options(const std::vector<std::string>& args);

}  // namespace app
