// The sidebar's figures and the SQL condition of each message-list scope. mail_scope_sql writes
// ids as decimal numbers and nothing else of outside origin, so its text can be pasted into any
// statement over "messages m". sidebar_counts holds the Store lock for its five statements, so
// they see one state of the database; the VIP statements read the sender index and the snooze
// list the Message-ID index.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "lib/error.h"
#include "lib/json.h"
#include "search/message_list.h"

namespace torvelle::store {
class Connection;
class Statement;
class Store;
}  // namespace torvelle::store

namespace torvelle::sidebar {

// "0" for a saved search: favorites::mail_scope_condition resolves those.
std::string mail_scope_sql(const search::MailScope& scope);

struct VipSender {
  std::int64_t id = 0;
  std::string name;
  std::string email;
  std::optional<std::int64_t> company_id;
  std::int64_t total = 0;
  std::int64_t unread = 0;
};
VipSender vip_sender_row_read(const store::Statement& row);

Result<Json> sidebar_counts_read(store::Connection& conn, std::int64_t now);
Result<Json> sidebar_counts(store::Store& store);

}  // namespace torvelle::sidebar
