// A copy of the app as the profile tests need it in a process of its own: takes the profile in
// the folder given, answers later starts ("window", address "http://holder"), starts `sleep 60`
// as a plain child (which inherits every descriptor not marked close-on-exec), prints the
// sleeper's pid and waits to be killed.
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "shell/single_instance.h"

extern char** environ;

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  shell::ProfileClaim claim = shell::claim_profile(argv[1], {}, std::chrono::seconds(5));
  if (!claim.own) return 3;
  claim.own->serve([](const shell::HandOverAsk&) { return shell::RunningCopy{::getpid(), true, "http://holder"}; });
  pid_t sleeper = 0;
  char sleep_name[] = "sleep";
  char seconds[] = "60";
  char* args[] = {sleep_name, seconds, nullptr};
  if (posix_spawnp(&sleeper, "sleep", nullptr, nullptr, args, environ) != 0) return 4;
  std::printf("%d\n", static_cast<int>(sleeper));
  std::fflush(stdout);
  for (;;) ::pause();
}
