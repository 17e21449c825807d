#include "lessons/library_events.h"

#include <exception>

#include "shell/json.h"

namespace lessons {

void announce_library_change(shell::Emitter& events, const std::string& lesson_id) {
  try {
    events.emit("library-changed", shell::write_json(shell::Json(lesson_id)));
  } catch (const std::exception&) {
    // The change is committed; a listener that missed it reloads on the next one.
  }
}

}  // namespace lessons
