/*
 * Drives commands from a JSON or byte payload to an answer. A small command table describes how
 * arguments and shared state are bound; the dispatcher finds the command by name, runs it or hands
 * it on as an asynchronous call, and the responder carries back the result or the error text. One
 * fixture waits for each answer, with real threads for asynchronous commands. The other keeps
 * scheduled tasks in vectors and runs them by hand, so that the order between the quick and the
 * slow lane is fixed. The last test checks that a responder answers exactly once.
 */
#include "shell/dispatch.h"

#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/app_handle.h"
#include "shell/call_scheduler.h"

namespace shell {
namespace {

// Shared state for count_calls; its value outlives a single call because the app handle keeps it.
struct Counter {
  int calls = 0;
};
// Left out of the managed states on purpose, so a command that asks for it fails while its
// arguments are bound.
struct NeverManaged {};

// Two neighbouring texts of one type, the shape a request record exists for.
struct PairRequest {
  std::string source;
  std::string target;
  // A missing or null "strict" leaves this default in place.
  bool strict = true;
  std::optional<int64_t> limit;
};
// Shows all four fields in one text: "de" and "en" with strict on and a limit of 3 give "de>en
// strict 3". Swapped source and target would show at once.
std::string describe(const PairRequest& r) {
  return r.source + ">" + r.target + (r.strict ? " strict" : "") + (r.limit ? " " + std::to_string(*r.limit) : "");
}

// Holds either outcome of a call: the result when ok is true, otherwise the error text as a JSON
// string.
struct Answer {
  bool ok;
  Json value;
};

// A small table standing in for the real one: each shape of parameter list once.
class DispatchTest : public ::testing::Test {
 protected:
  DispatchTest() : app_(Paths{}) {
    // A fixture object is built for every test, so each one starts counting from zero.
    app_.states().manage(std::make_shared<Counter>());
    // Each registration gives a name, a body and one descriptor per parameter, in the order of the
    // body's parameters.
    table_.sync(
        "sync_echo", [](std::string text) { return text; }, arg<std::string>("text"));
    // The body takes a reference to the managed object, so the increase is still there at the next
    // call.
    table_.sync(
        "count_calls", [](Counter& c) { return ++c.calls; }, state<Counter>("counter"));
    table_.sync("no_result", [] {});
    // The return type is spelled out because a body that only throws would otherwise count as one
    // without a result.
    table_.sync("fail_always", []() -> int { throw Error("Failed to open dictionary x: gone"); });
    table_.sync(
        "two_args", [](const std::string& a, uint32_t b) { return a + std::to_string(b); }, arg<std::string>("first"),
        arg<uint32_t>("second"));
    table_.sync(
        "optional_arg", [](std::optional<int64_t> n) { return n ? *n : -1; }, opt<int64_t>("limit"));
    table_.sync(
        "needs_state", [](NeverManaged&) {}, state<NeverManaged>("dictConns"));
    // Binds JSON keys to members whose names differ from them. "limit" can use the plain field
    // form although it may be missing, since its member is a std::optional.
    table_.sync(
        "pair", &describe,
        request<PairRequest>(field("sourceLang", &PairRequest::source), field("targetLang", &PairRequest::target),
                             optional_field("strict", &PairRequest::strict), field("limit", &PairRequest::limit)));
    // Its text made from an argument it owns: the pieces are written after the body returned.
    table_.sync(
        "streamed",
        [](std::vector<std::string> words) {
          // Thrown before a stream object exists, so the call can still answer with an ordinary
          // error.
          if (words.empty()) throw Error("nothing to write");
          // The words are moved into the writer because the parameter is gone once the body has
          // returned, and the writer runs after that.
          return StreamedJson{16, [words = std::move(words)](const JsonPieceSink& sink) {
                                sink("[");
                                for (size_t i = 0; i < words.size(); ++i) {
                                  if (i > 0) sink(",");
                                  // Each word is written as JSON of its own, which adds the quotes
                                  // and escapes those inside it.
                                  sink(write_json(Json(words[i])));
                                }
                                sink("]");
                              }};
        },
        arg<std::vector<std::string>>("words"));
    table_.async(
        "async_echo", [](const std::string& text) { return text + "!"; }, arg<std::string>("text"));
  }

  // Sends one invocation and blocks until its answer arrives, so synchronous and asynchronous
  // commands can be tested alike. A name the dispatcher doesn't take yields "not found" without
  // waiting.
  Answer call(std::string name, std::variant<Json, Bytes> payload = Json::object(), JsonPieceSink pieces = nullptr) {
    // Declared before the invocation so that it is destroyed after it: a responder dropped without
    // an answer still runs its callback, which writes to this promise.
    std::promise<Answer> promise;
    Invocation inv;
    inv.command = std::move(name);
    inv.payload = std::move(payload);
    inv.pieces = std::move(pieces);
    inv.responder = Responder(inv.command, [&promise](bool ok, Json v) { promise.set_value({ok, std::move(v)}); });
    // Asynchronous calls get a detached thread each. Capturing the promise by reference works
    // because this function waits for the answer before it returns.
    Dispatcher dispatcher(table_, app_.states(), app_, [](AsyncCall c) { std::thread(std::move(c.run)).detach(); });
    if (!dispatcher.invoke_handler(inv)) return {false, Json("not found")};
    return promise.get_future().get();
  }

  AppHandle app_;
  CommandTable table_;
};

// The table has no such command, so the dispatcher supplies it itself. Bytes and an array are
// accepted because the payload is not used.
TEST_F(DispatchTest, HostOsAnswersLinuxWhateverThePayload) {
  EXPECT_EQ(call("host_os").value, "linux");
  EXPECT_EQ(call("host_os", Bytes{1, 2, 3}).value, "linux");
  EXPECT_EQ(call("host_os", Json::parse("[1]")).value, "linux");
}

TEST_F(DispatchTest, UnknownNamesAreNotTaken) {
  // Near misses: other letter case, the empty name, one character too few and a trailing space.
  // Names have to match exactly.
  const std::vector<std::string> kNames = {"Host_os", "HOST_OS",           "", "sync_ech", "sync_echo ",
                                           "abcdef",  std::string(31, 'x')};
  for (const std::string& name : kNames) {
    SCOPED_TRACE(name);
    EXPECT_EQ(call(name).value, "not found");
  }
}

TEST_F(DispatchTest, ArgumentFailures) {
  struct Case {
    const char* name;
    const char* command;
    std::variant<Json, Bytes> payload;
    const char* error;
  };
  // Each message names the argument that failed and the command. Arguments are bound in declared
  // order: FirstFailureDecides also has a bad "second", but the missing "first" is reported. The
  // fields of a request record follow the same rule and appear under their JSON keys.
  const Case kCases[] = {
      {"MissingKey", "sync_echo", Json::object(),
       "invalid args `text` for command `sync_echo`: command sync_echo missing required key text"},
      {"WrongType", "sync_echo", Json::parse(R"({"text":5})"),
       "invalid args `text` for command `sync_echo`: invalid type: integer `5`, expected a string"},
      {"NullRequired", "sync_echo", Json::parse(R"({"text":null})"),
       "invalid args `text` for command `sync_echo`: invalid type: null, expected a string"},
      {"FirstFailureDecides", "two_args", Json::parse(R"({"second":-1})"),
       "invalid args `first` for command `two_args`: command two_args missing required key first"},
      {"NegativeUnsigned", "two_args", Json::parse(R"({"first":"a","second":-1})"),
       "invalid args `second` for command `two_args`: invalid value: integer `-1`, expected u32"},
      {"FractionalUnsigned", "two_args", Json::parse(R"({"first":"a","second":2.5})"),
       "invalid args `second` for command `two_args`: invalid type: floating point `2.5`, expected u32"},
      {"BytesToValueCommand", "sync_echo", Bytes{1},
       "invalid args `text` for command `sync_echo`: command sync_echo expected a value for key text but the IPC "
       "call used a bytes payload"},
      {"OptionalWrongType", "optional_arg", Json::parse(R"({"limit":"10"})"),
       "invalid args `limit` for command `optional_arg`: invalid type: string \"10\", expected i64"},
      {"MissingState", "needs_state", Json::object(),
       "state not managed for field `dictConns` on command `needs_state`. You must call `.manage()` before using "
       "this command"},
      {"RequestFirstMissingFieldDecides", "pair", Json::parse(R"({"limit":"x"})"),
       "invalid args `sourceLang` for command `pair`: command pair missing required key sourceLang"},
      {"RequestOptionalFieldWrongType", "pair", Json::parse(R"({"sourceLang":"a","targetLang":"b","strict":1})"),
       "invalid args `strict` for command `pair`: invalid type: integer `1`, expected a boolean"},
      {"AsyncMissingKey", "async_echo", Json::object(),
       "invalid args `text` for command `async_echo`: command async_echo missing required key text"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Answer a = call(c.command, c.payload);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, c.error);
  }
}

TEST_F(DispatchTest, ValuesAndResults) {
  // The unknown key "extra" is ignored.
  EXPECT_EQ(call("sync_echo", Json::parse(R"({"text":"hi","extra":[1]})")).value, "hi");
  EXPECT_EQ(call("two_args", Json::parse(R"({"first":"a","second":7})")).value, "a7");
  // A null and a missing key both arrive as an empty optional, which the body turns into -1.
  EXPECT_EQ(call("optional_arg", Json::parse(R"({"limit":null})")).value, -1);
  EXPECT_EQ(call("optional_arg", Json::object()).value, -1);
  EXPECT_EQ(call("optional_arg", Json::parse(R"({"limit":3})")).value, 3);
  EXPECT_EQ(call("async_echo", Json::parse(R"({"text":"a"})")).value, "a!");
  // Fields are read by key, whatever the order of the object; missing optional ones keep defaults.
  EXPECT_EQ(call("pair", Json::parse(R"({"targetLang":"en","sourceLang":"de"})")).value, "de>en strict");
  // Null counts as missing for an optional field, so strict stays true; in the next call an
  // explicit false switches it off.
  EXPECT_EQ(call("pair", Json::parse(R"({"sourceLang":"de","targetLang":"en","strict":null,"limit":3})")).value,
            "de>en strict 3");
  EXPECT_EQ(call("pair", Json::parse(R"({"sourceLang":"de","targetLang":"en","strict":false})")).value, "de>en");

  Answer none = call("no_result", Bytes{9});  // reads no value argument, so bytes are fine
  EXPECT_TRUE(none.ok);
  // A body without a result answers successfully with null.
  EXPECT_TRUE(none.value.is_null());

  Answer failed = call("fail_always");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.value, "Failed to open dictionary x: gone");
}

// A streamed answer goes to the invocation's piece sink when it has one, and whole otherwise;
// either way the same text, and a body that fails before writing answers with its error.
TEST_F(DispatchTest, StreamedAnswers) {
  // The second word contains a quote, so the comparison also covers escaping inside a piece.
  const Json args = Json::parse(R"({"words":["a","b\"c","d"]})");
  const std::string text = R"(["a","b\"c","d"])";

  // With no sink given, the pieces are put together into the answer's value.
  Answer whole = call("streamed", args);
  ASSERT_TRUE(whole.ok);
  EXPECT_EQ(write_json(whole.value), text);

  std::vector<std::string> pieces;
  // Copies every piece into a string, since a string_view doesn't own the text it shows.
  Answer streamed = call("streamed", args, [&pieces](std::string_view piece) { pieces.emplace_back(piece); });
  ASSERT_TRUE(streamed.ok);
  // The text has already gone to the sink, so the answer carries a mark saying so instead of the
  // data.
  EXPECT_TRUE(is_streamed_json_sent(streamed.value));
  EXPECT_FALSE(is_streamed_json_sent(whole.value));
  std::string joined;
  for (const std::string& piece : pieces) joined += piece;
  EXPECT_EQ(joined, text);
  // More than one piece shows that the text wasn't joined before it reached the sink.
  EXPECT_GT(pieces.size(), 1u);

  // Empties the pieces of the previous call, so the check below speaks for the failed call alone.
  pieces.clear();
  Answer failed = call("streamed", Json::parse(R"({"words":[]})"),
                       [&pieces](std::string_view piece) { pieces.emplace_back(piece); });
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.value, "nothing to write");
  EXPECT_TRUE(pieces.empty());
}

TEST_F(DispatchTest, StateIsSharedBetweenCalls) {
  EXPECT_EQ(call("count_calls").value, 1);
  // Finds the same counter although this call has its own invocation and dispatcher, and takes
  // bytes because the command reads no value argument.
  EXPECT_EQ(call("count_calls", Bytes{}).value, 2);
}

// A command that mostly answers from local data but sometimes must wait on the network: its
// local part runs in the quick lane, and only a call that needs the network goes on to the slow
// lane, leaving its quick thread to the next call. Each lane here has one thread, run by hand.
class QuickFirstTest : public ::testing::Test {
 protected:
  // The start functions only store their task, so nothing runs until a test calls run_one.
  // Connection checks answer true for any id.
  QuickFirstTest()
      : app_(Paths{}),
        scheduler_({.quick = {1, 1},
                    .slow = {1, 1},
                    .start_quick = [this](std::function<void()> task) { quick_.push_back(std::move(task)); },
                    .start_slow = [this](std::function<void()> task) { slow_.push_back(std::move(task)); },
                    .is_open = [](uint64_t) { return true; }}),
        dispatcher_(table_, app_.states(), app_, [this](AsyncCall c) { scheduler_.post(std::move(c)); }) {
    // Registers two bodies for one argument list. When the first returns no value, as for "far",
    // the call moves on to the second; otherwise the first result is the answer.
    table_.quick_first(
        "lookup",
        [](const std::string& word) -> std::optional<std::string> {
          if (word == "far") return std::nullopt;
          return word + " (local)";
        },
        [](const std::string& word) { return word + " (online)"; }, arg<std::string>("word"));
  }

  void send(Json args) {
    Invocation inv;
    inv.command = "lookup";
    inv.connection = 1;
    inv.payload = std::move(args);
    // Answers are appended as they come, with errors marked by a prefix, so their order and number
    // can be checked.
    inv.responder = Responder(
        "lookup", [this](bool ok, const Json& v) { answers_.push_back((ok ? "" : "error: ") + v.get<std::string>()); });
    // An ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(dispatcher_.invoke_handler(inv));
  }
  // Runs the task a lane's thread took, as the thread would.
  static void run_one(std::vector<std::function<void()>>& lane) {
    // Expects exactly one waiting task, so a missing or extra start is noticed.
    ASSERT_EQ(lane.size(), 1u);
    auto task = std::move(lane.front());
    // Emptied before the task runs, because the task may lead to a new start that is added to the
    // same lane.
    lane.clear();
    task();
  }

  AppHandle app_;
  CommandTable table_;
  std::vector<std::function<void()>> quick_, slow_;
  // Declared after quick_ and slow_, which its start functions fill.
  CallScheduler scheduler_;
  Dispatcher dispatcher_;
  std::vector<std::string> answers_;
};

// Follows one call at a time through the lanes. Bad arguments are reported from the quick lane, so
// such a call doesn't reach the slow one.
TEST_F(QuickFirstTest, EachCallRunsInTheLanesItNeeds) {
  struct Case {
    const char* name;
    Json args;
    bool goes_slow;
    const char* answer;
  };
  const Case kCases[] = {
      {"Local", {{"word", "near"}}, false, "near (local)"},
      {"Network", {{"word", "far"}}, true, "far (online)"},
      {"BadArgs", Json::object(), false,
       "error: invalid args `word` for command `lookup`: command lookup missing required key word"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    answers_.clear();
    send(c.args);
    // Posting a call must not start slow work; that is decided when the quick task has run.
    ASSERT_TRUE(slow_.empty());
    run_one(quick_);
    EXPECT_EQ(slow_.size(), c.goes_slow ? 1u : 0u);
    if (c.goes_slow) {
      // A call that moved on has not been answered yet, so the quick part can't have sent a result
      // of its own.
      EXPECT_TRUE(answers_.empty());
      run_one(slow_);
    }
    // Compares the whole list, so a second answer to the same call would fail as well.
    EXPECT_EQ(answers_, std::vector<std::string>{c.answer});
  }
}

TEST_F(QuickFirstTest, ACallWaitingOnTheNetworkLeavesTheQuickLaneFree) {
  send({{"word", "far"}});
  run_one(quick_);
  ASSERT_EQ(slow_.size(), 1u);  // waits on the network
  send({{"word", "near"}});
  run_one(quick_);  // the lane's one quick thread is free for it
  run_one(slow_);
  // The call sent second is answered first, as it didn't have to wait for the one in the slow
  // lane.
  EXPECT_EQ(answers_, (std::vector<std::string>{"near (local)", "far (online)"}));
}

// The inner blocks end the responder's life at a known point, so the checks after them see what
// its destructor sent.
TEST(ResponderTest, DroppedResponderRejectsOnce) {
  std::vector<std::pair<bool, Json>> sent;
  {
    Responder r("slow_command", [&](bool ok, Json v) { sent.emplace_back(ok, std::move(v)); });
  }
  // Going out of scope unanswered counts as a rejection that names the command, so a caller isn't
  // left waiting.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_FALSE(sent[0].first);
  EXPECT_EQ(sent[0].second, "command slow_command was dropped without an answer");

  sent.clear();
  {
    Responder r("x", [&](bool ok, Json v) { sent.emplace_back(ok, std::move(v)); });
    r.resolve(1);
    // The first answer stands: this rejection is ignored, and the destructor adds nothing either.
    r.reject("late");
  }
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].first);
}

}  // namespace
}  // namespace shell
