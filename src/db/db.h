#pragma once
// db: the application database "tavesh.db", its pool of connections, and the records that two
// subsystems share (db/records.h); every other record lives in the header of its subsystem.
//
//   std::shared_ptr<db::Pool> pool = db::init_database(paths.data_dir);  // once, at start-up
//
//   auto conn = pool->get();                                  // borrow; back to the pool at scope end
//   conn->cached("UPDATE lessons SET title = ? WHERE id = ?").run(title, id);
//   std::vector<SegmentRow> rows = conn->cached(
//       "SELECT s.*, w.words FROM segments s LEFT JOIN segment_words w ON w.segment_id = s.id "
//       "WHERE s.video_id = ? AND s.deleted_at IS NULL ORDER BY s.idx")
//       .all<SegmentRow>(video_id);                           // rows read by column name (from_row)
//   int64_t n = conn->cached("SELECT count(*) FROM lessons").one<int64_t>();   // column 0
//   std::optional<std::tuple<std::string, std::optional<std::string>>> first =
//       conn->cached("SELECT id, title FROM books LIMIT 1").maybe_one<
//           std::tuple<std::string, std::optional<std::string>>>();           // by position
//
//   auto cursor = conn->cached("SELECT id, text FROM book_blocks WHERE book_id = ?").query(book_id);
//   while (const db::Row* row = cursor.next()) use(row->at<int64_t>(0), row->get<std::string>("text"));
//
//   auto tx = conn->begin_immediate();                        // rolls back unless commit() ran
//   conn->cached("DELETE FROM book_blocks WHERE book_id = ?").run(book_id);
//   conn->cached("INSERT INTO book_blocks (book_id, idx, kind) VALUES (?, ?, ?)").run(book_id, 0, "heading");
//   tx.commit();
//
// Values bind in order to `?`: text (std::string, std::string_view, const char*), integers,
// double, bool (0/1), std::nullopt / nullptr (NULL), std::optional<T> (NULL when empty),
// db::Blob and db::IdList. A record type becomes readable from rows by a free function found by ADL:
//   void from_row(const db::Row& row, MyRecord& out) { out.id = row.get<int64_t>("id"); ... }
// Column values read as: std::string (NULL -> ""), std::optional<std::string>, int64_t (NULL -> 0),
// std::optional<int64_t>, int32_t (range-checked), bool (NULL -> false), double, std::optional<double>,
// db::Blob, std::optional<db::Blob>. A value of another storage class fails the read.
//
// Every failure throws db::DbError (a shell::Error) whose what() is the text the user sees:
//   "error returned from database: (code: 2067) UNIQUE constraint failed: books.content_hash"
//   "pool timed out while waiting for an open connection"
//   "no column found for name: title"
//   "error occurred while decoding column \"status\": out of range integral type conversion attempted"
//
// Commands take the registered pool as a state: `state<db::Pool>("pool")` (or "db") gives db::Pool&.
// The JSON forms of the records are with the command table: src/app/json_db.h for the shared ones,
// src/app/json_<subsystem>.h for each subsystem's own.
//
// Threads: the pool is shared by every thread; a borrowed connection and its statements belong to
// the one thread holding it. A statement from cached() is shared per connection and SQL text:
// finish reading one before running the same SQL again on that connection.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "shell/shell.h"

struct sqlite3;
struct sqlite3_stmt;

namespace db {

// A database failure. `code` is SQLite's extended result code (19xx constraint, 5 busy ...), or 0
// for failures of this layer (pool time-out, decoding, missing row).
struct DbError : shell::Error {
  DbError(const std::string& text, int code) : shell::Error(text), code(code) {}
  int code;
};

using Blob = std::vector<uint8_t>;

// Ids bound to one `?` and read in SQL as `IN (SELECT value FROM json_each(?))`. Any number of ids
// fits one statement, where a "?" per id runs into SQLite's bound-value limit, and an id given
// twice still matches its row once. Bound as a JSON array text, which only json_each reads.
class IdList {
 public:
  explicit IdList(const std::vector<int64_t>& ids);
  explicit IdList(const std::vector<std::string>& ids);
  std::string_view text() const { return text_; }

 private:
  std::string text_;
};

// SQLite's storage classes.
enum class ValueType { Integer, Real, Text, Blob, Null };
const char* value_type_name(ValueType type);  // "INTEGER", "REAL", "TEXT", "BLOB", "NULL"

class Connection;
class Statement;
struct PoolSettings;
struct LockWaiters;
struct StepBudget;

// The current row of a running statement. Valid until the statement steps again.
class Row {
 public:
  // Reads the column of that name; the name is looked up among the result's columns once per
  // statement (string literals are found fastest).
  template <class T>
  T get(const char* column) const {
    return read<T>(index_of(column), true);
  }

  // Reads the column at `index` (0-based); past the last column fails.
  template <class T>
  T at(int index) const;

  int column_count() const;

  // The storage class of the named column's value, for readers that must tell a REAL from an
  // INTEGER (the typed reads above accept an INTEGER where a REAL is asked for).
  ValueType type(const char* column) const;

 private:
  friend class Statement;
  explicit Row(Statement& stmt) : stmt_(&stmt) {}
  int index_of(const char* column) const;
  // `named`: whether a failure names the column (named reads) or gives its position.
  template <class T>
  T read(int index, bool named) const;
  Statement* stmt_;
};

// One prepared statement, reused: every call resets it and binds afresh.
class Statement {
 public:
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Runs to completion (a write, or a read whose rows don't matter); returns the changed rows.
  template <class... Args>
  int64_t run(const Args&... args) {
    bind(args...);
    return run_bound();
  }

  // Every row decoded as T, in query order; the first row that fails to decode fails the query.
  template <class T, class... Args>
  std::vector<T> all(const Args&... args) {
    bind(args...);
    Reset guard(*this);
    std::vector<T> out;
    while (step()) out.push_back(decode<T>());
    return out;
  }

  // The first row, or nullopt when there is none.
  template <class T, class... Args>
  std::optional<T> maybe_one(const Args&... args) {
    bind(args...);
    Reset guard(*this);
    if (!step()) return std::nullopt;
    return decode<T>();
  }

  // The first row; none fails with "no rows returned by a query that expected to return at least one row".
  template <class T, class... Args>
  T one(const Args&... args) {
    bind(args...);
    Reset guard(*this);
    if (!step()) throw_no_row();
    return decode<T>();
  }

  // Streams rows: `while (auto row = cursor.next()) use(row->get<...>("..."));`
  class Cursor {
   public:
    explicit Cursor(Statement& stmt) : stmt_(&stmt) {}
    Cursor(Cursor&& other) noexcept : stmt_(std::exchange(other.stmt_, nullptr)) {}
    Cursor& operator=(Cursor&&) = delete;
    ~Cursor() {
      if (stmt_) stmt_->reset();
    }
    const Row* next() { return stmt_->step() ? &stmt_->row_ : nullptr; }

   private:
    Statement* stmt_;
  };
  template <class... Args>
  Cursor query(const Args&... args) {
    bind(args...);
    return Cursor(*this);
  }

  // Binds the values to ?1, ?2 ... after a reset; used by the calls above.
  template <class... Args>
  void bind(const Args&... args) {
    reset();
    (bind_value(++bound_, args), ...);
  }

  // For a statement whose parameters repeat per row, as "INSERT ... VALUES (?, ?), (?, ?)": binds
  // the values to the parameters that follow those bound since bind(); run_bound() then runs it.
  //   insert.bind();
  //   for (const Item& item : items) insert.bind_more(item.a, item.b);
  //   insert.run_bound();
  template <class... Args>
  void bind_more(const Args&... args) {
    (bind_value(++bound_, args), ...);
  }

  // Runs to completion with the values bound so far; returns the changed rows.
  int64_t run_bound();

 private:
  friend class Connection;
  friend class Row;
  Statement(Connection& conn, sqlite3* db, sqlite3_stmt* stmt, StepBudget* budget)
      : conn_(&conn), db_(db), stmt_(stmt), budget_(budget), row_(*this) {}

  struct Reset {
    explicit Reset(Statement& s) : s_(s) {}
    ~Reset() { s_.reset(); }
    Statement& s_;
  };

  bool step();
  void reset();
  [[noreturn]] void throw_no_row() const;

  void bind_null(int index);
  void bind_int64(int index, int64_t value);
  void bind_double(int index, double value);
  void bind_text(int index, std::string_view value);
  void bind_blob(int index, std::span<const uint8_t> value);

  template <class T>
  void bind_value(int index, const T& value) {
    if constexpr (std::is_same_v<T, std::nullopt_t> || std::is_same_v<T, std::nullptr_t>) {
      bind_null(index);
    } else if constexpr (std::is_same_v<T, bool>) {
      bind_int64(index, value ? 1 : 0);
    } else if constexpr (std::is_integral_v<T>) {
      bind_int64(index, static_cast<int64_t>(value));
    } else if constexpr (std::is_floating_point_v<T>) {
      bind_double(index, static_cast<double>(value));
    } else if constexpr (std::is_same_v<T, Blob>) {
      bind_blob(index, value);
    } else if constexpr (std::is_same_v<T, IdList>) {
      bind_text(index, value.text());
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
      bind_text(index, std::string_view(value));
    } else if constexpr (requires {
                           value.has_value();
                           *value;
                         }) {
      if (!value) bind_null(index);
      else bind_value(index, *value);
    } else {
      static_assert(sizeof(T) == 0, "no SQLite binding for this type");
    }
  }

  template <class T>
  T decode();

  // Column name -> index, filled as names are first asked for. Found by the caller's pointer and
  // confirmed by the text, so a reused buffer holding another name can never match.
  struct NamedColumn {
    const char* key;
    std::string name;
    int index;
  };
  mutable std::vector<NamedColumn> names_;

  Connection* conn_;
  sqlite3* db_;
  sqlite3_stmt* stmt_;
  int bound_ = 0;       // parameters bound since the last reset
  StepBudget* budget_;  // the connection's, on a file from elsewhere; else null
  Row row_;
};

// Ends the transaction begun by Connection::begin_immediate: ROLLBACK on scope exit unless commit() ran.
class Transaction {
 public:
  Transaction(Transaction&& other) noexcept : conn_(std::exchange(other.conn_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();
  // COMMIT; on failure the transaction is rolled back and DbError thrown.
  void commit();

 private:
  friend class Connection;
  explicit Transaction(Connection& conn) : conn_(&conn) {}
  Connection* conn_;
};

// One open connection: WAL (except read-only untrusted files), foreign keys ON, busy timeout set
// before its first statement.
class Connection {
 public:
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // The statement for `sql`, prepared on first use and kept for the life of the connection.
  Statement& cached(std::string_view sql);
  // Runs a script of statements separated by ';' (no values), for schema work.
  void execute(std::string_view sql);
  // BEGIN IMMEDIATE: takes the write lock now (waiting up to the busy timeout), so a transaction
  // that reads first can never fail half-way with a busy error when it starts writing.
  Transaction begin_immediate();
  int64_t last_insert_rowid() const;
  // False while a transaction is open.
  bool autocommit() const;
  // Lowers (or raises) SQLite's length limit on one text or blob value; answers the old limit.
  int set_length_limit(int bytes);

  // One connection of its own to a database file other than the application's (a dictionary
  // file), created when missing: SQLite's default rollback journal, foreign keys on, busy timeout
  // as the pool's. Throws DbError.
  static std::unique_ptr<Connection> open_standalone(const std::filesystem::path& file);

 private:
  friend class Pool;
  friend class Statement;
  friend class Transaction;
  explicit Connection(sqlite3* db);
  static std::unique_ptr<Connection> open(const std::filesystem::path& file, const PoolSettings& settings,
                                          std::shared_ptr<LockWaiters> waiters);
  static int on_busy(void* self, int attempt);
  // Called after every call into SQLite that may have waited for a lock: the wait is over.
  void end_lock_wait() {
    if (waiting_since_) end_lock_wait_slow();
  }
  void end_lock_wait_slow();

  sqlite3* db_;
  struct Cache;
  std::unique_ptr<Cache> cache_;
  // The pool's count of connections waiting for a lock (none for a standalone connection), this
  // connection's busy timeout, and since when it waits, while it does.
  std::shared_ptr<LockWaiters> waiters_;
  std::chrono::milliseconds busy_timeout_{0};
  std::optional<std::chrono::steady_clock::time_point> waiting_since_;
  std::chrono::steady_clock::time_point busy_since_;  // the start of the current lock's wait
  std::unique_ptr<StepBudget> budget_;
};

// How a pool opens its file.
enum class OpenMode {
  Create,    // read-write, the file created when missing; WAL
  Existing,  // read-write, a missing file fails; WAL
  // Read-only and immutable, for a database file received from elsewhere: no journal, -wal or
  // -shm file is looked at or made, the schema is not trusted (defensive mode, trusted_schema
  // off, cell size checks, no memory map), so a crafted file cannot run functions through views
  // or triggers or reach memory it does not own. No text or blob longer than
  // kUntrustedValueLimit is made, stored or computed. Read such a file's tables only after
  // require_plain_table has passed them.
  ReadOnlyUntrusted,
};

// The longest text or blob that a read-only untrusted connection produces: longer values fail
// with "string or blob too big" instead of taking memory.
inline constexpr int kUntrustedValueLimit = 16 * 1024 * 1024;

// The most work one statement may do on a read-only untrusted connection, in SQLite's virtual
// machine steps (about two seconds of one core): a full scan of a table of ten million rows
// stays well below it, a crafted file that makes one query read for ever does not. Past it the
// statement fails with "query stopped after {} steps on a file from elsewhere".
inline constexpr uint64_t kUntrustedStatementSteps = 200'000'000;

// For a database file from elsewhere: whether `table` exists, as an ordinary table whose rows
// cost no more to read than the bytes stored for them. Answers false when nothing has that name.
// Throws DbError when it is a view or a virtual table ("{table} is a view, not a table"), when a
// column is generated or hidden ("table {table} has a computed column {name}"), or when one of
// `columns` is missing ("table {table} has no column {name}").
bool require_plain_table(Connection& conn, std::string_view table,
                         std::initializer_list<std::string_view> columns = {});

// For a database file from elsewhere, before anything reads every row of it (PRAGMA quick_check
// does, and computes every generated value on the way): throws DbError "table {table} has a
// computed column {name}" for the first generated column of any ordinary table in the file.
void require_no_computed_columns(Connection& conn);

struct PoolSettings {
  int max_connections = 10;
  OpenMode mode = OpenMode::Create;
  std::chrono::milliseconds acquire_timeout{30'000};              // then "pool timed out while waiting ..."
  std::chrono::milliseconds busy_timeout{5'000};                  // a statement meeting a lock retries this long
  std::chrono::seconds idle_timeout{600};                         // an idle connection is closed after this
  std::chrono::seconds max_lifetime{1'800};                       // a connection is retired after this
  uint64_t untrusted_statement_steps = kUntrustedStatementSteps;  // ReadOnlyUntrusted only
};

// Up to max_connections connections to one file, opened on demand; none kept when idle long.
// Thread-safe. Outlives every lease taken from it.
class Pool {
 public:
  // Opens the file (created when missing) with one connection at once, so an unopenable file
  // fails here. Throws DbError.
  static std::shared_ptr<Pool> open(const std::filesystem::path& file, PoolSettings settings = {});

  // A borrowed connection; goes back to the pool when destroyed (an open transaction is rolled back).
  class Lease {
   public:
    Lease(Lease&& other) noexcept;
    Lease& operator=(Lease&&) = delete;
    ~Lease();
    Connection* operator->() const { return conn_.get(); }
    Connection& operator*() const { return *conn_; }

   private:
    friend class Pool;
    Lease(Pool& pool, std::unique_ptr<Connection> conn, std::chrono::steady_clock::time_point born)
        : pool_(&pool), conn_(std::move(conn)), born_(born) {}
    Pool* pool_;
    std::unique_ptr<Connection> conn_;
    std::chrono::steady_clock::time_point born_;
  };

  // Waits up to acquire_timeout for a free connection; throws DbError on time-out or open failure.
  Lease get();

  const std::filesystem::path& file() const { return file_; }

  // How many connections of this pool wait right now for a lock that another connection holds
  // (in WAL mode, the write lock).
  int waiting_writers() const;
  // Returns once no connection of this pool waits for a lock: at once when none does, else when
  // the waiting ones have got it, at the latest after `limit`. A writer that works in many short
  // transactions calls it between two of them, holding no transaction, so that a command's write
  // goes in at the next gap instead of waiting out the whole run.
  void let_waiting_writers_in(std::chrono::milliseconds limit);

  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  ~Pool();

 private:
  struct Private;
  Pool(std::filesystem::path file, PoolSettings settings);
  void give_back(std::unique_ptr<Connection> conn, std::chrono::steady_clock::time_point born);
  std::filesystem::path file_;
  PoolSettings settings_;
  std::unique_ptr<Private> p_;
};

// One schema migration compiled into the program. `sql` is the script's exact bytes (CRLF line ends).
struct Migration {
  int64_t version;
  std::string_view description;
  std::string_view sql;
};

// The migrations of this build, in version order.
std::span<const Migration> embedded_migrations();

// Applies the migrations not yet recorded in `schema_migrations`, each in its own BEGIN IMMEDIATE
// transaction. Throws shell::Error naming the step ("migration 4 failed: ...", "migration 7 changed
// since it was applied", "migration 19 is applied but unknown to this build", "migration 3 is
// partially applied; remove its row from schema_migrations").
void run_migrations(Pool& pool, std::span<const Migration> migrations);

// Fills books.content_hash of live books that lack one by hashing their files; unreadable files
// and refused updates are skipped. Throws DbError only when the listing query fails.
void backfill_content_hash(Pool& pool);

// Opens "tavesh.db" in `data_dir` (folder created when missing), migrates and backfills.
std::shared_ptr<Pool> open_database(const std::filesystem::path& data_dir, PoolSettings settings,
                                    std::span<const Migration> migrations);

// The start-up open: open_database with the default settings and every embedded migration; a
// backfill failure prints "book content_hash backfill: {}" and the open goes on. Throws shell::Error
// with the text the learner sees when the app cannot start: the file, why in the app's words (damaged,
// not allowed, disk full, locked, changed by a newer version), what to do, and the cause behind it:
//   "Varnook cannot open its database, /home/a/.local/share/…/tavesh.db: the disk it is on is full.
//    Free some space on that disk, then start Varnook again.\n(error returned from database: …)"
std::shared_ptr<Pool> init_database(const std::filesystem::path& data_dir);

// A segment's word list is kept beside its row, in segment_words (keyed by the segment's row id),
// so that renumbering the segments of a lesson rewrites narrow rows. Readers join it:
//   "... FROM segments s LEFT JOIN segment_words w ON w.segment_id = s.id"  (w.words NULL: no list)
// Deleting a segment row deletes its list. This stores `words` as the list of segment
// `segment_id`, or removes the list when `words` is empty (nullopt).
void store_segment_words(Connection& conn, int64_t segment_id, const std::optional<std::string>& words);

// ---- inline parts of Row / Statement ----

namespace detail {
template <class T>
struct IsTuple : std::false_type {};
template <class... Ts>
struct IsTuple<std::tuple<Ts...>> : std::true_type {};

template <class T>
concept ColumnValue = std::is_same_v<T, std::string> || std::is_same_v<T, std::optional<std::string>> ||
    std::is_same_v<T, int64_t> || std::is_same_v<T, std::optional<int64_t>> || std::is_same_v<T, int32_t> ||
    std::is_same_v<T, std::optional<int32_t>> || std::is_same_v<T, bool> || std::is_same_v<T, double> ||
    std::is_same_v<T, std::optional<double>> || std::is_same_v<T, Blob> || std::is_same_v<T, std::optional<Blob>>;
}  // namespace detail

// Column readers, defined in the .cpp for each ColumnValue type.
template <>
std::string Row::read<std::string>(int, bool) const;
template <>
std::optional<std::string> Row::read<std::optional<std::string>>(int, bool) const;
template <>
int64_t Row::read<int64_t>(int, bool) const;
template <>
std::optional<int64_t> Row::read<std::optional<int64_t>>(int, bool) const;
template <>
int32_t Row::read<int32_t>(int, bool) const;
template <>
std::optional<int32_t> Row::read<std::optional<int32_t>>(int, bool) const;
template <>
bool Row::read<bool>(int, bool) const;
template <>
double Row::read<double>(int, bool) const;
template <>
std::optional<double> Row::read<std::optional<double>>(int, bool) const;
template <>
Blob Row::read<Blob>(int, bool) const;
template <>
std::optional<Blob> Row::read<std::optional<Blob>>(int, bool) const;

namespace detail {
int checked_position(const Row& row, int index);  // throws "column index out of bounds ..."
}

template <class T>
T Row::at(int index) const {
  return read<T>(detail::checked_position(*this, index), false);
}

template <class T>
T Statement::decode() {
  if constexpr (detail::ColumnValue<T>) {
    return row_.at<T>(0);
  } else if constexpr (detail::IsTuple<T>::value) {
    return [this]<size_t... I>(std::index_sequence<I...>) {
      return T{row_.at<std::tuple_element_t<I, T>>(static_cast<int>(I))...};
    }
    (std::make_index_sequence<std::tuple_size_v<T>>{});
  } else {
    T out{};
    from_row(row_, out);  // found by ADL in the record's namespace
    return out;
  }
}

}  // namespace db

#include "db/records.h"
