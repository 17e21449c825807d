/*
 * Turns a named call into exactly one answer. A call is looked up in the table, then either run at
 * once on the caller's thread or wrapped in a shared task and posted to a lane; both ways end in
 * the same step, which runs the body and turns its value or exception into the reply. The one-shot
 * reply travels inside the invocation, so whoever holds the invocation last owes the answer.
 * Posted tasks keep plain pointers to the dispatcher and the table entry, so both must outlive
 * them.
 */
#include "shell/dispatch.h"

#include <cstdio>

#include "shell/app_handle.h"

namespace shell {

Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    // An unanswered call held here would be lost by the overwrite, so it is rejected first.
    if (send_) reject(fmt::format("command {} was dropped without an answer", command_));
    command_ = std::move(other.command_);
    // Emptying the source keeps its destructor from rejecting the call that now belongs to this
    // object.
    send_ = std::exchange(other.send_, nullptr);
  }
  return *this;
}

Responder::~Responder() {
  if (!send_) return;
  fmt::print(stderr, "[tavesh] command {} was dropped without an answer\n", command_);
  reject(fmt::format("command {} was dropped without an answer", command_));
}

void Responder::resolve(Json value) {
  // The sender is taken out before it is called, so a second resolve or reject, or the destructor,
  // finds nothing and does nothing. This holds even when the sender throws.
  if (auto send = std::exchange(send_, nullptr)) send(true, std::move(value));
}

void Responder::reject(std::string text) {
  if (auto send = std::exchange(send_, nullptr)) send(false, Json(std::move(text)));
}

// The reference points into the payload or at a static null, so nothing is copied. A payload that
// is JSON but no object counts as having no keys. A required key that is present with null passes
// here and is left to the conversion.
const Json& Call::value_of(std::string_view key, bool required) const {
  static const Json kNull;
  if (std::holds_alternative<Bytes>(inv_.payload)) {
    fail(key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", inv_.command,
                          key));
  }
  const Json& args = std::get<Json>(inv_.payload);
  if (args.is_object()) {
    auto it = args.find(std::string(key));
    if (it != args.end()) return *it;
  }
  if (required) fail(key, fmt::format("command {} missing required key {}", inv_.command, key));
  return kNull;
}

Json Call::send(const StreamedJson& answer) const {
  if (!inv_.pieces) return collect_json(answer);
  answer.write(inv_.pieces);
  return streamed_json_sent();
}

void Call::fail(std::string_view key, std::string_view detail) const {
  throw Error(fmt::format("invalid args `{}` for command `{}`: {}", key, inv_.command, detail));
}

Emitter& EmitterParam::read(Call& c) const { return c.app(); }
const Paths& PathsParam::read(Call& c) const { return c.app().paths(); }

void CommandTable::add(std::string name, Mode mode, std::function<Json(Call&)> body, Lane lane,
                       std::function<std::optional<Json>(Call&)> quick_part) {
  // The name is moved into the entry below, so the key needs its own copy. A name added twice
  // keeps the later entry.
  std::string key = name;
  entries_.insert_or_assign(std::move(key),
                            CommandEntry{std::move(name), mode, std::move(body), lane, std::move(quick_part)});
}

const CommandEntry* CommandTable::find(std::string_view name) const {
  auto it = entries_.find(std::string(name));
  return it == entries_.end() ? nullptr : &it->second;
}

std::vector<const CommandEntry*> CommandTable::entries() const {
  std::vector<const CommandEntry*> out;
  out.reserve(entries_.size());
  for (const auto& [name, entry] : entries_) out.push_back(&entry);
  return out;
}

Dispatcher::Dispatcher(const CommandTable& table, const StateRegistry& states, AppHandle& app,
                       std::function<void(AsyncCall)> post_async)
    : table_(table), states_(states), app_(app), post_async_(std::move(post_async)) {}

bool Dispatcher::invoke_handler(Invocation& invocation) {
  if (invocation.command == "host_os") {
    invocation.responder.resolve("linux");
    return true;
  }
  const CommandEntry* entry = table_.find(invocation.command);
  if (!entry) return false;
  // fetch_add gives the old count, so the first call gets 0 + 1 = 1. `host_os` and unknown names
  // take no number.
  invocation.arrival = arrivals_.fetch_add(1, std::memory_order_relaxed) + 1;
  if (entry->mode == Mode::Sync) {
    run_body(*entry, invocation);
    return true;
  }
  // Shared because a std::function must be copyable and the responder is not, and because run and
  // cancel both need the invocation.
  auto task = std::make_shared<Invocation>(std::move(invocation));
  if (entry->quick_part) {
    post(task, Lane::Quick, [this, entry, task] {
      // True also when the quick part threw: that error is the answer, and the slow body does not
      // run.
      if (run_quick_part(*entry, *task)) return;
      post(task, Lane::Slow, [this, entry, task] { run_body(*entry, *task); });
    });
    return true;
  }
  post(task, entry->lane, [this, entry, task] { run_body(*entry, *task); });
  return true;
}

void Dispatcher::post(const std::shared_ptr<Invocation>& task, Lane lane, std::function<void()> run) {
  AsyncCall call;
  call.connection = task->connection;
  call.page = task->page;
  call.lane = lane;
  call.run = std::move(run);
  // Nobody reads the answer of a closed channel's call; it is given only so none is left open.
  call.cancel = [task] { task->responder.reject("the channel closed before the call ran"); };
  post_async_(std::move(call));
}

void Dispatcher::run_body(const CommandEntry& entry, Invocation& invocation) {
  answer(invocation, [&entry](Call& call) -> std::optional<Json> { return entry.body(call); });
}

bool Dispatcher::run_quick_part(const CommandEntry& entry, Invocation& invocation) {
  return answer(invocation, entry.quick_part);
}

bool Dispatcher::answer(Invocation& invocation, const std::function<std::optional<Json>(Call&)>& body) {
  try {
    Call call(invocation, states_, app_);
    std::optional<Json> value = body(call);
    // The responder is still untouched here, so the slow lane can answer the same invocation
    // later.
    if (!value) return false;
    invocation.responder.resolve(std::move(*value));
  } catch (const Error& e) {
    invocation.responder.reject(e.what());
  } catch (const std::exception& e) {
    // A body should only ever throw Error; anything else is a fault worth a line.
    fmt::print(stderr, "[tavesh] command {} failed unexpectedly: {}\n", invocation.command, e.what());
    invocation.responder.reject(e.what());
  }
  return true;
}

}  // namespace shell
