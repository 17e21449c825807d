#include "shell/facilities.h"

#include <fmt/format.h>

namespace shell {
namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

}  // namespace

void Facilities::handle(Invocation& inv) {
  std::string_view name = inv.command;
  name.remove_prefix(kPluginPrefix.size());
  try {
    Call call(inv, app_.states(), app_);
    if (name == "event|listen") {
      hub_.listen(inv.connection, call.arg<std::string>("event"), call.arg<uint64_t>("handler"));
      inv.responder.resolve(call.arg<uint64_t>("handler"));
      return;
    }
    if (name == "event|unlisten") {
      hub_.unlisten(inv.connection, call.arg<std::string>("event"), call.arg<uint64_t>("eventId"));
      inv.responder.resolve(nullptr);
      return;
    }
  } catch (const Error& e) {
    inv.responder.reject(e.what());
    return;
  }
  inv.responder.reject(fmt::format("Command {} not allowed by ACL", inv.command));
}

void route_invocation(Invocation& inv, Facilities& facilities, Dispatcher& dispatcher) {
  if (inv.command.rfind(kPluginPrefix, 0) == 0) {
    facilities.handle(inv);
    return;
  }
  if (!dispatcher.invoke_handler(inv)) inv.responder.reject(fmt::format("Command {} not found", inv.command));
}

}  // namespace shell
