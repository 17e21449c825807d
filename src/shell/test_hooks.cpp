/*
 * Keeps scripted dialog answers and a log of opener entries in one process-wide object, both
 * behind the same mutex. The free functions at the end reach that object through get(), except
 * test_emit, which only serializes its payload and emits it.
 */
#include "shell/test_hooks.h"

#include <cstdlib>
#include <cstring>

namespace shell {

TestHooks::TestHooks() {
  const char* value = std::getenv("TAVESH_TEST_HOOKS");
  enabled_ = value && std::strcmp(value, "1") == 0;
}

TestHooks& TestHooks::get() {
  static TestHooks hooks;
  return hooks;
}

void TestHooks::push_dialog_answer(Json answer) {
  std::lock_guard lock(mu_);
  dialog_answers_.push_back(std::move(answer));
}

Json TestHooks::next_dialog_answer() {
  std::lock_guard lock(mu_);
  // A scripted null looks the same to the caller as an empty queue.
  if (dialog_answers_.empty()) return nullptr;
  Json answer = std::move(dialog_answers_.front());
  dialog_answers_.pop_front();
  return answer;
}

void TestHooks::record_open(Json entry) {
  std::lock_guard lock(mu_);
  opener_log_.push_back(std::move(entry));
}

Json TestHooks::opener_log() const {
  std::lock_guard lock(mu_);
  return opener_log_;
}

void test_dialog_push(const Json& answer) { TestHooks::get().push_dialog_answer(answer); }

void test_emit(Emitter& emitter, const std::string& event, const Json& payload) {
  emitter.emit(event, write_json(payload));
}

Json test_opener_log() { return TestHooks::get().opener_log(); }

}  // namespace shell
