// The file exchange over the in-memory stream pair: against itself on the phone's side, and
// against a peer that sends bytes written by hand.
#include <sys/stat.h>

#include <algorithm>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/run_program.h"
#include "sync/memory_stream.h"
#include "sync/sync.h"
#include "sync_fixtures.h"

namespace {

using namespace sync_test;

// Runs the file exchange over an in-memory stream pair and checks bytes sent, blobs stored, errors
// and database rows. Each side sends a manifest, the hashes it wants, the blobs asked of it and a
// final acknowledgement byte. Some tests script the peer with Wire and run_scripted, which also
// records what our side sent; others run sync_files at both ends on two threads. The last ones
// build the manifest from a desktop database, and one then applies the received files to its rows.
// Blobs are named by the SHA-256 of their body, so the helpers here derive names from plain text.
std::span<const uint8_t> bytes_of(std::string_view text) {
  return std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

db::BlobHash hash_of(std::string_view text) { return db::sha256_blob_hash(bytes_of(text)); }

// Lists every name directly under the store's root, whatever it is, so comparing with the expected
// hashes also reveals a leftover partial file. Directory order is unspecified, hence the sort; a
// root that does not exist counts as empty.
std::vector<std::string> stored(const db::BlobStore& store) {
  std::vector<std::string> names;
  if (!fs::exists(store.root)) return names;
  for (const auto& entry : fs::directory_iterator(store.root)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Puts expected hashes into the form and order that stored() returns, so the two can be compared
// directly.
std::vector<std::string> sorted_hex(const std::vector<db::BlobHash>& hashes) {
  std::vector<std::string> out;
  out.reserve(hashes.size());
  for (const auto& h : hashes) out.push_back(db::blob_hash_hex(h));
  std::sort(out.begin(), out.end());
  return out;
}

// Wire bytes of the peer, built field by field.
struct Wire {
  std::vector<uint8_t> bytes;
  // Like the other builders it returns the object itself, so a message can be written as one chain
  // in wire order.
  Wire& u8(uint8_t v) {
    bytes.push_back(v);
    return *this;
  }
  // Appends the low `width` bytes of the value, highest first: be(9, 2) gives 00 09. The shift is
  // signed because the loop ends when it drops below zero. Bytes above the width are cut off
  // without notice, so the width must fit the value.
  Wire& be(uint64_t v, int width) {
    for (int shift = 8 * (width - 1); shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(v >> shift));
    return *this;
  }
  // Adds no length of its own, which lets a test announce one length and send another.
  Wire& raw(std::string_view text) {
    bytes.insert(bytes.end(), text.begin(), text.end());
    return *this;
  }
  Wire& hash(const db::BlobHash& h) {
    bytes.insert(bytes.end(), h.bytes.begin(), h.bytes.end());
    return *this;
  }
  // One manifest entry: two-byte key length, key, hash, eight-byte size. For the key k1 that is 2
  // + 2 + 32 + 8 = 44 bytes.
  Wire& entry(std::string_view key, const db::BlobHash& h, uint64_t size) {
    return be(key.size(), 2).raw(key).hash(h).be(size, 8);
  }
  // One blob as sent: hash, four-byte length, body. It is always consistent; tests that need a
  // wrong hash or length write the three parts themselves.
  Wire& blob(std::string_view body) { return hash(hash_of(body)).be(body.size(), 4).raw(body); }
};

// Runs our side against a peer that writes `peer` and finishes, then reads our side to its end.
struct ScriptedRun {
  // Keeps its default value when sync_files throws, so its counts mean something only when `error`
  // is empty.
  device_sync::FileExchangeOutcome outcome;
  std::string error;
  std::vector<uint8_t> transcript;  // what our side sent
};

// The peer's bytes are fixed beforehand and do not depend on what our side says, so a script has
// to answer in the order the protocol expects. The thread works on the local `run` by reference
// and is therefore joined before the return.
ScriptedRun run_scripted(const db::BlobStore& store, std::span<const device_sync::ManifestEntry> manifest,
                         const std::vector<uint8_t>& peer, const device_sync::FileExchangeCaps& caps = {}) {
  auto pair = device_sync::memory_duplex(1 << 16);
  ScriptedRun run;
  std::thread phone([&] {
    try {
      pair.b.send->write_all(peer);
      pair.b.send->finish();
    } catch (const std::exception&) {
    }
    // A separate try, so that what our side sent is still collected when writing the script
    // failed.
    try {
      run.transcript = pair.b.recv->read_to_end(1 << 26);
    } catch (const std::exception&) {
    }
  });
  // Caught here so that the join below is always reached after a refusal; leaving with a joinable
  // thread would end the program.
  try {
    run.outcome = device_sync::sync_files(store, manifest, *pair.a.send, *pair.a.recv, caps);
  } catch (const shell::Error& e) {
    run.error = e.what();
  }
  phone.join();
  return run;
}

TEST(FileExchange, EmptyExchangeTranscript) {
  test::TempDir dir;
  db::BlobStore store = db::open_blob_store(dir / "store");
  // Three four-byte counts of zero, for manifest, wants and blobs, then the acknowledgement byte
  // 1. Both directions have the same layout, so the same 13 bytes serve as the peer's script and
  // as the expected transcript.
  const std::vector<uint8_t> kEmpty = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  ScriptedRun run = run_scripted(store, {}, kEmpty);
  EXPECT_EQ(run.error, "");
  EXPECT_EQ(run.transcript, kEmpty);
  EXPECT_TRUE(run.outcome.peer_manifest.empty());
  EXPECT_EQ(run.outcome.files_sent + run.outcome.files_received + run.outcome.bytes_sent + run.outcome.bytes_received,
            0u);
}

TEST(FileExchange, RefusesWhatItsCapsDoNotAllow) {
  // The limits are tiny so that each can be met exactly and passed by one. Bodies of 10 and 5
  // bytes fill the total of 15, while 10 and 6 make 16 and are refused although each is within the
  // per-file cap.
  device_sync::FileExchangeCaps caps;
  caps.entries = 2;
  caps.key_bytes = 8;
  caps.wants = 2;
  caps.blobs = 2;
  caps.file_bytes = 10;
  caps.total_bytes = 15;
  const db::BlobHash h = hash_of("h");
  const std::string ten(10, 't'), five(5, 'f'), six(6, 's');
  // Every list begins with a four-byte count, so one zero count stands for whichever list comes
  // next. none().be(0, 4).be(3, 4) is an empty manifest, no wants and three blobs announced.
  auto none = [] { return Wire().be(0, 4); };  // an empty manifest, wants list or blob list
  struct Case {
    const char* name;
    std::vector<uint8_t> peer;
    std::string error;
    std::vector<std::string> stored;  // bodies that must be in the store afterwards
  };
  // Cases over a cap stop right after the count or length, so their errors show that the limit is
  // checked before the data behind it is read. Blobs already accepted stay in the store when a
  // later one fails, as in TotalOverCap and HashMismatch, while a cut or mismatched body leaves
  // nothing there.
  const Case kCases[] = {
      // At a cap the exchange goes on, to fail only where the peer's bytes end.
      {"EntriesAtCap",
       Wire().be(2, 4).entry("k1", h, 0).entry("k2", h, 0).bytes,
       "read u32: stream finished early",
       {}},
      {"EntriesOverCap", Wire().be(3, 4).bytes, "manifest entry count 3 exceeds cap 2", {}},
      {"KeyAtCap", Wire().be(1, 4).entry("cover/12", h, 0).bytes, "read u32: stream finished early", {}},
      {"KeyOverCap", Wire().be(1, 4).be(9, 2).bytes, "manifest key length 9 exceeds cap 8", {}},
      {"KeyCut", Wire().be(1, 4).be(4, 2).raw("ab").bytes, "read key: stream finished early", {}},
      {"KeyNotUtf8", Wire().be(1, 4).entry("\xff", h, 0).bytes, "key not utf-8: invalid utf-8 sequence at byte 0", {}},
      {"WantsAtCap", none().be(2, 4).hash(h).hash(h).bytes, "read u32: stream finished early", {}},
      {"WantsOverCap", none().be(3, 4).bytes, "want count 3 exceeds cap 2", {}},
      {"BlobsOverCap", none().be(0, 4).be(3, 4).bytes, "blob count 3 exceeds cap 2", {}},
      // Blobs nobody asked for are stored when they match; the peer's missing acknowledgement is no error.
      {"FileAtCapAndNoAck", none().be(0, 4).be(1, 4).blob(ten).bytes, "", {ten}},
      {"FileOverCap",
       none().be(0, 4).be(1, 4).hash(h).be(11, 4).bytes,
       "blob " + db::blob_hash_debug(h) + " length 11 exceeds per-file cap 10",
       {}},
      {"TotalAtCap", none().be(0, 4).be(2, 4).blob(ten).blob(five).u8(1).bytes, "", {ten, five}},
      {"TotalOverCap",
       none().be(0, 4).be(2, 4).blob(ten).hash(hash_of(six)).be(6, 4).bytes,
       "file sync exceeded total cap 15",
       {ten}},
      {"EmptyBlob", none().be(0, 4).be(1, 4).blob("").u8(1).bytes, "", {""}},
      {"HashMismatch",
       none().be(0, 4).be(2, 4).blob(five).hash(hash_of(ten)).be(10, 4).raw(std::string(10, 'x')).bytes,
       "blob hash mismatch: advertised " + db::blob_hash_debug(hash_of(ten)) + ", got " +
           db::blob_hash_debug(hash_of(std::string(10, 'x'))),
       {five}},
      {"BodyCut",
       none().be(0, 4).be(1, 4).hash(hash_of(ten)).be(10, 4).raw("abc").bytes,
       "read blob body: stream finished early",
       {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new store for each case, since the check below compares its entire contents.
    test::TempDir dir;
    db::BlobStore store = db::open_blob_store(dir / "store");
    ScriptedRun run = run_scripted(store, {}, c.peer, caps);
    EXPECT_EQ(run.error, c.error);
    std::vector<db::BlobHash> want;
    for (const std::string& body : c.stored) want.push_back(hash_of(body));
    EXPECT_EQ(stored(store), sorted_hex(want));
    // After an error the outcome was never assigned, so the count is compared only for cases that
    // succeed.
    if (c.error.empty()) {
      EXPECT_EQ(run.outcome.files_received, c.stored.size());
    }
  }
}

TEST(FileExchange, SendsWhatIsStillThereFromOpenFiles) {
  test::TempDir dir;
  db::BlobStore store = db::open_blob_store(dir / "store");
  db::put_blob(store, hash_of("kept"), bytes_of("kept"));
  db::put_blob(store, hash_of("deleted"), bytes_of("deleted"));
  // Sizes are the body lengths, 4 for kept and 7 for deleted. The manifest is written while both
  // files exist, and the deleted one is still announced later.
  std::vector<device_sync::ManifestEntry> manifest = {{"cover/a", hash_of("kept"), 4},
                                                      {"cover/b", hash_of("deleted"), 7}};
  fs::remove(db::blob_path(store, hash_of("deleted")));  // gone between manifest and sending
  // Something under a wanted hash's name that is no file: an open of a FIFO would wait for ever.
  ASSERT_EQ(::mkfifo(db::blob_path(store, hash_of("never")).c_str(), 0600), 0);

  // Offers nothing, asks for three hashes and sends no blobs. The last hash is not in our manifest
  // at all, so a request for something never offered is covered too.
  Wire peer = Wire().be(0, 4).be(3, 4).hash(hash_of("kept")).hash(hash_of("deleted")).hash(hash_of("never")).be(0, 4);
  ScriptedRun run = run_scripted(store, manifest, peer.bytes);
  ASSERT_EQ(run.error, "");
  // The expected transcript in wire order. The manifest goes out as it was given, with the deleted
  // file in it; the file's absence shows only in the blob count.
  Wire want;
  want.be(2, 4).entry("cover/a", hash_of("kept"), 4).entry("cover/b", hash_of("deleted"), 7);
  want.be(0, 4);                     // we want nothing: the peer offered nothing
  want.be(1, 4).blob("kept").u8(1);  // only what could be opened is counted and sent
  EXPECT_EQ(run.transcript, want.bytes);
  EXPECT_EQ(run.outcome.files_sent, 1u);
  EXPECT_EQ(run.outcome.bytes_sent, 4u);
}

// A file offered over the receiver's per-file cap is refused at its offer: it is not asked for, so
// none of its body crosses, and both sides name it with the cap; the rest of the exchange goes on.
TEST(FileExchange, AFileOverTheCapIsRefusedAtItsOffer) {
  test::TempDir dir;
  db::BlobStore desktop_store = db::open_blob_store(dir / "desktop");
  db::BlobStore phone_store = db::open_blob_store(dir / "phone");
  // Both sides get the same caps, but it is the receiver's per-file cap that decides here: the
  // desktop, with an empty manifest, is the one being offered files.
  device_sync::FileExchangeCaps caps;
  caps.file_bytes = 10;
  std::vector<device_sync::ManifestEntry> phone_manifest;
  // Bodies of 11, 10 and 1 bytes: one over the cap, one exactly at it and one well below.
  for (auto [key, body] : std::vector<std::pair<std::string, std::string>>{
           {"audio/video", std::string(11, 'v')}, {"cover/at-cap", std::string(10, 'c')}, {"cover/small", "s"}}) {
    db::put_blob(phone_store, hash_of(body), bytes_of(body));
    phone_manifest.push_back({key, hash_of(body), body.size()});
  }

  auto pair = device_sync::memory_duplex(4096);
  device_sync::FileExchangeOutcome phone_out;
  std::string phone_error;
  // The phone needs its own thread because each side waits for the other's messages; run one after
  // the other, the first call would never get an answer.
  std::thread phone([&] {
    try {
      phone_out = device_sync::sync_files(phone_store, phone_manifest, *pair.b.send, *pair.b.recv, caps);
    } catch (const shell::Error& e) {
      phone_error = e.what();
    }
  });
  device_sync::FileExchangeOutcome out;
  std::string desktop_error;
  try {
    out = device_sync::sync_files(desktop_store, {}, *pair.a.send, *pair.a.recv, caps);
  } catch (const shell::Error& e) {
    desktop_error = e.what();
  }
  phone.join();
  ASSERT_EQ(desktop_error, "");
  ASSERT_EQ(phone_error, "");

  // Key, offered size and the cap it exceeded. Both sides must report equal values, so the sender
  // learns the receiver's cap as well.
  const device_sync::RefusedFile video{"audio/video", 11, 10};
  EXPECT_EQ(out.refused, std::vector{video});
  EXPECT_EQ(phone_out.refused_by_peer, std::vector{video});
  EXPECT_EQ(device_sync::refused_file_text(video), "audio/video: 11 bytes, over the per-file cap of 10 bytes");
  // The number of files matters next to the byte count: 10 + 1 makes 11, which is also the size of
  // the refused video.
  EXPECT_EQ(phone_out.files_sent, 2u);
  EXPECT_EQ(phone_out.bytes_sent, 11u);  // the two others; not a byte of the video
  EXPECT_EQ(out.files_received, 2u);
  EXPECT_FALSE(db::blob_exists(desktop_store, hash_of(std::string(11, 'v'))));
  // The two lists keep the directions apart: `refused` holds what this side turned down,
  // `refused_by_peer` what the other side did. Each side fills only one of them here.
  EXPECT_TRUE(phone_out.refused.empty());
  EXPECT_TRUE(out.refused_by_peer.empty());
}

// The desktop (its manifest built from its database) and a phone with a store of its own run the
// exchange against each other; each ends with the other's missing blobs, and the desktop's rows
// without a cover or image point at what arrived.
TEST(FileExchange, BothWaysFillsStoresAndRows) {
  DesktopDb desktop;
  test::TempDir dir;
  db::BlobStore desktop_store = db::open_blob_store(desktop.folder / "sync-files");
  db::BlobStore phone_store = db::open_blob_store(dir / "phone-files");
  test::write_file(dir / "one-cover.jpg", "desktop cover");
  test::write_file(dir / "one-image.png", "desktop block image");
  // Any 64 hex digits would do, provided they differ from the hashes of the other two books; it is
  // a book's content hash and names no blob.
  const std::string kHashFour(64, 'd');
  // Sets up one row for each outcome: desk-1 has its own cover and block image, from-phone lacks
  // both, and gone is deleted. Block 4 of from-phone is a paragraph, so it must not receive an
  // image even though the phone offers one for it.
  desktop.exec(fmt::format(
      "INSERT INTO books (id, source_path, content_hash, cover_path, created_at) VALUES "
      "('desk-1', '/b/1.epub', '{0}', '{2}', 1), ('from-phone', '', '{1}', NULL, 1), ('gone', '', '{3}', NULL, 1);"
      "UPDATE books SET deleted_at = 5 WHERE id = 'gone';"
      "INSERT INTO book_blocks (book_id, idx, kind, image_path) VALUES ('desk-1', 0, 'image', '{4}'), "
      "('from-phone', 3, 'image', NULL), ('from-phone', 4, 'paragraph', NULL);",
      kHashOne, kHashTwo, (dir / "one-cover.jpg").string(), kHashFour, (dir / "one-image.png").string()));

  // The phone holds a cover and an image for the book that came from it, a cover for a deleted
  // book, audio, and a copy of the desktop's cover.
  std::vector<device_sync::ManifestEntry> phone_manifest;
  // Keys name a book by its content hash, not by its row id, as the two databases need not share
  // ids. The keys without an index, with index x or for a deleted book are still valid offers:
  // their blobs are transferred, but no row may change because of them. The audio body is empty on
  // purpose, so a blob of zero bytes crosses too.
  for (auto [key, body] :
       std::vector<std::pair<std::string, std::string>>{{"cover/" + kHashTwo, "phone cover"},
                                                        {"blockimg/" + kHashTwo + "/3", "phone image"},
                                                        {"blockimg/" + kHashTwo + "/4", "not an image block"},
                                                        {"blockimg/" + kHashTwo, "no index"},
                                                        {"blockimg/" + kHashTwo + "/x", "bad index"},
                                                        {"cover/" + kHashFour, "deleted book's cover"},
                                                        {"audio/l1", ""},
                                                        {"cover/" + kHashOne, "desktop cover"}}) {
    db::put_blob(phone_store, hash_of(body), bytes_of(body));
    phone_manifest.push_back({key, hash_of(body), body.size()});
  }

  auto pool = device_sync::open_sqlite_pool(desktop.file(), false);
  // This call also copies the cover and the block image into the desktop's store, so it has to
  // come before the exchange, which sends from there.
  std::vector<device_sync::ManifestEntry> desktop_manifest = device_sync::build_file_manifest(*pool, desktop_store);
  auto pair = device_sync::memory_duplex(4096);
  device_sync::FileExchangeOutcome phone_out;
  std::string phone_error;
  std::thread phone([&] {
    try {
      phone_out = device_sync::sync_files(phone_store, phone_manifest, *pair.b.send, *pair.b.recv);
    } catch (const shell::Error& e) {
      phone_error = e.what();
    }
  });
  // Both ends run the same function, with send and receive crossed over, so each one tests the
  // other's reading and writing.
  device_sync::FileExchangeOutcome out =
      device_sync::sync_files(desktop_store, desktop_manifest, *pair.a.send, *pair.a.recv);
  phone.join();
  ASSERT_EQ(phone_error, "");
  // Runs after the exchange because rows are pointed at files in the store, which must have
  // arrived by then. The peer's manifest tells which book or block each hash belongs to.
  device_sync::apply_received_files(*pool, desktop_store, out.peer_manifest);

  // The manifest must arrive unchanged and in the order in which it was sent.
  EXPECT_EQ(out.peer_manifest, phone_manifest);
  EXPECT_EQ(out.files_received, 7u);  // eight entries, one blob the desktop already had
  EXPECT_EQ(out.files_sent, 1u);      // the phone lacked only the block image
  EXPECT_EQ(phone_out.files_received, 1u);
  EXPECT_EQ(phone_out.bytes_received, std::string("desktop block image").size());

  // Every blob on both sides is named by the SHA-256 of its bytes, as sha256sum computes it.
  for (const db::BlobStore* store : {&desktop_store, &phone_store}) {
    // An independent check of the hash function, since hash_of() uses the same code as the store
    // and would share its mistakes.
    std::vector<std::string> argv = {"/usr/bin/sha256sum"};
    for (const std::string& name : stored(*store)) argv.push_back((store->root / name).string());
    std::istringstream lines(test::run_program(argv, {}));
    std::string sum, path;
    size_t checked = 0;
    // sha256sum prints a sum and a path per line. Reading by whitespace works as long as the paths
    // contain none.
    while (lines >> sum >> path) {
      EXPECT_EQ(sum, fs::path(path).filename().string());
      ++checked;
    }
    // Without this count the loop would also pass on empty output. One is taken off for the
    // program's own name in argv.
    EXPECT_EQ(checked, argv.size() - 1);
  }
  EXPECT_EQ(stored(desktop_store).size(), 9u);  // two ingested, seven received

  const std::string cover = db::blob_path(desktop_store, hash_of("phone cover")).string();
  const std::string image = db::blob_path(desktop_store, hash_of("phone image")).string();
  // desk-1 keeps its own path although the phone offered a cover for that book too; only an empty
  // cover_path is filled. The deleted book stays NULL although its cover was received.
  EXPECT_EQ(
      desktop.column("SELECT id || '=' || coalesce(cover_path, 'NULL') FROM books ORDER BY id"),
      (std::vector<std::string>{"desk-1=" + (dir / "one-cover.jpg").string(), "from-phone=" + cover, "gone=NULL"}));
  // Book id and block index are joined without a separator, so desk-10 is block 0 of desk-1 and
  // from-phone3 is block 3 of from-phone.
  EXPECT_EQ(desktop.column("SELECT book_id || idx || '=' || coalesce(image_path, 'NULL') FROM book_blocks ORDER BY id"),
            (std::vector<std::string>{"desk-10=" + (dir / "one-image.png").string(), "from-phone3=" + image,
                                      "from-phone4=NULL"}));
}

TEST(FileManifest, WhatTheDesktopOffers) {
  DesktopDb desktop;
  test::TempDir dir;
  db::BlobStore store = db::open_blob_store(desktop.folder / "sync-files");
  test::write_file(dir / "cover.jpg", "cover!");
  test::write_file(dir / "img.png", "img");
  // Audio has to be in the store beforehand: a lesson row carries only a hash, unlike covers and
  // images, which are read from a path.
  db::put_blob(store, hash_of("audio"), bytes_of("audio"));
  const std::string audio = db::blob_hash_hex(hash_of("audio"));
  // Only b1 has everything a cover offer needs; b2's file is missing, b3 has no content hash and
  // b4 is deleted. Of the blocks, just b1's number 3 is a live image in a live book. Four lessons
  // qualify. The rest are deleted, hold a malformed hash or name a blob that is not in the store.
  desktop.exec(fmt::format(
      "INSERT INTO books (id, source_path, content_hash, cover_path, created_at, deleted_at) VALUES "
      "('b1', '', '{0}', '{2}', 1, NULL), ('b2', '', '{1}', '{3}', 1, NULL), ('b3', '', NULL, '{2}', 1, NULL), "
      "('b4', '', '{4}', '{2}', 1, 9);"
      "INSERT INTO book_blocks (book_id, idx, kind, image_path, deleted_at) VALUES ('b1', 3, 'image', '{5}', NULL), "
      "('b1', 4, 'image', '{5}', 9), ('b1', 5, 'paragraph', '{5}', NULL), ('b4', 0, 'image', '{5}', NULL);"
      "INSERT INTO lessons (id, url, audio_hash, audio_size, deleted_at) VALUES ('n', 'u', '{6}', NULL, NULL), "
      "('z', 'u', '{6}', 0, NULL), ('m', 'u', '{6}', -5, NULL), ('s', 'u', '{6}', 1234, NULL), "
      "('gone', 'u', '{6}', 5, 7), ('bad', 'u', 'not a hash', 5, NULL), ('absent', 'u', '{7}', 5, NULL);",
      kHashOne, kHashTwo, (dir / "cover.jpg").string(), (dir / "missing.jpg").string(), kHashThree,
      (dir / "img.png").string(), audio, db::blob_hash_hex(hash_of("not stored"))));
  auto pool = device_sync::open_sqlite_pool(desktop.file(), false);
  std::vector<device_sync::ManifestEntry> manifest = device_sync::build_file_manifest(*pool, store);
  std::vector<std::string> got;
  got.reserve(manifest.size());
  for (const auto& e : manifest) got.push_back(fmt::format("{} {} {}", e.key, db::blob_hash_hex(e.hash), e.size));
  // Sorted so that the test does not depend on the order in which the manifest lists its entries.
  std::sort(got.begin(), got.end());
  const std::string cover = db::blob_hash_hex(hash_of("cover!")), img = db::blob_hash_hex(hash_of("img"));
  // Sizes of covers and images come from the files, 6 and 3 bytes. Audio sizes come from the row:
  // lesson s is offered with 1234 although the stored blob has five bytes, and NULL and -5 both
  // become 0.
  EXPECT_EQ(
      got, (std::vector<std::string>{"audio/m " + audio + " 0", "audio/n " + audio + " 0", "audio/s " + audio + " 1234",
                                     "audio/z " + audio + " 0", "blockimg/" + kHashOne + "/3 " + img + " 3",
                                     "cover/" + kHashOne + " " + cover + " 6"}));
  // Building the manifest has a side effect: files it offers from a path are put into the store,
  // so that they can be sent by hash later.
  EXPECT_TRUE(db::blob_exists(store, hash_of("cover!")));
  EXPECT_TRUE(db::blob_exists(store, hash_of("img")));

  // Older databases: no block table, no audio column.
  desktop.exec("DROP TABLE book_blocks; ALTER TABLE lessons DROP COLUMN audio_hash;");
  got.clear();
  for (const auto& e : device_sync::build_file_manifest(*pool, store)) got.push_back(e.key);
  // A missing table or column leaves out its own kind of file and nothing else; the cover is still
  // offered and no error is raised.
  EXPECT_EQ(got, std::vector<std::string>{"cover/" + kHashOne});
}

}  // namespace
