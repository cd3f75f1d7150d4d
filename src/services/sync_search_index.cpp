/*
 * Takes a message from a query row into the mail index: one function copies the row into a record,
 * the other folds its texts and writes them.
 */
#include "services/sync_search_index.h"

#include "mime/html_to_text.h"
#include "store/fts.h"
#include "store/sqlite.h"

namespace torvelle::services {

MailIndexRecord mail_index_rows_next(const store::Statement& row) {
  MailIndexRecord r;
  // Columns are read by position, so the query must select the id, four address columns, the
  // subject, the plain body and the HTML body in this order.
  r.id = row.column_int64(0);
  r.addrs = std::string(row.column_text(1)) + " " + std::string(row.column_text(2)) + " " +
            std::string(row.column_text(3)) + " " + std::string(row.column_text(4));
  r.subject = std::string(row.column_text(5));
  r.body = std::string(row.column_text(6));
  r.body_html = std::string(row.column_text(7));
  return r;
}

Status mail_index_write(store::Connection& conn, const MailIndexRecord& record) {
  // HTML is converted only when the plain body is empty; one of mere white space still counts as a
  // body.
  const std::string body = record.body.empty() ? mime::html_to_text(record.body_html) : record.body;
  // The rowid is the record's id, so writing a message again replaces its entry.
  TV_TRY(store::execute(conn, "INSERT OR REPLACE INTO mail_index (rowid, addrs, subject, body) VALUES (?1, ?2, ?3, ?4)",
                        record.id, store::index_fold(record.addrs), store::index_fold(record.subject),
                        store::index_fold(body)));
  return {};
}

}  // namespace torvelle::services
