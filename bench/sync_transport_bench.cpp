// The sync transport and a whole data exchange, one step per call (run by
// sync_transport_bench.sh, which compares the transfer with openssl s_server/s_client):
//   sync_transport_bench transfer <file> <oneway|both>
//       the bytes of <file> over one TLS connection on 127.0.0.1 between two endpoints of this
//       process: from the phone to the desktop, or both ways at once. The sender reads the file in
//       1 MiB pieces as s_client reads its input; the receiver counts what arrives. Prints MB/s
//       per direction (the script times the whole command itself)
//   sync_transport_bench serve <dir> <peer program> <snapshot>
//       serves <dir>/tavesh.db with the real service (the phone of key 0x11.. already paired),
//       starts the peer's data exchange and prints the seconds from its start to "sync-completed"
//   sync_transport_bench serve-files <dir> <peer program> <phone store> <hash>...
//       the same service; the peer's file exchange offers those blobs of its store, which the
//       desktop lacks
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "db/db.h"
#include "shell/credentials.h"
#include "sync/run_both.h"
#include "sync/sync.h"
#include "sync/transport/transport.h"

namespace {

namespace fs = std::filesystem;
using namespace device_sync;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Sends the file in 1 MiB pieces, then the finish.
void send_file(SendStream& send, const std::string& path) {
  std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) throw std::runtime_error("cannot open " + path);
  std::vector<uint8_t> piece(1 << 20);
  for (;;) {
    const size_t n = std::fread(piece.data(), 1, piece.size(), file.get());
    if (n == 0) break;
    send.write_all(std::span(piece).first(n));
  }
  send.finish();
}

// Reads `total` bytes and the finish into one reused buffer, as s_server does into /dev/null, so
// the figure is the transport's and not that of growing a buffer of the whole transfer.
void drain(RecvStream& recv, size_t total) {
  std::vector<uint8_t> chunk(1 << 20);
  for (size_t left = total; left > 0;) {
    const size_t n = std::min(left, chunk.size());
    recv.read_exact(std::span(chunk).first(n));
    left -= n;
  }
  if (!recv.read_to_end(0).empty()) throw std::runtime_error("long transfer");
}

void transfer(const std::string& path, bool both) {
  const size_t total = fs::file_size(path);
  auto desk_key = transport::SecretKey::generate();
  auto desk = transport::Endpoint::bind(desk_key, {.alpns = {"tavesh-sync/db/1"}, .port = 0});
  auto phone = transport::Endpoint::bind(transport::SecretKey::generate(), {});
  transport::SocketAddress loopback;
  loopback.bytes[0] = 127;
  loopback.bytes[3] = 1;
  loopback.port = desk->port();

  const auto start = Clock::now();
  std::thread phone_side([&] {
    auto conn = phone->dial(loopback, desk_key.public_id(), "tavesh-sync/db/1");
    transport::Stream s = conn->open_bi();
    run_both(
        *s.send, *s.recv, [&] { send_file(*s.send, path); },
        [&] {
          if (both) drain(*s.recv, total);
        });
    if (!both) conn->closed();
  });
  auto conn = desk->accept()->complete();
  transport::Stream s = conn->accept_bi();
  run_both(
      *s.send, *s.recv,
      [&] {
        if (both) send_file(*s.send, path);
      },
      [&] { drain(*s.recv, total); });
  const double secs = seconds_since(start);
  conn->close(0, "done");
  phone_side.join();
  const double mb = static_cast<double>(total) / (1 << 20);
  std::printf("%.1f MB/s per direction (%.0f MB %s in %.3f s from dial to the last byte)\n", mb / secs, mb,
              both ? "each way at once" : "one way", secs);
}

class NoAnalyser final : public ContentAnalyser {
 public:
  bool japanese_available() const override { return false; }
  std::vector<db::JaToken> tokenize_ja(std::string_view) const override {
    throw shell::Error("UniDic dictionary not installed yet");
  }
  std::shared_ptr<const LemmaLookup> acquire_lemma_table(std::string_view) override { return nullptr; }
  void release_lemma_table(std::string_view) override {}
};

class CompletionWaiter final : public shell::Emitter {
 public:
  void emit(std::string_view event, std::string payload) override {
    if (event != "sync-completed") return;
    std::lock_guard lock(mu_);
    payload_ = std::move(payload);
    done_.notify_all();
  }
  std::string wait() {
    std::unique_lock lock(mu_);
    done_.wait(lock, [&] { return !payload_.empty(); });
    return payload_;
  }

 private:
  std::mutex mu_;
  std::condition_variable done_;
  std::string payload_;
};

// Serves <dir>/tavesh.db with the real service, the phone of key 0x11.. already paired; returns
// the ticket. The serving loop runs for the process's life.
std::string start_service(const fs::path& dir, CompletionWaiter& events) {
  const std::string peer_id =
      transport::id_hex(transport::SecretKey::from_bytes(std::vector<uint8_t>(32, 0x11)).public_id());
  std::FILE* settings = std::fopen((dir / "settings.json").c_str(), "w");
  std::fprintf(settings, R"({"sync_paired_devices":[{"endpointId":"%s"}]})", peer_id.c_str());
  std::fclose(settings);
  setenv("TAVESH_RELEASE_BASE_URL", "http://127.0.0.1:1", 1);  // no relay document: the defaults
  shell::use_credential_store(shell::make_memory_credential_store());
  auto pool = db::open_database(dir, db::PoolSettings{}, db::embedded_migrations());
  static SyncService sync(shell::Paths{dir, dir / "cache", dir, dir}, events, pool, std::make_shared<NoAnalyser>());
  sync_serve(sync);
  return sync_ticket(sync);
}

// Starts the phone with `args` after its mode, the ticket and its key, and prints the seconds from
// its start to "sync-completed" and to its exit.
void run_phone(const std::string& peer, const std::string& mode, const std::string& ticket,
               std::vector<std::string> args, CompletionWaiter& events) {
  std::vector<std::string> argv = {peer, mode, "--ticket", ticket, "--key", std::string(64, '1')};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> c_args;
  c_args.reserve(argv.size() + 1);
  for (auto& a : argv) c_args.push_back(a.data());
  c_args.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid = 0;
  // The peer's own report would come before ours on standard output; the script reads one line.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const int spawned = posix_spawn(&pid, peer.c_str(), &actions, nullptr, c_args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("spawn");
  const std::string stats = events.wait();
  const double secs = seconds_since(start);
  int status = 0;
  waitpid(pid, &status, 0);
  const double exit_secs = seconds_since(start);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("the phone failed");
  std::printf("%.3f s from the phone's start to sync-completed, %.3f s to its exit: %s\n", secs, exit_secs,
              stats.c_str());
  std::fflush(stdout);
  std::_Exit(0);  // the serving loop runs for the process's life
}

void serve_data(const fs::path& dir, const std::string& peer, const std::string& snapshot) {
  static CompletionWaiter events;
  const std::string ticket = start_service(dir, events);
  run_phone(peer, "data", ticket, {"--snapshot", snapshot, "--out", (dir / "phone-received.db").string()}, events);
}

// The phone offers blobs its store holds already (as a phone keeps its files), named by their
// hashes; the desktop, holding none of them, wants them all.
void serve_files(const fs::path& dir, const std::string& peer, const std::string& phone_store,
                 const std::vector<std::string>& hashes) {
  static CompletionWaiter events;
  const std::string ticket = start_service(dir, events);
  std::vector<std::string> args = {"--store", phone_store};
  for (size_t i = 0; i < hashes.size(); ++i) {
    args.emplace_back("--offer-stored");
    args.push_back(fmt::format("audio/bench-{}={}", i, hashes[i]));
  }
  run_phone(peer, "files", ticket, std::move(args), events);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::string step = argc > 1 ? argv[1] : "";
    if (step == "transfer" && argc == 4) {
      transfer(argv[2], std::string(argv[3]) == "both");
    } else if (step == "serve" && argc == 5) {
      serve_data(argv[2], argv[3], argv[4]);
    } else if (step == "serve-files" && argc >= 6) {
      serve_files(argv[2], argv[3], argv[4], std::vector<std::string>(argv + 5, argv + argc));
    } else {
      std::fprintf(stderr,
                   "usage: sync_transport_bench transfer <file> <oneway|both> | serve <dir> <peer> <snapshot> | "
                   "serve-files <dir> <peer> <phone store> <hash>...\n");
      return 2;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[sync_transport_bench] %s\n", e.what());
    return 1;
  }
  return 0;
}
