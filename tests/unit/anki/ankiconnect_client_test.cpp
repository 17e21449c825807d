// The AnkiConnect request layer against the stand-in: the bytes sent, the address rules, and the
// one text each way of failing gives.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "anki/anki.h"
#include "anki/ankiconnect_client.h"
#include "standins/fake_ankiconnect/fake_ankiconnect.h"
#include "support/error_text.h"

namespace anki {
namespace {

using std::chrono::milliseconds;
using Fault = test::AnkiFault;
using test::error_of;

constexpr const char* kCantReach =
    "Can't reach AnkiConnect. Make sure Anki is open and the AnkiConnect add-on is installed.";

// A port that nothing listens on: bound, then closed.
int closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed address leaves the port at 0, which asks the kernel to choose a free one.
  // getsockname then reads back which it was.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ADD_FAILURE() << "bind failed";
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  // The socket address holds the port in network byte order, so it is converted before it goes
  // into a URL.
  return ntohs(addr.sin_port);
}

TEST(AnkiConnectHost, ResolvesAndTrims) {
  struct Case {
    const char* name;
    std::optional<std::string> host;
    const char* address;
  };
  // Absent, empty and blank hosts all fall back to the local default. Resolving trims only white
  // space, the ideographic space included, and leaves trailing slashes alone.
  const Case kCases[] = {
      {"Absent", std::nullopt, "http://127.0.0.1:8765"},
      {"Empty", "", "http://127.0.0.1:8765"},
      {"Blanks", " \t\u3000", "http://127.0.0.1:8765"},
      {"Trimmed", " http://h:1/// ", "http://h:1///"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(resolve_anki_connect_host(c.host), c.address);
  }
  // The slashes go when the client is built, so its base is the same with or without them.
  EXPECT_EQ(AnkiConnectClient("http://h:1///", milliseconds(200)).base(), "http://h:1");
}

TEST(AnkiConnectRequest, SendsTheEnvelopeCompactWithSortedKeys) {
  test::FakeAnkiConnect anki;
  std::string base = anki.start();
  anki.add_model("M", {{"UID"}, {}, ""});
  AnkiConnectClient client(base + "/", milliseconds(10'000));
  EXPECT_EQ(anki_connect_version(client), 6u);
  // The parameters are given out of order on purpose: the body expected below has fieldName,
  // index, modelName.
  client.send("modelFieldAdd", {{"modelName", "M"}, {"index", 2}, {"fieldName", "F"}});
  auto seen = anki.requests();
  ASSERT_EQ(seen.size(), 2u);
  // The comparison is by bytes, so added white space or another key order fails it. An action
  // without parameters still sends an empty object.
  EXPECT_EQ(seen[0].body, R"({"action":"version","params":{},"version":6})");
  EXPECT_EQ(seen[1].body,
            R"({"action":"modelFieldAdd","params":{"fieldName":"F","index":2,"modelName":"M"},"version":6})");
}

TEST(AnkiConnectRequest, EachFailureHasItsText) {
  struct Case {
    const char* name;
    Fault fault;
    const char* want;  // a prefix of the error; "" when the call succeeds with version 6
  };
  // An add-on error counts only when it is a non-empty string: "x" wins over the result beside it,
  // while "" and 3 are ignored and the 6 is used. A version must be written as an unsigned
  // integer, so 6.0, 6e0 and -1 are refused. A stall before the headers reads as Anki not being
  // reachable, one after them as a broken reply.
  const Case kCases[] = {
      {"Forbidden", {Fault::Kind::Status, 403, "<h1>no</h1>"}, "AnkiConnect returned HTTP 403"},
      {"EndlessServerError", {Fault::Kind::EndlessStatus, 500, ""}, "AnkiConnect returned HTTP 500"},
      {"HtmlPage", {Fault::Kind::RawBody, 200, "<html>hi</html>"}, "AnkiConnect response parse error: "},
      {"BareNumber", {Fault::Kind::RawBody, 200, "6"}, "AnkiConnect result shape: "},
      {"NoResult", {Fault::Kind::RawBody, 200, R"({"error":null})"}, "AnkiConnect result shape: "},
      {"AddOnError", {Fault::Kind::RawBody, 200, R"({"result":6,"error":"x"})"}, "AnkiConnect: x"},
      {"EmptyError", {Fault::Kind::RawBody, 200, R"({"result":6,"error":""})"}, ""},
      {"NumberError", {Fault::Kind::RawBody, 200, R"({"result":6,"error":3})"}, ""},
      {"Float", {Fault::Kind::RawBody, 200, R"({"result":6.0,"error":null})"}, "AnkiConnect result shape: "},
      {"Exponent", {Fault::Kind::RawBody, 200, R"({"result":6e0,"error":null})"}, "AnkiConnect result shape: "},
      {"Negative", {Fault::Kind::RawBody, 200, R"({"result":-1,"error":null})"}, "AnkiConnect result shape: "},
      {"StallBeforeHeaders", {Fault::Kind::StallBeforeHeaders}, kCantReach},
      {"StallAfterHeaders", {Fault::Kind::StallAfterHeaders}, "AnkiConnect response parse error: "},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    test::FakeAnkiConnect anki;
    // Short only where the deadline is the point: a loaded machine must not fail the others.
    const bool stall =
        c.fault.kind == Fault::Kind::StallBeforeHeaders || c.fault.kind == Fault::Kind::StallAfterHeaders;
    AnkiConnectClient client(anki.start(), milliseconds(stall ? 300 : 10'000));
    anki.fault("version", c.fault);
    // The inner check matters only when the call returns: a wrong version then fails the test,
    // while a shell::Error skips the check and becomes the text judged below.
    std::string error = error_of([&] { EXPECT_EQ(anki_connect_version(client), 6u); });
    // The command's next request is answered, on a new connection where the failure ended one.
    EXPECT_EQ(anki_connect_version(client), 6u);
    // Held as a std::string so that the comparison with kCantReach below is by text and not by
    // pointer.
    const std::string want = c.want;
    if (want.empty()) {
      EXPECT_EQ(error, "no error");
      continue;
    }
    // The whole text where the layer leaves no detail to the HTTP client or the JSON reader.
    if (want.rfind("AnkiConnect returned", 0) == 0 || want == kCantReach) {
      EXPECT_EQ(error, want);
      continue;
    }
    // Cutting from position 0 is fine for an error shorter than the prefix too: it compares
    // unequal and the whole text is printed.
    EXPECT_EQ(error.substr(0, want.size()), want) << error;
  }
}

// A reply is read only up to what its action can answer: notesInfo a share per note asked for,
// id lists a whole collection's ids, anything else a few MiB.
TEST(AnkiConnectRequest, RepliesAreCappedByWhatTheActionCanAnswer) {
  // Just over 6 MiB, which lies above the 2 MiB and 4 MiB caps in the table and below what fifty
  // notes or an id search may answer. The same body serves each case, so only the action and its
  // parameters decide.
  const std::string six_mib = R"({"result":[")" + std::string(6u << 20, 'x') + R"("],"error":null})";
  // Fifty times the same id: the cap follows the number of notes asked for, not which ones they
  // are.
  const AcJson fifty_notes = {{"notes", std::vector<int64_t>(50, 1)}};
  const AcJson one_note = {{"notes", {1}}};
  struct Case {
    const char* name;
    const char* action;
    AcJson params;
    const char* want;  // "" when the reply is read
  };
  const Case kCases[] = {
      {"NotesInfoOfFifty", "notesInfo", fifty_notes, ""},
      {"NotesInfoOfOne", "notesInfo", one_note,
       "AnkiConnect response parse error: the reply to notesInfo is larger than 2 MiB"},
      {"FindNotes", "findNotes", {{"query", "\"deck:x\""}}, ""},
      {"DeckNames", "deckNames", AcJson::object(),
       "AnkiConnect response parse error: the reply to deckNames is larger than 4 MiB"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    test::FakeAnkiConnect anki;
    AnkiConnectClient client(anki.start(), milliseconds(10'000));
    anki.fault(c.action, {Fault::Kind::RawBody, 200, six_mib});
    // send returns the result without judging its type, so a long string in place of ids or note
    // records passes here and only the size can fail.
    std::string error = error_of([&] { client.send(c.action, c.params); });
    EXPECT_EQ(error, *c.want ? c.want : "no error");
  }
}

// Announcing 300 MB ends the request at the headers: waiting for the body would end only at the
// deadline, with the stalled reply's text.
TEST(AnkiConnectRequest, AReplyAnnouncedLargerThanTheCapFailsAtOnce) {
  test::FakeAnkiConnect anki;
  AnkiConnectClient client(anki.start(), milliseconds(10'000));
  // The announced length is about 286 MiB against a cap of 4 MiB. The few bytes really given are
  // incomplete JSON, so reading them could not lead to the text expected here.
  anki.fault("version", {Fault::Kind::AnnouncedLength, 200, R"({"result":)", 300'000'000});
  EXPECT_EQ(error_of([&] { anki_connect_version(client); }),
            "AnkiConnect response parse error: the reply to version is larger than 4 MiB");
}

TEST(AnkiConnectRequest, ListResultsAreStrict) {
  test::FakeAnkiConnect anki;
  AnkiConnectClient client(anki.start(), milliseconds(10'000));
  // The first reply fails as a whole because of 2.5, and the 1 is not returned on its own. The
  // second shows that an empty list is a valid answer.
  anki.fault("findNotes", {Fault::Kind::RawBody, 200, R"({"result":[1,2.5],"error":null})"});
  anki.fault("findNotes", {Fault::Kind::RawBody, 200, R"({"result":[],"error":null})"});
  anki.fault("changeDeck", {Fault::Kind::RawBody, 200, R"({"error":null})"});
  EXPECT_EQ(error_of([&] { find_notes(client, "\"deck:x\""); }).rfind("AnkiConnect result shape: ", 0), 0u);
  EXPECT_TRUE(find_notes(client, "\"deck:x\"").empty());
  // A reply without a result gives null from send. The typed version call refuses the same reply,
  // as the NoResult case shows.
  EXPECT_TRUE(client.send("changeDeck", AcJson::object()).is_null());
}

TEST(AnkiConnectRequest, UnusableAddresses) {
  struct Case {
    const char* name;
    std::string address;
    const char* want;
  };
  // Only the closed port reaches the network stage. An address without a scheme is refused like
  // ftp, not completed with http.
  const Case kCases[] = {
      {"Closed", "http://127.0.0.1:" + std::to_string(closed_port()), kCantReach},
      {"NoScheme", "127.0.0.1:8765", "AnkiConnect network error: only http and https addresses are supported"},
      {"Ftp", "ftp://127.0.0.1:8765", "AnkiConnect network error: only http and https addresses are supported"},
      {"NoHost", "http://", "AnkiConnect network error: "},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    AnkiConnectClient client(c.address, milliseconds(10'000));
    std::string error = error_of([&] { anki_connect_version(client); });
    EXPECT_EQ(error.substr(0, std::string(c.want).size()), c.want) << error;
  }
}

TEST(AnkiConnectRequest, LoopbackNeverGoesThroughAProxy) {
  test::FakeAnkiConnect anki;
  std::string base = anki.start();
  // A proxy that is not there: a request sent through it could not arrive.
  ::setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(closed_port())).c_str(), 1);
  // The client is built while the variable is set, so it would meet the proxy whether it looked at
  // the environment here or at the request.
  AnkiConnectClient client(base, milliseconds(10'000));
  uint32_t version = 0;
  // error_of turns a shell::Error into text, so the variable is removed before the checks and the
  // tests that follow do not inherit it.
  std::string error = error_of([&] { version = anki_connect_version(client); });
  ::unsetenv("http_proxy");
  EXPECT_EQ(error, "no error");
  EXPECT_EQ(version, 6u);
}

TEST(AnkiConnectCommands, PingAndDecks) {
  test::FakeAnkiConnect anki;
  std::string base = anki.start();
  anki.add_deck("Zeta");
  anki.add_deck("Alpha");
  anki.set_version(5);
  EXPECT_EQ(ankiconnect_ping(base), 5u);  // no lower bound
  // Blanks around the address and the slash at its end are both accepted. The decks come in the
  // collection's order, Zeta before Alpha, so the list is not sorted on the way, and version 5 is
  // enough for it as well.
  EXPECT_EQ(list_anki_connect_decks(" " + base + "/ "), (std::vector<std::string>{"Default", "Zeta", "Alpha"}));

  anki.clear_requests();
  anki.fault("version", {Fault::Kind::Status, 500, ""});
  EXPECT_EQ(error_of([&] { list_anki_connect_decks(base); }), "AnkiConnect returned HTTP 500");
  // Listing decks asks for the version first. When that fails, deckNames is not sent and the error
  // is the version request's own.
  EXPECT_EQ(anki.actions(), std::vector<std::string>{"version"});

  std::string closed = "http://127.0.0.1:" + std::to_string(closed_port());
  EXPECT_EQ(error_of([&] { ankiconnect_ping(closed, milliseconds(10'000)); }), kCantReach);
}

}  // namespace
}  // namespace anki
