// The thin layer over SQLite's C API: connections with their statement cache, rows, transactions
// and the pool.
//
// Invariants:
// 1. A Connection belongs to one thread at a time (the lease holder), so handles are opened with
//    SQLITE_OPEN_NOMUTEX and nothing here locks per statement.
// 2. Every connection has WAL, foreign keys and its busy timeout set before any caller sees it.
// 3. A connection goes back to the pool only outside a transaction: Lease rolls back what was
//    left open, so the next holder never inherits a half-done write.
// 4. The pool's mutex guards only its idle list and counters; opening, checking and closing
//    connections happen outside it.
// 5. A pool's connections wait for locks in our busy handler, which counts them as waiting in
//    the pool's LockWaiters until the call into SQLite that waited returns. That count has its
//    own mutex, never held together with the pool's.
#include "db/db.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>
#include <sqlite3.h>

#include "shell/json.h"
#include "shell/unicode.h"

namespace db {
namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void throw_sqlite(sqlite3* db) {
  int code = sqlite3_extended_errcode(db);
  throw DbError(fmt::format("error returned from database: (code: {}) {}", code, sqlite3_errmsg(db)), code);
}

[[noreturn]] void throw_code(int code, const char* message) {
  throw DbError(fmt::format("error returned from database: (code: {}) {}", code, message), code);
}

ValueType value_type(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return ValueType::Integer;
    case SQLITE_FLOAT:
      return ValueType::Real;
    case SQLITE_TEXT:
      return ValueType::Text;
    case SQLITE_BLOB:
      return ValueType::Blob;
    default:
      return ValueType::Null;
  }
}

const char* storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "INTEGER";
    case SQLITE_FLOAT:
      return "REAL";
    case SQLITE_TEXT:
      return "TEXT";
    case SQLITE_BLOB:
      return "BLOB";
    default:
      return "NULL";
  }
}

}  // namespace

// ---- Row ----

namespace {

// The column's name in the decoding message: quoted for named reads, the position otherwise.
std::string column_label(sqlite3_stmt* stmt, int index, bool named) {
  const char* name = sqlite3_column_name(stmt, index);
  return named && name ? fmt::format("\"{}\"", name) : std::to_string(index);
}

// Where a value is being read from: the statement, the column, and how a failure names it.
struct Cell {
  sqlite3_stmt* stmt;
  int index;
  bool named;
};

[[noreturn]] void throw_decode(Cell c, std::string_view why) {
  throw DbError(fmt::format("error occurred while decoding column {}: {}", column_label(c.stmt, c.index, c.named), why),
                0);
}

[[noreturn]] void throw_mismatch(Cell c, const char* expected) {
  throw_decode(c, fmt::format("mismatched types; expected SQL type {}, found {}", expected,
                              storage_class_name(sqlite3_column_type(c.stmt, c.index))));
}

// True for NULL; otherwise the value must have the `expected` storage class.
bool is_null_or(Cell c, int expected, const char* expected_name) {
  int type = sqlite3_column_type(c.stmt, c.index);
  if (type == SQLITE_NULL) return true;
  if (type != expected) throw_mismatch(c, expected_name);
  return false;
}

std::optional<std::string> read_text(Cell c) {
  if (is_null_or(c, SQLITE_TEXT, "TEXT")) return std::nullopt;
  const unsigned char* text = sqlite3_column_text(c.stmt, c.index);
  size_t n = static_cast<size_t>(sqlite3_column_bytes(c.stmt, c.index));
  if (!shell::is_valid_utf8(std::string_view(reinterpret_cast<const char*>(text), n)))
    throw_decode(c, "invalid utf-8 sequence");
  return std::string(reinterpret_cast<const char*>(text), n);
}

std::optional<int64_t> read_int(Cell c) {
  if (is_null_or(c, SQLITE_INTEGER, "INTEGER")) return std::nullopt;
  return sqlite3_column_int64(c.stmt, c.index);
}

std::optional<int32_t> read_int32(Cell c) {
  std::optional<int64_t> v = read_int(c);
  if (!v) return std::nullopt;
  if (*v < INT32_MIN || *v > INT32_MAX) throw_decode(c, "out of range integral type conversion attempted");
  return static_cast<int32_t>(*v);
}

std::optional<double> read_real(Cell c) {
  int type = sqlite3_column_type(c.stmt, c.index);
  if (type == SQLITE_NULL) return std::nullopt;
  // A REAL column keeps whole numbers as REAL, but a computed value may come back INTEGER.
  if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) throw_mismatch(c, "REAL");
  return sqlite3_column_double(c.stmt, c.index);
}

std::optional<Blob> read_blob(Cell c) {
  if (is_null_or(c, SQLITE_BLOB, "BLOB")) return std::nullopt;
  auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(c.stmt, c.index));
  size_t n = static_cast<size_t>(sqlite3_column_bytes(c.stmt, c.index));
  return Blob(bytes, bytes + n);
}

}  // namespace

int Row::column_count() const { return sqlite3_column_count(stmt_->stmt_); }

ValueType Row::type(const char* column) const {
  return value_type(sqlite3_column_type(stmt_->stmt_, index_of(column)));
}

const char* value_type_name(ValueType type) {
  switch (type) {
    case ValueType::Integer:
      return "INTEGER";
    case ValueType::Real:
      return "REAL";
    case ValueType::Text:
      return "TEXT";
    case ValueType::Blob:
      return "BLOB";
    case ValueType::Null:
      break;
  }
  return "NULL";
}

int Row::index_of(const char* column) const {
  for (const Statement::NamedColumn& named : stmt_->names_)
    if (named.key == column && named.name == column) return named.index;
  for (const Statement::NamedColumn& named : stmt_->names_)
    if (named.name == column) return named.index;
  int count = column_count();
  for (int i = 0; i < count; ++i) {
    const char* name = sqlite3_column_name(stmt_->stmt_, i);
    if (name && std::strcmp(name, column) == 0) {
      stmt_->names_.push_back({column, column, i});
      return i;
    }
  }
  throw DbError(fmt::format("no column found for name: {}", column), 0);
}

namespace detail {
int checked_position(const Row& row, int index) {
  int count = row.column_count();
  if (index < 0 || index >= count)
    throw DbError(fmt::format("column index out of bounds: the len is {}, but the index is {}", count, index), 0);
  return index;
}
}  // namespace detail

template <>
std::string Row::read<std::string>(int i, bool named) const {
  return read_text({stmt_->stmt_, i, named}).value_or(std::string());
}
template <>
std::optional<std::string> Row::read<std::optional<std::string>>(int i, bool named) const {
  return read_text({stmt_->stmt_, i, named});
}
template <>
int64_t Row::read<int64_t>(int i, bool named) const {
  return read_int({stmt_->stmt_, i, named}).value_or(0);
}
template <>
std::optional<int64_t> Row::read<std::optional<int64_t>>(int i, bool named) const {
  return read_int({stmt_->stmt_, i, named});
}
template <>
int32_t Row::read<int32_t>(int i, bool named) const {
  return read_int32({stmt_->stmt_, i, named}).value_or(0);
}
template <>
std::optional<int32_t> Row::read<std::optional<int32_t>>(int i, bool named) const {
  return read_int32({stmt_->stmt_, i, named});
}
template <>
bool Row::read<bool>(int i, bool named) const {
  return read_int({stmt_->stmt_, i, named}).value_or(0) != 0;
}
template <>
double Row::read<double>(int i, bool named) const {
  return read_real({stmt_->stmt_, i, named}).value_or(0.0);
}
template <>
std::optional<double> Row::read<std::optional<double>>(int i, bool named) const {
  return read_real({stmt_->stmt_, i, named});
}
template <>
Blob Row::read<Blob>(int i, bool named) const {
  return read_blob({stmt_->stmt_, i, named}).value_or(Blob());
}
template <>
std::optional<Blob> Row::read<std::optional<Blob>>(int i, bool named) const {
  return read_blob({stmt_->stmt_, i, named});
}

// ---- Statement ----

// The work one statement may still do on a connection to a file from elsewhere. SQLite calls
// tick() every kStepsPerTick virtual machine steps; answering true interrupts the statement.
struct StepBudget {
  static constexpr int kStepsPerTick = 1000;
  explicit StepBudget(uint64_t steps) : ticks_allowed(steps / kStepsPerTick) {}
  void start() { ticks = 0; }
  bool tick() { return ++ticks > ticks_allowed; }
  bool spent() const { return ticks > ticks_allowed; }
  uint64_t steps() const { return ticks_allowed * kStepsPerTick; }
  uint64_t ticks_allowed;
  uint64_t ticks = 0;
};

Statement::~Statement() { sqlite3_finalize(stmt_); }

void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  bound_ = 0;
}

bool Statement::step() {
  // A statement's first step starts its allowance afresh; later steps of the same run share it.
  if (budget_ && !sqlite3_stmt_busy(stmt_)) budget_->start();
  int rc = sqlite3_step(stmt_);
  conn_->end_lock_wait();
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  if (budget_ && budget_->spent())
    throw DbError(fmt::format("query stopped after {} steps on a file from elsewhere", budget_->steps()),
                  SQLITE_INTERRUPT);
  // sqlite3_step's own code may be the generic one; the connection holds the extended code.
  throw_sqlite(db_);
}

int64_t Statement::run_bound() {
  Reset guard(*this);
  while (step()) {
  }
  return sqlite3_changes64(db_);
}

void Statement::throw_no_row() const {
  throw DbError("no rows returned by a query that expected to return at least one row", 0);
}

IdList::IdList(const std::vector<int64_t>& ids) : text_(shell::write_json(shell::Json(ids))) {}
IdList::IdList(const std::vector<std::string>& ids) : text_(shell::write_json(shell::Json(ids))) {}

void Statement::bind_null(int index) {
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) throw_sqlite(db_);
}
void Statement::bind_int64(int index, int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) throw_sqlite(db_);
}
void Statement::bind_double(int index, double value) {
  if (sqlite3_bind_double(stmt_, index, value) != SQLITE_OK) throw_sqlite(db_);
}
void Statement::bind_text(int index, std::string_view value) {
  if (sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK)
    throw_sqlite(db_);
}
void Statement::bind_blob(int index, std::span<const uint8_t> value) {
  // A zero-length blob still binds as a blob, not NULL: SQLite needs a non-null pointer for that.
  static const uint8_t kEmpty = 0;
  const void* data = value.empty() ? &kEmpty : value.data();
  if (sqlite3_bind_blob64(stmt_, index, data, value.size(), SQLITE_TRANSIENT) != SQLITE_OK) throw_sqlite(db_);
}

// ---- Transaction ----

Transaction::~Transaction() {
  if (!conn_) return;
  // Nothing to report to: the caller is already leaving by an error or an early return.
  sqlite3_exec(conn_->db_, "ROLLBACK", nullptr, nullptr, nullptr);
  conn_->end_lock_wait();
}

void Transaction::commit() {
  Connection* conn = std::exchange(conn_, nullptr);
  if (!conn) return;
  const int rc = sqlite3_exec(conn->db_, "COMMIT", nullptr, nullptr, nullptr);
  conn->end_lock_wait();
  if (rc == SQLITE_OK) return;
  int code = sqlite3_extended_errcode(conn->db_);
  std::string message = sqlite3_errmsg(conn->db_);
  // A failed COMMIT can leave the transaction open (SQLITE_BUSY); never hand it on that way.
  if (!sqlite3_get_autocommit(conn->db_)) sqlite3_exec(conn->db_, "ROLLBACK", nullptr, nullptr, nullptr);
  conn->end_lock_wait();
  throw_code(code, message.c_str());
}

// ---- Connection ----

// Looked up by the caller's string_view as it stands: a hit, every call after the first, makes no
// copy of the SQL text.
struct SqlHash {
  using is_transparent = void;
  size_t operator()(std::string_view sql) const { return std::hash<std::string_view>{}(sql); }
};

struct Connection::Cache {
  std::unordered_map<std::string, std::unique_ptr<Statement>, SqlHash, std::equal_to<>> statements;
};

Connection::Connection(sqlite3* db) : db_(db), cache_(std::make_unique<Cache>()) {}

Connection::~Connection() {
  cache_.reset();  // statements are finalized before the handle closes
  sqlite3_close_v2(db_);
  end_lock_wait();
}

// Connections of one pool that wait for a lock. Shared by the pool and its connections.
struct LockWaiters {
  std::mutex mu;
  std::condition_variable changed;
  int waiting = 0;
};

// Stands for SQLite's busy timeout, with the same total wait per lock. SQLite's own handler sleeps
// up to 100 ms between two tries, so a writer that pauses a few milliseconds to let a waiting one
// in would find it still asleep; this one tries again after at most 5 ms. It also counts the
// connection as waiting in its pool until the call that waited returns.
int Connection::on_busy(void* self, int attempt) {
  using namespace std::chrono_literals;
  static constexpr std::chrono::milliseconds kFirstDelays[] = {1ms, 2ms, 5ms};
  constexpr std::chrono::milliseconds kLaterDelay = 5ms;
  auto* conn = static_cast<Connection*>(self);
  const Clock::time_point now = Clock::now();
  if (!conn->waiting_since_) {
    conn->waiting_since_ = now;
    if (conn->waiters_) {
      std::lock_guard lock(conn->waiters_->mu);
      ++conn->waiters_->waiting;
    }
  }
  // Each lock a statement meets gets the whole timeout, as with SQLite's handler.
  if (attempt == 0) conn->busy_since_ = now;
  const Clock::duration waited = now - conn->busy_since_;
  if (waited >= conn->busy_timeout_) return 0;
  const Clock::duration delay =
      attempt < static_cast<int>(std::size(kFirstDelays)) ? kFirstDelays[attempt] : kLaterDelay;
  std::this_thread::sleep_for(std::min(delay, conn->busy_timeout_ - waited));
  return 1;
}

void Connection::end_lock_wait_slow() {
  waiting_since_.reset();
  if (!waiters_) return;
  {
    std::lock_guard lock(waiters_->mu);
    --waiters_->waiting;
  }
  waiters_->changed.notify_all();
}

namespace {

// "file:" URI of a path: every byte outside the unreserved set and "/" percent-encoded, so a "?"
// or "#" in a folder name cannot add query parameters.
std::string file_uri(const std::filesystem::path& file) {
  std::string uri = "file:";
  for (unsigned char c : file.string()) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') uri += static_cast<char>(c);
    else uri += fmt::format("%{:02X}", c);
  }
  return uri;
}

}  // namespace

std::unique_ptr<Connection> Connection::open(const std::filesystem::path& file, const PoolSettings& settings,
                                             std::shared_ptr<LockWaiters> waiters) {
  const bool untrusted = settings.mode == OpenMode::ReadOnlyUntrusted;
  int flags = SQLITE_OPEN_NOMUTEX;
  std::string name = file.string();
  if (untrusted) {
    flags |= SQLITE_OPEN_READONLY | SQLITE_OPEN_URI;
    name = file_uri(file) + "?mode=ro&immutable=1";
  } else {
    flags |= SQLITE_OPEN_READWRITE;
    if (settings.mode == OpenMode::Create) flags |= SQLITE_OPEN_CREATE;
  }
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(name.c_str(), &raw, flags, nullptr);
  if (!raw) throw_code(rc, sqlite3_errstr(rc));
  std::unique_ptr<Connection> conn(new Connection(raw));
  if (rc != SQLITE_OK) throw_sqlite(raw);
  sqlite3_extended_result_codes(raw, 1);
  conn->waiters_ = std::move(waiters);
  conn->busy_timeout_ = settings.busy_timeout;
  sqlite3_busy_handler(raw, &Connection::on_busy, conn.get());
  if (untrusted) {
    sqlite3_db_config(raw, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(raw, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_limit(raw, SQLITE_LIMIT_LENGTH, kUntrustedValueLimit);
    // Nothing is written through this connection, so CHECK constraints guard nothing; a quick
    // check would still evaluate each one on every row, at whatever cost the file's schema asks.
    conn->execute(
        "PRAGMA cell_size_check=ON; PRAGMA mmap_size=0; PRAGMA foreign_keys=ON; PRAGMA ignore_check_constraints=ON;");
    // Plain tables can still be made costly to read (a huge table behind a small query); every
    // statement gets an allowance of work instead of the caller's patience.
    conn->budget_ = std::make_unique<StepBudget>(settings.untrusted_statement_steps);
    sqlite3_progress_handler(
        raw, StepBudget::kStepsPerTick, [](void* budget) { return static_cast<StepBudget*>(budget)->tick() ? 1 : 0; },
        conn->budget_.get());
    return conn;
  }
  // journal_mode answers with the mode in force; a file that is not a database fails right here.
  conn->execute("PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON;");
  return conn;
}

std::unique_ptr<Connection> Connection::open_standalone(const std::filesystem::path& file) {
  sqlite3* raw = nullptr;
  int rc =
      sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (!raw) throw_code(rc, sqlite3_errstr(rc));
  std::unique_ptr<Connection> conn(new Connection(raw));
  if (rc != SQLITE_OK) throw_sqlite(raw);
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, static_cast<int>(PoolSettings{}.busy_timeout.count()));
  conn->execute("PRAGMA foreign_keys=ON;");
  return conn;
}

bool require_plain_table(Connection& conn, std::string_view table, std::initializer_list<std::string_view> columns) {
  // Names are unique regardless of case, so a view "VOCABULARY" stands where "vocabulary" is asked.
  auto kind = conn.cached(
                      "SELECT type, sql FROM sqlite_schema WHERE name = ? COLLATE NOCASE AND type IN "
                      "('table', 'view')")
                  .maybe_one<std::tuple<std::string, std::string>>(table);
  if (!kind) return false;
  const auto& [type, sql] = *kind;
  if (type == "view") throw DbError(fmt::format("{} is a view, not a table", table), 0);
  if (sql.size() >= 14 && sqlite3_strnicmp(sql.c_str(), "CREATE VIRTUAL", 14) == 0)
    throw DbError(fmt::format("{} is a virtual table, not a table", table), 0);
  // hidden: 0 for a stored column; 2 and 3 are generated columns, whose values are computed
  // on every read and may be of any size or cost.
  std::vector<std::string> names;
  auto cursor = conn.cached("SELECT name, hidden FROM pragma_table_xinfo(?)").query(table);
  while (const Row* row = cursor.next()) {
    std::string name = row->at<std::string>(0);
    if (row->at<int64_t>(1) != 0) throw DbError(fmt::format("table {} has a computed column {}", table, name), 0);
    names.push_back(std::move(name));
  }
  for (std::string_view wanted : columns) {
    const bool found = std::any_of(names.begin(), names.end(), [&](const std::string& name) {
      return sqlite3_stricmp(name.c_str(), std::string(wanted).c_str()) == 0;
    });
    if (!found) throw DbError(fmt::format("table {} has no column {}", table, wanted), 0);
  }
  return true;
}

void require_no_computed_columns(Connection& conn) {
  // Virtual tables are left out: their hidden columns are the module's own, and reading their
  // column list would load a module the file names.
  auto computed = conn.cached(
                          "SELECT m.name, x.name FROM sqlite_schema AS m, pragma_table_xinfo(m.name) AS x "
                          "WHERE m.type = 'table' AND m.sql NOT LIKE 'CREATE VIRTUAL%' AND x.hidden IN (2, 3) "
                          "LIMIT 1")
                      .maybe_one<std::tuple<std::string, std::string>>();
  if (!computed) return;
  const auto& [table, column] = *computed;
  throw DbError(fmt::format("table {} has a computed column {}", table, column), 0);
}

int Connection::set_length_limit(int bytes) { return sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, bytes); }

Statement& Connection::cached(std::string_view sql) {
  if (auto it = cache_->statements.find(sql); it != cache_->statements.end() && it->second) return *it->second;
  auto& slot = cache_->statements[std::string(sql)];
  sqlite3_stmt* stmt = nullptr;
  const int rc =
      sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
  end_lock_wait();
  if (rc != SQLITE_OK) {
    cache_->statements.erase(std::string(sql));
    throw_sqlite(db_);
  }
  slot.reset(new Statement(*this, db_, stmt, budget_.get()));
  return *slot;
}

void Connection::execute(std::string_view sql) {
  std::string text(sql);  // sqlite3_exec needs a terminated string
  char* message = nullptr;
  if (budget_) budget_->start();  // the script as a whole has one allowance
  const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
  end_lock_wait();
  if (rc == SQLITE_OK) return;
  std::unique_ptr<char, decltype(&sqlite3_free)> owned(message, &sqlite3_free);
  int code = sqlite3_extended_errcode(db_);
  throw_code(code, message ? message : sqlite3_errmsg(db_));
}

Transaction Connection::begin_immediate() {
  execute("BEGIN IMMEDIATE");
  return Transaction(*this);
}

int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

bool Connection::autocommit() const { return sqlite3_get_autocommit(db_) != 0; }

// ---- Pool ----

struct Pool::Private {
  struct Idle {
    std::unique_ptr<Connection> conn;
    Clock::time_point born;
    Clock::time_point idle_since;
  };
  std::mutex mu;
  std::condition_variable freed;
  std::deque<Idle> idle;  // most recently returned at the back
  int open = 0;           // connections open, idle or leased
  std::shared_ptr<LockWaiters> waiters = std::make_shared<LockWaiters>();
};

Pool::Pool(std::filesystem::path file, PoolSettings settings)
    : file_(std::move(file)), settings_(settings), p_(std::make_unique<Private>()) {}

Pool::~Pool() = default;

std::shared_ptr<Pool> Pool::open(const std::filesystem::path& file, PoolSettings settings) {
  std::shared_ptr<Pool> pool(new Pool(file, settings));
  Lease first = pool->get();  // fails now, not at the first command, when the file is unusable
  return pool;
}

Pool::Lease Pool::get() {
  const Clock::time_point deadline = Clock::now() + settings_.acquire_timeout;
  for (;;) {
    std::optional<Private::Idle> candidate;
    bool may_open = false;
    std::vector<Private::Idle> expired;  // closed after the lock is released
    {
      std::unique_lock lock(p_->mu);
      // Connections idle past the idle time are closed, oldest first, so an idle app holds none.
      Clock::time_point now = Clock::now();
      while (!p_->idle.empty() && now - p_->idle.front().idle_since >= settings_.idle_timeout) {
        expired.push_back(std::move(p_->idle.front()));
        p_->idle.pop_front();
        --p_->open;
      }
      for (;;) {
        if (!p_->idle.empty()) {
          candidate = std::move(p_->idle.back());
          p_->idle.pop_back();
          break;
        }
        if (p_->open < settings_.max_connections) {
          ++p_->open;  // reserved; released below if the open fails
          may_open = true;
          break;
        }
        if (p_->freed.wait_until(lock, deadline) == std::cv_status::timeout && p_->idle.empty() &&
            p_->open >= settings_.max_connections)
          throw DbError("pool timed out while waiting for an open connection", 0);
      }
    }

    if (may_open) {
      try {
        return Lease(*this, Connection::open(file_, settings_, p_->waiters), Clock::now());
      } catch (...) {
        std::lock_guard lock(p_->mu);
        --p_->open;
        p_->freed.notify_one();
        throw;
      }
    }

    // An idle connection: retire it when too old or idle too long, check it before hand-out.
    Clock::time_point now = Clock::now();
    bool stale =
        now - candidate->idle_since >= settings_.idle_timeout || now - candidate->born >= settings_.max_lifetime;
    bool healthy = false;
    if (!stale) {
      try {
        candidate->conn->cached("SELECT 1").run();
        healthy = true;
      } catch (const DbError&) {
      }
    }
    if (healthy) return Lease(*this, std::move(candidate->conn), candidate->born);
    candidate->conn.reset();
    std::lock_guard lock(p_->mu);
    --p_->open;
  }
}

int Pool::waiting_writers() const {
  std::lock_guard lock(p_->waiters->mu);
  return p_->waiters->waiting;
}

void Pool::let_waiting_writers_in(std::chrono::milliseconds limit) {
  LockWaiters& waiters = *p_->waiters;
  std::unique_lock lock(waiters.mu);
  waiters.changed.wait_for(lock, limit, [&] { return waiters.waiting == 0; });
}

void Pool::give_back(std::unique_ptr<Connection> conn, Clock::time_point born) {
  // A transaction left open (a lease dropped mid-write without a guard) must not reach the next holder.
  if (!conn->autocommit()) sqlite3_exec(conn->db_, "ROLLBACK", nullptr, nullptr, nullptr);
  Clock::time_point now = Clock::now();
  if (now - born >= settings_.max_lifetime || !conn->autocommit()) conn.reset();
  std::lock_guard lock(p_->mu);
  if (conn) p_->idle.push_back({std::move(conn), born, now});
  else --p_->open;
  p_->freed.notify_one();
}

Pool::Lease::Lease(Lease&& other) noexcept
    : pool_(std::exchange(other.pool_, nullptr)), conn_(std::move(other.conn_)), born_(other.born_) {}

Pool::Lease::~Lease() {
  if (pool_ && conn_) pool_->give_back(std::move(conn_), born_);
}

}  // namespace db
