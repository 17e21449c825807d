// A parent for the child-process tests: starts `sleep 60` through ChildProcesses (with the
// argument "grandchild": a shell that starts the sleeper and waits for it), prints the sleeper's
// pid and waits to be killed. Killing this process must take the sleeper with it.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>

#include "shell/child_process.h"
#include "shell/shell.h"

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "grandchild") == 0) {
    shell::Child child = shell::ChildProcesses::spawn({.name = "sh", .args = {"-c", "sleep 60 & echo $!; wait"}});
    std::optional<shell::ChildEvent> line = child.next();
    if (!line) return 1;
    std::printf("%s\n", line->text.c_str());
    std::fflush(stdout);
    for (;;) ::pause();
  }
  shell::Child child = shell::ChildProcesses::spawn({.name = "sleep", .args = {"60"}});
  std::printf("%d\n", static_cast<int>(child.pid()));
  std::fflush(stdout);
  for (;;) ::pause();
}
