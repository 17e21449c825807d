#pragma once
// Telling the front end that a lesson changed; shared by every writer of lessons and segments.

#include <string>

#include "shell/shell.h"

namespace lessons {

// Sends "library-changed" with the lesson id as a JSON string. Called after the commit; the
// write stands whether or not the event gets through, so a failing emitter is ignored.
void announce_library_change(shell::Emitter& events, const std::string& lesson_id);

}  // namespace lessons
