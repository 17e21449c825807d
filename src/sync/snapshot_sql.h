#pragma once
// The statements that copy the application's tables into the attached snapshot "snap", shared
// with the benchmark, which hands the very same SQL to the sqlite3 shell.

#include <string>
#include <vector>

namespace device_sync {

// Tables copied when their source table exists in the application database.
struct SnapshotGroup {
  const char* source;                   // the application table whose presence is probed
  std::vector<const char*> statements;  // run in order when it is there
};

// The vocabulary, which every snapshot has.
std::string snapshot_vocabulary_statement();

// The optional groups, in the order they are copied.
const std::vector<SnapshotGroup>& snapshot_groups();

}  // namespace device_sync
