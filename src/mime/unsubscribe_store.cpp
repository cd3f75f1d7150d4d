// The message_unsubscribe row of one message.
#include "mime/unsubscribe_store.h"

#include <sqlite3.h>

#include <string>

namespace torvelle::mime {

// Without headers, either nothing is written and a row already there stays, or, with store_empty,
// a row of two empty strings goes in, which differs from having no row at all.
Status message_unsubscribe_store(sqlite3* db, std::int64_t message_id,
                                 const std::optional<UnsubscribeHeaders>& headers, bool store_empty) {
  if (!headers && !store_empty) return {};
  static constexpr char kSql[] =
      "INSERT OR REPLACE INTO message_unsubscribe (message_id, links, post) VALUES (?1, ?2, ?3)";
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, kSql, -1, &stmt, nullptr);
  if (rc != SQLITE_OK) {
    // The error text is copied before sqlite3_finalize, which may change the connection's last
    // error.
    AppError e = AppError::db(rc, sqlite3_errmsg(db));
    sqlite3_finalize(stmt);
    return e;
  }
  // A named string gives both references something to bind to without copying the headers' text.
  const std::string empty;
  const std::string& links = headers ? headers->links : empty;
  const std::string& post = headers ? headers->post : empty;
  sqlite3_bind_int64(stmt, 1, message_id);
  sqlite3_bind_text(stmt, 2, links.data(), static_cast<int>(links.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(stmt, 3, post.data(), static_cast<int>(post.size()), SQLITE_TRANSIENT);
  rc = sqlite3_step(stmt);
  if (rc != SQLITE_DONE) {
    AppError e = AppError::db(sqlite3_extended_errcode(db), sqlite3_errmsg(db));
    sqlite3_finalize(stmt);
    return e;
  }
  sqlite3_finalize(stmt);
  return {};
}

}  // namespace torvelle::mime
