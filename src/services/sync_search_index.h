// What mail synchronisation uses of search: writing one message's entry of the full-text index
// mail_index. Plain-text messages are indexed by the table's triggers; a message whose only body
// is HTML is written here, with the HTML reduced to text. The search subsystem owns the index
// and fills in the rest of its writer (backfill, attachment index). Runs on a connection the
// caller holds under the Store lock.
#pragma once

#include <cstdint>
#include <string>

#include "lib/error.h"

namespace torvelle::store {
class Connection;
class Statement;
}  // namespace torvelle::store

namespace torvelle::services {

struct MailIndexRecord {
  std::int64_t id = 0;
  std::string addrs;
  std::string subject;
  std::string body;       // body text
  std::string body_html;  // used when the body text is empty
};

// A record from a row read with the columns: id, from_name, from_addr, to_addrs, cc_addrs,
// subject, body text, body HTML.
MailIndexRecord mail_index_rows_next(const store::Statement& row);
// Inserts or replaces the index row of the record's message.
Status mail_index_write(store::Connection& conn, const MailIndexRecord& record);

}  // namespace torvelle::services
