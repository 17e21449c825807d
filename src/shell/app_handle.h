#pragma once
// The running application as commands see it: its folders, its shared states and its events.

#include <atomic>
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

 private:
  Paths paths_;
  StateRegistry states_;
  std::atomic<Emitter*> sink_{nullptr};
};

}  // namespace shell
