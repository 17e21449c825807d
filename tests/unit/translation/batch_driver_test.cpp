// The batch driver against the chat stand-in: batching and waves, progress, the rate-limit
// back-off and the token window on a virtual clock, splitting, cancel, and the replies the
// transport must read or refuse.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shell/settings.h"
#include "support/error_text.h"
#include "translation/batch_driver.h"
#include "translation/chat.h"
#include "translation_fixture.h"

namespace translation {
namespace {

using std::chrono::milliseconds;
using test::ChatReply;
using test::ChatRequestSeen;
using test::error_of;
using ::testing::HasSubstr;

// Reads the batch size from the wire: the second chat message (index 1) holds the prompt, and its
// segments are counted. A body of another shape makes get throw, so a malformed request can't pass
// as an empty batch.
size_t segments_in(const ChatRequestSeen& request) {
  auto body = nlohmann::json::parse(request.body);
  return test::prompt_segments(body["messages"][1]["content"].get<std::string>()).size();
}

class BatchDriver : public test::TranslationTest {};

// Batches hold eight texts and two go out together, so 17 texts make 8 + 8 in the first wave and 1
// in the second: three requests in all.
TEST_F(BatchDriver, SeventeenSegmentsInTwoWavesWithProgress) {
  auto texts = numbered(17);
  EXPECT_EQ(translate(texts), translated(texts));

  std::vector<test::Event> want = {{"translation-progress", R"({"job_id":"job-1","progress":0})"},
                                   {"translation-progress", R"({"job_id":"job-1","progress":94})"},
                                   {"translation-progress", R"({"job_id":"job-1","progress":100})"}};
  // Progress is counted in finished texts and cut to a whole percent: after the first wave 16 of
  // 17 is 94.1, so 94. The comparison is exact, so an extra event or a changed order fails too.
  EXPECT_EQ(events_.events(), want);
  auto requests = chat_.requests();
  // ASSERT rather than EXPECT, because requests[0] is read below.
  ASSERT_EQ(requests.size(), 3u);
  // An upper bound, since two requests of one wave need not overlap in time.
  EXPECT_LE(chat_.peak_in_flight(), 2);
  const auto& headers = requests[0].headers;
  EXPECT_EQ(headers.find("Authorization")->second, "Bearer sk-test-key");
  EXPECT_EQ(headers.find("X-Title")->second, "Varnook");
  EXPECT_EQ(headers.count("HTTP-Referer"), 1u);
  auto body = nlohmann::json::parse(requests[0].body);
  EXPECT_EQ(body["max_tokens"], 7500);
  EXPECT_EQ(body["provider"], nlohmann::json::parse(R"({"ignore":["Azure"]})"));
  EXPECT_EQ(body["model"], "test-model");
  // A finished job must leave no entry behind in the cancel registry.
  EXPECT_EQ(cancels_.count(), 0u);
}

// An empty list ends before the opening progress event, so a listener hears nothing at all.
TEST_F(BatchDriver, EmptyListSendsNothing) {
  EXPECT_TRUE(translate({}).empty());
  EXPECT_TRUE(events_.events().empty());
  EXPECT_EQ(chat_.request_count(), 0u);
}

// The key is looked up after progress 0 is announced but before a request is built, so a listener
// gets one event and then the error.
TEST_F(BatchDriver, MissingKeyFailsAfterTheFirstProgress) {
  shell::set_openrouter_key("");
  EXPECT_EQ(error_of([&] { translate({"a"}); }), "OpenRouter API key not configured. Set it in Settings.");
  EXPECT_EQ(events_.names(), std::vector<std::string>{"translation-progress"});
  EXPECT_EQ(chat_.request_count(), 0u);
}

// Each case scripts a number of 429 answers and compares the full list of waits, so one wait too
// many fails as surely as a wrong length. Without a usable hint the wait starts at 500 ms and
// doubles.
TEST_F(BatchDriver, RateLimitWaitsAsTheHintOrBackOffSays) {
  struct Case {
    const char* name;
    std::string body;
    // 99 stands for a service that never recovers: the driver stops long before it.
    size_t failures;  // 429 answers before a success
    std::vector<milliseconds> waits;
    bool fails;
  };
  // The hint is used only as plain seconds: 0.2s gives 200 ms, while in 1m30s the number is
  // followed by m, so two failures wait 500 and then 1000 ms. A hint of 45s is cut to 30,000 ms.
  // Five attempts have four pauses between them, hence four waits in the last case.
  const Case kCases[] = {
      {"HintPointTwo", "Rate limit reached, try again in 0.2s.", 1, {milliseconds(200)}, false},
      {"MinutesAreNoHint", "try again in 1m30s", 2, {milliseconds(500), milliseconds(1000)}, false},
      {"NegativeIsNoHint", "try again in -1s", 1, {milliseconds(500)}, false},
      {"HintCutToThirtySeconds", "try again in 45s", 1, {milliseconds(30'000)}, false},
      {"RateLimitWord", R"({"error":{"code":"rate_limit"}})", 1, {milliseconds(500)}, false},
      {"GivesUpAfterFiveAttempts",
       "slow down",
       99,
       {milliseconds(500), milliseconds(1000), milliseconds(2000), milliseconds(4000)},
       true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    test::ChatStandIn chat;
    setenv("TAVESH_OPENROUTER_BASE_URL", chat.start().c_str(), 1);
    // The request number counts from zero: with failures = 1, request 0 gets the 429 and request 1
    // the default success reply.
    chat.script([&](size_t n, const ChatRequestSeen&) {
      return n < c.failures ? ChatReply{.status = 429, .body = c.body} : ChatReply{};
    });
    test::VirtualClock clock;
    shell::JobCancels cancels;
    shell::NullEmitter events;
    std::string error;
    try {
      auto out = translate_texts(paths_, events, cancels,
                                 {.texts = {"one"}, .target = "de", .model = "m", .provider = "openrouter"}, clock);
      EXPECT_EQ(out, std::vector<std::string>{"one [tr]"});
    } catch (const shell::Error& e) {
      // Stays empty on success, so the one string tells both whether the call failed and how.
      error = e.what();
    }
    EXPECT_EQ(clock.waits(), c.waits);
    EXPECT_EQ(error.empty(), !c.fails) << error;
    if (c.fails) {
      EXPECT_EQ(error, "LLM error 429 Too Many Requests: slow down");
    }
  }
}

TEST_F(BatchDriver, PayloadTooLargeSplitsUntilItFits) {
  // The service takes at most two texts a request.
  chat_.script([](size_t, const ChatRequestSeen& request) {
    return segments_in(request) > 2 ? ChatReply{.status = 413, .body = "payload too large"} : ChatReply{};
  });
  // Eight texts fill exactly one batch, so no other batch runs beside it and the order of the
  // recorded sizes is fixed.
  auto texts = numbered(8);
  // The halves must be joined again in input order, whatever the depth at which they were
  // accepted.
  EXPECT_EQ(translate(texts), translated(texts));
  std::vector<size_t> sizes;
  for (const auto& r : chat_.requests()) sizes.push_back(segments_in(r));
  // 8 refused, then each half depth first: 4 refused, 2, 2; 4 refused, 2, 2.
  EXPECT_EQ(sizes, (std::vector<size_t>{8, 4, 2, 2, 4, 2, 2}));
}

TEST_F(BatchDriver, TokenWindowHoldsTheSecondLargeText) {
  // Two texts of 80,000 bytes: 80,000 estimated tokens together, above the batch cap, so they go
  // one by one; each is 40,000, and two of them overflow the window of 60,000.
  std::vector<std::string> texts = {std::string(80'000, 'a'), std::string(80'000, 'b')};
  auto out = translate(texts);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1], texts[1] + " [tr]");
  // One wait only: the first text goes at once, the second sleeps until the window has room and is
  // then sent without a retry.
  EXPECT_EQ(clock_.waits(), std::vector<milliseconds>{milliseconds(60'100)});
  EXPECT_EQ(chat_.request_count(), 2u);
}

TEST_F(BatchDriver, CancelBetweenWavesEndsWithCancelled) {
  // The opening event carries progress 0 and is let through; the next one, 94 after the first
  // wave, cancels the job. The cancel thus falls between the two waves.
  events_.on_event = [&](const std::string&, const std::string& payload) {
    if (payload.find("\"progress\":0") == std::string::npos) cancels_.cancel("job-1");
  };
  EXPECT_EQ(error_of([&] { translate(numbered(17)); }), "cancelled");
  EXPECT_EQ(chat_.request_count(), 2u);  // the first wave only
  // Progress 0 and 94. The cancelled run announces no 100.
  EXPECT_EQ(events_.names().size(), 2u);
  // The registry entry goes away on the error path as well, so a later job with the same id
  // doesn't start out cancelled.
  EXPECT_EQ(cancels_.count(), 0u);
}

// 24 texts make three batches of eight, two in the first wave and one in the second. A refusal in
// the first wave ends the run with that batch's error.
TEST_F(BatchDriver, FirstFailingBatchInOrderIsTheError) {
  chat_.script([](size_t, const ChatRequestSeen& request) {
    return request.body.find("line 8") != std::string::npos ? ChatReply{.status = 400, .body = "bad model"}
                                                            : ChatReply{};
  });
  EXPECT_EQ(error_of([&] { translate(numbered(24)); }), "LLM error 400 Bad Request: bad model");
  EXPECT_EQ(chat_.request_count(), 2u);  // the third batch's wave never starts
  // Just progress 0: a wave with a failed batch reports no progress, even though its other batch
  // was translated.
  EXPECT_EQ(events_.names().size(), 1u);
}

TEST_F(BatchDriver, RepliesTheTransportReadsOrRefuses) {
  struct Case {
    const char* name;
    ChatReply reply;
    std::string want;  // the one translation, or the error text
  };
  // Wraps a message text in an otherwise normal reply, so those cases differ only in what the
  // model wrote.
  auto content = [](const std::string& c) { return test::chat_reply_body(c); };
  // The cut array keeps its complete first item and drops the broken second. Content parts may mix
  // objects with a text field and bare strings, and are joined before parsing. Content of blanks
  // alone counts as missing, so the reasoning text is read instead. The memory error is recognised
  // in capitals too and replaces the usual status line.
  const Case kCases[] = {
      {"CutArrayRepaired", {.body = content(R"([{"index":0,"translation":"eins"},{"index":1,"transl)")}, "eins"},
      {"ProseScanned", {.body = content(R"(Sure! {"index": 0, "translation": "zwei"})")}, "zwei"},
      {"ContentParts",
       {.body = R"({"choices":[{"message":{"content":[{"text":"[{\"index\":0,"},"\"translation\":\"drei\"}]"]}}]})"},
       "drei"},
      {"ReasoningOnly",
       {.body =
            R"({"choices":[{"message":{"content":"  ","reasoning_content":"[{\"index\":0,\"translation\":\"vier\"}]"}}]})"},
       "vier"},
      {"ContentFilter",
       {.body = R"({"provider":"Azure","choices":[{"finish_reason":"content_filter","message":{"content":"x"}}]})"},
       "Translation blocked by content filter (upstream: Azure). Try a different model \u2014 some upstream providers "
       "moderate more aggressively than others."},
      {"EmptyChoices", {.body = R"({"choices":[]})"}, "Unexpected LLM response shape (empty content)."},
      {"OutOfMemory",
       {.status = 500, .body = "CUDA error: OUT OF MEMORY"},
       "Local LLM ran out of memory. Try a smaller local model or switch to cloud provider."},
      {"Unauthorized",
       {.status = 401, .body = R"({"error":"no key"})"},
       R"(LLM error 401 Unauthorized: {"error":"no key"})"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    chat_.script([&](size_t, const ChatRequestSeen&) { return c.reply; });
    std::string got;
    try {
      got = translate({"x"}, "openrouter", std::nullopt).at(0);
    } catch (const shell::Error& e) {
      // A translation and an error text land in the same variable, so one expected string serves
      // both kinds of case.
      got = e.what();
    }
    EXPECT_EQ(got, c.want);
  }
  chat_.script([](size_t, const ChatRequestSeen&) { return ChatReply{.body = "not json"}; });
  // Only the failure is checked here, not its wording.
  EXPECT_NE(error_of([&] { translate({"x"}); }), "no error");
}

TEST_F(BatchDriver, KeyGoesOverPlainHttpOnlyToThisComputer) {
  // A host that is not loopback, over plain http. The name ends in .invalid, which is reserved and
  // never resolves, so the test can't reach a real service.
  setenv("TAVESH_OPENROUTER_BASE_URL", "http://llm.example.invalid/api/v1", 1);
  std::string error = error_of([&] { translate({"a"}, "openrouter", std::nullopt); });
  // Only the start of the message is fixed; the reason that follows the address is left open.
  EXPECT_TRUE(
      error.starts_with("LLM request failed: refusing to fetch http://llm.example.invalid/api/v1/chat/completions"))
      << error;
  EXPECT_EQ(chat_.request_count(), 0u);
}

TEST_F(BatchDriver, LocalServerChecksTheModelAndSpreadsTheWaves) {
  shell::save_llm_n_parallel(paths_, 4);
  auto texts = numbered(80);  // five batches of 16: two rounds of four become waves of three
  EXPECT_EQ(translate(texts, "local"), translated(texts));
  auto requests = chat_.requests();
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_LE(chat_.peak_in_flight(), 3);
  // A local server gets neither the key nor, as checked below, the provider routing field.
  EXPECT_EQ(requests[0].headers.count("Authorization"), 0u);
  auto body = nlohmann::json::parse(requests[0].body);
  EXPECT_EQ(body["max_tokens"], 1024);
  EXPECT_FALSE(body.contains("provider"));

  // The model asked for is compared with the list the server reports, so a stale server with
  // another model gives an error instead of a translation from the wrong one.
  EXPECT_EQ(error_of([&] {
              translate_texts(paths_, events_, cancels_,
                              {.texts = {"a"}, .target = "de", .model = "other-model", .provider = "local"}, clock_);
            }),
            "Local model mismatch: requested 'other-model', but active server reports [test-model]. Stop any stale "
            "local server process and start the selected model again.");
}

TEST(BatchArithmetic, LocalConcurrencyTakesTheFewestSlotsForTheRounds) {
  struct Case {
    uint64_t n;
    size_t batches;
    size_t want;
  };
  // The rounds are batches divided by slots, rounded up; the answer is batches divided by rounds,
  // rounded up. For 8 slots and 9 batches that is 2 rounds and so 5 at a time; for 3 and 10 it is
  // 4 rounds and 3. Zero slots count as one, and zero batches still give 1, so the result is never
  // zero.
  const Case kCases[] = {{4, 5, 3}, {4, 4, 4}, {3, 10, 3}, {1, 9, 1}, {0, 9, 1}, {4, 0, 1}, {8, 9, 5}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.n << " slots, " << c.batches << " batches");
    EXPECT_EQ(local_concurrency(c.n, c.batches), c.want);
  }
}

TEST(BatchArithmetic, RetryHintsAndWaitTexts) {
  struct Case {
    const char* error;
    std::optional<milliseconds> want;
  };
  // The number must be followed by s, with spaces allowed on both sides: 450ms and a bare 5 give
  // no hint. Signs and exponents are read, so +1.5e0s is 1500 ms. Minus zero is not below zero and
  // gives 0, infinity is refused, and 1e9s is cut to 30 seconds.
  const Case kCases[] = {{"try again in 2.5s", milliseconds(2500)},   {"x try again in  0.2 s", milliseconds(200)},
                         {"try again in 450ms", std::nullopt},        {"try again in 1m30s", std::nullopt},
                         {"try again in -0s", milliseconds(0)},       {"try again in infs", std::nullopt},
                         {"try again in 1e9s", milliseconds(30'000)}, {"try again in 5", std::nullopt},
                         {"try again in +1.5e0s", milliseconds(1500)}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(retry_hint(c.error), c.want);
  }
  // Below one second the text is in milliseconds; from one second on it is in seconds, with a
  // decimal only where needed.
  EXPECT_EQ(format_wait(milliseconds(500)), "500ms");
  EXPECT_EQ(format_wait(milliseconds(1000)), "1s");
  EXPECT_EQ(format_wait(milliseconds(2500)), "2.5s");
  // The bytes are added up before halving: 7 + 1 = 8 gives 4. Halving each text by itself would
  // give 3 rounded down or 5 rounded up.
  EXPECT_EQ(estimate_tokens({"abcdefg", "h"}), 4u);
}

}  // namespace
}  // namespace translation
