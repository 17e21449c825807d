#pragma once
// Events to the front end in the payload shapes the page reads. A subsystem names the event and
// hands over plain values; the JSON text is written here, so each shape is declared once.
//
//   shell::emit_id(events, "library-changed", lesson_id);              // "abc"
//   shell::emit_job_progress(events, "convert-progress", job_id, 40);  // {"job_id":"j","progress":40}
//   shell::emit_download_progress(events, "model-download-progress", {.percent = 5, .total_mb = 140});
//
// Any thread may call these, as it may call Emitter::emit.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "shell/shell.h"

namespace shell {

// Sends the id of what changed as a JSON string. It follows a committed change, which stands
// whether or not the event gets through, so a failing emitter is ignored: a listener that missed
// one reloads on the next.
void emit_id(Emitter& events, std::string_view event, const std::string& id);

// Sends the payload null: the event itself is the news ("transcribe-phase").
void emit_signal(Emitter& events, std::string_view event);

// Sends {job_id, progress}: how far the front end's job `job_id` has come, 0 to 100.
void emit_job_progress(Emitter& events, std::string_view event, const std::string& job_id, int progress);

// Sends a text as a JSON string: a line of a child's output, an error text.
void emit_text(Emitter& events, std::string_view event, const std::string& text);

// Sends {key: text}, one named text ("ytdlp-updated" {version}). The event reports work already
// done or failed, which stands either way, so a failing emitter is ignored.
void emit_named_text(Emitter& events, std::string_view event, std::string_view key, const std::string& text);
// Sends {model_id, percent, phase}: how far the download of a local language model has come.
void emit_model_progress(Emitter& events, std::string_view event, const std::string& model_id, int percent,
                         const std::string& phase);

// Sends {job_id, book_id, chapter_idx} and, when the job failed, "error" after them: how the
// translation of a book's chapter ended.
void emit_chapter_outcome(Emitter& events, std::string_view event, const std::string& job_id,
                          const std::string& book_id, int64_t chapter_idx, const std::optional<std::string>& error);

// Sends an object of named counts, keys in the order given: {"rowsMerged":3,"bytesSent":10,...}.
void emit_counts(Emitter& events, std::string_view event,
                 std::initializer_list<std::pair<std::string_view, uint64_t>> counts);

// How far a download has come. Without a phase the payload has no "phase" key.
struct DownloadProgress {
  std::optional<std::string> phase;  // "downloading", "extracting", "done"
  uint32_t percent = 0;
  uint64_t downloaded_mb = 0;
  uint64_t total_mb = 0;
};
// Sends {phase, percent, downloaded_mb, total_mb}.
void emit_download_progress(Emitter& events, std::string_view event, const DownloadProgress& progress);

// Sends {phase, progress}: a named step of a long command and how far it has come, 0 to 100
// ("anki-export-progress"). Progress is advisory, so a failing emitter is ignored and the work
// goes on.
void emit_phase_progress(Emitter& events, std::string_view event, std::string_view phase, uint32_t progress);
// How far a dictionary import has come (rows inserted of the total).
struct ImportProgress {
  std::string book_name;
  uint32_t percent = 0;
  uint64_t entries_processed = 0;
  uint64_t total_entries = 0;
};
// Sends {book_name, percent, entries_processed, total_entries}.
void emit_import_progress(Emitter& events, std::string_view event, const ImportProgress& progress);

}  // namespace shell
