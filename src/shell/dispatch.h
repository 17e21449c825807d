#pragma once
// The command table and its dispatch.
//
// Every call of an application command arrives as an `Invocation` on the command thread.
// `Dispatcher::invoke_handler` answers `host_os` itself, runs a synchronous entry right there
// (so synchronous commands run in call order and never overlap) and moves an asynchronous
// entry onto the runtime's workers. Each entry declares its parameters in order; they are read
// in that order and the first failure answers the call, so the body never runs on bad input.
//
//   table.async("merge_segments", &lessons::merge_segments, shell::emitter(), state<db::Pool>("pool"),
//               arg<std::string>("videoId"), arg<int64_t>("idxA"));
//   table.slow("ankiconnect_ping", &anki::ankiconnect_ping, opt<std::string>("host"));
//
// `slow` marks an asynchronous command that waits on the network, a child process or a long
// job: it runs in the slow lane (see call_scheduler.h), so quick commands keep their threads.
// `quick_first` marks one that mostly answers from local data but sometimes must wait on the
// network: its first function runs in the quick lane and answers, or gives nullopt when only the
// network can; the second then runs in the slow lane with the same arguments, read again.
//
//   table.quick_first("lookup_word", &lookup_offline, &lookup_with_online, state<db::Pool>("pool"), ...);
//
// A body returns a value with a JSON form (found by ADL as `to_json`), or nothing (null), or
// throws `Error` whose text becomes the rejection.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeindex>
#include <unordered_map>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "shell/call_scheduler.h"
#include "shell/json.h"
#include "shell/raw_json.h"
#include "shell/shell.h"

namespace shell {

class AppHandle;

using Bytes = std::vector<uint8_t>;

// The one-shot answer of a call. Used exactly once; one destroyed unused rejects the call so the
// page never waits for ever.
class Responder {
 public:
  using Send = std::function<void(bool ok, Json value)>;
  Responder() = default;
  Responder(std::string command, Send send) : command_(std::move(command)), send_(std::move(send)) {}
  Responder(Responder&& other) noexcept = default;
  Responder& operator=(Responder&& other) noexcept;
  ~Responder();

  void resolve(Json value);
  void reject(std::string text);

 private:
  std::string command_;
  Send send_;
};

struct Invocation {
  std::string command;
  std::variant<Json, Bytes> payload = Json::object();
  std::string window = "main";
  std::string origin;
  uint64_t connection = 0;  // the channel connection that made the call; 0 for local callers
  uint64_t page = 0;        // the page of that connection (IpcHub's page key); 0 for local callers
  // The call's place among all calls the dispatcher received, from 1; set by `invoke_handler`.
  // Asynchronous bodies start and finish in any order; this is the order they were sent in.
  uint64_t arrival = 0;
  // Set by a destination that writes an answer's JSON text as it comes (varnook-invoke): a body
  // that returns a StreamedJson hands its pieces here and answers streamed_json_sent().
  JsonPieceSink pieces;
  Responder responder;
};

// Shared states by type, registered once by the set-up hook and read-only afterwards.
class StateRegistry {
 public:
  template <class T>
  void manage(std::shared_ptr<T> state) {
    states_[std::type_index(typeid(T))] = std::move(state);
  }
  template <class T>
  T* find() const {
    auto it = states_.find(std::type_index(typeid(T)));
    return it == states_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

 private:
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

// One call being served: its name, arguments and access to the shared states.
class Call {
 public:
  Call(const Invocation& invocation, const StateRegistry& states, AppHandle& app)
      : inv_(invocation), states_(states), app_(app) {}

  const std::string& command() const { return inv_.command; }
  uint64_t arrival() const { return inv_.arrival; }
  // The channel connection the call came by (`Invocation::connection`); 0 for a local caller.
  uint64_t connection() const { return inv_.connection; }
  AppHandle& app() { return app_; }
  // A streamed answer's pieces to the invocation's sink, or its whole text when it has none.
  Json send(const StreamedJson& answer) const;

  // A required value argument; failures become "invalid args `{key}` for command `{cmd}`: {detail}".
  template <class T>
  T arg(std::string_view key) const {
    const Json& value = value_of(key, /*required=*/true);
    return convert<T>(key, value);
  }
  // An optional value argument: a missing key or null gives nullopt.
  template <class T>
  std::optional<T> opt(std::string_view key) const {
    const Json& value = value_of(key, /*required=*/false);
    if (value.is_null()) return std::nullopt;
    return convert<T>(key, value);
  }
  template <class T>
  T& state(std::string_view arg_name) const {
    if (T* found = states_.find<T>()) return *found;
    throw Error(fmt::format(
        "state not managed for field `{}` on command `{}`. You must call `.manage()` before using this command",
        arg_name, inv_.command));
  }

 private:
  const Json& value_of(std::string_view key, bool required) const;
  [[noreturn]] void fail(std::string_view key, std::string_view detail) const;

  template <class T>
  T convert(std::string_view key, const Json& value) const {
    try {
      return read_json<T>(value);
    } catch (const JsonReadError& e) {
      fail(key, e.what());
    }
  }

  const Invocation& inv_;
  const StateRegistry& states_;
  AppHandle& app_;
};

// Parameter descriptors of a command entry, read in declaration order.
template <class T>
struct ArgParam {
  std::string_view key;
  T read(Call& c) const { return c.arg<T>(key); }
};
template <class T>
struct OptParam {
  std::string_view key;
  std::optional<T> read(Call& c) const { return c.opt<T>(key); }
};
template <class T>
struct StateParam {
  std::string_view name;
  T& read(Call& c) const { return c.state<T>(name); }
};
struct AppParam {
  AppHandle& read(Call& c) const { return c.app(); }
};
struct PathsParam {
  const Paths& read(Call& c) const;
};
struct EmitterParam {
  Emitter& read(Call& c) const;
};
struct CallParam {
  Call& read(Call& c) const { return c; }
};
struct ArrivalParam {
  uint64_t read(Call& c) const { return c.arrival(); }
};

template <class T>
ArgParam<T> arg(std::string_view key) {
  return {key};
}
template <class T>
OptParam<T> opt(std::string_view key) {
  return {key};
}
template <class T>
StateParam<T> state(std::string_view name) {
  return {name};
}
inline AppParam app() { return {}; }
inline PathsParam paths() { return {}; }
inline EmitterParam emitter() { return {}; }
inline CallParam call() { return {}; }
// The call's arrival number (`Invocation::arrival`), for bodies that must not let an older call
// overwrite what a newer one stored.
inline ArrivalParam arrival() { return {}; }

// A command's arguments read by name into one request record, so a subsystem function takes
// `const Request&` in place of a run of neighbouring texts that could be swapped unnoticed.
// Each field names its key and the member it fills; a `std::optional` member may be missing or
// null. Fields are read in the order listed, so the first bad or missing one answers the call,
// with the same text as an `arg` or `opt` of that key.
//
//   shell::RequestParam<LookupRequest> lookup_request() {
//     using R = LookupRequest;
//     return shell::request<R>(shell::field("word", &R::word), shell::field("dictId", &R::dict_id),
//                              shell::optional_field("offlineOnly", &R::offline_only));
//   }
template <class Record>
using FieldReader = std::function<void(const Call&, Record&)>;

template <class Record>
struct RequestParam {
  std::vector<FieldReader<Record>> fields;
  Record read(const Call& c) const {
    Record record{};
    for (const auto& read_field : fields) read_field(c, record);
    return record;
  }
};

template <class Record, class Value>
FieldReader<Record> field(std::string_view key, Value Record::*member) {
  return [key, member](const Call& c, Record& record) {
    if constexpr (detail::is_optional<Value>::value) {
      record.*member = c.opt<typename Value::value_type>(key);
    } else {
      record.*member = c.arg<Value>(key);
    }
  };
}

// A field that may be missing or null, leaving the member's default (`bool offline_only = false`).
template <class Record, class Value>
FieldReader<Record> optional_field(std::string_view key, Value Record::*member) {
  return [key, member](const Call& c, Record& record) {
    if (std::optional<Value> value = c.opt<Value>(key)) record.*member = std::move(*value);
  };
}

template <class Record, class... Fields>
RequestParam<Record> request(Fields... fields) {
  return {{FieldReader<Record>(std::move(fields))...}};
}

enum class Mode { Sync, Async };

struct CommandEntry {
  std::string name;
  Mode mode;
  std::function<Json(Call&)> body;
  Lane lane = Lane::Quick;  // asynchronous entries only
  // A `quick_first` entry's quick part; nullopt passes the call on to `body` in the slow lane.
  std::function<std::optional<Json>(Call&)> quick_part;
};

class CommandTable {
 public:
  template <class Fn, class... Params>
  void sync(std::string_view name, Fn fn, Params... params) {
    add(std::string(name), Mode::Sync, bind(std::move(fn), std::move(params)...));
  }
  template <class Fn, class... Params>
  void async(std::string_view name, Fn fn, Params... params) {
    add(std::string(name), Mode::Async, bind(std::move(fn), std::move(params)...));
  }
  template <class Fn, class... Params>
  void slow(std::string_view name, Fn fn, Params... params) {
    add(std::string(name), Mode::Async, bind(std::move(fn), std::move(params)...), Lane::Slow);
  }

  // `quick` returns std::optional of what `full` returns.
  template <class Quick, class Full, class... Params>
  void quick_first(std::string_view name, Quick quick, Full full, Params... params) {
    auto quick_part = [quick = std::move(quick), params...](Call& c) -> std::optional<Json> {
      auto answer = apply_params(c, quick, params...);
      if (!answer) return std::nullopt;
      return Json(std::move(*answer));
    };
    add(std::string(name), Mode::Async, bind(std::move(full), std::move(params)...), Lane::Quick,
        std::move(quick_part));
  }

  const CommandEntry* find(std::string_view name) const;
  std::vector<const CommandEntry*> entries() const;

 private:
  template <class Fn, class... Params>
  static auto apply_params(Call& c, const Fn& fn, const Params&... params) {
    // A braced list evaluates left to right: parameters are read in declaration order.
    std::tuple<decltype(params.read(c))...> values{params.read(c)...};
    return std::apply(fn, std::move(values));
  }
  template <class Fn, class... Params>
  static std::function<Json(Call&)> bind(Fn fn, Params... params) {
    return [fn = std::move(fn), params...](Call& c) -> Json {
      using Result = decltype(apply_params(c, fn, params...));
      if constexpr (std::is_void_v<Result>) {
        apply_params(c, fn, params...);
        return nullptr;
      } else if constexpr (std::is_same_v<Result, StreamedJson>) {
        return c.send(apply_params(c, fn, params...));
      } else {
        return Json(apply_params(c, fn, params...));
      }
    };
  }
  void add(std::string name, Mode mode, std::function<Json(Call&)> body, Lane lane = Lane::Quick,
           std::function<std::optional<Json>(Call&)> quick_part = nullptr);

  std::unordered_map<std::string, CommandEntry> entries_;
};

class Dispatcher {
 public:
  // `post_async` runs an asynchronous command's call in its lane (in the app, a CallScheduler).
  Dispatcher(const CommandTable& table, const StateRegistry& states, AppHandle& app,
             std::function<void(AsyncCall)> post_async);

  // Takes the invocation and returns true, or returns false (leaving it unanswered) when the
  // name is no command. Runs on the command thread.
  bool invoke_handler(Invocation& invocation);

 private:
  void post(const std::shared_ptr<Invocation>& task, Lane lane, std::function<void()> run);
  void run_body(const CommandEntry& entry, Invocation& invocation);
  // Runs a `quick_first` entry's quick part; false when the call must go on in the slow lane.
  bool run_quick_part(const CommandEntry& entry, Invocation& invocation);
  // Answers the call with what `body` gives, or its error; false, leaving it unanswered, when
  // `body` gives nullopt.
  bool answer(Invocation& invocation, const std::function<std::optional<Json>(Call&)>& body);

  const CommandTable& table_;
  const StateRegistry& states_;
  AppHandle& app_;
  std::function<void(AsyncCall)> post_async_;
  std::atomic<uint64_t> arrivals_{0};
};

}  // namespace shell
