/*
 * Wraps SQLite's C interface in owning objects and turns its result codes into AppError values. A
 * Connection owns the database handle and a cache of prepared statements; a Statement either owns
 * its handle or borrows one from that cache and gives it back on release. Bind failures are held
 * in the statement and come out at the next step, so calls can be chained without checks.
 * Transactions run their BEGIN, COMMIT and ROLLBACK through the same cache and roll back on
 * destruction unless ended. Cached statements must be released before their connection closes,
 * because closing frees the entries they point to.
 */
#include "store/sqlite.h"

#include "store/wal_gather.h"

#include <sqlite3.h>

#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "store/wal_checkpoint.h"

namespace torvelle::store {

AppError db_error(sqlite3* db, int rc) {
  if (db == nullptr) return AppError::db(rc, sqlite3_errstr(rc));
  // An extended code keeps its primary code in the low byte. SQLITE_CONSTRAINT_UNIQUE is 2067, and
  // 2067 & 0xff is 19, SQLITE_CONSTRAINT, so the finer code is kept when rc is 19.
  int code = sqlite3_extended_errcode(db);
  // The connection's last error may belong to another call when rc came from elsewhere.
  if ((code & 0xff) != (rc & 0xff)) code = rc;
  const char* msg = sqlite3_errmsg(db);
  return AppError::db(code, msg ? msg : sqlite3_errstr(rc));
}

AppError no_row_error() { return AppError::db(AppError::kNoRow, "Query returned no rows"); }

// ---- Statement ----------------------------------------------------------------------------

Statement::Statement(Statement&& o) noexcept
    : stmt_(std::exchange(o.stmt_, nullptr)),
      cache_(std::exchange(o.cache_, nullptr)),
      bind_error_(std::move(o.bind_error_)) {
  // A moved-from optional still counts as holding a value, so it is emptied explicitly.
  o.bind_error_.reset();
}

Statement& Statement::operator=(Statement&& o) noexcept {
  if (this != &o) {
    // The current handle must go first; overwriting it would leak an owned statement or leave a
    // cached one marked in use.
    release();
    stmt_ = std::exchange(o.stmt_, nullptr);
    cache_ = std::exchange(o.cache_, nullptr);
    bind_error_ = std::move(o.bind_error_);
    o.bind_error_.reset();
  }
  return *this;
}

Statement::~Statement() { release(); }

void Statement::release() {
  if (stmt_ == nullptr) return;
  if (cache_ != nullptr) {
    // The reset ends a half-read query and the locks it holds. It leaves bound values in place, so
    // they are cleared separately to keep them from the next borrower.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    cache_->in_use = false;
  } else {
    sqlite3_finalize(stmt_);
  }
  stmt_ = nullptr;
  cache_ = nullptr;
  bind_error_.reset();
}

// Only the first failure is kept, as later ones may just follow from it. It blocks every step
// until clear_bindings or release drops it.
Statement& Statement::note_bind(int rc) {
  if (rc != SQLITE_OK && !bind_error_) bind_error_ = db_error(sqlite3_db_handle(stmt_), rc);
  return *this;
}

Statement& Statement::note_unknown_parameter(std::string_view name) {
  if (!bind_error_) {
    bind_error_ = AppError::db(SQLITE_RANGE, "no parameter named " + std::string(name));
  }
  return *this;
}

Statement& Statement::note_out_of_range(int idx) {
  if (!bind_error_) {
    bind_error_ = AppError::db(SQLITE_RANGE,
                               "value of parameter " + std::to_string(idx) + " does not fit a 64-bit integer");
  }
  return *this;
}

Statement& Statement::bind(int idx, Null) { return note_bind(sqlite3_bind_null(stmt_, idx)); }
Statement& Statement::bind(int idx, std::int64_t v) { return note_bind(sqlite3_bind_int64(stmt_, idx, v)); }
Statement& Statement::bind(int idx, double v) { return note_bind(sqlite3_bind_double(stmt_, idx, v)); }
Statement& Statement::bind(int idx, std::string_view v) {
  // An empty view may carry a null pointer, which SQLite would bind as NULL.
  const char* data = v.data() != nullptr ? v.data() : "";
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's buffer may go
  // away before the statement runs.
  return note_bind(sqlite3_bind_text64(stmt_, idx, data, v.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}
Statement& Statement::bind(int idx, const char* v) {
  // A null pointer means SQL NULL here, unlike an empty view, which is stored as empty text.
  if (v == nullptr) return bind(idx, kNull);
  return bind(idx, std::string_view(v));
}
Statement& Statement::bind(int idx, Blob v) {
  // A null data pointer would be bound as NULL, so an empty blob is bound as a blob of length
  // zero.
  if (v.data == nullptr || v.size == 0) return note_bind(sqlite3_bind_zeroblob(stmt_, idx, 0));
  return note_bind(sqlite3_bind_blob64(stmt_, idx, v.data, v.size, SQLITE_TRANSIENT));
}

int Statement::parameter_count() const { return sqlite3_bind_parameter_count(stmt_); }

int Statement::parameter_index(std::string_view name) const {
  // SQLite wants a terminated string, which a view does not promise. The name includes its leading
  // sign, as in ":id", and index 0 means there is no such parameter.
  std::string z(name);
  return sqlite3_bind_parameter_index(stmt_, z.c_str());
}

void Statement::clear_bindings() {
  sqlite3_clear_bindings(stmt_);
  bind_error_.reset();
}

// Returns true while a row is ready and false at the end. Because the end also rewinds, one more
// call after false runs the statement again, so loops must stop there.
Result<bool> Statement::step() {
  if (bind_error_) return *bind_error_;
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) {
    // Rewound at once, so new values can be bound for the next run.
    sqlite3_reset(stmt_);
    return false;
  }
  // The error is read before the reset, while the connection still describes this failure.
  AppError err = db_error(sqlite3_db_handle(stmt_), rc);
  sqlite3_reset(stmt_);
  return err;
}

// Any rows are discarded. The count is that of the latest INSERT, UPDATE or DELETE, so after a
// statement such as BEGIN it says nothing about that statement.
Result<int> Statement::run() {
  while (TV_TRY(step())) {
  }
  return sqlite3_changes(sqlite3_db_handle(stmt_));
}

void Statement::reset() { sqlite3_reset(stmt_); }

int Statement::column_count() const { return sqlite3_column_count(stmt_); }
std::string_view Statement::column_name(int i) const {
  const char* n = sqlite3_column_name(stmt_, i);
  return n ? std::string_view(n) : std::string_view();
}
ValueType Statement::column_type(int i) const { return static_cast<ValueType>(sqlite3_column_type(stmt_, i)); }
std::int64_t Statement::column_int64(int i) const { return sqlite3_column_int64(stmt_, i); }
double Statement::column_double(int i) const { return sqlite3_column_double(stmt_, i); }
std::string_view Statement::column_text(int i) const {
  // The text is fetched before its length because fetching may convert the value and change its
  // size. The view lasts only until the next step, reset or conversion of this column, and NULL
  // looks the same as empty text.
  const unsigned char* p = sqlite3_column_text(stmt_, i);
  int n = sqlite3_column_bytes(stmt_, i);
  return p ? std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n)) : std::string_view();
}
std::span<const std::byte> Statement::column_blob(int i) const {
  const void* p = sqlite3_column_blob(stmt_, i);
  int n = sqlite3_column_bytes(stmt_, i);
  if (p == nullptr) return {};
  return {static_cast<const std::byte*>(p), static_cast<std::size_t>(n)};
}

AppError Statement::wrong_type(int i, const char* wanted) const {
  // The order follows SQLite's type codes 1 to 5. Asking for an integer from a text column "id" at
  // index 0 gives "Invalid column type Text at index: 0, name: id (expected Integer)".
  static const char* const kNames[] = {"?", "Integer", "Real", "Text", "Blob", "Null"};
  int t = sqlite3_column_type(stmt_, i);
  std::string msg = "Invalid column type ";
  msg += (t >= 1 && t <= 5) ? kNames[t] : "?";
  msg += " at index: " + std::to_string(i) + ", name: " + std::string(column_name(i));
  msg += " (expected ";
  msg += wanted;
  msg += ")";
  return AppError::db(AppError::kWrongType, std::move(msg));
}

Result<std::int64_t> Statement::get_int64(int i) const {
  // The type is checked first because SQLite would otherwise convert silently, reading NULL as 0
  // and the text '12abc' as 12.
  if (column_type(i) != ValueType::Integer) return wrong_type(i, "Integer");
  return column_int64(i);
}

Result<double> Statement::get_double(int i) const {
  ValueType t = column_type(i);
  // Integers are accepted too, since an expression or an untyped column can yield a whole number
  // as an integer.
  if (t != ValueType::Float && t != ValueType::Integer) return wrong_type(i, "Real");
  return column_double(i);
}

Result<std::string> Statement::get_text(int i) const {
  if (column_type(i) != ValueType::Text) return wrong_type(i, "Text");
  return std::string(column_text(i));
}

Result<std::vector<std::byte>> Statement::get_blob(int i) const {
  ValueType t = column_type(i);
  if (t != ValueType::Blob && t != ValueType::Text) return wrong_type(i, "Blob");
  auto b = column_blob(i);
  return std::vector<std::byte>(b.begin(), b.end());
}

// Two columns and two rows give "(?, ?), (?, ?)" between head and tail. If head has no parameters,
// column c of row r, both from 0, is parameter r * columns + c + 1, so the second row starts at 3.
// Zero rows give head and tail with no tuple between them.
std::string rows_insert_sql(std::string_view head, int columns, std::size_t rows, std::string_view tail) {
  std::string row = "(";
  for (int c = 0; c < columns; ++c) row += c ? ", ?" : "?";
  row += ")";
  std::string sql(head);
  for (std::size_t r = 0; r < rows; ++r) {
    if (r) sql += ", ";
    sql += row;
  }
  sql += tail;
  return sql;
}

// ---- Connection ---------------------------------------------------------------------------

namespace {

Result<sqlite3*> open_raw(const char* name, int flags) {
  sqlite3* db = nullptr;
  // One thread at a time uses a connection (the Store lock), so SQLite's own per-connection
  // mutex is not needed.
  // Through the VFS that gathers each transaction's log writes into one (store/wal_gather.h).
  int rc = sqlite3_open_v2(name, &db, flags | SQLITE_OPEN_NOMUTEX, wal_gather_vfs());
  if (rc != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails. The error is taken from it
    // first, then it is closed; closing null does nothing.
    AppError err = db ? db_error(db, rc) : AppError::db(rc, sqlite3_errstr(rc));
    sqlite3_close_v2(db);
    return err;
  }
  sqlite3_extended_result_codes(db, 1);
  // Another process (or a second connection in tests) may briefly hold the write lock.
  sqlite3_busy_timeout(db, 5000);
  return db;
}

// Compiles what follows the first statement. After "SELECT 1; -- done" nothing compiles and the
// result is true; after "SELECT 1; SELECT 2" a statement appears and it is false. Text that does
// not compile also gives false.
bool only_space_or_comments(sqlite3* db, const char* tail, const char* end) {
  while (tail < end) {
    sqlite3_stmt* extra = nullptr;
    const char* next = nullptr;
    int rc = sqlite3_prepare_v2(db, tail, static_cast<int>(end - tail), &extra, &next);
    if (extra != nullptr) {
      sqlite3_finalize(extra);
      return false;
    }
    // Stopping when no text was consumed keeps the loop from running forever.
    if (rc != SQLITE_OK || next == tail) return rc == SQLITE_OK;
    tail = next;
  }
  return true;
}

}  // namespace

Connection::Connection(sqlite3* db) : db_(db), cache_(std::make_unique<Cache>()) {}

Result<Connection> Connection::open(const std::filesystem::path& path, bool create) {
  int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
  sqlite3* db = TV_TRY(open_raw(path.c_str(), flags));
  return Connection(db);
}

Result<Connection> Connection::open_memory() {
  sqlite3* db = TV_TRY(open_raw(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MEMORY));
  return Connection(db);
}

Connection::Connection(Connection&& o) noexcept
    : db_(std::exchange(o.db_, nullptr)), cache_(std::move(o.cache_)), checkpointer_(std::move(o.checkpointer_)) {}

Connection& Connection::operator=(Connection&& o) noexcept {
  if (this != &o) {
    close();
    db_ = std::exchange(o.db_, nullptr);
    cache_ = std::move(o.cache_);
    checkpointer_ = std::move(o.checkpointer_);
  }
  return *this;
}

Connection::~Connection() { close(); }

// The order matters: the checkpointer was started on this handle and is stopped first, then the
// cached statements are finalized, since any left over would keep the handle alive. Clearing db_
// makes a second call harmless.
void Connection::close() {
  if (db_ == nullptr) return;
  if (checkpointer_) {
    checkpointer_->stop();
    checkpointer_.reset();
  }
  if (cache_) {
    for (auto& e : cache_->lru) sqlite3_finalize(e->stmt);
    cache_.reset();
  }
  // close_v2 defers the close until any statement a caller still holds is finalized.
  sqlite3_close_v2(db_);
  db_ = nullptr;
}

// Runs every statement in the text and stops at the first failure. Earlier statements keep their
// effect unless the caller has a transaction open.
Status Connection::exec(std::string_view sql) {
  std::string text(sql);
  char* err = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    int code = sqlite3_extended_errcode(db_);
    if ((code & 0xff) != (rc & 0xff)) code = rc;
    std::string msg = err ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    return AppError::db(code, std::move(msg));
  }
  return {};
}

Result<Statement> Connection::prepare(std::string_view sql) { return prepare_with(sql, 0); }

Result<Statement> Connection::prepare_with(std::string_view sql, unsigned flags) {
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), flags, &stmt, &tail);
  if (rc != SQLITE_OK) return db_error(db_, rc);
  if (stmt == nullptr) return AppError::db(SQLITE_MISUSE, "no SQL statement in the text");
  if (!only_space_or_comments(db_, tail, sql.data() + sql.size())) {
    sqlite3_finalize(stmt);
    return AppError::db(SQLITE_MISUSE, "more than one SQL statement in the text");
  }
  return Statement(stmt, nullptr);
}

// The lookup is by exact text, so two spellings of one query take two entries.
Result<Statement> Connection::prepare_cached(std::string_view sql) {
  auto it = cache_->by_sql.find(sql);
  if (it != cache_->by_sql.end()) {
    auto entry = it->second;
    // A statement has one cursor and one set of bindings, so a nested use of the same text gets a
    // separate, uncached one.
    if ((*entry)->in_use) return prepare(sql);
    // Splicing moves the list node without invalidating the iterator stored in by_sql.
    cache_->lru.splice(cache_->lru.begin(), cache_->lru, entry);
    (*entry)->in_use = true;
    return Statement((*entry)->stmt, entry->get());
  }
  // Compiling comes before eviction, so faulty SQL leaves the cache untouched.
  Statement fresh = TV_TRY(prepare_with(sql, SQLITE_PREPARE_PERSISTENT));
  // Keep the cache bounded: drop the least recently used statements that nobody holds.
  auto e = cache_->lru.end();
  // Walks from the oldest entry forward. With a capacity of 3 and A, B, C in the list, C being
  // held, C is skipped, B is dropped and the loop ends. If all are held, the cache grows past its
  // capacity for now.
  while (cache_->lru.size() >= kStatementCacheCapacity && e != cache_->lru.begin()) {
    --e;
    if ((*e)->in_use) continue;
    // The map entry goes first, while the text it is looked up by still exists.
    cache_->by_sql.erase((*e)->sql);
    sqlite3_finalize((*e)->stmt);
    e = cache_->lru.erase(e);
  }
  auto entry = std::make_unique<CachedStatement>();
  entry->sql.assign(sql);
  // Ownership passes to the cache entry; fresh is left empty and its destructor does nothing.
  entry->stmt = std::exchange(fresh.stmt_, nullptr);
  entry->in_use = true;
  CachedStatement* raw = entry.get();
  cache_->lru.push_front(std::move(entry));
  cache_->by_sql.emplace(raw->sql, cache_->lru.begin());
  return Statement(raw->stmt, raw);
}

Status Connection::checkpoint_in_background() {
  if (checkpointer_) return {};
  checkpointer_ = TV_TRY(WalCheckpointer::start(db_));
  return {};
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
int Connection::changes() const { return sqlite3_changes(db_); }
bool Connection::in_transaction() const { return db_ != nullptr && sqlite3_get_autocommit(db_) == 0; }

// ---- Transaction --------------------------------------------------------------------------

namespace {
std::mutex g_functions_mutex;
std::set<std::pair<sqlite3*, std::string>> g_functions;
struct FunctionKey {
  sqlite3* db;
  std::string name;
};
}  // namespace

// The key is the handle and the name without the argument count, so a name already registered on
// this connection is left as it is, whatever args says.
Status function_register_once(Connection& conn, const char* name, int args, int flags, SqlFunction fn) {
  sqlite3* db = conn.raw();
  std::pair<sqlite3*, std::string> key{db, name};
  {
    std::lock_guard lock(g_functions_mutex);
    if (g_functions.count(key)) return {};
  }
  // The key goes with the function and is forgotten when SQLite drops it (the connection closes),
  // so a later connection at the same address makes its own. SQLite also drops it when making the
  // function fails, so the lock is not held here. A connection is used by one thread at a time.
  auto* owned = new FunctionKey{db, name};
  const int rc = sqlite3_create_function_v2(db, name, args, flags, owned, fn, nullptr, nullptr, [](void* p) {
    auto* k = static_cast<FunctionKey*>(p);
    {
      std::lock_guard lock(g_functions_mutex);
      g_functions.erase({k->db, k->name});
    }
    delete k;
  });
  // On failure SQLite has already run the cleanup callback, so owned must not be deleted again
  // here.
  if (rc != SQLITE_OK) return db_error(db, rc);
  std::lock_guard lock(g_functions_mutex);
  g_functions.insert(std::move(key));
  return {};
}

// BEGIN IMMEDIATE takes the write lock now, where the busy timeout can wait for it; plain BEGIN
// takes no lock until the first access. The Transaction keeps a pointer to conn, which must stay
// in place until it ends.
Result<Transaction> begin_transaction(Connection& conn, TransactionKind kind) {
  auto st = TV_TRY(conn.prepare_cached(kind == TransactionKind::Immediate ? "BEGIN IMMEDIATE" : "BEGIN"));
  TV_TRY(st.run());
  return Transaction(conn);
}

Status Transaction::commit() {
  if (conn_ == nullptr) return AppError::db(SQLITE_MISUSE, "transaction already ended");
  auto st = TV_TRY(conn_->prepare_cached("COMMIT"));
  TV_TRY(st.run());
  // Cleared only once COMMIT has succeeded. After a failure the caller may try again, or the
  // destructor rolls back.
  conn_ = nullptr;
  return {};
}

Status Transaction::rollback() {
  if (conn_ == nullptr) return {};
  // Cleared before the attempt, so a failed rollback is not repeated by the destructor.
  Connection* c = std::exchange(conn_, nullptr);
  // A failed statement may already have ended the transaction (SQLITE_FULL, SQLITE_IOERR).
  if (!c->in_transaction()) return {};
  auto st = TV_TRY(c->prepare_cached("ROLLBACK"));
  TV_TRY(st.run());
  return {};
}

// Any early return between begin and commit ends here and undoes the work. A destructor cannot
// report failure, so the result is dropped; a connection already closed is left alone.
Transaction::~Transaction() {
  if (conn_ != nullptr && conn_->is_open()) (void)rollback();
}

}  // namespace torvelle::store
