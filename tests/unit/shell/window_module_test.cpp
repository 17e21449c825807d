// Loading the window module: this build's module offers the window, anything else in its place is
// refused with a text that names the file.
#include "shell/window_module.h"

#include <string>

#include <gtest/gtest.h>

#include "support/error_text.h"
#include "support/temp_dir.h"

namespace {

using test::error_of;

TEST(WindowModule, ThisBuildsModuleOffersTheWindow) {
  // The directory macro must expand to a string literal, since it is joined to the file name at
  // compile time.
  const shell::WindowModule& module = shell::load_window_module(VARNOOK_BINARY_DIR "/libvarnook-window.so");
  EXPECT_NE(module.init_gtk, nullptr);
  EXPECT_NE(module.make_host, nullptr);
  EXPECT_NE(module.show_start_failure, nullptr);
}

TEST(WindowModule, RefusesWhatIsNoWindowModule) {
  test::TempDir dir;
  const std::string missing = (dir / "libvarnook-window.so").string();
  const std::string text = (dir / "text.so").string();
  // The file exists, so this case gets past the missing-file answer and fails only when it is
  // loaded as a library.
  test::write_file(text, "not a library\n");
  const std::string foreign = WINDOW_MODULE_WITHOUT_ENTRY;

  struct Case {
    const char* name;
    std::string path;
    // Only the start is compared: in the NotALibrary case, what follows "does not load: " varies
    // with the reason for the failure.
    std::string want_start;
  };
  const Case cases[] = {
      {"Missing", missing, "cannot open a window: the window module " + missing + " is missing"},
      {"NotALibrary", text, "cannot open a window: the window module " + text + " does not load: "},
      {"NoEntry", foreign, "cannot open a window: " + foreign + " is not a window module of this build"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error = error_of([&] { shell::load_window_module(c.path); });
    // substr clamps to the error's length, so a shorter or empty error fails the comparison
    // instead of throwing, and the full text is printed.
    EXPECT_EQ(error.substr(0, c.want_start.size()), c.want_start) << error;
  }
}

}  // namespace
