#pragma once
// Emitters for tests: one that records every event in order, one that fails every emit.

#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/shell.h"

namespace test {

// An event as the front end would get it: its name and its payload's JSON text.
using Event = std::pair<std::string, std::string>;

// Records events from any thread; `on_event` (optional) runs for each, after recording, on the
// emitting thread.
class RecordingEmitter final : public shell::Emitter {
 public:
  void emit(std::string_view event, std::string payload) override {
    {
      std::lock_guard lock(mu_);
      events_.emplace_back(std::string(event), payload);
    }
    if (on_event) on_event(std::string(event), payload);
  }

  std::vector<Event> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& [name, payload] : events()) out.push_back(name);
    return out;
  }
  // The events so far; the next call starts empty.
  std::vector<Event> take() {
    std::lock_guard lock(mu_);
    return std::exchange(events_, {});
  }

  std::function<void(const std::string& event, const std::string& payload)> on_event;

 private:
  mutable std::mutex mu_;
  std::vector<Event> events_;
};

// A window that went away while a command ran: every emit throws.
class FailingEmitter final : public shell::Emitter {
 public:
  void emit(std::string_view, std::string) override { throw std::runtime_error("window gone"); }
};

}  // namespace test
