#pragma once
// Test-only behaviour for end-to-end runs, on only with TAVESH_TEST_HOOKS=1: scripted answers
// of the file dialogs and a log of what the opener was asked to open instead of opening it.

#include <deque>
#include <mutex>

#include "shell/json.h"

namespace shell {

class TestHooks {
 public:
  static TestHooks& get();

  // True when TAVESH_TEST_HOOKS is "1" (read once).
  bool enabled() const { return enabled_; }

  // test_dialog_push: the next dialog answers `answer` (null, a path or an array of paths).
  void push_dialog_answer(Json answer);
  // The next scripted answer; null when none is queued.
  Json next_dialog_answer();

  // The recording opener: [{op:"open_url", url} | {op:"reveal_item_in_dir", path}].
  void record_open(Json entry);
  Json opener_log() const;

 private:
  TestHooks();
  bool enabled_;
  mutable std::mutex mu_;
  std::deque<Json> dialog_answers_;
  Json opener_log_ = Json::array();
};

// The test-hook commands, registered only when hooks are on.
void test_dialog_push(const Json& answer);
void test_emit(Emitter& emitter, const std::string& event, const Json& payload);
Json test_opener_log();

}  // namespace shell
