#pragma once
// The shared state "state": cancel slots of the downloads whose subsystems are not built yet.
// Each slot moves to the state of its subsystem when that one lands.

#include "shell/shell.h"

namespace shell {

// No two of its locks are ever held together.
struct AppState {
  CancelSlot llm_download_cancel;
  CancelSlot unidic_download_cancel;
};

}  // namespace shell
