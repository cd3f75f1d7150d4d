// One key's step of a merge under its own savepoint: a refusal (a message error of a called
// operation) or a constraint of the local tables undoes that key alone, which stays as it was and
// is listed among the run's failures; any other failure (a full disk, an unreadable file, no
// memory) ends the merge as before.
#pragma once

#include <sqlite3.h>

#include <string_view>
#include <utility>

#include "lib/error.h"
#include "statesync/records.h"
#include "store/sqlite.h"

namespace torvelle::statesync {

inline constexpr std::size_t kFailuresMax = 50;

inline bool sync_failure_is_local(const AppError& e) {
  if (e.kind() == ErrorKind::Msg) return true;
  return e.kind() == ErrorKind::Db && (e.db_code() & 0xff) == SQLITE_CONSTRAINT;
}

// Opens or releases a savepoint through a statement prepared once: the merge takes one per object,
// and parsing the text each time showed in its cost.
inline Status sync_savepoint(store::Connection& conn, std::string_view sql) {
  TV_TRY(store::execute(conn, sql));
  return {};
}

template <class F>
Status sync_key_step(SyncContext& ctx, std::string_view key, std::string_view subject, F&& step) {
  auto& conn = *ctx.conn;
  const std::int64_t clock = ctx.clock;
  TV_TRY(sync_savepoint(conn, "SAVEPOINT sync_key_step"));
  Status done = std::forward<F>(step)();
  if (done.ok()) return sync_savepoint(conn, "RELEASE sync_key_step");
  const AppError error = done.error();
  if (!sync_failure_is_local(error)) return error;
  TV_TRY(conn.exec("ROLLBACK TO sync_key_step; RELEASE sync_key_step"));
  ctx.clock = clock;
  if (ctx.failures.size() < kFailuresMax) {
    ctx.failures.push_back(Failure{std::string(key), std::string(subject), error_display(error)});
  }
  return {};
}

}  // namespace torvelle::statesync
