#pragma once
// Internal to src/anki: the arithmetic of an export's progress reports, shared by every export
// whether it writes a package or talks to Anki. (An export's temporary folder is a
// shell::TempFolder: tagged, so a start after a crash removes what a killed export left.)

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shell/shell.h"

namespace anki {

// round(x * span / max(n, 1) + base) in single precision, half away from zero, capped.
uint32_t step_progress(size_t x, float span, size_t n, float base, uint32_t cap);

// Sends "anki-export-progress" {phase, progress}; a failed emission is ignored.
void emit_export_progress(shell::Emitter& events, std::string_view phase, uint32_t progress);

}  // namespace anki
