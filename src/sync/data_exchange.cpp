// One data connection from its first byte to its result: prepare (temporary folder, a pool of its
// own, the local snapshot), transfer both ways at once, read the phone's snapshot, merge, close.
// The merge starts only after both directions are done, so the snapshot sent never holds rows
// that this exchange merged. Nothing of an earlier exchange is used, and sync_state is untouched.
#include "shell/temp_folder.h"
#include "sync/run_both.h"
#include "sync/sync.h"
#include "sync/wire.h"

namespace device_sync {

namespace fs = std::filesystem;

DataExchangeResult sync_database(const fs::path& db_path, SendStream& send, RecvStream& recv,
                                 const DataExchangeLimits& limits) {
  // Both snapshots lie in a folder of this process's own, removed on every way out; after a
  // kill the next start's sweep finds it by its owner's tag.
  shell::TempFolder folder;
  std::shared_ptr<db::Pool> pool = open_sqlite_pool(db_path, false);
  const std::vector<uint8_t> local = build_snapshot(*pool, folder.path());

  std::vector<uint8_t> received;
  run_both(
      send, recv,
      [&] {
        labelled("write_all", [&] { send.write_all(local); });
        labelled("finish", [&] { send.finish(); });
      },
      [&] { received = labelled("read_to_end", [&] { return recv.read_to_end(limits.max_snapshot_bytes); }); });

  IncomingSnapshot incoming = read_incoming_snapshot(received, folder.path());
  DataExchangeResult result;
  result.peer_label = incoming.device_name;
  result.bytes_sent = local.size();
  result.bytes_received = received.size();
  received = {};  // the rows are read; the bytes need not stay through the merge
  result.merged = merge_incoming(*pool, incoming);
  pool.reset();  // closed before the folder goes
  return result;
}

}  // namespace device_sync
