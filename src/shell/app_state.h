#pragma once
// The shared state "state": the cancel slot of the UniDic download, which the Japanese
// subsystem's download still takes from the shell; it moves to that subsystem's own state.

#include "shell/shell.h"

namespace shell {

struct AppState {
  CancelSlot unidic_download_cancel;
};

}  // namespace shell
