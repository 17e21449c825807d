#pragma once
// Which facility calls ("plugin:<facility>|<command>") the page may make: the grants of the
// compiled permission set, resolved to command names, plus the sets added at run time for the
// page's real origin. Application commands are not checked here.

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

// The origin of the application's own bundled pages. No channel connection ever has it here:
// the page is served from the loopback origin, which the runtime set "localhost-main" admits.
inline constexpr std::string_view kOwnPagesOrigin = "app://own";

struct PermissionSet {
  std::string identifier;
  std::vector<std::string> windows;      // window labels
  std::vector<std::string> origins;      // serialised origins with their "/" path
  std::vector<std::string> permissions;  // "facility:permission"
};

// The permissions of the compiled set (also listed by the runtime set "localhost-main").
std::vector<std::string> app_permissions();

// The full command names ("plugin:window|title") a permission grants; empty for unknown ones.
std::vector<std::string> commands_of_permission(std::string_view permission);

class Acl {
 public:
  Acl();  // holds the compiled set for window "main" and the application's own pages

  // Throws Error for a permission no manifest defines.
  void add_runtime_set(const PermissionSet& set);

  // True when a set grants `command` to `window` for `origin`.
  bool allows(std::string_view command, std::string_view window, std::string_view origin) const;

  // Every distinct command granted to any window and origin (the compiled set gives 111).
  std::vector<std::string> granted_commands() const;

 private:
  struct Grant {
    std::string command;
    std::string window;
    std::string origin;
  };
  void add(const PermissionSet& set);
  mutable std::mutex mu_;  // the set-up hook adds a set while the command thread may read
  std::vector<Grant> grants_;
};

// Whether "plugin:opener|open_url" may open `url`: parsed strictly, scheme and host lower-cased,
// then matched against the scope patterns ("*" = any remaining text).
bool url_in_opener_scope(std::string_view url);

}  // namespace shell
