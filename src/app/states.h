#pragma once
// Shared states of subsystems that are not built yet, registered empty by the set-up hook so
// their commands find them. Each moves to its subsystem's header when that subsystem lands.

#include <filesystem>

#include "dictdata/dictdata.h"

namespace app {

// The local model server's child process slot (owned by the translation subsystem).
struct LlamaState {};
// Open dictionary connections (owned by dictionary lookup): none are cached yet, so there is
// nothing to forget.
struct DictConnections final : dictdata::DictConnections {
  void forget_dict_pool(const std::filesystem::path&) override {}
};

}  // namespace app
