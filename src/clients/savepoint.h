// A savepoint guard: the unit of all-or-nothing work of the register's store functions.
// Outside a transaction a savepoint opens one (deferred) and its release commits it; inside one
// it nests, so a store function called by another (a patch inside a create) rolls back only its
// own part when it fails and the caller decides about the rest. Dropping the guard without
// release() rolls back to the savepoint and ends it.
#pragma once

#include "lib/error.h"
#include "store/sqlite.h"

namespace torvelle::clients {

class [[nodiscard]] Savepoint {
 public:
  static Result<Savepoint> begin(store::Connection& conn) {
    TV_TRY(conn.exec("SAVEPOINT clients_sp"));
    return Savepoint(conn);
  }
  Savepoint(Savepoint&& o) noexcept : conn_(std::exchange(o.conn_, nullptr)) {}
  Savepoint& operator=(Savepoint&&) = delete;
  Savepoint(const Savepoint&) = delete;
  Savepoint& operator=(const Savepoint&) = delete;
  ~Savepoint() {
    if (!conn_) return;
    // Both statements are plain text without parameters; failures here (connection gone) leave
    // SQLite to roll back with the connection.
    (void)conn_->exec("ROLLBACK TO clients_sp");
    (void)conn_->exec("RELEASE clients_sp");
  }

  Status release() {
    TV_TRY(conn_->exec("RELEASE clients_sp"));
    conn_ = nullptr;
    return {};
  }

 private:
  explicit Savepoint(store::Connection& conn) : conn_(&conn) {}
  store::Connection* conn_;
};

}  // namespace torvelle::clients
