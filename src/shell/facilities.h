#pragma once
// Calls of the shell's own facilities, named "plugin:<facility>|<command>". Each is admitted only
// by the permission sets for the calling window and origin ("Command {} not allowed by ACL");
// a granted command with no meaning on this platform answers "{name} is not available on this
// platform".

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "shell/acl.h"
#include "shell/app_handle.h"
#include "shell/dispatch.h"
#include "shell/ipc_hub.h"
#include "shell/window_host.h"

namespace shell {

class JsonStore;
class Updater;

class Facilities {
 public:
  Facilities(IpcHub& hub, AppHandle& app);
  ~Facilities();

  // Answers one facility call. Runs on the command thread; GTK-bound and network work answers
  // later from elsewhere.
  void handle(Invocation& invocation);

  // The window "main"; null (the default) means headless. Set once by the set-up hook before
  // the window is created.
  void set_window_host(WindowHost* host) { host_ = host; }

  // The set-up hook adds the runtime set "localhost-main" here.
  Acl& acl() { return acl_; }

 private:
  void store(std::string_view command, Call& call, Invocation& inv);
  void dialog(std::string_view command, Call& call, Invocation& inv);
  void opener(std::string_view command, Call& call, Invocation& inv);
  void updater(std::string_view command, Call& call, Invocation& inv);
  std::shared_ptr<JsonStore> store_of(uint64_t connection, uint64_t rid);

  IpcHub& hub_;
  AppHandle& app_;
  WindowHost* host_ = nullptr;
  Acl acl_;
  std::mutex stores_mu_;
  uint64_t next_rid_ = 1;
  std::map<std::pair<uint64_t, uint64_t>, std::shared_ptr<JsonStore>> stores_;  // (connection, rid)
  std::unique_ptr<Updater> updater_;
};

// Routes every call of the channel: facility calls to `facilities`, the rest to the dispatcher
// ("Command {} not found" when unknown). Runs on the command thread.
void route_invocation(Invocation& invocation, Facilities& facilities, Dispatcher& dispatcher);

}  // namespace shell
