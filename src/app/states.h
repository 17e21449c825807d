#pragma once
// Shared states of subsystems that are not built yet, registered empty by the set-up hook so
// their commands find them. Each moves to its subsystem's header when that subsystem lands.

namespace app {

// The local model server's child process slot (owned by the translation subsystem).
struct LlamaState {};

}  // namespace app
