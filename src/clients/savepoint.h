// A savepoint guard: the unit of all-or-nothing work of the register's store functions.
// Outside a transaction the guard opens one that takes the write lock at once (the store
// functions read before they write, and a deferred one would fail at its first write while
// another connection holds the lock, instead of waiting for it) and its release commits it;
// inside one it nests, so a store function called by another (a patch inside a create) rolls back
// only its own part when it fails and the caller decides about the rest. Dropping the guard
// without release() rolls back to the savepoint and ends it.
#pragma once

#include "lib/error.h"
#include "store/sqlite.h"

namespace torvelle::clients {

class [[nodiscard]] Savepoint {
 public:
  static Result<Savepoint> begin(store::Connection& conn) {
    const bool outer = !conn.in_transaction();
    TV_TRY(conn.exec(outer ? "BEGIN IMMEDIATE; SAVEPOINT clients_sp" : "SAVEPOINT clients_sp"));
    return Savepoint(conn, outer);
  }
  Savepoint(Savepoint&& o) noexcept : conn_(std::exchange(o.conn_, nullptr)), outer_(o.outer_) {}
  Savepoint& operator=(Savepoint&&) = delete;
  Savepoint(const Savepoint&) = delete;
  Savepoint& operator=(const Savepoint&) = delete;
  ~Savepoint() {
    if (!conn_) return;
    // Both statements are plain text without parameters; failures here (connection gone) leave
    // SQLite to roll back with the connection.
    (void)conn_->exec("ROLLBACK TO clients_sp");
    (void)conn_->exec("RELEASE clients_sp");
    if (outer_ && conn_->in_transaction()) (void)conn_->exec("ROLLBACK");
  }

  Status release() {
    TV_TRY(conn_->exec(outer_ ? "RELEASE clients_sp; COMMIT" : "RELEASE clients_sp"));
    conn_ = nullptr;
    return {};
  }

 private:
  Savepoint(store::Connection& conn, bool outer) : conn_(&conn), outer_(outer) {}
  store::Connection* conn_;
  bool outer_;
};

}  // namespace torvelle::clients
