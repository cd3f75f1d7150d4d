// The SQLite layer every subsystem uses: a move-only connection, prepared statements with typed
// binding and typed column reads, a per-connection cache of prepared statements for hot paths,
// batches, transaction guards and small query helpers that return Result.
// Values always travel as bound parameters; nothing here formats a value into SQL text.
// A Connection and its Statements belong to one thread at a time (the Store lock hands them
// out); a Statement must not outlive the Connection that prepared it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lib/error.h"

struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_context;
struct sqlite3_value;

namespace torvelle::store {

// A blob parameter; the bytes are copied by SQLite when bound.
struct Blob {
  const void* data = nullptr;
  std::size_t size = 0;
  Blob() = default;
  Blob(const void* d, std::size_t n) : data(d), size(n) {}
  Blob(std::span<const std::byte> s) : data(s.data()), size(s.size()) {}          // NOLINT
  Blob(std::span<const unsigned char> s) : data(s.data()), size(s.size()) {}      // NOLINT
  Blob(const std::vector<std::byte>& v) : data(v.data()), size(v.size()) {}       // NOLINT
  Blob(const std::vector<unsigned char>& v) : data(v.data()), size(v.size()) {}   // NOLINT
};

// SQL NULL as a parameter: bind(i, kNull).
struct Null {};
inline constexpr Null kNull{};

// The fundamental storage class of a column value.
enum class ValueType : std::uint8_t { Integer = 1, Float = 2, Text = 3, Blob = 4, Null = 5 };

// An AppError::db from a SQLite result code and the connection's current message.
AppError db_error(sqlite3* db, int rc);

class Connection;
class WalCheckpointer;

// A statement kept by a connection's cache, lent to one Statement at a time.
struct CachedStatement {
  std::string sql;
  sqlite3_stmt* stmt = nullptr;
  bool in_use = false;
};

class Statement {
 public:
  Statement() = default;
  Statement(Statement&& o) noexcept;
  Statement& operator=(Statement&& o) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  bool valid() const { return stmt_ != nullptr; }
  sqlite3_stmt* raw() const { return stmt_; }

  // Binding. Indexes start at 1 (?1, ?2, ... or the order of ? placeholders). A failed bind
  // (index out of range, unknown name, value too big) is remembered and returned by the next
  // step(), so a chain of binds needs no checks of its own.
  Statement& bind(int idx, Null);
  Statement& bind(int idx, std::nullopt_t) { return bind(idx, kNull); }
  Statement& bind(int idx, double v);
  Statement& bind(int idx, std::string_view v);
  Statement& bind(int idx, const std::string& v) { return bind(idx, std::string_view(v)); }
  Statement& bind(int idx, const char* v);  // nullptr binds NULL
  Statement& bind(int idx, Blob v);
  Statement& bind(int idx, std::int64_t v);
  // Other integer types and bool; an unsigned value above the signed 64-bit range is a bind
  // failure (SQLITE_RANGE) rather than a silent wrap.
  template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, std::int64_t>)
  Statement& bind(int idx, T v) {
    if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(std::int64_t)) {
      if (v > static_cast<T>(INT64_MAX)) return note_out_of_range(idx);
    }
    return bind(idx, static_cast<std::int64_t>(v));
  }
  template <class T>
  Statement& bind(int idx, const std::optional<T>& v) {
    return v ? bind(idx, *v) : bind(idx, kNull);
  }
  // By name: the parameter as written in the SQL, with its prefix (":id", "@id", "$id", "?3").
  template <class T>
  Statement& bind(std::string_view name, const T& v) {
    int idx = parameter_index(name);
    if (idx == 0) return note_unknown_parameter(name);
    return bind(idx, v);
  }
  // Binds the arguments to ?1, ?2, ... in order.
  template <class... Args>
  Statement& bind_all(const Args&... args) {
    return bind_from(1, args...);
  }
  // Binds the arguments to ?first, ?first+1, ... in order (one row of a multi-row statement).
  template <class... Args>
  Statement& bind_from(int first, const Args&... args) {
    int idx = first;
    (bind(idx++, args), ...);
    return *this;
  }
  int parameter_count() const;
  int parameter_index(std::string_view name) const;
  // Clears every binding to NULL and forgets a remembered bind failure.
  void clear_bindings();

  // Advances: true when a row is available, false when the statement is done. Done and errors
  // rewind the statement (bindings stay), so it can be bound again and run once more.
  Result<bool> step();
  // Steps through to the end, for statements that return no rows; gives changes().
  Result<int> run();
  // Rewinds so the statement can run again; the bindings stay.
  void reset();

  // Columns of the current row (after step() returned true).
  int column_count() const;
  std::string_view column_name(int i) const;
  ValueType column_type(int i) const;
  bool column_is_null(int i) const { return column_type(i) == ValueType::Null; }
  // Unchecked reads with SQLite's own conversions (NULL reads as 0 or empty). The views stay
  // valid until the next step(), reset() or another read of the same column.
  std::int64_t column_int64(int i) const;
  double column_double(int i) const;
  std::string_view column_text(int i) const;
  std::span<const std::byte> column_blob(int i) const;

  // Checked read: T is one of std::int64_t (or another integer type), bool, double,
  // std::string, std::vector<std::byte>, or std::optional of one of those. A NULL into a
  // non-optional T, or a value of another storage class (text into an integer), is the Db error
  // kWrongType. Integers read as double; text and blob both read as bytes.
  template <class T>
  Result<T> get(int i) const;
  // Reads columns 0..n-1 into a tuple, or column 0 into a plain T.
  template <class T>
  Result<T> row() const;

 private:
  friend class Connection;
  Statement(sqlite3_stmt* stmt, CachedStatement* cache_entry) : stmt_(stmt), cache_(cache_entry) {}
  Statement& note_unknown_parameter(std::string_view name);
  Statement& note_out_of_range(int idx);
  Statement& note_bind(int rc);
  AppError wrong_type(int i, const char* wanted) const;
  Result<std::int64_t> get_int64(int i) const;
  Result<double> get_double(int i) const;
  Result<std::string> get_text(int i) const;
  Result<std::vector<std::byte>> get_blob(int i) const;
  void release();

  sqlite3_stmt* stmt_ = nullptr;
  CachedStatement* cache_ = nullptr;  // set when the statement goes back to the cache on drop
  std::optional<AppError> bind_error_;
};

class Connection {
 public:
  // Opens (and by default creates) a database file for reading and writing.
  static Result<Connection> open(const std::filesystem::path& path, bool create = true);
  // A private in-memory database (tests, scratch work).
  static Result<Connection> open_memory();

  Connection() = default;
  Connection(Connection&& o) noexcept;
  Connection& operator=(Connection&& o) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  bool is_open() const { return db_ != nullptr; }
  sqlite3* raw() const { return db_; }
  // Finalizes the cached statements and closes; an open transaction is rolled back.
  void close();

  // Runs a batch of statements without parameters (schema scripts, pragmas, BEGIN/COMMIT).
  Status exec(std::string_view sql);
  // Prepares exactly one statement; trailing text other than white space or comments is refused.
  Result<Statement> prepare(std::string_view sql);
  // Like prepare, but reuses a prepared statement kept for this SQL text; it is reset and its
  // bindings cleared when the Statement is dropped. A statement still in use (a nested query
  // with the same text) gets a fresh one. The cache keeps the most recently used statements.
  Result<Statement> prepare_cached(std::string_view sql);

  std::int64_t last_insert_rowid() const;
  // Rows changed by the last INSERT, UPDATE or DELETE.
  int changes() const;
  bool in_transaction() const;
  std::size_t cached_statement_count() const { return cache_ ? cache_->by_sql.size() : 0; }

  // Hands the copying of the write-ahead log back into the database to a thread of its own (see
  // wal_checkpoint.h), for as long as this connection is open. Nothing changes for a database
  // that is not in WAL mode.
  Status checkpoint_in_background();
  // None before that, after close() and for a database without a log.
  std::shared_ptr<WalCheckpointer> checkpointer() const { return checkpointer_; }

  static constexpr std::size_t kStatementCacheCapacity = 64;

 private:
  explicit Connection(sqlite3* db);
  Result<Statement> prepare_with(std::string_view sql, unsigned flags);
  struct Cache {
    // Most recently used at the front.
    std::list<std::unique_ptr<CachedStatement>> lru;
    std::unordered_map<std::string_view, std::list<std::unique_ptr<CachedStatement>>::iterator> by_sql;
  };
  sqlite3* db_ = nullptr;
  std::unique_ptr<Cache> cache_;
  std::shared_ptr<WalCheckpointer> checkpointer_;
};

// ---- transactions -------------------------------------------------------------------------

enum class TransactionKind : std::uint8_t { Deferred, Immediate };

// An open transaction: commit() ends it; dropping it without a commit rolls it back.
class [[nodiscard]] Transaction {
 public:
  Transaction(Transaction&& o) noexcept : conn_(std::exchange(o.conn_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  // On failure the transaction stays open (SQLite keeps it, for example after SQLITE_BUSY) and
  // is rolled back when the guard is dropped.
  Status commit();
  Status rollback();
  bool active() const { return conn_ != nullptr; }

 private:
  friend Result<Transaction> begin_transaction(Connection& conn, TransactionKind kind);
  explicit Transaction(Connection& conn) : conn_(&conn) {}
  Connection* conn_;
};

// BEGIN IMMEDIATE (the default), which takes the write lock at once and waits for it like any
// write, or a plain BEGIN. A deferred transaction that reads before it writes asks for the lock
// only at its first write, and there SQLite does not wait for another connection's lock (waiting
// could deadlock two such transactions) but fails at once with SQLITE_BUSY, whatever the busy
// timeout. The log checkpointer's connection takes the lock for a moment when it finds the log's
// index mid-update, and another program that opens the profile may hold it longer. Deferred is
// for a read-only snapshot on a connection of its own, which must not hold up the Store's writes.
Result<Transaction> begin_transaction(Connection& conn, TransactionKind kind = TransactionKind::Immediate);
inline Result<Transaction> begin_immediate(Connection& conn) {
  return begin_transaction(conn, TransactionKind::Immediate);
}

// Makes the SQL function `name` on the connection the first time it is asked for there, and
// does nothing on later calls: making it again would invalidate the connection's prepared
// statements. `flags` are SQLite's text encoding and function flags. Any thread.
using SqlFunction = void (*)(sqlite3_context*, int, sqlite3_value**);
Status function_register_once(Connection& conn, const char* name, int args, int flags, SqlFunction fn);

// ---- query helpers ------------------------------------------------------------------------
// Each takes fixed SQL text and its parameters (bound to ?1, ?2, ...), and uses the statement
// cache.

// Runs one statement that returns no rows; gives the number of changed rows.
template <class... Args>
Result<int> execute(Connection& conn, std::string_view sql, const Args&... args);
// The first row's value(s); no row is the Db error kNoRow.
template <class T, class... Args>
Result<T> query_one(Connection& conn, std::string_view sql, const Args&... args);
// The first row's value(s), or none when there is no row.
template <class T, class... Args>
Result<std::optional<T>> query_optional(Connection& conn, std::string_view sql, const Args&... args);
// Every row.
template <class T, class... Args>
Result<std::vector<T>> query_all(Connection& conn, std::string_view sql, const Args&... args);

// The Db error for "exactly one row expected, none found".
AppError no_row_error();

// ---- implementation of the templates ------------------------------------------------------

namespace detail {
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {
  using inner = T;
};
template <class T>
struct IsTuple : std::false_type {};
template <class... Ts>
struct IsTuple<std::tuple<Ts...>> : std::true_type {};
}  // namespace detail

template <class T>
Result<T> Statement::get(int i) const {
  if constexpr (detail::IsOptional<T>::value) {
    if (column_is_null(i)) return T(std::nullopt);
    auto inner = get<typename detail::IsOptional<T>::inner>(i);
    if (!inner.ok()) return std::move(inner).error();
    return T(std::move(inner).value());
  } else if constexpr (std::is_same_v<T, bool>) {
    auto v = get_int64(i);
    if (!v.ok()) return std::move(v).error();
    return *v != 0;
  } else if constexpr (std::is_integral_v<T>) {
    auto v = get_int64(i);
    if (!v.ok()) return std::move(v).error();
    return static_cast<T>(*v);
  } else if constexpr (std::is_same_v<T, double>) {
    return get_double(i);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return get_text(i);
  } else if constexpr (std::is_same_v<T, std::vector<std::byte>>) {
    return get_blob(i);
  } else {
    static_assert(sizeof(T) == 0, "unsupported column type");
  }
}

template <class T>
Result<T> Statement::row() const {
  if constexpr (detail::IsTuple<T>::value) {
    return [this]<std::size_t... I>(std::index_sequence<I...>) -> Result<T> {
      std::optional<AppError> err;
      auto one = [&]<std::size_t K>(std::integral_constant<std::size_t, K>) {
        using E = std::tuple_element_t<K, T>;
        if (err) return E{};
        auto r = get<E>(static_cast<int>(K));
        if (!r.ok()) {
          err = std::move(r).error();
          return E{};
        }
        return std::move(r).value();
      };
      T out{one(std::integral_constant<std::size_t, I>{})...};
      if (err) return std::move(*err);
      return out;
    }(std::make_index_sequence<std::tuple_size_v<T>>{});
  } else {
    return get<T>(0);
  }
}

// "<head>(?, ..., ?), (?, ..., ?)<tail>": an insert of `rows` rows of `columns` values each.
std::string rows_insert_sql(std::string_view head, int columns, std::size_t rows, std::string_view tail = {});

template <class... Args>
Result<int> execute(Connection& conn, std::string_view sql, const Args&... args) {
  auto st = TV_TRY(conn.prepare_cached(sql));
  st.bind_all(args...);
  return st.run();
}

template <class T, class... Args>
Result<T> query_one(Connection& conn, std::string_view sql, const Args&... args) {
  auto st = TV_TRY(conn.prepare_cached(sql));
  st.bind_all(args...);
  if (!TV_TRY(st.step())) return no_row_error();
  return st.template row<T>();
}

template <class T, class... Args>
Result<std::optional<T>> query_optional(Connection& conn, std::string_view sql, const Args&... args) {
  auto st = TV_TRY(conn.prepare_cached(sql));
  st.bind_all(args...);
  if (!TV_TRY(st.step())) return std::optional<T>();
  auto v = st.template row<T>();
  if (!v.ok()) return std::move(v).error();
  return std::optional<T>(std::move(v).value());
}

template <class T, class... Args>
Result<std::vector<T>> query_all(Connection& conn, std::string_view sql, const Args&... args) {
  auto st = TV_TRY(conn.prepare_cached(sql));
  st.bind_all(args...);
  std::vector<T> out;
  while (TV_TRY(st.step())) out.push_back(TV_TRY(st.template row<T>()));
  return out;
}

}  // namespace torvelle::store
