// The payloads the front end reads, byte for byte: the page parses these texts, so a key renamed,
// reordered or typed differently breaks a listener without any error on this side.

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/events.h"
#include "support/recording_emitter.h"

namespace {

// One emit call and the event it must record. Storing the table's generic lambdas in this function
// type fixes their parameter to the Emitter base class, so the recorder can be passed to them.
struct Case {
  const char* name;
  std::function<void(shell::Emitter&)> emit;
  test::Event want;
};

// The payloads are compared as text, which pins the key order, the escapes and numbers without
// quotes. A signal carries the JSON text null. A downloaded_mb left at 0 is still written, while
// the phase key is left out when no phase is given.
TEST(Events, PayloadShapes) {
  const Case kCases[] = {
      {"Id", [](auto& e) { shell::emit_id(e, "books-changed", "ab\"c\\"); }, {"books-changed", R"("ab\"c\\")"}},
      {"Signal", [](auto& e) { shell::emit_signal(e, "transcribe-phase"); }, {"transcribe-phase", "null"}},
      {"JobProgress",
       [](auto& e) { shell::emit_job_progress(e, "convert-progress", "job-1", 40); },
       {"convert-progress", R"({"job_id":"job-1","progress":40})"}},
      {"DownloadWithoutPhase",
       [](auto& e) { shell::emit_download_progress(e, "model-download-progress", {.percent = 7, .total_mb = 1500}); },
       {"model-download-progress", R"({"percent":7,"downloaded_mb":0,"total_mb":1500})"}},
      {"DownloadWithPhase",
       [](auto& e) {
         shell::emit_download_progress(e, "unidic-download-progress",
                                       {.phase = "extracting", .percent = 100, .downloaded_mb = 5, .total_mb = 5});
       },
       {"unidic-download-progress", R"({"phase":"extracting","percent":100,"downloaded_mb":5,"total_mb":5})"}},
      {"Import",
       [](auto& e) {
         shell::emit_import_progress(
             e, "dict-import-progress",
             {.book_name = "Tiny \"de\"", .percent = 41, .entries_processed = 5000, .total_entries = 12345});
       },
       {"dict-import-progress",
        R"({"book_name":"Tiny \"de\"","percent":41,"entries_processed":5000,"total_entries":12345})"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new recorder for each row. Comparing its whole list with a list of one also catches an
    // event sent twice or an extra one beside it.
    test::RecordingEmitter events;
    c.emit(events);
    EXPECT_EQ(events.events(), std::vector<test::Event>{c.want});
  }
}

}  // namespace
