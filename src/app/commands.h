#pragma once
// The table of every command the front end can call: one line a command.

#include "shell/dispatch.h"

namespace app {

// Registers all commands; the test-only ones only when `test_hooks` is set.
void register_commands(shell::CommandTable& table, bool test_hooks);

}  // namespace app
