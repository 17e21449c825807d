// The real command table against the list of every command the front end may call: a typo in a
// name, or a command registered in the wrong mode, shows up here.

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "app/commands.h"

namespace app {
namespace {

std::map<std::string, std::string> expected_modes() {
  std::ifstream in(VARNOOK_SOURCE_DIR "/tests/fixtures/commands.txt");
  std::map<std::string, std::string> modes;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string name, mode;
    fields >> name >> mode;
    modes[name] = mode;
  }
  return modes;
}

TEST(CommandTable, EveryRegisteredCommandIsKnownWithItsMode) {
  const auto modes = expected_modes();
  ASSERT_EQ(modes.size(), 164u);
  shell::CommandTable table;
  register_commands(table, /*test_hooks=*/false);
  for (const shell::CommandEntry* entry : table.entries()) {
    SCOPED_TRACE(entry->name);
    auto it = modes.find(entry->name);
    ASSERT_NE(it, modes.end()) << "not a command of the front end";
    EXPECT_EQ(it->second, entry->mode == shell::Mode::Sync ? "sync" : "async");
  }
}

}  // namespace
}  // namespace app
