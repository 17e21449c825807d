// The request layer: every exchange with the add-on goes through AnkiConnectClient::send, which
// turns each way a request can fail into one text.
//
// The client speaks only http and https, never through a proxy for a loopback address (the
// learner's words would otherwise leave the machine through an http_proxy), reads no more reply
// than the action can answer (a reply announcing more is refused before its body), and gives
// each request one deadline from connecting to the last body byte. A status outside 200-299 ends
// the transfer before the body, so an endless error page cannot hold a command.

#include "anki/ankiconnect_client.h"

#include <fmt/format.h>

#include "anki/anki.h"
#include "shell/capped_read.h"
#include "shell/http_client.h"
#include "shell/unicode.h"

namespace anki {
namespace {

constexpr uint64_t kMiB = 1ull << 20;
// Names, a note type's templates, a version, null: far below this.
constexpr uint64_t kSmallReply = 4 * kMiB;
// Note or card ids of a whole collection: over two million of them at 14 bytes each.
constexpr uint64_t kIdListReply = 32 * kMiB;
// One note of "notesInfo": its fields, tags and card ids. A vocabulary card with every
// dictionary's definitions and a pitch drawing stays under a tenth of this.
constexpr uint64_t kNoteInfoReply = 128 * 1024;
// One entry of "addNotes": an id or null.
constexpr uint64_t kAddedNoteReply = 32;
constexpr std::string_view kDefaultAddress = "http://127.0.0.1:8765";
constexpr std::string_view kCantReach =
    "Can't reach AnkiConnect. Make sure Anki is open and the AnkiConnect add-on is installed.";

bool starts_with_ascii_ci(std::string_view text, std::string_view prefix) {
  return shell::ascii_lower_case(text.substr(0, prefix.size())) == prefix;
}

bool success(long status) { return status >= 200 && status <= 299; }

uint64_t whole_mib(uint64_t bytes) { return (bytes + kMiB - 1) / kMiB * kMiB; }

size_t count_of(const AcJson& params, const char* key) {
  auto it = params.find(key);
  return it != params.end() && it->is_array() ? it->size() : 0;
}

// The most that `action` can answer for `params`, in whole MiB: a reply past it is no answer of
// the add-on's, and reading it would only hold memory.
uint64_t reply_cap(std::string_view action, const AcJson& params) {
  if (action == "notesInfo") return whole_mib(kMiB + kNoteInfoReply * count_of(params, "notes"));
  if (action == "addNotes") return whole_mib(kSmallReply + kAddedNoteReply * count_of(params, "notes"));
  if (action == "findNotes" || action == "findCards") return kIdListReply;
  return kSmallReply;
}

// No connection, or a time-out before the status line: the add-on never answered.
bool never_answered(const shell::HttpError& e) {
  using Kind = shell::HttpError::Kind;
  return e.kind == Kind::Connect || (e.kind == Kind::Timeout && e.status == 0);
}

std::string send_failure_text(const shell::HttpError& e, std::string_view action, uint64_t cap) {
  using Kind = shell::HttpError::Kind;
  if (e.status > 0 && !success(e.status)) return fmt::format("AnkiConnect returned HTTP {}", e.status);
  switch (e.kind) {
    case Kind::TooLarge:
      return fmt::format("AnkiConnect response parse error: the reply to {} is larger than {}", action,
                         shell::size_text(cap));
    case Kind::Timeout:
      // After the status line the reply broke off.
      return fmt::format("AnkiConnect response parse error: {}", e.what());
    case Kind::Receive:
      if (e.status > 0) return fmt::format("AnkiConnect response parse error: {}", e.what());
      break;
    case Kind::Connect:  // never_answered took these
    case Kind::Other:
      break;
  }
  return fmt::format("AnkiConnect network error: {}", e.what());
}

}  // namespace

std::string resolve_anki_connect_host(const std::optional<std::string>& host) {
  if (!host) return std::string(kDefaultAddress);
  std::string_view trimmed = shell::trim_white_space(*host);
  if (trimmed.empty()) return std::string(kDefaultAddress);
  return std::string(trimmed);
}

AnkiConnectUnreachable::AnkiConnectUnreachable() : shell::Error(std::string(kCantReach)) {}

AnkiConnectClient::AnkiConnectClient(std::string_view address, std::chrono::milliseconds deadline)
    : base_(address), deadline_(deadline) {
  while (!base_.empty() && base_.back() == '/') base_.pop_back();
}

void AnkiConnectClient::throw_shape_error(std::string_view detail) {
  throw shell::Error(fmt::format("AnkiConnect result shape: {}", detail));
}

shell::Json AnkiConnectClient::send(std::string_view action, const AcJson& params) const {
  if (!starts_with_ascii_ci(base_, "http://") && !starts_with_ascii_ci(base_, "https://"))
    throw shell::Error("AnkiConnect network error: only http and https addresses are supported");

  AcJson envelope = AcJson::object();
  envelope["action"] = action;
  envelope["params"] = params;
  envelope["version"] = 6;
  shell::HttpBody body{"application/json", envelope.dump(-1, ' ', false, AcJson::error_handler_t::replace)};

  shell::HttpRequest request;
  request.url = base_;
  // Without an empty Expect, curl waits for "100 Continue" before any body above 1 MiB: every
  // larger audio upload would stall.
  request.headers = {{"Expect", ""}};
  request.connect_timeout_ms = static_cast<long>(deadline_.count());
  request.total_timeout_ms = static_cast<long>(deadline_.count());
  const uint64_t cap = reply_cap(action, params);
  request.max_body_bytes = cap;
  request.allow_plain_http = true;
  request.follow_redirects = false;
  request.body_only_on_success = true;
  // AnkiConnect answers uncompressed. Offering encodings only lets a server in its place compress
  // each small reply, which on this computer's own link costs far more than it saves.
  request.decode_content = false;

  shell::HttpResponse response;
  try {
    response = session_.post(request, body);
  } catch (const shell::HttpError& e) {
    if (never_answered(e)) throw AnkiConnectUnreachable();
    throw shell::Error(send_failure_text(e, action, cap));
  }
  if (!success(response.status)) throw shell::Error(fmt::format("AnkiConnect returned HTTP {}", response.status));

  shell::Json reply;
  try {
    reply = shell::parse_json(response.body);
  } catch (const shell::Error& e) {
    throw shell::Error(fmt::format("AnkiConnect response parse error: {}", e.what()));
  }
  if (!reply.is_object()) return nullptr;
  if (auto error = reply.find("error");
      error != reply.end() && error->is_string() && !error->get_ref<const std::string&>().empty())
    throw shell::Error(fmt::format("AnkiConnect: {}", error->get_ref<const std::string&>()));
  auto result = reply.find("result");
  if (result == reply.end()) return nullptr;
  return std::move(*result);
}

void from_json_strict(const shell::Json& json, NoteInfo& out) {
  out.model_name = shell::read_field<std::string>(json, "modelName");
  auto fields = json.find("fields");
  if (fields == json.end()) throw shell::JsonReadError("missing field `fields`");
  if (!fields->is_object()) shell::detail::throw_invalid_type(*fields, "a map");
  for (auto it = fields->begin(); it != fields->end(); ++it) {
    if (!it.value().is_object()) shell::detail::throw_invalid_type(it.value(), "a map");
    out.fields.emplace(it.key(), shell::read_field<std::string>(it.value(), "value"));
  }
}

}  // namespace anki
