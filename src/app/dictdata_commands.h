#pragma once
// The dictionary data commands' lines of the command table.

#include "shell/dispatch.h"

namespace app {

void register_dictdata_commands(shell::CommandTable& table);

}  // namespace app
