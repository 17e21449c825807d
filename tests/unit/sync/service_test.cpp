// The service around the exchanges: the pairing window, the handling of each outcome, the
// stored devices, the secret key, the relay document and the content index.

#include <httplib.h>

#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "shell/credentials.h"
#include "shell/unicode.h"
#include "support/error_text.h"
#include "support/recording_emitter.h"
#include "support/temp_dir.h"
#include "support/virtual_clock.h"
#include "sync/service_state.h"
#include "unit/sync/sync_fixtures.h"

namespace device_sync {
namespace {

using namespace std::chrono_literals;
using test::VirtualClock;

// The same byte gives the same id each time, so a test can name a phone by a small number.
transport::EndpointId id_of(uint8_t seed_byte) {
  return transport::SecretKey::from_bytes(std::vector<uint8_t>(32, seed_byte)).public_id();
}

// The service gets neither a database pool nor an analyser here, so these tests cover the parts
// that work on the settings file, the pairing state and the emitted events.
struct Service : ::testing::Test {
  test::TempDir dir;
  VirtualClock& clock =
      *new VirtualClock(VirtualClock::Waits::UntilAdvanced);  // leaked: time-out threads may outlive the test
  // Never freed, like the clock, because a time-out thread could still send an event when the test
  // has ended.
  test::RecordingEmitter& events = *new test::RecordingEmitter;
  shell::Paths paths{dir.path(), dir / "cache", dir.path(), dir.path()};
  std::unique_ptr<SyncService> sync;

  Service() {
    std::filesystem::create_directories(dir.path());
    sync = std::make_unique<SyncService>(paths, events, nullptr, nullptr, clock);
  }
  // The body of a destructor runs before the members are destroyed, so sleeping window tasks are
  // woken while the service still exists.
  ~Service() override { clock.advance(24h); }
  SyncService::State& s() { return *sync->state(); }
  // The file is read anew on each call, so a test sees what was last written.
  std::string settings() { return test::read_file(dir / "settings.json"); }
};

// The value is taken modulo 1,000,000 and padded to six digits: 4,294,967,295 leaves 967,295, and
// 1,000,000 wraps round to 000000.
TEST(PairingPin, SixDigitsWithLeadingZeros) {
  const std::pair<uint32_t, const char*> cases[] = {
      {0, "000000"}, {42, "000042"}, {999'999, "999999"}, {1'000'000, "000000"}, {4'294'967'295u, "967295"}};
  for (const auto& [value, want] : cases) EXPECT_EQ(pin_from_value(value), want);
}

// On the virtual clock the first window opens at 0 s and the second at 30 s. At 60 s the first
// task wakes and must do nothing, since its window has been replaced. At 90 s the second one
// closes its window and sends the single event.
TEST_F(Service, ASecondWindowReplacesTheFirstAndExpiresOnce) {
  PairingCode first = sync_pair_new(*sync);
  EXPECT_EQ(first.window_secs, 60);
  EXPECT_EQ(first.pin.size(), 6u);
  // The clock may move only once the time-out task sleeps on it. Otherwise the task would count
  // its 60 s from the later time and the steps below would not add up.
  clock.wait_for_sleepers(1);
  clock.advance(30s);
  PairingCode second = sync_pair_new(*sync);
  EXPECT_EQ(current_pairing_pin(s()), second.pin);
  clock.wait_for_sleepers(2);
  clock.advance(30s);  // the first window's time: its task finds the generation moved on
  clock.wait_for_sleepers(1);
  EXPECT_TRUE(events.names().empty());
  EXPECT_EQ(current_pairing_pin(s()), second.pin);
  // Capturing starts just before the last step, so the text holds nothing but the line of the
  // window that really expires.
  testing::internal::CaptureStderr();
  clock.advance(30s);
  while (events.names().empty()) std::this_thread::yield();
  // The wait above ends with the event, so the service has to write its log line before it sends
  // the event for this check to hold.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[sync] pairing window timed out after 60s \u2014 closed\n");
  EXPECT_EQ(events.events(), (std::vector<test::Event>{{"sync-pairing-expired", "null"}}));
  EXPECT_EQ(current_pairing_pin(s()), std::nullopt);
  EXPECT_FALSE(s().pairing_open);
}

TEST_F(Service, CancelledWindowNeverExpires) {
  sync_pair_new(*sync);
  clock.wait_for_sleepers(1);
  sync_cancel_pairing(*sync);
  EXPECT_EQ(current_pairing_pin(s()), std::nullopt);
  // The full window time passes, and the loop then waits for the sleeping task to wake and leave
  // the clock. Only after that does an empty event list mean that the task chose to stay silent.
  clock.advance(60s);
  while (clock.sleepers() > 0) std::this_thread::yield();
  EXPECT_TRUE(events.names().empty());
}

TEST_F(Service, FifthBadPinClosesTheWindow) {
  sync_pair_new(*sync);
  const transport::EndpointId phone = id_of(1);
  testing::internal::CaptureStderr();
  // The window's PIN is random, so a fixed wrong one could happen to be right. Swapping to another
  // value when it matches rules that out.
  const std::string wrong = *current_pairing_pin(s()) == "000000" ? "000001" : "000000";
  // judge_pin compares the PIN and counts the failure; handle_outcome then writes the log line
  // and, on the fifth, sends the event.
  for (int i = 0; i < 5; ++i) handle_outcome(s(), phone, judge_pin(s(), wrong));
  const std::string hex = transport::id_hex(phone);
  std::string want;
  for (int n = 1; n <= 5; ++n) want += fmt::format("[sync] bad pairing PIN from {} ({}/5)\n", hex, n);
  want += "[sync] too many bad PINs \u2014 pairing window closed\n";
  EXPECT_EQ(testing::internal::GetCapturedStderr(), want);
  EXPECT_EQ(events.events(), (std::vector<test::Event>{{"sync-pairing-expired", "null"}}));
  EXPECT_EQ(current_pairing_pin(s()), std::nullopt);
  // With the window closed the answer is "not paired" and no longer "bad PIN", so further guesses
  // say nothing about the PIN.
  EXPECT_EQ(judge_pin(s(), wrong).verdict, PairingVerdict::NotPaired);  // the window is closed
  // The next window counts from zero again.
  sync_pair_new(*sync);
  EXPECT_EQ(s().bad_pin_count, 0u);
}

// Attempts judged side by side get no more guesses than attempts one after another.
TEST_F(Service, WrongPinsJudgedAtOnceCloseTheWindowAfterFive) {
  sync_pair_new(*sync);
  const std::string wrong = *current_pairing_pin(s()) == "000000" ? "000001" : "000000";
  std::vector<PairingOutcome> outcomes(20);
  std::vector<std::thread> phones;
  phones.reserve(outcomes.size());
  // Each thread writes to its own element and the vector is not resized, so the results need no
  // lock. They are read after the joins.
  for (auto& out : outcomes) phones.emplace_back([&] { out = judge_pin(s(), wrong); });
  for (auto& phone : phones) phone.join();
  int bad = 0, closing = 0, unpaired = 0;
  for (const auto& out : outcomes) {
    bad += out.verdict == PairingVerdict::BadPin;
    closing += out.closed_window;
    unpaired += out.verdict == PairingVerdict::NotPaired;
  }
  EXPECT_EQ(bad, 5);
  // Exactly one of the five failures reports that it closed the window, so the closing is logged
  // and announced once. The other 15 attempts find no window: 5 + 15 = 20.
  EXPECT_EQ(closing, 1);
  EXPECT_EQ(unpaired, 15);
}

TEST_F(Service, GrantedByPinPairsRecordsAndClosesTheWindow) {
  sync_pair_new(*sync);
  const transport::EndpointId phone = id_of(2);
  testing::internal::CaptureStderr();
  // The outcome is made by hand and no PIN is judged, so adding the phone to the paired set,
  // storing its device record and closing the window must all come from handle_outcome.
  handle_outcome(s(), phone, PairingOutcome{PairingVerdict::Granted, false});
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            fmt::format("[sync] {} \u2014 pairing granted\n", transport::id_hex(phone)));
  EXPECT_TRUE(s().is_paired(phone));
  EXPECT_EQ(current_pairing_pin(s()), std::nullopt);
  // Pairing is announced with the same event as a data exchange, with every count at zero.
  EXPECT_EQ(events.events(),
            (std::vector<test::Event>{
                {"sync-completed", R"({"rowsMerged":0,"bytesSent":0,"bytesReceived":0,"filesReceived":0})"}}));
  auto devices = sync_list_devices(paths);
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].endpoint_id, transport::id_hex(phone));
}

// A merge that fails keeps the rows written before it: the pages hear that any lesson may have changed.
TEST_F(Service, AFailedExchangeTellsThePagesTheLibraryMayHaveChanged) {
  testing::internal::CaptureStderr();
  handle_failure(s(), shell::Error("disk I/O error"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[sync] accept: disk I/O error\n");
  // A failed exchange has no counts to report, so the general event is sent instead of
  // "sync-completed".
  EXPECT_EQ(events.events(), (std::vector<test::Event>{{"library-changed", "null"}}));
}

TEST_F(Service, ADeviceForgottenDuringItsExchangeStaysForgotten) {
  const transport::EndpointId phone = id_of(3);
  // The data exchange ran for a paired phone; the forget landed before its outcome is handled.
  DataExchangeResult data;
  data.peer_label = "Test Phone";
  data.bytes_sent = 10;
  data.bytes_received = 20;
  // The number of rows in the log and in the event is the sum over the tables: 2 + 1 = 3.
  data.merged.vocabulary = 2;
  data.merged.segments = 1;
  testing::internal::CaptureStderr();
  // The phone is not in the paired set at this point. Handling a data outcome must not put it back
  // or write a device record, or a forget during an exchange would be undone.
  handle_outcome(s(), phone, data);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            fmt::format("[sync] {} \u2014 3 row(s) merged\n", transport::id_hex(phone)));
  EXPECT_FALSE(s().is_paired(phone));
  EXPECT_TRUE(sync_list_devices(paths).empty());
  // The rows were merged all the same, so the UI hears of them.
  EXPECT_EQ(events.events(),
            (std::vector<test::Event>{
                {"sync-completed", R"({"rowsMerged":3,"bytesSent":10,"bytesReceived":20,"filesReceived":0})"}}));

  // A phone still paired gets its device record with the label.
  {
    // The paired set is shared with the threads that serve connections, so it is changed only
    // under its mutex.
    std::lock_guard lock(s().paired_mu);
    s().paired.insert(phone);
  }
  handle_outcome(s(), phone, data);
  auto devices = sync_list_devices(paths);
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].label, "Test Phone");
}

// ---- Stored devices ----

struct DevicesCase {
  const char* name;
  const char* settings;
  std::vector<std::string> ids;  // listed, in order
};

// The old single-peer key is used only when the new list is absent or null; a list that is present
// wins even when empty. Entries are sorted by lastSeenAt, newest first, with ties kept in file
// order. One without the field lands between 5 and -1. A single entry with a wrong type makes the
// whole list read as empty.
TEST_F(Service, ReadingTheStoredDevices) {
  const std::string id_a = transport::id_hex(id_of(4));
  const std::string id_b = transport::id_hex(id_of(5));
  const DevicesCase cases[] = {
      {"LegacyOnly", R"({"sync_paired_peer":"AAA"})", {"AAA"}},
      {"LegacyEmpty", R"({"sync_paired_peer":""})", {}},
      {"LegacyNumber", R"({"sync_paired_peer":5})", {}},
      {"NewWins", R"({"sync_paired_peer":"AAA","sync_paired_devices":[]})", {}},
      {"NewNull", R"({"sync_paired_peer":"AAA","sync_paired_devices":null})", {"AAA"}},
      {"NewObject", R"({"sync_paired_devices":{}})", {}},
      {"NewestFirstStable",
       R"({"sync_paired_devices":[{"endpointId":"x","lastSeenAt":5},{"endpointId":"y"},{"endpointId":"z","lastSeenAt":5},{"endpointId":"w","lastSeenAt":-1}]})",
       {"x", "z", "y", "w"}},
      {"FractionMakesAllUnreadable",
       R"({"sync_paired_devices":[{"endpointId":"x"},{"endpointId":"y","pairedAt":1.0}]})",
       {}},
      {"NumericIdUnreadable", R"({"sync_paired_devices":[{"endpointId":5}]})", {}},
  };
  for (const DevicesCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own folder, so no settings carry over from the case before.
    test::TempDir here;
    test::write_file(here / "settings.json", c.settings);
    shell::Paths p{here.path(), here / "cache", here.path(), here.path()};
    std::vector<std::string> got;
    for (const PairedDevice& d : sync_list_devices(p)) got.push_back(d.endpoint_id);
    EXPECT_EQ(got, c.ids);
  }
}

// A known phone is kept in three places: the settings file, the paired set in memory and its row
// in sync_state. Forgetting has to clear all three, for one device or for all of them.
TEST_F(Service, TouchAndForget) {
  auto pool = db::init_database(dir.path());
  const transport::EndpointId a = id_of(6), b = id_of(7);
  // The settings start in the old form, with a single peer. After the touches both phones are in
  // the new list and the old key is gone. The doubled braces are how fmt writes a literal brace.
  test::write_file(dir / "settings.json", fmt::format(R"({{"sync_paired_peer":"{}"}})", transport::id_hex(a)));
  touch_paired_device(paths, b, std::nullopt);
  touch_paired_device(paths, a, "Phone A");
  touch_paired_device(paths, a, std::nullopt);  // keeps the label
  auto devices = read_paired_devices(paths);
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].endpoint_id, transport::id_hex(a));
  EXPECT_EQ(devices[0].label, "Phone A");
  EXPECT_EQ(devices[1].endpoint_id, transport::id_hex(b));
  EXPECT_EQ(settings().find("sync_paired_peer"), std::string::npos);

  {
    std::lock_guard lock(s().paired_mu);
    // The service was built before the settings were written, so the set in memory has to be
    // loaded again by hand.
    s().paired = load_paired_set(paths);
  }
  EXPECT_TRUE(s().is_paired(a));
  pool->get()
      ->cached("INSERT INTO sync_state (peer_id) VALUES (?), (?)")
      .run(transport::id_hex(a), transport::id_hex(b));
  // Only this device may go: the other one keeps its settings entry, its place in the paired set
  // and its sync_state row.
  sync_forget_device(*pool, *sync, transport::id_hex(a));
  EXPECT_FALSE(s().is_paired(a));
  EXPECT_TRUE(s().is_paired(b));
  EXPECT_EQ(sync_test::query_file(dir / "tavesh.db", "SELECT peer_id FROM sync_state"),
            std::vector<std::string>{transport::id_hex(b)});
  ASSERT_EQ(read_paired_devices(paths).size(), 1u);

  sync_forget(*pool, *sync);
  EXPECT_FALSE(s().is_paired(b));
  EXPECT_TRUE(read_paired_devices(paths).empty());
  EXPECT_TRUE(sync_test::query_file(dir / "tavesh.db", "SELECT peer_id FROM sync_state").empty());
}

// ---- Secret key ----

class ScriptedCredentials final : public shell::CredentialStore {
 public:
  // An empty result means that nothing is stored, while a throw means that the store could not be
  // read. Callers must keep the two apart, because only the first may lead to a new key.
  std::optional<std::string> get(const std::string&, const std::string& user) override {
    if (read_error) throw shell::Error("Platform secure storage failure: locked");
    auto it = values.find(user);
    return it == values.end() ? std::nullopt : std::optional(it->second);
  }
  void remove(const std::string&, const std::string& user) override { values.erase(user); }
  std::map<std::string, std::string> values;
  bool read_error = false;
  // Counts calls to store(), so a test can tell a key that was kept from one that was written
  // again.
  int writes = 0;

 protected:
  void store(const std::string&, const std::string& user, const std::string& secret) override {
    ++writes;
    values[user] = secret;
  }
};

// A stored key is used if, after trimming white space, it is padded base64 of exactly 32 bytes.
// Anything else, or nothing at all, is replaced by a new key that is stored at once.
TEST(SecretKey, StoredTextsKeptOrReplaced) {
  // base64 of the 32 bytes 0x01..0x20.
  const std::string valid = "AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA=";
  struct Case {
    const char* name;
    std::optional<std::string> stored;
    bool kept;
  };
  // The short and the long key also have 44 characters but decode to 31 and 33 bytes, so checking
  // the length of the text would not be enough.
  const Case cases[] = {
      {"Valid", valid, true},
      {"SurroundingWhiteSpace", "  " + valid + "\n", true},
      {"NoPadding", valid.substr(0, 43), false},
      {"ShortKey", "AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHw==", false},
      {"LongKey", "AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyAh", false},
      {"NotBase64", "not a key at all", false},
      {"Missing", std::nullopt, false},
  };
  // The expected identity is built from the raw bytes, independent of the base64 reading under
  // test.
  std::vector<uint8_t> seed(32);
  for (int i = 0; i < 32; ++i) seed[i] = static_cast<uint8_t>(i + 1);
  const transport::EndpointId valid_id = transport::SecretKey::from_bytes(seed).public_id();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedCredentials store;
    if (c.stored) store.values["sync_secret_key"] = *c.stored;
    transport::SecretKey key = load_secret_key(store);
    EXPECT_EQ(key.public_id() == valid_id, c.kept);
    // A key that is kept must not be written back, not even to strip its white space.
    EXPECT_EQ(store.writes, c.kept ? 0 : 1);
    const std::string now = store.values["sync_secret_key"];
    if (!c.kept) {
      // 32 bytes make 11 groups of four characters, 44 in all, and the last group holds two bytes
      // and so ends in one "=".
      EXPECT_EQ(now.size(), 44u);
      EXPECT_EQ(now.back(), '=');
      // The stored text reads back as the same identity.
      EXPECT_EQ(load_secret_key(store).public_id(), key.public_id());
    }
  }
  // When the store cannot be read, the error is passed on and nothing is written. Making a new key
  // here would overwrite the stored identity, and phones paired with it would no longer know this
  // desktop.
  ScriptedCredentials broken;
  broken.read_error = true;
  EXPECT_EQ(test::error_of([&] { load_secret_key(broken); }), "Platform secure storage failure: locked");
  EXPECT_EQ(broken.writes, 0);
}

// ---- Relay document ----

struct ReleaseStub {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  int status = 200;
  std::string body;
  ReleaseStub() {
    // The handler reads status and body at the time of each request, so a test changes the next
    // answer by setting them between two fetches.
    server.Get("/sync/relay-config.v1.json", [this](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, "application/json");
    });
    // The port is picked by the system and bound before the thread starts, so its number is known
    // and a client can connect straight away.
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    // The variable applies to the whole process, so the destructor has to remove it for the tests
    // that follow.
    setenv("TAVESH_RELEASE_BASE_URL", fmt::format("http://127.0.0.1:{}/", port).c_str(), 1);
  }
  ~ReleaseStub() {
    // The thread ends only when the server stops listening, so stop() has to come before the join.
    server.stop();
    thread.join();
    unsetenv("TAVESH_RELEASE_BASE_URL");
  }
};

// The cases share one settings folder and run in order, so a good fetch leaves its document in the
// cache for the later ones. Only the exact mode "custom" with a list that is not empty gives URLs.
// Unknown fields are ignored.
TEST(RelayConfig, FetchCacheAndFallback) {
  ReleaseStub stub;
  test::TempDir dir;
  shell::Paths paths{dir.path(), dir / "cache", dir.path(), dir.path()};
  using Urls = std::optional<std::vector<std::string>>;
  struct Case {
    const char* name;
    int status;
    std::string body;
    Urls want;
    bool fetch_fails;
  };
  const Case cases[] = {
      {"Custom", 200, R"({"relay":{"mode":"custom","urls":["tcp://a:1","tcp://b:2"]},"extra":1})",
       Urls{{"tcp://a:1", "tcp://b:2"}}, false},
      {"OtherCase", 200, R"({"relay":{"mode":"Custom","urls":["tcp://a:1"]}})", std::nullopt, false},
      {"EmptyUrls", 200, R"({"relay":{"mode":"custom","urls":[]}})", std::nullopt, false},
      {"EmptyObject", 200, "{}", std::nullopt, false},
      // The cache written by the first case decides from here on.
      {"UrlsNull", 200, R"({"relay":{"mode":"custom","urls":null}})", std::nullopt, true},
      {"NotFound", 404, "", std::nullopt, true},
      {"ServerError", 500, "", std::nullopt, true},
      {"NotJson", 200, "<html>", std::nullopt, true},
      {"TrailingText", 200, "{} x", std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stub.status = c.status;
    stub.body = c.body;
    testing::internal::CaptureStderr();
    Urls got = configured_relay_urls(paths, 3s);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.starts_with("[sync] relay config fetch failed ("), c.fetch_fails) << log;
    // The expected URLs are compared only after a good fetch. For a failed one the case checks
    // just the log line.
    if (!c.fetch_fails) {
      EXPECT_EQ(got, c.want);
    }
  }
  // The last good fetch was "{}": its compact form is cached as a string and decides now.
  EXPECT_NE(test::read_file(dir / "settings.json")
                .find(R"("sync_relay_config_cache":"{\"relay\":{\"mode\":\"\",\"urls\":[]}}")"),
            std::string::npos);
  // The stub still answers with the text of the last case, which is not valid JSON, so this call
  // falls back to the cached document. Its mode is empty, so no URLs are configured.
  EXPECT_EQ(configured_relay_urls(paths, 3s), std::nullopt);
}

TEST(RelayConfig, CachedCustomDocumentWhenTheFetchFails) {
  ReleaseStub stub;
  stub.status = 500;
  test::TempDir dir;
  // The cached document is stored as a string inside the settings, hence the escaped quotes: it
  // has to be parsed a second time when it is used.
  test::write_file(dir / "settings.json",
                   R"({"sync_relay_config_cache":"{\"relay\":{\"mode\":\"custom\",\"urls\":[\"tcp://c:3\"]}}"})");
  shell::Paths paths{dir.path(), dir / "cache", dir.path(), dir.path()};
  testing::internal::CaptureStderr();
  EXPECT_EQ(configured_relay_urls(paths, 3s), (std::vector<std::string>{"tcp://c:3"}));
  testing::internal::GetCapturedStderr();
}

// URLs are brought to one form before they are compared: the first two differ only in the final
// slash, so three entries become two, in their first order. A single bad entry makes the whole
// list fail, and the error names it.
TEST(RelayConfig, ResolvingUrls) {
  EXPECT_EQ(resolve_relay_urls({"tcp://127.0.0.1:9", "tcp://127.0.0.1:9/", "tcp://127.0.0.1:10"}),
            (std::vector<std::string>{"tcp://127.0.0.1:9/", "tcp://127.0.0.1:10/"}));
  EXPECT_TRUE(test::error_of([] {
                resolve_relay_urls({"tcp://a:1", "no-scheme"});
              }).starts_with("bad relay url no-scheme: "));
  EXPECT_TRUE(test::error_of([] { resolve_relay_urls({""}); }).starts_with("bad relay url : "));
}

}  // namespace
}  // namespace device_sync

namespace device_sync {
namespace {

class StubAnalyser final : public ContentAnalyser {
 public:
  class Table final : public LemmaLookup {
   public:
    // "casa" maps to itself, so the index test can check that a word equal to its lemma gets no
    // row.
    std::optional<std::string> lookup(std::string_view word) const override {
      if (word == "casas") return "casa";
      if (word == "casa") return "casa";
      return std::nullopt;
    }
  };
  bool japanese_available() const override { return available; }
  // One token per character; the analyser is missing while `available` is false.
  std::vector<db::JaToken> tokenize_ja(std::string_view text) const override {
    if (!available) throw shell::Error("UniDic dictionary not installed yet");
    std::vector<db::JaToken> out;
    // The step is the byte length of the UTF-8 character at i, so characters of several bytes are
    // not cut apart.
    for (size_t i = 0; i < text.size();) {
      size_t n = shell::utf8_sequence_length(text, i);
      std::string ch(text.substr(i, n));
      out.push_back({ch, ch, "", "noun"});
      i += n;
    }
    return out;
  }
  // Only a table that was really handed out is counted, so acquired and released are equal exactly
  // when the index gives back each table it got and releases nothing for a null result.
  std::shared_ptr<const LemmaLookup> acquire_lemma_table(std::string_view lang) override {
    if (lang != "pt" && lang != "pt-BR") return nullptr;  // no table: no use counted
    ++acquired;
    return std::make_shared<Table>();
  }
  void release_lemma_table(std::string_view) override { ++released; }
  std::atomic<bool> available = false;
  int acquired = 0, released = 0;
};

// ---- sync_serve and the endpoint ----

struct Served : ::testing::Test {
  // Unlike the fixture above, this one has a real database and an analyser, as needed for binding
  // an endpoint and serving. Its data folder lies one level below the temporary folder.
  test::TempDir dir;
  test::RecordingEmitter& events = *new test::RecordingEmitter;
  shell::Paths paths{dir / "data", dir / "cache", dir.path(), dir.path()};
  ScriptedCredentials credentials;
  std::unique_ptr<SyncService> sync;

  Served() {
    // Nothing listens on port 1: the relay document fails at once and the defaults apply.
    setenv("TAVESH_RELEASE_BASE_URL", "http://127.0.0.1:1", 1);
    // The folder has to exist before init_database creates the database file in it.
    std::filesystem::create_directories(paths.data_dir);
    sync = std::make_unique<SyncService>(paths, events, db::init_database(paths.data_dir),
                                         std::make_shared<StubAnalyser>());
    // The state holds a plain pointer. credentials is declared before sync and is therefore
    // destroyed after it, so the pointer stays valid for the life of the service.
    sync->state()->credentials = &credentials;
  }
  ~Served() override { unsetenv("TAVESH_RELEASE_BASE_URL"); }
};

TEST_F(Served, ConcurrentFirstCallsShareOneEndpoint) {
  testing::internal::CaptureStderr();
  std::vector<std::shared_ptr<transport::Endpoint>> got(4);
  std::vector<std::thread> callers;
  callers.reserve(got.size());
  // Each thread writes to its own slot, and the slots are compared only after the joins.
  for (auto& slot : got) callers.emplace_back([&] { slot = ensure_endpoint(*sync->state()); });
  for (auto& t : callers) t.join();
  const std::string log = testing::internal::GetCapturedStderr();
  for (const auto& ep : got) EXPECT_EQ(ep, got[0]);
  // If two callers could each find no key, two identities would be made and the later one would
  // overwrite the first.
  EXPECT_EQ(credentials.writes, 1);  // one identity made and stored
  size_t bound_lines = 0;
  // Each search starts one past the last match, so the loop counts every occurrence of the line.
  for (size_t at = log.find("[sync] bound sockets: "); at != std::string::npos;
       at = log.find("[sync] bound sockets: ", at + 1)) {
    ++bound_lines;
  }
  EXPECT_EQ(bound_lines, 1u);
  EXPECT_EQ(log.find(credentials.values["sync_secret_key"]), std::string::npos);  // the key never reaches a log
  // The ticket names the endpoint that was bound, and the port is remembered for the next start.
  EXPECT_EQ(transport::decode_ticket(sync_ticket(*sync)).id, got[0]->id());
  EXPECT_NE(
      test::read_file(paths.data_dir / "settings.json").find(fmt::format(R"("sync_bind_port":{})", got[0]->port())),
      std::string::npos);
}

TEST_F(Served, ServeFailsAndRetriesWhileTheBlobStoreCannotBeOpened) {
  // A plain file in place of the folder makes opening the store fail. The wording depends on the
  // system, so only the presence of an error is checked.
  test::write_file(paths.data_dir / "sync-files", "a file where the store's folder belongs");
  testing::internal::CaptureStderr();
  EXPECT_NE(test::error_of([&] { sync_serve(*sync); }), "no error");
  // The flag must stay clear after a failure. If it were set too early, the second call would take
  // the service as running and never open the store.
  EXPECT_FALSE(sync->state()->serving);
  std::filesystem::remove(paths.data_dir / "sync-files");
  EXPECT_EQ(test::error_of([&] { sync_serve(*sync); }), "no error");
  EXPECT_TRUE(sync->state()->serving);
  testing::internal::GetCapturedStderr();
}

TEST_F(Served, CredentialStoreFailureBindsNothingAndIsRetried) {
  credentials.read_error = true;
  EXPECT_EQ(test::error_of([&] { ensure_endpoint(*sync->state()); }), "Platform secure storage failure: locked");
  // The key is read first. Had the relay document been cached or a port been remembered, the
  // settings file would exist.
  EXPECT_FALSE(std::filesystem::exists(paths.data_dir / "settings.json"));  // nothing fetched or bound
  credentials.read_error = false;
  testing::internal::CaptureStderr();
  // The failure is not remembered: once the store can be read, the same state binds an endpoint.
  EXPECT_NE(ensure_endpoint(*sync->state()), nullptr);
  testing::internal::GetCapturedStderr();
}

// ---- Content index ----

TEST(ContentIndex, TokensFollowTheAnalysersAvailability) {
  test::TempDir dir;
  auto pool = db::init_database(dir.path());
  // Tokens of a book are filed under its content hash and not under its id, which is why the
  // expected rows below contain this text. The book without a hash gets no tokens.
  const std::string hash(64, 'e');
  // The rows include content that must be left out: a deleted block, a book without a hash and a
  // segment whose lesson does not exist. That last insert would break the foreign key, so
  // enforcement is off around it.
  pool->get()->execute(fmt::format(R"sql(
INSERT INTO books (id, source_path, content_hash, language) VALUES ('bj', '/j.epub', '{0}', 'ja');
INSERT INTO books (id, source_path, content_hash, language) VALUES ('nohash', '/n.epub', NULL, 'ja');
INSERT INTO books (id, source_path, content_hash, language) VALUES ('br', '/br.epub', NULL, 'pt-BR');
INSERT INTO books (id, source_path, content_hash, language) VALUES ('pt', '/pt.epub', NULL, 'pt');
INSERT INTO book_blocks (book_id, idx, kind, text) VALUES ('bj', 0, 'paragraph', '日本');
INSERT INTO book_blocks (book_id, idx, kind, text, deleted_at) VALUES ('bj', 1, 'paragraph', '消', 5);
INSERT INTO book_blocks (book_id, idx, kind, text) VALUES ('nohash', 0, 'paragraph', '無');
INSERT INTO book_blocks (book_id, idx, kind, text) VALUES ('br', 0, 'paragraph', 'As casas');
INSERT INTO book_blocks (book_id, idx, kind, text) VALUES ('pt', 0, 'paragraph', 'casas e casa');
INSERT INTO lessons (id, url, source_lang) VALUES ('lj', 'https://v.example/j', 'ja');
INSERT INTO segments (video_id, idx, start, end, original) VALUES ('lj', 0, 0, 1, '猫');
PRAGMA foreign_keys = OFF;
INSERT INTO segments (video_id, idx, start, end, original) VALUES ('orphan', 0, 0, 1, '犬');
PRAGMA foreign_keys = ON;
)sql",
                                   hash));
  auto analyser = std::make_shared<StubAnalyser>();
  test::RecordingEmitter events;
  SyncService sync(shell::Paths{dir.path(), dir / "cache", dir.path(), dir.path()}, events, pool, analyser);
  const auto tokens = [&] {
    return sync_test::query_file(dir / "tavesh.db",
                                 "SELECT source_kind, source_id, idx, token_idx, surface FROM content_tokens "
                                 "ORDER BY source_kind, idx, token_idx");
  };

  refresh_content_index(*sync.state());
  EXPECT_TRUE(tokens().empty());  // the analyser is missing: every unit fails
  // Lemmas do not depend on the Japanese analyser and are written although the token pass failed.
  // "casas" gives one row per language, while "casa" equals its lemma and words without an entry
  // are skipped.
  EXPECT_EQ(sync_test::query_file(dir / "tavesh.db",
                                  "SELECT surface, source_lang, lemma FROM content_lemmas ORDER BY source_lang"),
            (std::vector<std::string>{"casas|pt|casa", "casas|pt-BR|casa"}));
  // One table is taken for each of the two languages, and both are given back.
  EXPECT_EQ(analyser->acquired, 2);
  EXPECT_EQ(analyser->released, 2);

  // Installing the analyser changes the fingerprint although the content did not change.
  analyser->available = true;
  refresh_content_index(*sync.state());
  // The two-character block gives tokens 0 and 1 and the lesson gives one token. The deleted
  // block, the book without a hash and the segment without a lesson add nothing.
  EXPECT_EQ(tokens(),
            (std::vector<std::string>{"book|" + hash + "|0|0|日", "book|" + hash + "|0|1|本", "lesson|lj|0|0|猫"}));

  // Unchanged content and analyser: the token pass ends at the fingerprint, so a hand-made row
  // stays until the content changes.
  pool->get()->execute(
      "INSERT INTO content_tokens (source_kind, source_id, idx, token_idx, surface, lemma) "
      "VALUES ('lesson', 'x', 0, 0, 'x', 'x')");
  refresh_content_index(*sync.state());
  // Three tokens from the pass before plus the row added by hand: a pass that rebuilt the table
  // would have removed it.
  EXPECT_EQ(tokens().size(), 4u);
  // Only the clock of the segment changes and its text stays the same, so the fingerprint must
  // cover updated_at. The rebuild then drops the added row and three tokens are left.
  pool->get()->execute("UPDATE segments SET updated_at = 99 WHERE video_id = 'lj'");
  refresh_content_index(*sync.state());
  EXPECT_EQ(tokens().size(), 3u);
}

}  // namespace
}  // namespace device_sync
