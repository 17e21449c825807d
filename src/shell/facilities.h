#pragma once
// Calls of the shell's own facilities, named "plugin:<facility>|<command>". Each is admitted only
// by the permission sets for the calling window and origin.

#include "shell/app_handle.h"
#include "shell/dispatch.h"
#include "shell/ipc_hub.h"
#include "shell/window_host.h"

namespace shell {

class Facilities {
 public:
  Facilities(IpcHub& hub, AppHandle& app) : hub_(hub), app_(app) {}

  // Answers one facility call. Runs on the command thread.
  void handle(Invocation& invocation);

  // The window "main"; null (the default) means headless. Set once by the set-up hook before
  // the window is created.
  void set_window_host(WindowHost* host) { host_ = host; }

 private:
  IpcHub& hub_;
  AppHandle& app_;
  WindowHost* host_ = nullptr;
};

// Routes every call of the channel: facility calls to `facilities`, the rest to the dispatcher
// ("Command {} not found" when unknown). Runs on the command thread.
void route_invocation(Invocation& invocation, Facilities& facilities, Dispatcher& dispatcher);

}  // namespace shell
