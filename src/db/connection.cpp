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
#include <unordered_map>

#include <fmt/format.h>
#include <sqlite3.h>

#include "shell/json.h"
#include "shell/unicode.h"

namespace db {
namespace {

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

Statement::~Statement() { sqlite3_finalize(stmt_); }

void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

bool Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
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
}

void Transaction::commit() {
  Connection* conn = std::exchange(conn_, nullptr);
  if (!conn) return;
  if (sqlite3_exec(conn->db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) return;
  int code = sqlite3_extended_errcode(conn->db_);
  std::string message = sqlite3_errmsg(conn->db_);
  // A failed COMMIT can leave the transaction open (SQLITE_BUSY); never hand it on that way.
  if (!sqlite3_get_autocommit(conn->db_)) sqlite3_exec(conn->db_, "ROLLBACK", nullptr, nullptr, nullptr);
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

std::unique_ptr<Connection> Connection::open(const std::filesystem::path& file, const PoolSettings& settings) {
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
  sqlite3_busy_timeout(raw, static_cast<int>(settings.busy_timeout.count()));
  if (untrusted) {
    sqlite3_db_config(raw, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(raw, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_limit(raw, SQLITE_LIMIT_LENGTH, kUntrustedValueLimit);
    // Nothing is written through this connection, so CHECK constraints guard nothing; a quick
    // check would still evaluate each one on every row, at whatever cost the file's schema asks.
    conn->execute(
        "PRAGMA cell_size_check=ON; PRAGMA mmap_size=0; PRAGMA foreign_keys=ON; PRAGMA ignore_check_constraints=ON;");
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
  auto kind = conn.cached("SELECT type, sql FROM sqlite_schema WHERE name = ? COLLATE NOCASE AND type IN "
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
  auto computed = conn.cached("SELECT m.name, x.name FROM sqlite_schema AS m, pragma_table_xinfo(m.name) AS x "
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
  if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) !=
      SQLITE_OK) {
    cache_->statements.erase(std::string(sql));
    throw_sqlite(db_);
  }
  slot.reset(new Statement(db_, stmt));
  return *slot;
}

void Connection::execute(std::string_view sql) {
  std::string text(sql);  // sqlite3_exec needs a terminated string
  char* message = nullptr;
  if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return;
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

namespace {
using Clock = std::chrono::steady_clock;
}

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
        return Lease(*this, Connection::open(file_, settings_), Clock::now());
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
