/*
 * Fills one command table from eight registration functions; only the shell one receives
 * test_hooks, so the switch has effect there alone.
 */
#include "app/commands.h"

namespace app {

void register_commands(shell::CommandTable& table, bool test_hooks) {
  register_shell_commands(table, test_hooks);
  register_vocab_commands(table);
  register_media_commands(table);
  register_lessons_commands(table);
  register_books_commands(table);
  register_japanese_commands(table);
  register_dictdata_commands(table);
  register_sync_commands(table);
}

}  // namespace app
