/*
 * Compares the arguments one by one with the single known option; an empty list leaves the
 * defaults.
 */
#include "app/start_options.h"

#include <fmt/format.h>

#include "shell/shell.h"

namespace app {

StartOptions read_start_options(const std::vector<std::string>& args) {
  StartOptions options;
  for (const std::string& arg : args) {
    // The match is exact, so "--headless=1" is refused; repeating the option just sets the flag
    // again.
    if (arg == "--headless") {
      options.headless = true;
      continue;
    }
    throw shell::Error(fmt::format(
        "Varnook does not take the argument \"{}\".\nUsage: varnook [--headless]\n  --headless  serve the app to a "
        "browser on this computer instead of opening a window",
        arg));
  }
  return options;
}

}  // namespace app
