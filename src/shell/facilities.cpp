#include "shell/facilities.h"

#include <algorithm>

#include <fmt/format.h>
#include <glib.h>

#include "shell/brand.h"
#include "shell/export_path.h"
#include "shell/json_store.h"
#include "shell/opener.h"
#include "shell/process.h"
#include "shell/runtime.h"
#include "shell/test_hooks.h"
#include "shell/updater.h"

namespace shell {
namespace {

constexpr std::string_view kPluginPrefix = "plugin:";
constexpr std::chrono::milliseconds kPrefsAutosave{100};
// What a page may send as an event to the app's pages: news of a change (a word's status, a
// language) is a few hundred bytes. Every page that listens reads it on its main thread, so one
// page must not make the others parse megabytes.
constexpr size_t kMaxEventPayload = 256u << 10;

// A command name as a refusal repeats it: a name no command has may be of any length, and the
// page need not be sent megabytes back. Cut on a character's first byte, so the text stays UTF-8.
std::string shown_name(std::string_view name) {
  constexpr size_t kShown = 100;
  if (name.size() <= kShown) return std::string(name);
  size_t end = kShown;
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  return fmt::format("{}… ({} bytes)", name.substr(0, end), name.size());
}

// The payload of an event a page sends, as text; throws when it is larger than the pages take.
std::string event_payload(const Call& call) {
  std::string text = write_json(call.opt<Json>("payload").value_or(Json()));
  if (text.size() > kMaxEventPayload)
    throw Error(fmt::format("An event for the app's pages holds at most {} KiB; this one holds {} KiB.",
                            kMaxEventPayload >> 10, (text.size() + 1023) >> 10));
  return text;
}

std::string not_available(std::string_view name) { return fmt::format("{} is not available on this platform", name); }

std::vector<DialogFilter> read_filters(const Json& options) {
  std::vector<DialogFilter> filters;
  auto it = options.find("filters");
  if (it == options.end() || !it->is_array()) return filters;
  for (const Json& f : *it) {
    DialogFilter filter;
    filter.name = read_optional_field<std::string>(f, "name").value_or("");
    filter.extensions =
        read_optional_field<std::vector<std::string>>(f, "extensions").value_or(std::vector<std::string>{});
    filters.push_back(std::move(filter));
  }
  return filters;
}

// GTK's chooser shows one filter at a time and starts on the first, so a page's "Video", "Audio"
// and "Ebook" filters would hide the learner's audio files and books until the filter is changed
// (a browser's chooser shows every accepted type at once). With more than one filter the chooser
// starts on all of them together; each of the page's own filters stays on offer after it.
std::vector<DialogFilter> starting_with_all_of(std::vector<DialogFilter> filters) {
  if (filters.size() < 2) return filters;
  DialogFilter all{"All supported files", {}};
  for (const DialogFilter& f : filters)
    for (const std::string& ext : f.extensions)
      if (std::find(all.extensions.begin(), all.extensions.end(), ext) == all.extensions.end())
        all.extensions.push_back(ext);
  filters.insert(filters.begin(), std::move(all));
  return filters;
}

// A save dialog given only a file name would start in the process's working folder, which is
// wherever the app was launched from (a source tree, "/"). It starts in the learner's Documents
// folder instead, or their home folder where xdg-user-dirs has none.
std::optional<std::string> in_learners_folder(std::optional<std::string> path) {
  if (!path || path->empty() || path->find('/') != std::string::npos) return path;
  const char* home = g_get_home_dir();
  const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
  bool usable =
      documents && *documents && std::string_view(documents) != home && g_file_test(documents, G_FILE_TEST_IS_DIR);
  return fmt::format("{}/{}", usable ? documents : home, *path);
}

// The page's channel handle for the updater's messages is a listener id under this name.
constexpr std::string_view kChannelEvent = "__channel__";

}  // namespace

Facilities::Facilities(IpcHub& hub, AppHandle& app) : hub_(hub), app_(app) {
  updater_ =
      std::make_unique<Updater>(app.paths().cache_dir, app.paths().exe_dir, std::string(brand::kUpdatePublicKey));
}

Facilities::~Facilities() = default;

void Facilities::handle(Invocation& inv) {
  if (!acl_.allows(inv.command, inv.window, inv.origin)) {
    inv.responder.reject(fmt::format("Command {} not allowed by ACL", shown_name(inv.command)));
    return;
  }
  std::string_view name = inv.command;
  name.remove_prefix(kPluginPrefix.size());
  const size_t bar = name.find('|');
  const std::string_view facility = name.substr(0, bar);
  const std::string_view command = bar == std::string_view::npos ? std::string_view() : name.substr(bar + 1);
  try {
    Call call(inv, app_.states(), app_);
    if (facility == "event") {
      if (command == "listen") {
        uint64_t handler = call.arg<uint64_t>("handler");
        hub_.listen(inv.connection, call.arg<std::string>("event"), handler);
        inv.responder.resolve(handler);
        return;
      }
      if (command == "unlisten") {
        hub_.unlisten(inv.connection, call.arg<std::string>("event"), call.arg<uint64_t>("eventId"));
        inv.responder.resolve(nullptr);
        return;
      }
      if (command == "emit" || command == "emit_to") {
        app_.emit(call.arg<std::string>("event"), event_payload(call));
        inv.responder.resolve(nullptr);
        return;
      }
      if (command == "emit_to_others") {
        // News of a change the page made (a word's status, the dictionaries), for the app's other
        // pages, its window and browser tabs alike; the page that made it knows it already.
        hub_.emit_to_other_pages(inv.connection, call.arg<std::string>("event"), event_payload(call));
        inv.responder.resolve(nullptr);
        return;
      }
    }
    if (facility == "store") return store(command, call, inv);
    if (facility == "dialog") return dialog(command, call, inv);
    if (facility == "opener") return opener(command, call, inv);
    if (facility == "updater") return updater(command, call, inv);
    if (facility == "app") {
      if (command == "version") return inv.responder.resolve(std::string(brand::kVersion));
      if (command == "name") return inv.responder.resolve(std::string(brand::kProductName));
      if (command == "identifier") return inv.responder.resolve(std::string(brand::kIdentifier));
    }
    if (facility == "window") {
      if (command == "title") return inv.responder.resolve(host_ ? host_->title() : std::string(brand::kProductName));
      if (command == "inner_size") {
        WindowSize size = host_ ? host_->inner_size() : WindowSize{800, 600};
        return inv.responder.resolve(Json{{"width", size.width}, {"height", size.height}});
      }
    }
    if (facility == "process" && command == "restart") {
      restart_process();
      inv.responder.reject("restart failed");
      return;
    }
    inv.responder.reject(not_available(inv.command));
  } catch (const Error& e) {
    inv.responder.reject(e.what());
  }
}

std::shared_ptr<JsonStore> Facilities::store_of(uint64_t connection, uint64_t rid) {
  std::lock_guard lock(stores_mu_);
  auto it = stores_.find({connection, rid});
  if (it == stores_.end()) throw Error(fmt::format("resource id {} is invalid", rid));
  return it->second;
}

namespace {

Json entries_of(const JsonStore& store) {
  Json out = Json::array();
  for (auto& [k, v] : store.entries()) out.push_back(Json::array({k, v}));
  return out;
}

}  // namespace

void Facilities::store(std::string_view command, Call& call, Invocation& inv) {
  if (command == "load" || command == "get_store" || command == "load_entries") {
    // Only the page's own preferences: settings.json holds native-only keys (sync pairings).
    std::string path = call.arg<std::string>("path");
    if (path != "prefs.json") throw Error(fmt::format("store path not allowed: {}", path));
    std::lock_guard lock(stores_mu_);
    auto found = std::find_if(stores_.begin(), stores_.end(),
                              [&inv](const auto& entry) { return entry.first.first == inv.connection; });
    if (found == stores_.end() && command == "get_store") return inv.responder.resolve(nullptr);
    if (found == stores_.end()) {
      auto store = StoreRegistry::get().get_or_create(app_.paths().data_dir / "prefs.json", kPrefsAutosave);
      found = stores_.emplace(std::pair{inv.connection, next_rid_++}, std::move(store)).first;
    }
    const uint64_t rid = found->first.second;
    // The page's first read: the handle its writes name and what the file holds, in one answer,
    // so that the first screen waits for one round trip, not two.
    if (command == "load_entries")
      return inv.responder.resolve(Json{{"rid", rid}, {"entries", entries_of(*found->second)}});
    return inv.responder.resolve(rid);
  }
  auto store = store_of(inv.connection, call.arg<uint64_t>("rid"));
  if (command == "set") {
    std::string key = call.arg<std::string>("key");
    Json value = call.opt<Json>("value").value_or(Json());
    store->set(key, value);
    // The app's other pages (its window, browser tabs) take the value at once; the page that set
    // it has it already.
    hub_.emit_to_other_pages(inv.connection, "pref-changed", write_json(Json{{"key", key}, {"value", value}}));
    return inv.responder.resolve(nullptr);
  }
  if (command == "get") {
    auto value = store->get(call.arg<std::string>("key"));
    return inv.responder.resolve(Json::array({value ? *value : Json(), value.has_value()}));
  }
  if (command == "has") return inv.responder.resolve(store->has(call.arg<std::string>("key")));
  if (command == "delete") return inv.responder.resolve(store->remove(call.arg<std::string>("key")));
  if (command == "clear") return store->clear(), inv.responder.resolve(nullptr);
  if (command == "reset") return store->reset(), inv.responder.resolve(nullptr);
  if (command == "keys") return inv.responder.resolve(store->keys());
  if (command == "values") return inv.responder.resolve(store->values());
  if (command == "entries") return inv.responder.resolve(entries_of(*store));
  if (command == "length") return inv.responder.resolve(store->length());
  if (command == "reload") return store->reload(), inv.responder.resolve(nullptr);
  if (command == "save") return store->save(), inv.responder.resolve(nullptr);
  inv.responder.reject(not_available(inv.command));
}

void Facilities::dialog(std::string_view command, Call& call, Invocation& inv) {
  Json options = call.opt<Json>("options").value_or(Json::object());
  if (!options.is_object()) options = Json::object();
  if (TestHooks::get().enabled()) {
    Json answer = TestHooks::get().next_dialog_answer();
    if (command == "save" && answer.is_string()) SaveTargets::get().allow(answer.get<std::string>());
    return inv.responder.resolve(std::move(answer));
  }
  if (!host_) throw Error(not_available(inv.command));

  auto responder = std::make_shared<Responder>(std::move(inv.responder));
  if (command == "open") {
    OpenDialogOptions o;
    o.multiple = options.value("multiple", false);
    o.directory = options.value("directory", false);
    o.filters = starting_with_all_of(read_filters(options));
    o.default_path = read_optional_field<std::string>(options, "defaultPath");
    o.title = read_optional_field<std::string>(options, "title");
    const bool multiple = o.multiple;
    host_->open_dialog(o, [responder, multiple](std::optional<std::vector<std::string>> paths) {
      if (!paths || paths->empty()) return responder->resolve(nullptr);
      // With multiple selection the page always gets an array, even for one file.
      if (multiple) return responder->resolve(*paths);
      responder->resolve(paths->front());
    });
    return;
  }
  SaveDialogOptions o;
  o.default_path = in_learners_folder(read_optional_field<std::string>(options, "defaultPath"));
  o.filters = read_filters(options);
  o.title = read_optional_field<std::string>(options, "title");
  host_->save_dialog(o, [responder](std::optional<std::string> path) {
    if (!path) return responder->resolve(nullptr);
    SaveTargets::get().allow(*path);
    responder->resolve(*path);
  });
}

void Facilities::opener(std::string_view command, Call& call, Invocation& inv) {
  // Arguments are read and checked before the responder moves into the completion.
  std::string url;
  std::string path;
  if (command == "open_url") {
    url = call.arg<std::string>("url");
    if (call.opt<std::string>("with"))
      throw Error(fmt::format("{} with a chosen program is not available on this platform", call.command()));
    if (!url_in_opener_scope(url)) throw Error(fmt::format("Not allowed to open url {}{}", url, ""));
  } else {
    auto paths = call.arg<std::vector<std::string>>("paths");
    if (paths.empty()) throw Error("no path given to reveal");
    path = paths.front();
  }
  auto answer = [responder = std::make_shared<Responder>(std::move(inv.responder))](std::optional<std::string> error) {
    if (error) return responder->reject(*error);
    responder->resolve(nullptr);
  };
  const bool recording = TestHooks::get().enabled();
  if (command == "open_url") {
    if (!recording) return open_url_with_system(url, answer);
    TestHooks::get().record_open(Json{{"op", "open_url"}, {"url", url}});
    return answer(std::nullopt);
  }
  if (!recording) return reveal_item_with_system(path, answer);
  TestHooks::get().record_open(Json{{"op", "reveal_item_in_dir"}, {"path", path}});
  answer(std::nullopt);
}

void Facilities::updater(std::string_view command, Call& call, Invocation& inv) {
  Updater* updater = updater_.get();
  // Both wait on the release server, so they run beside the other network calls, never on the
  // threads quick calls need.
  if (command == "check") {
    auto responder = std::make_shared<Responder>(std::move(inv.responder));
    Runtime::get().spawn_slow([responder, updater] {
      try {
        responder->resolve(updater->check());
      } catch (const Error& e) {
        responder->reject(e.what());
      }
    });
    return;
  }
  if (command != "download_and_install") throw Error(not_available(call.command()));
  const uint64_t rid = call.arg<uint64_t>("rid");
  const std::optional<uint64_t> channel = call.opt<uint64_t>("onEvent");
  const uint64_t connection = inv.connection;
  IpcHub* hub = &hub_;
  auto responder = std::make_shared<Responder>(std::move(inv.responder));
  Runtime::get().spawn_slow([=] {
    try {
      updater->download_and_install(rid, [&](const Json& message) {
        if (channel) hub->emit_to(connection, *channel, kChannelEvent, write_json(message));
      });
      responder->resolve(nullptr);
    } catch (const Error& e) {
      responder->reject(e.what());
    }
  });
}

void route_invocation(Invocation& inv, Facilities& facilities, Dispatcher& dispatcher) {
  if (inv.command.rfind(kPluginPrefix, 0) == 0) {
    facilities.handle(inv);
    return;
  }
  if (!dispatcher.invoke_handler(inv))
    inv.responder.reject(fmt::format("Command {} not found", shown_name(inv.command)));
}

}  // namespace shell
