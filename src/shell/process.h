#pragma once
// Restarting the process (after an update): the executable resolved at start-up, not the one
// /proc/self/exe names at restart time, which after an update swap is the old copy.

namespace shell {

// Call first thing in main.
void remember_start_command(int argc, char** argv);

// Flushes the stores and replaces the process with a fresh start of the same command line.
// Returns only when exec fails.
void restart_process();

}  // namespace shell
