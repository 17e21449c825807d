/*
 * Turns plain values into JSON text and passes it to Emitter::emit under the caller's event name.
 * No state is kept between calls. Failures follow two rules: emit_id, emit_named_text and
 * emit_phase_progress drop exceptions from writing or sending the payload, while the other
 * functions let them reach the caller. Object keys are assigned in the order the page is meant to
 * receive them.
 */
#include "shell/events.h"

#include <exception>

#include "shell/json.h"

namespace shell {

void emit_id(Emitter& events, std::string_view event, const std::string& id) {
  try {
    // Writing the JSON is inside the try as well, so a failure there is dropped just like one from
    // the emitter.
    events.emit(event, write_json(Json(id)));
  } catch (const std::exception&) {
    // The change is committed; see the header.
  }
}

// The payload is already JSON text, the bare literal null, so it skips write_json; a quoted string
// would need another pair of quotes inside.
void emit_signal(Emitter& events, std::string_view event) { events.emit(event, "null"); }

void emit_counts(Emitter& events, std::string_view event,
                 std::initializer_list<std::pair<std::string_view, uint64_t>> counts) {
  // Starting from an object means an empty list still sends {} and not null.
  Json payload = Json::object();
  for (const auto& [key, value] : counts) payload[std::string(key)] = value;
  events.emit(event, write_json(payload));
}

void emit_job_progress(Emitter& events, std::string_view event, const std::string& job_id, int progress) {
  Json payload = Json::object();
  payload["job_id"] = job_id;
  // Sent as given, with no clamping; keeping it within 0 to 100 is up to the caller.
  payload["progress"] = progress;
  events.emit(event, write_json(payload));
}

void emit_text(Emitter& events, std::string_view event, const std::string& text) {
  events.emit(event, write_json(Json(text)));
}

void emit_named_text(Emitter& events, std::string_view event, std::string_view key, const std::string& text) {
  Json payload = Json::object();
  payload[std::string(key)] = text;
  // The payload is built before the try, so only writing and sending it are covered.
  try {
    events.emit(event, write_json(payload));
  } catch (const std::exception&) {
    // See the header.
  }
}

void emit_model_progress(Emitter& events, std::string_view event, const std::string& model_id, int percent,
                         const std::string& phase) {
  Json payload = Json::object();
  payload["model_id"] = model_id;
  payload["percent"] = percent;
  payload["phase"] = phase;
  events.emit(event, write_json(payload));
}

void emit_chapter_outcome(Emitter& events, std::string_view event, const std::string& job_id,
                          const std::string& book_id, int64_t chapter_idx, const std::optional<std::string>& error) {
  Json payload = Json::object();
  payload["job_id"] = job_id;
  payload["book_id"] = book_id;
  payload["chapter_idx"] = chapter_idx;
  // Success is shown by the key being absent, not by an empty text: an error holding "" still
  // writes the key.
  if (error) payload["error"] = *error;
  events.emit(event, write_json(payload));
}

void emit_download_progress(Emitter& events, std::string_view event, const DownloadProgress& progress) {
  Json payload = Json::object();
  // Assigned first so that it leads the object when present.
  if (progress.phase) payload["phase"] = *progress.phase;
  payload["percent"] = progress.percent;
  payload["downloaded_mb"] = progress.downloaded_mb;
  payload["total_mb"] = progress.total_mb;
  events.emit(event, write_json(payload));
}

void emit_phase_progress(Emitter& events, std::string_view event, std::string_view phase, uint32_t progress) {
  Json payload = Json::object();
  payload["phase"] = phase;
  payload["progress"] = progress;
  try {
    events.emit(event, write_json(payload));
  } catch (const std::exception&) {
    // See the header: nothing depends on the event arriving.
  }
}

void emit_import_progress(Emitter& events, std::string_view event, const ImportProgress& progress) {
  Json payload = Json::object();
  payload["book_name"] = progress.book_name;
  // Taken from the caller as it stands; it is not computed from the two entry counts below.
  payload["percent"] = progress.percent;
  payload["entries_processed"] = progress.entries_processed;
  payload["total_entries"] = progress.total_entries;
  events.emit(event, write_json(payload));
}

}  // namespace shell
