/*
 * Resolves permission strings to full command names and answers whether a window and origin may
 * use a command. commands_of_permission looks each string up in fixed tables. Both the constructor
 * and add_runtime_set pass their sets to add(), which expands them under the mutex into flat
 * (command, window, origin) grants. allows() then only compares strings, so a permission counts
 * from the moment its set is added. url_in_opener_scope shares none of that state: it normalises a
 * URL with GLib and matches it against fixed patterns.
 */
#include "shell/acl.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>
#include <glib.h>

#include "shell/brand.h"
#include "shell/shell.h"

namespace shell {
namespace {

// The views point at string literals in the static tables below, so they stay valid for the whole
// run.
struct Facility {
  std::string_view name;
  std::vector<std::string_view> defaults;  // what the facility's "default" set grants
};

// The "default" sets of the core manifests, as resolved for "core:default".
const std::vector<Facility>& core_defaults() {
  // Built on the first call and shared afterwards; C++ makes this initialisation thread-safe, so
  // callers need no lock.
  static const std::vector<Facility> facilities = {
      {"app",
       {"version", "name", "shell_version", "identifier", "bundle_type", "register_listener", "remove_listener"}},
      {"event", {"listen", "unlisten", "emit", "emit_to", "emit_to_others"}},
      {"image", {"new", "from_bytes", "from_path", "rgba", "size"}},
      {"menu",
       {"new",
        "append",
        "prepend",
        "insert",
        "remove",
        "remove_at",
        "items",
        "get",
        "popup",
        "create_default",
        "set_as_app_menu",
        "set_as_window_menu",
        "text",
        "set_text",
        "is_enabled",
        "set_enabled",
        "set_accelerator",
        "set_as_windows_menu_for_nsapp",
        "set_as_help_menu_for_nsapp",
        "is_checked",
        "set_checked",
        "set_icon"}},
      {"path", {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"}},
      {"resources", {"close"}},
      {"tray",
       {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
        "set_temp_dir_path", "set_icon_as_template", "set_show_menu_on_left_click"}},
      {"webview", {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}},
      {"window", {"get_all_windows",    "scale_factor",
                  "inner_position",     "outer_position",
                  "inner_size",         "outer_size",
                  "is_fullscreen",      "is_minimized",
                  "is_maximized",       "is_focused",
                  "is_decorated",       "is_resizable",
                  "is_maximizable",     "is_minimizable",
                  "is_closable",        "is_visible",
                  "is_enabled",         "title",
                  "current_monitor",    "primary_monitor",
                  "monitor_from_point", "available_monitors",
                  "cursor_position",    "theme",
                  "is_always_on_top",   "internal_toggle_maximize"}},
  };
  return facilities;
}

// Searched by facility name for "<facility>:default". A facility missing here resolves to no
// commands, which add_runtime_set reports as an unknown permission.
const std::vector<Facility>& plugin_defaults() {
  static const std::vector<Facility> facilities = {
      {"updater", {"check", "download", "install", "download_and_install"}},
      {"store",
       {"load", "load_entries", "get_store", "set", "get", "has", "delete", "clear", "reset", "keys", "values",
        "entries", "length", "reload", "save"}},
  };
  return facilities;
}

// full_name("window", "title") gives "plugin:window|title", the exact form that allows() compares.
std::string full_name(std::string_view facility, std::string_view command) {
  return fmt::format("plugin:{}|{}", facility, command);
}

// "allow-reveal-item-in-dir" -> "reveal_item_in_dir".
std::string command_of_allow(std::string_view permission) {
  // 6 is the length of "allow-". The caller passes only names from its known list, which all start
  // with that prefix; a shorter string would make substr throw.
  std::string command(permission.substr(6));
  std::replace(command.begin(), command.end(), '-', '_');
  return command;
}

}  // namespace

// Keep each entry resolvable by commands_of_permission: the constructor calls add() directly,
// where an unresolvable entry would add no grant and raise no error.
std::vector<std::string> app_permissions() {
  return {"core:default",      "opener:allow-open-url", "opener:allow-reveal-item-in-dir", "dialog:allow-open",
          "dialog:allow-save", "updater:default",       "process:allow-restart",           "store:default"};
}

std::vector<std::string> commands_of_permission(std::string_view permission) {
  std::vector<std::string> out;
  // Handled before the split because it spans many facilities; the general branch would look for a
  // single one named "core" and find none.
  if (permission == "core:default") {
    for (const Facility& f : core_defaults())
      for (std::string_view c : f.defaults) out.push_back(full_name(f.name, c));
    return out;
  }
  size_t colon = permission.find(':');
  if (colon == std::string_view::npos) return out;
  std::string_view facility = permission.substr(0, colon);
  std::string_view rest = permission.substr(colon + 1);
  // "store:default" splits into facility "store" and rest "default", and yields
  // "plugin:store|load" and the other names in that table row.
  if (rest == "default") {
    for (const Facility& f : plugin_defaults())
      if (f.name == facility)
        for (std::string_view c : f.defaults) out.push_back(full_name(f.name, c));
    return out;
  }
  // Without this list, any text of the form "x:allow-y" would become a command name and be
  // granted. "opener:allow-open-url" passes and gives "plugin:opener|open_url".
  static const std::set<std::string_view> known_allows = {"opener:allow-open-url", "opener:allow-reveal-item-in-dir",
                                                          "dialog:allow-open", "dialog:allow-save",
                                                          "process:allow-restart"};
  if (known_allows.count(permission)) out.push_back(full_name(facility, command_of_allow(rest)));
  return out;
}

Acl::Acl() { add(PermissionSet{"", {"main"}, {std::string(kOwnPagesOrigin)}, app_permissions()}); }

void Acl::add_runtime_set(const PermissionSet& set) {
  // All permissions are checked before the first grant is added, so a throw leaves the existing
  // grants unchanged.
  for (const std::string& p : set.permissions)
    if (commands_of_permission(p).empty()) throw Error(fmt::format("Permission {} not found", p));
  add(set);
}

void Acl::add(const PermissionSet& set) {
  // Held over the whole expansion, so a reader sees either none or all of the set. Each command is
  // paired with every window and origin: 3 commands, 1 window and 2 origins make 6 grants, and an
  // empty window or origin list makes none. Duplicates are kept, which does not change what
  // allows() answers.
  std::lock_guard lock(mu_);
  for (const std::string& permission : set.permissions)
    for (const std::string& command : commands_of_permission(permission))
      for (const std::string& window : set.windows)
        for (const std::string& origin : set.origins) grants_.push_back({command, window, origin});
}

bool Acl::allows(std::string_view command, std::string_view window, std::string_view origin) const {
  std::lock_guard lock(mu_);
  // All three parts must match exactly within one grant; there are no wildcards, and no match
  // means refusal.
  for (const Grant& g : grants_)
    if (g.command == command && g.window == window && g.origin == origin) return true;
  return false;
}

std::vector<std::string> Acl::granted_commands() const {
  std::lock_guard lock(mu_);
  // The set removes names granted more than once and leaves the result sorted.
  std::set<std::string> names;
  for (const Grant& g : grants_) names.insert(g.command);
  return {names.begin(), names.end()};
}

bool url_in_opener_scope(std::string_view url) {
  // GLib needs a NUL-terminated string, which a string_view does not promise.
  std::string text(url);
  GError* error = nullptr;
  GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, &error);
  if (!uri) {
    g_error_free(error);
    return false;
  }
  gchar* scheme = g_ascii_strdown(g_uri_get_scheme(uri), -1);
  const char* raw_host = g_uri_get_host(uri);
  // A URI such as "mailto:x" has no host, and g_ascii_strdown must not be given null.
  gchar* host = raw_host ? g_ascii_strdown(raw_host, -1) : nullptr;
  // Rebuilt from its parts, so the text matched is the address that will be opened: a user part
  // or a port stays in it and keeps it from matching a bare-host pattern.
  gchar* normal = g_uri_join(G_URI_FLAGS_NONE, scheme, g_uri_get_userinfo(uri), host, g_uri_get_port(uri),
                             g_uri_get_path(uri), g_uri_get_query(uri), g_uri_get_fragment(uri));
  // Copied so that every GLib allocation can be released before the loop, whose early returns then
  // leak nothing.
  std::string candidate = normal ? normal : "";
  g_free(normal);
  g_free(host);
  g_free(scheme);
  g_uri_unref(uri);

  for (std::string_view pattern : brand::kOpenerScope) {
    // Without a star the whole address must be equal. With one, the text before it must be a
    // prefix: "abc*" has star = 3 and accepts "abc" and "abcd" but not "ab".
    size_t star = pattern.find('*');
    if (star == std::string_view::npos) {
      if (candidate == pattern) return true;
    } else if (candidate.compare(0, star, pattern.substr(0, star)) == 0 && candidate.size() >= star) {
      return true;
    }
  }
  return false;
}

}  // namespace shell
