#pragma once
// The one event of the book commands.

#include <string>

#include "shell/shell.h"

namespace books {

// Emits "books-changed" with the book id as a JSON string. A failure to emit is no failure of
// the command that changed the book, so it is swallowed.
void emit_books_changed(shell::Emitter& events, const std::string& book_id);

}  // namespace books
