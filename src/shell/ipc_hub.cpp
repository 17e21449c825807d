#include "shell/ipc_hub.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "shell/json.h"

namespace shell {
namespace {

// What one channel may make the hub keep for its listeners: the page's own listen about a dozen
// events, each under a name of a few words. Without a bound, a page that listens on every visit
// of a view and never stops (or one that is not ours) grows the app for as long as it is open.
constexpr size_t kMaxListeners = 1024;
constexpr size_t kMaxEventName = 256;

// Takes the value: an answer may be a tree of hundreds of megabytes (a vocabulary page with long
// definitions), and a copy of it would double what the answer holds while it is written out.
std::string answer_frame(const Json& id, bool ok, Json value) {
  Json frame = Json::object();
  frame["t"] = "res";
  frame["id"] = id;
  frame["ok"] = ok;
  frame[ok ? "v" : "e"] = std::move(value);
  return write_json(frame);
}

std::string event_frame(std::string_view event, const std::vector<uint64_t>& ids, const std::string& payload) {
  // The payload is already JSON text: splice it in rather than parse it again.
  Json head = Json::object();
  head["t"] = "evt";
  head["event"] = event;
  head["ids"] = ids;
  std::string text = write_json(head);
  text.pop_back();
  text += ",\"payload\":";
  text += payload.empty() ? "null" : payload;
  text += '}';
  return text;
}

// An id is echoed in its call's answer: a number or a string, never a structure to copy.
bool usable_id(const std::optional<Json>& id) { return id && (id->is_number() || id->is_string()); }

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

void IpcHub::open(uint64_t id, const std::shared_ptr<ChannelConnection>& connection, std::string origin,
                  std::string page) {
  std::lock_guard lock(mu_);
  Peer peer{connection, {}, 0, {}};
  if (page.empty()) {
    peer.page = next_page_++;
  } else {
    PageKey& key = pages_[page];
    if (key.channels++ == 0) key.key = next_page_++;
    peer.page = key.key;
    peer.page_name = std::move(page);
  }
  peers_[id] = std::move(peer);
  origins_[id] = std::move(origin);
}

void IpcHub::close(uint64_t id) {
  {
    std::lock_guard lock(mu_);
    auto it = peers_.find(id);
    if (it == peers_.end()) return;  // a session reports its end more than once
    if (!it->second.page_name.empty()) {
      auto page = pages_.find(it->second.page_name);
      if (page != pages_.end() && --page->second.channels == 0) pages_.erase(page);
    }
    peers_.erase(it);
    origins_.erase(id);
  }
  if (closed_) closed_(id);
}

bool IpcHub::is_open(uint64_t id) const {
  std::lock_guard lock(mu_);
  return peers_.count(id) != 0;
}

bool IpcHub::on_message(uint64_t id, std::string_view text) {
  std::shared_ptr<ChannelConnection> connection;
  std::string origin;
  uint64_t page = 0;
  {
    std::lock_guard lock(mu_);
    auto it = peers_.find(id);
    if (it == peers_.end()) return false;
    connection = it->second.connection.lock();
    page = it->second.page;
    origin = origins_[id];
  }
  if (!connection) return false;

  // Answers a frame that cannot be served, when the page can tell which call it was.
  auto refuse = [&](const std::optional<Json>& call_id, std::string_view why) {
    if (!usable_id(call_id)) {
      fmt::print(stderr, "[tavesh] channel closed: {}\n", why);
      return false;
    }
    connection->send(answer_frame(*call_id, false, Json(why)), {});
    return true;
  };

  Json frame;
  try {
    frame = parse_json(text);
  } catch (const Error& e) {
    return refuse(read_leading_member(text, "id"), fmt::format("the call could not be read: {}", e.what()));
  }
  if (!frame.is_object()) return refuse(std::nullopt, "a channel frame that is not an object");
  auto id_member = frame.find("id");
  std::optional<Json> call_id = id_member == frame.end() ? std::nullopt : std::optional<Json>(std::move(*id_member));
  auto kind = frame.find("t");
  if (kind == frame.end() || *kind != "call") return refuse(call_id, "the channel frame is not a call");
  if (!usable_id(call_id)) return refuse(std::nullopt, "a call without a usable id");
  auto command = frame.find("cmd");
  if (command == frame.end() || !command->is_string()) return refuse(call_id, "the call names no command");

  std::weak_ptr<ChannelConnection> weak = connection;
  Invocation inv;
  inv.command = command->get<std::string>();
  auto args = frame.find("args");
  // Moved, not copied: the arguments of a long lesson run to tens of megabytes.
  inv.payload = args == frame.end() ? Json::object() : std::move(*args);
  inv.origin = std::move(origin);
  inv.connection = id;
  inv.page = page;
  inv.responder = Responder(inv.command, [weak, call_id = std::move(*call_id)](bool ok, Json value) {
    if (auto conn = weak.lock()) conn->send(answer_frame(call_id, ok, std::move(value)), {});
  });
  route_(std::move(inv));
  return true;
}

void IpcHub::emit(std::string_view event, std::string payload_json) { send_event(event, payload_json, std::nullopt); }

void IpcHub::emit_to_other_pages(uint64_t connection, std::string_view event, const std::string& payload_json) {
  uint64_t page = 0;
  {
    std::lock_guard lock(mu_);
    auto it = peers_.find(connection);
    if (it == peers_.end()) return;
    page = it->second.page;
  }
  send_event(event, payload_json, page);
}

void IpcHub::send_event(std::string_view event, const std::string& payload_json, std::optional<uint64_t> except_page) {
  std::vector<std::pair<std::shared_ptr<ChannelConnection>, std::vector<uint64_t>>> targets;
  {
    std::lock_guard lock(mu_);
    for (auto& [id, peer] : peers_) {
      if (except_page && peer.page == *except_page) continue;
      auto [begin, end] = peer.listeners.equal_range(event);
      if (begin == end) continue;
      auto conn = peer.connection.lock();
      if (!conn) continue;
      std::vector<uint64_t> ids;
      for (auto it = begin; it != end; ++it) ids.push_back(it->second);
      targets.emplace_back(std::move(conn), std::move(ids));
    }
  }
  std::string key = ends_with(event, "-progress") ? std::string(event) : std::string();
  for (auto& [conn, ids] : targets) conn->send(event_frame(event, ids, payload_json), key);
}

void IpcHub::emit_to(uint64_t connection, uint64_t listener, std::string_view event, const std::string& payload_json) {
  std::shared_ptr<ChannelConnection> conn;
  {
    std::lock_guard lock(mu_);
    auto it = peers_.find(connection);
    if (it == peers_.end()) return;
    conn = it->second.connection.lock();
  }
  if (conn) conn->send(event_frame(event, {listener}, payload_json), {});
}

void IpcHub::listen(uint64_t connection, std::string event, uint64_t listener) {
  if (event.size() > kMaxEventName)
    throw Error(fmt::format("An event's name holds at most {} bytes; this one holds {}.", kMaxEventName, event.size()));
  std::lock_guard lock(mu_);
  auto it = peers_.find(connection);
  if (it == peers_.end()) return;
  auto& listeners = it->second.listeners;
  auto [begin, end] = listeners.equal_range(event);
  // Told again (a page that listens once more with the same id): the event still reaches it once.
  if (std::any_of(begin, end, [&](const auto& l) { return l.second == listener; })) return;
  if (listeners.size() >= kMaxListeners)
    throw Error(fmt::format("A page listens to at most {} events at once; it must stop listening to one first.",
                            kMaxListeners));
  listeners.emplace(std::move(event), listener);
}

void IpcHub::unlisten(uint64_t connection, std::string_view event, uint64_t listener) {
  std::lock_guard lock(mu_);
  auto it = peers_.find(connection);
  if (it == peers_.end()) return;
  auto& listeners = it->second.listeners;
  auto [begin, end] = listeners.equal_range(event);
  for (auto l = begin; l != end; ++l) {
    if (l->second == listener) {
      listeners.erase(l);
      return;
    }
  }
}

}  // namespace shell
