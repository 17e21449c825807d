#pragma once
// What the translation suites share: a virtual clock, a temporary data folder, a stored key and
// the chat stand-in as the hosted service.

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/credentials.h"
#include "standins/chat_stand_in.h"
#include "support/recording_emitter.h"
#include "support/temp_dir.h"
#include "support/virtual_clock.h"
#include "translation/translation.h"

namespace test {

class TranslationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = chat_.start();
    setenv("TAVESH_OPENROUTER_BASE_URL", base_.c_str(), 1);
    setenv("TAVESH_LOCAL_LLM_PORT", std::to_string(chat_.port()).c_str(), 1);
    // The memory store goes in before the key is set, so the test key is not written to the store
    // that was in use before.
    shell::use_credential_store(shell::make_memory_credential_store());
    shell::set_openrouter_key("sk-test-key");
    paths_.data_dir = dir_ / "data";
    paths_.cache_dir = dir_ / "cache";
    std::filesystem::create_directories(paths_.data_dir);
  }
  void TearDown() override {
    unsetenv("TAVESH_OPENROUTER_BASE_URL");
    unsetenv("TAVESH_LOCAL_LLM_PORT");
  }

  std::vector<std::string> translate(const std::vector<std::string>& texts, const std::string& provider = "openrouter",
                                     std::optional<std::string> job_id = "job-1") {
    // Target, model, event and temperature are fixed here; a test varies the texts, the provider
    // and the job id, where nullopt means no job.
    return translation::translate_texts(paths_, events_, cancels_,
                                        {.texts = texts,
                                         .target = "de",
                                         .model = "test-model",
                                         .provider = provider,
                                         .event = "translation-progress",
                                         .temperature = 0.2,
                                         .job_id = std::move(job_id)},
                                        clock_);
  }

  static std::vector<std::string> numbered(size_t n, const std::string& stem = "line") {
    std::vector<std::string> out;
    for (size_t i = 0; i < n; ++i) out.push_back(stem + " " + std::to_string(i));
    return out;
  }
  static std::vector<std::string> translated(const std::vector<std::string>& texts) {
    std::vector<std::string> out;
    out.reserve(texts.size());
    for (const auto& t : texts) out.push_back(t + " [tr]");
    return out;
  }

  // Declared first and so destroyed last: the folder outlives the members below it.
  TempDir dir_;
  ChatStandIn chat_;
  std::string base_;
  shell::Paths paths_;
  RecordingEmitter events_;
  shell::JobCancels cancels_;
  VirtualClock clock_;
};

}  // namespace test
