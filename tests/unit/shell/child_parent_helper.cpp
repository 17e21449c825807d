// A parent for the child-process tests: starts `sleep 60` through ChildProcesses, prints the
// sleeper's pid and waits to be killed. Killing this process must take the sleeper with it.
#include <unistd.h>

#include <cstdio>

#include "shell/child_process.h"
#include "shell/shell.h"

int main() {
  shell::Child child = shell::ChildProcesses::spawn({.name = "sleep", .args = {"60"}});
  std::printf("%d\n", static_cast<int>(child.pid()));
  std::fflush(stdout);
  for (;;) ::pause();
}
