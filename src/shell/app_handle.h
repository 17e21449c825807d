#pragma once
// The running application as commands see it: its folders, its shared states and its events.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "shell/dispatch.h"
#include "shell/shell.h"

namespace shell {

class AppHandle final : public Emitter {
 public:
  explicit AppHandle(Paths paths) : paths_(std::move(paths)) {}

  const Paths& paths() const { return paths_; }
  StateRegistry& states() { return states_; }
  const StateRegistry& states() const { return states_; }

  // Where events go: the channel hub in the app, a recorder in tools and tests. Set once before
  // the first emit; emit() may then be called from any thread.
  void set_event_sink(Emitter* sink) { sink_.store(sink); }
  void emit(std::string_view event, std::string payload_json) override {
    if (Emitter* sink = sink_.load()) sink->emit(event, std::move(payload_json));
  }

  // Whether a channel connection is still open (the hub's answer in the app), so that a command
  // can tell whether the page that asked is still there. Set once before the first call; a local
  // caller (connection 0), or an app without channels, is always there.
  void set_channel_probe(std::function<bool(uint64_t connection)> probe) { channel_probe_ = std::move(probe); }
  bool channel_open(uint64_t connection) const {
    return connection == 0 || !channel_probe_ || channel_probe_(connection);
  }

 private:
  Paths paths_;
  StateRegistry states_;
  std::atomic<Emitter*> sink_{nullptr};
  std::function<bool(uint64_t)> channel_probe_;
};

}  // namespace shell
