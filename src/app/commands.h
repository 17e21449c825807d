#pragma once
// The table of every command the front end can call. Each subsystem registers its commands in
// app/<subsystem>_commands.cpp, one line a command, beside the JSON forms of its records.

#include <string>

#include "shell/dispatch.h"

namespace app {

// The words of the tables in app/<subsystem>_commands.cpp.
using shell::arg;
using shell::opt;
using shell::paths;
using shell::state;
using Str = std::string;

// Registers all commands; the test-only ones only when `test_hooks` is set.
void register_commands(shell::CommandTable& table, bool test_hooks);

// The parts register_commands calls, one a subsystem.
void register_shell_commands(shell::CommandTable& table, bool test_hooks);
void register_vocab_commands(shell::CommandTable& table);
void register_media_commands(shell::CommandTable& table);
void register_lessons_commands(shell::CommandTable& table);
void register_books_commands(shell::CommandTable& table);
void register_japanese_commands(shell::CommandTable& table);
void register_dictdata_commands(shell::CommandTable& table);
void register_sync_commands(shell::CommandTable& table);

}  // namespace app
