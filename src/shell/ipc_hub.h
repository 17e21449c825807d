#pragma once
// The command channel's connections, as the loopback server hands them over once they are
// authenticated, and the events sent to them.
//
// Frames (JSON text): call {"t":"call","id":n,"cmd":name,"args":{...}}; answer
// {"t":"res","id":n,"ok":true,"v":...} or {"t":"res","id":n,"ok":false,"e":"text"}; event
// {"t":"evt","event":name,"ids":[listener ids],"payload":...}. Everything for one connection
// leaves through that connection's one ordered queue, so an event emitted before an answer
// arrives before it. Listeners belong to a connection; a reload of the page drops them.
// A frame that is no call, or cannot be read, is answered with an error when its id can be read
// (a number or a string); otherwise its connection is closed.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/dispatch.h"
#include "shell/shell.h"

namespace shell {

// The sending side of one authenticated connection. send() is thread-safe and never blocks.
class ChannelConnection {
 public:
  virtual ~ChannelConnection() = default;
  // `coalesce_key` names a progress event that may replace an older queued one of the same key
  // while the page reads slowly; empty for answers and other events, which are never dropped.
  virtual void send(std::string frame, std::string coalesce_key) = 0;
};

class IpcHub final : public Emitter {
 public:
  // `route` receives every call; it runs on the connection's I/O thread and must only post.
  // `closed` hears of each connection that closes, once, after it is gone from the hub.
  explicit IpcHub(std::function<void(Invocation)> route, std::function<void(uint64_t id)> closed = nullptr)
      : route_(std::move(route)), closed_(std::move(closed)) {}

  // `page` is the name the page gave in its hello, the same for every channel it opens; a channel
  // without one is a page of its own. Calls carry the page's key, by which the lanes share out
  // their threads.
  void open(uint64_t id, const std::shared_ptr<ChannelConnection>& connection, std::string origin,
            std::string page = {});
  void close(uint64_t id);
  bool is_open(uint64_t id) const;
  // One text frame from an authenticated connection. A frame that is no readable call is
  // answered with an error when its id can be read; otherwise this returns false and the
  // connection must close, since the page could never learn which call failed.
  bool on_message(uint64_t id, std::string_view text);

  // Sends `event` to every connection that listens for it. Any thread.
  void emit(std::string_view event, std::string payload_json) override;
  // Sends `event` to every connection that listens for it but those of the page that `connection`
  // belongs to: news of a change that page made, for the app's other pages (the window and
  // browser tabs alike), never told back to the page that knows it. Any thread.
  void emit_to_other_pages(uint64_t connection, std::string_view event, const std::string& payload_json);
  // Sends one event frame to a single listener id of one connection (the updater's channel).
  void emit_to(uint64_t connection, uint64_t listener, std::string_view event, const std::string& payload_json);

  // The event facility: `listener` is the page's id for its handler, echoed in event frames.
  // Throws Error for an event name past 256 bytes, or a channel's 1025th listener; the same
  // listener told again is kept once.
  void listen(uint64_t connection, std::string event, uint64_t listener);
  void unlisten(uint64_t connection, std::string_view event, uint64_t listener);

 private:
  struct Peer {
    std::weak_ptr<ChannelConnection> connection;
    std::multimap<std::string, uint64_t, std::less<>> listeners;  // event -> listener ids
    uint64_t page = 0;
    std::string page_name;  // empty: the channel is a page of its own
  };
  struct PageKey {
    uint64_t key = 0;
    size_t channels = 0;  // open channels that named the page; the name is forgotten at 0
  };
  // Sends `event` to its listeners on every connection but those of page `except_page`.
  void send_event(std::string_view event, const std::string& payload_json, std::optional<uint64_t> except_page);

  std::function<void(Invocation)> route_;
  std::function<void(uint64_t)> closed_;
  mutable std::mutex mu_;  // guards peers_ only; frames are sent after it is released
  std::map<uint64_t, Peer> peers_;
  std::map<uint64_t, std::string> origins_;
  std::map<std::string, PageKey, std::less<>> pages_;  // page name -> key
  uint64_t next_page_ = 1;
};

}  // namespace shell
