// varnook-sync-peer: plays the phone against a desktop, with its own key and the same transport.
// Its snapshot is a file the test wrote from plain SQL, never one made by the desktop's builder.
//
//   varnook-sync-peer pair  --ticket T --key HEX [--via-relay] [--pin P] [--name N]
//   varnook-sync-peer data  --ticket T --key HEX [--via-relay] --snapshot F --out F
//   varnook-sync-peer files --ticket T --key HEX [--via-relay] --store D [--offer KEY=FILE]... [--corrupt]
//                           [--offer-stored KEY=HASH]... [--file-cap BYTES]
//   varnook-sync-peer raw   --ticket T --key HEX [--alpn X | --no-alpn] [--id HEX]
//   varnook-sync-peer silent --ticket T
//   varnook-sync-peer stranger --ticket T
//
// It dials only the ticket's 127.0.0.1 address or the ticket's relay on 127.0.0.1, and prints one
// JSON line: the verdict, the exchange's counts, or {"error": text} (a refusal's close code and
// reason are in that text: "closed by peer: code 1 (unpaired)"). A file exchange also lists the
// files refused at their offer, by this side ("refused") and by the desktop ("refusedByPeer"), with
// the per-file cap of --file-cap (the protocol's 64 MiB when absent). --offer puts the file into
// the store first (read and hashed); --offer-stored offers a blob the store holds already, as a
// phone offers its files, without reading it.
#include <arpa/inet.h>
#include <sodium.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/blob_store.h"
#include "sync/run_both.h"
#include "sync/sync.h"
#include "sync/transport/line_socket.h"
#include "sync/transport/transport.h"

namespace {

using namespace device_sync;
using Json = nlohmann::ordered_json;

struct Args {
  std::string mode;
  std::map<std::string, std::string> values;
  std::vector<std::string> offers;
  std::vector<std::string> stored_offers;
  bool has(const std::string& key) const { return values.count(key) > 0; }
  const std::string& at(const std::string& key) const {
    auto it = values.find(key);
    if (it == values.end()) throw std::runtime_error("missing --" + key);
    return it->second;
  }
};

Args parse_args(int argc, char** argv) {
  Args a;
  if (argc < 2) throw std::runtime_error("usage: varnook-sync-peer pair|data|files|raw|silent|stranger ...");
  a.mode = argv[1];
  for (int i = 2; i < argc; ++i) {
    const std::string_view given = argv[i];
    if (!given.starts_with("--")) throw std::runtime_error("unexpected " + std::string(given));
    const std::string arg(given.substr(2));
    if (arg == "via-relay" || arg == "corrupt" || arg == "no-alpn") {
      a.values.insert_or_assign(arg, std::string(1, '1'));
      continue;
    }
    if (i + 1 >= argc) throw std::runtime_error("--" + arg + " needs a value");
    if (arg == "offer") a.offers.push_back(argv[++i]);
    else if (arg == "offer-stored") a.stored_offers.push_back(argv[++i]);
    else a.values[arg] = argv[++i];
  }
  return a;
}

std::vector<uint8_t> read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

transport::SecretKey key_from_hex(const std::string& hex) {
  std::vector<uint8_t> seed(32);
  size_t len = 0;
  if (sodium_hex2bin(seed.data(), seed.size(), hex.data(), hex.size(), nullptr, &len, nullptr) != 0 || len != 32) {
    throw std::runtime_error("--key must be 64 hex digits");
  }
  auto key = transport::SecretKey::from_bytes(seed);
  sodium_memzero(seed.data(), seed.size());
  return key;
}

const transport::SocketAddress& loopback_address(const transport::Ticket& ticket) {
  for (const auto& a : ticket.addresses) {
    if (!a.v6 && a.bytes[0] == 127 && a.bytes[1] == 0 && a.bytes[2] == 0 && a.bytes[3] == 1) return a;
  }
  throw std::runtime_error("the ticket lists no 127.0.0.1 address");
}

std::shared_ptr<transport::Connection> dial(transport::Endpoint& ep, const Args& a, const transport::Ticket& ticket,
                                            std::string_view alpn) {
  transport::EndpointId id = ticket.id;
  if (a.has("id")) id = *transport::parse_endpoint_id(a.at("id"));
  if (!a.has("via-relay")) return ep.dial(loopback_address(ticket), id, alpn);
  if (!ticket.relay_url) throw std::runtime_error("the ticket names no relay");
  auto [host, port] = transport::relay_host_port(*ticket.relay_url);
  if (host != "127.0.0.1") throw std::runtime_error("the ticket's relay is not on 127.0.0.1");
  return ep.dial_relay(*ticket.relay_url, id, alpn);
}

Json run_pair(transport::Connection& conn, const Args& a) {
  transport::Stream s = conn.open_bi();
  auto send = [&](std::string_view text) {
    auto frame = encode_control_frame(text);
    s.send->write_all(frame);
  };
  send("tavesh-pair/1");
  send(a.has("name") ? a.at("name") : "Test Phone");
  if (a.has("pin")) send(a.at("pin"));
  s.send->finish();
  uint8_t verdict = 0;
  s.recv->read_exact(std::span(&verdict, 1));
  return Json{{"verdict", verdict}};
}

Json run_data(transport::Connection& conn, const Args& a) {
  const std::vector<uint8_t> snapshot = read_bytes(a.at("snapshot"));
  transport::Stream s = conn.open_bi();
  std::vector<uint8_t> received;
  run_both(
      *s.send, *s.recv,
      [&] {
        s.send->write_all(snapshot);
        s.send->finish();
      },
      [&] { received = s.recv->read_to_end(1'073'741'824); });
  std::ofstream(a.at("out"), std::ios::binary)
      .write(reinterpret_cast<const char*>(received.data()), static_cast<std::streamsize>(received.size()));
  return Json{{"bytesSent", snapshot.size()}, {"bytesReceived", received.size()}};
}

Json run_files(transport::Connection& conn, const Args& a) {
  db::BlobStore store = db::open_blob_store(a.at("store"));
  std::vector<ManifestEntry> manifest;
  for (const std::string& offer : a.offers) {
    auto eq = offer.find('=');
    if (eq == std::string::npos) throw std::runtime_error("--offer takes KEY=FILE");
    const std::filesystem::path file = offer.substr(eq + 1);
    db::BlobHash hash = db::ingest_file(store, file);
    manifest.push_back({offer.substr(0, eq), hash, std::filesystem::file_size(file)});
    if (a.has("corrupt")) {
      // Same size, other bytes: the desktop must refuse the body against its advertised hash.
      std::vector<uint8_t> bytes = read_bytes(file);
      for (uint8_t& b : bytes) b ^= 0x5a;
      std::filesystem::path blob = db::blob_path(store, hash);
      std::filesystem::remove(blob);
      std::ofstream(blob, std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
  }
  FileExchangeCaps caps;
  if (a.has("file-cap")) caps.file_bytes = std::stoull(a.at("file-cap"));
  for (const std::string& offer : a.stored_offers) {
    auto eq = offer.find('=');
    if (eq == std::string::npos) throw std::runtime_error("--offer-stored takes KEY=HASH");
    db::BlobHash hash = db::parse_blob_hash(offer.substr(eq + 1));
    manifest.push_back({offer.substr(0, eq), hash, std::filesystem::file_size(db::blob_path(store, hash))});
  }
  transport::Stream s = conn.open_bi();
  FileExchangeOutcome out = sync_files(store, manifest, *s.send, *s.recv, caps);
  Json keys = Json::array();
  for (const auto& e : out.peer_manifest) keys.push_back(e.key);
  auto texts = [](const std::vector<RefusedFile>& files) {
    Json list = Json::array();
    for (const RefusedFile& file : files) list.push_back(refused_file_text(file));
    return list;
  };
  return Json{{"filesSent", out.files_sent},
              {"filesReceived", out.files_received},
              {"bytesSent", out.bytes_sent},
              {"bytesReceived", out.bytes_received},
              {"peerKeys", keys},
              {"refused", texts(out.refused)},
              {"refusedByPeer", texts(out.refused_by_peer)}};
}

Json run_raw(transport::Connection& conn) {
  transport::Stream s = conn.open_bi();
  s.send->finish();
  return Json{{"closed", conn.closed()}};
}

// A host that was never paired: a fresh key, a completed pairing connection, and then silence.
// It prints "CONNECTED" once the desktop has taken the connection, then what ended it.
Json run_stranger(const transport::Ticket& ticket) {
  auto ep = transport::Endpoint::bind(transport::SecretKey::generate(), {});
  auto conn = ep->dial(loopback_address(ticket), ticket.id, "tavesh-sync/pair/1");
  std::printf("CONNECTED\n");
  std::fflush(stdout);
  return Json{{"closed", conn->closed()}};
}

// A TCP connection that never speaks: the desktop must drop it on its own.
Json run_silent(const transport::Ticket& ticket) {
  const auto& address = loopback_address(ticket);
  transport::Fd fd = transport::connect_tcp("127.0.0.1", address.port, std::chrono::seconds(10));
  char c;
  const ssize_t n = ::recv(fd.get(), &c, 1, 0);
  return Json{{"closedByDesktop", n <= 0}};
}

int run(int argc, char** argv) {
  Json result;
  try {
    Args a = parse_args(argc, argv);
    const transport::Ticket ticket = transport::decode_ticket(a.at("ticket"));
    if (a.mode == "silent") {
      result = run_silent(ticket);
    } else if (a.mode == "stranger") {
      result = run_stranger(ticket);
    } else {
      transport::SecretKey key = key_from_hex(a.at("key"));
      auto ep = transport::Endpoint::bind(key, {});
      std::string alpn;
      if (a.mode == "pair") alpn = "tavesh-sync/pair/1";
      else if (a.mode == "data") alpn = "tavesh-sync/db/1";
      else if (a.mode == "files") alpn = "tavesh-sync/files/1";
      else if (a.mode == "raw") alpn = a.has("no-alpn") ? "" : a.at("alpn");
      else throw std::runtime_error("unknown mode " + a.mode);
      auto conn = dial(*ep, a, ticket, alpn);
      if (a.mode == "pair") result = run_pair(*conn, a);
      else if (a.mode == "data") result = run_data(*conn, a);
      else if (a.mode == "files") result = run_files(*conn, a);
      else result = run_raw(*conn);
      if (a.mode != "raw") conn->close(0, "done");
      conn.reset();
    }
  } catch (const std::exception& e) {
    result = Json{{"error", e.what()}};
  }
  // An error text is outside input: bytes that are not UTF-8 are replaced, never thrown on.
  std::printf("%s\n", result.dump(-1, ' ', false, Json::error_handler_t::replace).c_str());
  return result.contains("error") ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sync peer: %s\n", e.what());
  } catch (...) {
    std::fputs("sync peer: unknown failure\n", stderr);
  }
  return 1;
}
