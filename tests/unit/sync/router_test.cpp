// The routing of one connection, its gates and the pairing exchange, on scripted connections:
// the phone's side of the stream is an in-memory pair, the time a virtual clock.

#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/error_text.h"
#include "support/temp_dir.h"
#include "support/virtual_clock.h"
#include "sync/memory_stream.h"
#include "sync/service_state.h"

namespace device_sync {
namespace {

using namespace std::chrono_literals;
using test::VirtualClock;

// A connection whose paths depend on the clock and which records its closes.
class FakeConnection final : public transport::Connection {
 public:
  FakeConnection(std::string alpn, transport::EndpointId peer) : alpn_(std::move(alpn)), peer_(peer) {}

  const std::string& alpn() const override { return alpn_; }
  const transport::EndpointId& peer_id() const override { return peer_; }
  // There is a single path, and it turns direct once the clock has moved direct_after past start.
  // With 4 s it is still a relay path at 3.9 s and direct at 4 s.
  std::vector<transport::PathInfo> paths() const override {
    const bool direct = direct_after && clock->now() - start >= *direct_after;
    return {transport::PathInfo{direct, direct ? "" : "tcp://relay"}};
  }
  // The lock is needed because the connection is served from another thread in some tests. Each
  // close is appended, so a second one would show up in the comparison.
  void close(uint32_t code, std::string_view reason) override {
    std::lock_guard lock(mu);
    closes.emplace_back(code, std::string(reason));
  }
  // The call is counted before the check, so accepts also records attempts that find no stream,
  // and a count of 0 proves that none was asked for. The stream can be taken once: its halves are
  // moved out and a second call throws.
  transport::Stream accept_bi() override {
    std::lock_guard lock(mu);
    ++accepts;
    if (!desktop_end.send) throw StreamError("no stream");
    return {std::move(desktop_end.send), std::move(desktop_end.recv)};
  }
  transport::Stream open_bi() override { throw StreamError("not the dialer"); }
  std::string closed() override { return "closed"; }

  // paths() reads this pointer whenever direct_after holds a value. arrive() sets it; tests that
  // build the connection themselves leave it null and go straight to pairing_exchange.
  shell::Clock* clock = nullptr;
  std::chrono::steady_clock::time_point start;
  std::optional<std::chrono::milliseconds> direct_after = 0ms;  // nullopt: never direct
  // Left empty, it makes accept_bi throw, which a test can use as the sign that the routing got as
  // far as asking for a stream.
  MemoryEnd desktop_end;
  std::mutex mu;
  std::vector<std::pair<uint32_t, std::string>> closes;
  std::atomic<int> accepts = 0;

 private:
  std::string alpn_;
  transport::EndpointId peer_;
};

// A null connection plays the handshake that fails: complete() throws instead of returning it.
class FakeIncoming final : public transport::Incoming {
 public:
  explicit FakeIncoming(std::shared_ptr<transport::Connection> conn) : conn_(std::move(conn)) {}
  std::string remote_address() const override { return "127.0.0.1:5000"; }
  std::shared_ptr<transport::Connection> complete() override {
    if (!conn_) throw StreamError("timed out");
    return conn_;
  }

 private:
  std::shared_ptr<transport::Connection> conn_;
};

class FakeAcceptor final : public transport::Acceptor {
 public:
  // The exchange leaves null behind, so each prepared arrival is handed out once. A further call
  // returns null, which the routing takes as a closed endpoint.
  std::unique_ptr<transport::Incoming> accept() override { return std::exchange(next, nullptr); }
  std::unique_ptr<transport::Incoming> next;
};

// The key bytes are fixed, so each call gives the same id. A test can therefore put phone_id()
// into paired and have it match the peer that arrive() creates.
transport::EndpointId phone_id() { return transport::SecretKey::from_bytes(std::vector<uint8_t>(32, 7)).public_id(); }

struct Router : ::testing::Test {
  // Leaked: detached hold and deadline threads may still sleep on it after the test.
  VirtualClock& clock = *new VirtualClock(VirtualClock::Waits::UntilAdvanced);
  FakeAcceptor acceptor;
  std::set<transport::EndpointId> paired;
  std::optional<std::string> pin;
  test::TempDir dir;
  db::BlobStore store{dir / "blobs"};
  RouterEnv env;

  // The callbacks capture the fixture and read paired and pin when they are called, so a test can
  // change either after the environment is built, even while an exchange runs. No database is
  // created at db_path.
  Router() {
    env.db_path = dir / "tavesh.db";
    env.endpoint = &acceptor;
    env.store = &store;
    env.is_paired = [this](const transport::EndpointId& id) { return paired.contains(id); };
    env.judge_pin = [this](const std::optional<std::string>& pin_frame) { return judge_pin_frame(pin, pin_frame); };
    env.clock = &clock;
  }
  // Moving the clock far ahead wakes threads that still sleep on it, so that they can end.
  ~Router() override { clock.advance(24h); }

  // The start is taken from the current virtual time, so direct_after counts from this arrival
  // even when earlier steps have moved the clock. The acceptor holds one arrival, so each call
  // serves one serve_connection.
  std::shared_ptr<FakeConnection> arrive(std::string alpn) {
    auto conn = std::make_shared<FakeConnection>(std::move(alpn), phone_id());
    conn->clock = &clock;
    conn->start = clock.now();
    acceptor.next = std::make_unique<FakeIncoming>(conn);
    return conn;
  }
};

// The protocols for data and for files are both refused before accept_bi is called, with the same
// error text and exactly one close.
TEST_F(Router, UnpairedDataAndFilesAreClosedWithoutAStream) {
  for (const char* alpn : {"tavesh-sync/db/1", "tavesh-sync/files/1"}) {
    SCOPED_TRACE(alpn);
    auto conn = arrive(alpn);
    EXPECT_EQ(test::error_of([&] { serve_connection(env); }),
              "rejected data sync from unpaired peer " + transport::id_hex(phone_id()));
    EXPECT_EQ(conn->closes, (std::vector<std::pair<uint32_t, std::string>>{{1, "unpaired"}}));
    EXPECT_EQ(conn->accepts, 0);
  }
}

TEST_F(Router, DirectPathGate) {
  // The peer is paired first, so that a refusal can only come from the path gate.
  paired.insert(phone_id());
  // A connection that never gets a direct path is refused once 5 s have passed.
  auto relayed = arrive("tavesh-sync/db/1");
  relayed->direct_after.reset();
  std::string error;
  std::atomic<bool> done = false;
  // The gate waits on the virtual clock, which moves only when the test advances it. Serving on
  // the test's own thread would wait for ever.
  std::thread serving([&] {
    error = test::error_of([&] { serve_connection(env); });
    done = true;
  });
  // The clock moves on in steps of 150 ms until the connection has been dealt with, so no real
  // five seconds pass.
  clock.advance_until(done, 150ms);
  serving.join();
  EXPECT_EQ(error, "refused relay-only data sync from " + transport::id_hex(phone_id()) + ": no direct path");
  EXPECT_EQ(relayed->closes, (std::vector<std::pair<uint32_t, std::string>>{{4, "relay-only"}}));
  // The bound is one-sided because the clock may take further steps before the other thread
  // reports that it is done.
  EXPECT_GE(clock.now() - relayed->start, 5s);
  EXPECT_EQ(relayed->accepts, 0);

  // One that turns direct after 4 s passes the gate and asks for the phone's stream.
  auto later = arrive("tavesh-sync/db/1");
  later->direct_after = 4s;
  // The flag must be cleared before the second thread starts, or advance_until would return at
  // once and the join would hang on a clock nobody moves.
  done = false;
  std::thread serving2([&] {
    error = test::error_of([&] { serve_connection(env); });
    done = true;
  });
  clock.advance_until(done, 150ms);
  serving2.join();
  // This error comes from the fake's empty stream, so it shows that the gate let the connection
  // through at 4 s, inside the 5 s limit.
  EXPECT_EQ(error, "accept_bi: no stream");
  EXPECT_TRUE(later->closes.empty());
}

// No arrival at all and an arrival whose handshake fails are told apart by their errors; the
// second one names the remote address.
TEST_F(Router, EndpointClosedAndFailedHandshake) {
  EXPECT_EQ(test::error_of([&] { serve_connection(env); }), "endpoint closed before a connection arrived");
  acceptor.next = std::make_unique<FakeIncoming>(nullptr);
  EXPECT_EQ(test::error_of([&] { serve_connection(env); }), "incoming (127.0.0.1:5000): timed out");
}

TEST_F(Router, FileRouteFailsBeforeTheStreamWhenTheManifestCannotBeBuilt) {
  paired.insert(phone_id());
  auto conn = arrive("tavesh-sync/files/1");
  std::filesystem::create_directories(env.db_path);  // a folder where the database should be
  // The exact wording depends on how the database fails to open, so only the presence of an error
  // is checked. The count below shows that the manifest is built before the stream is asked for.
  EXPECT_NE(test::error_of([&] { serve_connection(env); }), "no error");
  EXPECT_EQ(conn->accepts, 0);
}

TEST(ConnectionBounds, PerAddressAndInAll) {
  // At most two places per address and three in all. Each place is held by the returned object, so
  // a1, a2 and v6 must stay alive for the refusals to happen.
  ConnectionBounds bounds(2, 3);
  auto a1 = bounds.enter("192.0.2.1:4000");
  // The port differs but the address does not, so this takes the second and last place of that
  // address.
  auto a2 = bounds.enter("192.0.2.1:4001");
  EXPECT_TRUE(a1 && a2);
  EXPECT_FALSE(bounds.enter("192.0.2.1:4002"));  // the address's share is taken
  // With two places taken this is the third of three. The next call comes from a new address, so
  // its refusal can only be due to the total.
  auto v6 = bounds.enter("[2001:db8::1]:4000");
  EXPECT_TRUE(v6);
  EXPECT_FALSE(bounds.enter("[2001:db8::2]:4000"));  // all places are taken
  { auto gone = std::move(a1); }
  // Dropping a1 leaves one place taken for this address and two in all, so both limits allow a new
  // entry.
  EXPECT_TRUE(bounds.enter("192.0.2.1:4003"));  // a place comes back when its holder goes
}

// A stranger finds no place once the bounds are full, and is closed before any stream is read;
// a paired peer from the same address needs no place.
TEST_F(Router, StrangersBeyondTheBoundsAreRefused) {
  ConnectionBounds bounds(1, 4);
  env.strangers = &bounds;
  // One place per address is allowed, and this entry takes the one for the host that FakeIncoming
  // reports. The port does not matter.
  auto held = bounds.enter("127.0.0.1:6000");
  pin = "123456";
  auto stranger = arrive("tavesh-sync/pair/1");
  EXPECT_EQ(test::error_of([&] { serve_connection(env); }),
            "too many pairing connections: refused " + transport::id_hex(phone_id()) + " from 127.0.0.1:5000");
  EXPECT_EQ(stranger->closes, (std::vector<std::pair<uint32_t, std::string>>{{0, "busy"}}));
  EXPECT_EQ(stranger->accepts, 0);

  // The place is still held, so the exchange below can succeed only if a paired peer is let in
  // without one.
  paired.insert(phone_id());
  auto known = arrive("tavesh-sync/pair/1");
  MemoryDuplex duplex = memory_duplex(1 << 20);
  known->desktop_end = std::move(duplex.a);
  // The frames are written on the same thread before anything reads them, so the in-memory stream
  // has to be large enough to buffer them. The PIN sent differs from the open window's, which does
  // not matter for a paired peer.
  for (const char* text : {"tavesh-pair/1", "Phone", "000000"}) duplex.b.send->write_all(encode_control_frame(text));
  duplex.b.send->finish();
  auto [peer, outcome] = serve_connection(env);
  // std::get throws if the outcome is of another kind, so this also checks that the pairing route
  // was taken.
  EXPECT_EQ(std::get<PairingOutcome>(outcome).verdict, PairingVerdict::Granted);
}

// ---- Pairing exchange ----

std::vector<uint8_t> frame(std::string_view text) { return encode_control_frame(text); }

struct PairingCase {
  const char* name;
  bool window;
  bool already_paired;
  // Frames are raw bytes, so that a case can also send a length without its text or a text that is
  // cut short.
  std::vector<std::vector<uint8_t>> frames;
  std::string want;  // "verdict N" or the error text
};

// A paired peer is granted whatever it sends. Without a window the answer is 4, even if a PIN
// came. With a window the PIN must match exactly: a line end, an empty frame or no PIN frame all
// give 5. A frame that cannot be read is an error and not a verdict.
TEST_F(Router, PairingVerdicts) {
  // The length is read with its highest byte first: 1 * 65,536 + 1. No text follows it, so the
  // exchange has to refuse on the length alone.
  const std::vector<uint8_t> big_length = {0x00, 0x01, 0x00, 0x01};  // 65,537
  const PairingCase cases[] = {
      {"RightPin", true, false, {frame("tavesh-pair/1"), frame("Phone"), frame("123456")}, "verdict 0"},
      {"OtherPin", true, false, {frame("tavesh-pair/1"), frame("Phone"), frame("654321")}, "verdict 5"},
      {"PinWithLineEnd", true, false, {frame("tavesh-pair/1"), frame("Phone"), frame("123456\n")}, "verdict 5"},
      {"EmptyPinFrame", true, false, {frame("tavesh-pair/1"), frame("Phone"), frame("")}, "verdict 5"},
      {"TwoFramesWindow", true, false, {frame("tavesh-pair/1"), frame("Phone")}, "verdict 5"},
      {"TwoFramesNoWindow", false, false, {frame("tavesh-pair/1"), frame("Phone")}, "verdict 4"},
      {"NoWindow", false, false, {frame("a"), frame("b"), frame("123456")}, "verdict 4"},
      {"PairedWithGarbage", false, true, {frame("x"), frame("y"), frame("zz")}, "verdict 0"},
      {"PinTooLarge", true, false, {frame("a"), frame("b"), big_length}, "control string too large: 65537"},
      {"FirstFrameCut", true, false, {{0x00, 0x00, 0x00, 0x09, 'a'}}, "read control str: stream finished early"},
  };
  for (const PairingCase& c : cases) {
    SCOPED_TRACE(c.name);
    pin = c.window ? std::optional<std::string>("123456") : std::nullopt;
    auto conn = std::make_shared<FakeConnection>("tavesh-sync/pair/1", phone_id());
    MemoryDuplex pair = memory_duplex(1 << 20);
    conn->desktop_end = std::move(pair.a);
    for (const auto& f : c.frames) pair.b.send->write_all(f);
    // Ending the phone's side turns a missing or short frame into an end of stream. Without it the
    // exchange would wait for more bytes.
    pair.b.send->finish();
    std::string got;
    try {
      // The exchange is called directly, so the path gate and the bounds play no part and the
      // pairing state comes from the case.
      PairingOutcome out = pairing_exchange(conn, c.already_paired, env);
      got = fmt::format("verdict {}", static_cast<int>(out.verdict));
      // The phone gets a single byte that equals the verdict. Reading to the end also shows that
      // the desktop finished its side.
      EXPECT_EQ(pair.b.recv->read_to_end(16), std::vector<uint8_t>{static_cast<uint8_t>(out.verdict)});
    } catch (const shell::Error& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.want);
  }
}

// The desktop's end of a stream on a connection the phone closed once it had read what it
// wanted: writes still land (they were sent before), the end of the stream cannot be sent.
class SendAfterPeerClosed final : public SendStream {
 public:
  SendAfterPeerClosed(std::unique_ptr<SendStream> inner, std::string close)
      : inner_(std::move(inner)), close_(std::move(close)) {}
  void write_all(std::span<const uint8_t> bytes) override { inner_->write_all(bytes); }
  // Only the end of the stream fails. The verdict byte has already gone through write_all by then.
  void finish() override { throw StreamError(close_); }
  void reset(uint32_t code) override { inner_->reset(code); }

 private:
  std::unique_ptr<SendStream> inner_;
  std::string close_;
};

// Code 0 means that the phone left normally, whatever reason text comes with it, so the wrong PIN
// is still judged and answered with 5. Another code or a lost connection becomes an error from
// finish.
TEST_F(Router, APhoneThatClosesOnceItReadItsVerdictStillHasItsPinJudged) {
  struct Case {
    const char* close;
    std::string want;
  };
  const Case cases[] = {
      {"closed by peer: code 0 (done)", "verdict 5"},
      {"closed by peer: code 0 ()", "verdict 5"},
      {"closed by peer: code 2 (busy)", "finish: closed by peer: code 2 (busy)"},
      {"connection lost: timed out", "finish: connection lost: timed out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.close);
    pin = "123456";
    auto conn = std::make_shared<FakeConnection>("tavesh-sync/pair/1", phone_id());
    MemoryDuplex pair = memory_duplex(1 << 20);
    conn->desktop_end.recv = std::move(pair.a.recv);
    // Only the sending half is wrapped; the desktop still reads the phone's frames from the plain
    // stream.
    conn->desktop_end.send = std::make_unique<SendAfterPeerClosed>(std::move(pair.a.send), c.close);
    for (const auto& f : {frame("tavesh-pair/1"), frame("Phone"), frame("654321")}) pair.b.send->write_all(f);
    pair.b.send->finish();
    std::string got;
    try {
      got = fmt::format("verdict {}", static_cast<int>(pairing_exchange(conn, false, env).verdict));
    } catch (const shell::Error& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.want);
  }
}

TEST_F(Router, WindowClosingWhileThePhoneSendsIsJudgedAtTheEnd) {
  pin = "123456";
  auto conn = std::make_shared<FakeConnection>("tavesh-sync/pair/1", phone_id());
  MemoryDuplex pair = memory_duplex(1 << 20);
  conn->desktop_end = std::move(pair.a);
  pair.b.send->write_all(frame("tavesh-pair/1"));
  PairingOutcome out;
  std::thread desk([&] { out = pairing_exchange(conn, false, env); });
  pair.b.send->write_all(frame("Phone"));
  // The reset comes before the PIN frame is written, and judging needs that frame. The PIN that
  // was right when the exchange began is therefore judged against a closed window.
  pin.reset();  // the window times out here
  pair.b.send->write_all(frame("123456"));
  pair.b.send->finish();
  desk.join();
  EXPECT_EQ(out.verdict, PairingVerdict::NotPaired);
}

TEST_F(Router, SilentUnpairedPeerTimesOutDuringItsFrames) {
  pin = "123456";
  auto conn = std::make_shared<FakeConnection>("tavesh-sync/pair/1", phone_id());
  MemoryDuplex pair = memory_duplex(1 << 20);
  conn->desktop_end = std::move(pair.a);
  std::string error;
  // Deadlines of earlier exchanges may still sleep on the clock (a disarmed one sleeps on until
  // its time), so the time moves on until the exchange has ended rather than once.
  std::atomic<bool> done{false};
  // The exchange blocks on a silent phone, so it runs on its own thread while the test moves the
  // clock.
  std::thread desk([&] {
    error = test::error_of([&] { pairing_exchange(conn, false, env); });
    done = true;
  });
  clock.advance_until(done, 10s);
  desk.join();
  // Nothing was sent, so the deadline falls in the read of the first frame's length.
  EXPECT_EQ(error, "read control u32: timed out");

  // During the PIN frame's length the deadline means "no PIN": a verdict, not an error.
  auto second = std::make_shared<FakeConnection>("tavesh-sync/pair/1", phone_id());
  MemoryDuplex pair2 = memory_duplex(1 << 20);
  second->desktop_end = std::move(pair2.a);
  pair2.b.send->write_all(frame("tavesh-pair/1"));
  // The stream is left open after two frames, so only the deadline can end the wait for the third.
  // The verdict is the same as when the phone ends its stream at this point.
  pair2.b.send->write_all(frame("Phone"));
  PairingOutcome out;
  std::atomic<bool> done2{false};
  std::thread desk2([&] {
    out = pairing_exchange(second, false, env);
    done2 = true;
  });
  clock.advance_until(done2, 10s);
  desk2.join();
  EXPECT_EQ(out.verdict, PairingVerdict::BadPin);
}

}  // namespace
}  // namespace device_sync
