#include "app/commands.h"

#include "shell/app_handle.h"

namespace app {

using shell::arg;
using shell::opt;
using shell::state;

void register_commands(shell::CommandTable& table, bool test_hooks) {
  // host_os is answered by the dispatcher itself.
  (void)test_hooks;
  (void)table;
}

}  // namespace app
