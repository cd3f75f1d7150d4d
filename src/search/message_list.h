// The message list: one page of message rows of a folder, a built-in box, a favourite group, a
// VIP contact, a mail category or a saved search, narrowed by a MailFilter and a search text,
// newest first and paged by a (date, id) keyset cursor. Snoozed mail is hidden from ordinary
// lists; mail whose snooze has ended heads the first page as reminder rows.
// The statement is built from fixed texts; only integers from the typed readers (ids, the page
// size, the current time) enter it, and every text (search) is bound. The cursor condition is
// written as "date <= d AND (date < d OR id < i)" so that the planner seeks on the folder-and-date
// index. Everything runs on a connection the caller holds under the Store lock; messages_list is
// the command, which holds the lock for the whole page.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "lib/error.h"
#include "lib/json.h"
#include "search/filters.h"

namespace torvelle::store {
class Connection;
class Statement;
class Store;
}  // namespace torvelle::store

namespace torvelle::search {

// What a list shows. Boxes are named; the others carry an id.
enum class MailBox : std::uint8_t { Inbox, Flagged, Sent, Vip, Snoozed };
struct ScopeFolder {
  std::int64_t id = 0;
};
struct ScopeGroup {
  std::int64_t id = 0;
};
struct ScopePerson {
  std::int64_t id = 0;
};
struct ScopeCategory {
  std::int64_t id = 0;
};
struct ScopeSaved {
  std::int64_t id = 0;
};
using MailScope = std::variant<MailBox, ScopeGroup, ScopePerson, ScopeCategory, ScopeSaved, ScopeFolder>;

// "inbox", "flagged", "sent", "vip", "snoozed", {"group": g}, {"vip": c}, {"category": k},
// {"saved": s}, tried in this order; anything else is "data did not match any variant of
// untagged enum MailScope". The folder scope is never read from JSON.
Result<MailScope> mail_scope_from_json(const Json& value);

struct ListCursor {
  std::int64_t date = 0;
  std::int64_t id = 0;
};
// {"date", "id"} (both required) or [date, id].
Result<ListCursor> list_cursor_from_json(const Json& value);
// An object (or the nine-element array in key order) read as MailFilter.
Result<MailFilter> mail_filter_arg_from_json(const Json& value);

// The marks that every list row and the read message carry, inline in their objects.
struct MessageMarks {
  bool flagged = false;
  bool answered = false;
  bool forwarded = false;
  std::int64_t label = 0;
  bool label_local = false;
  std::string importance = "normal";  // "high", "normal", "low"
  bool has_attachments = false;
  std::vector<std::int64_t> categories;
  std::vector<std::int64_t> categories_local;
};
void marks_json(Json& object, const MessageMarks& marks);
// Reads flagged, answered, forwarded, label, label_local, importance, has_attachments and the
// category list ("3,7L") from seven consecutive columns starting at `first`, then the list.
MessageMarks marks_read(const store::Statement& row, int first);

struct MessageListRow {
  std::int64_t id = 0;
  std::string subject;
  std::string from_name;
  std::string from_addr;
  std::int64_t date = 0;
  bool seen = false;
  std::string preview;
  std::optional<std::int64_t> ticket_id;
  bool has_body = false;
  bool local_only = false;
  bool read_elsewhere = false;
  std::optional<std::string> no_ticket_reason;
  std::optional<std::string> no_ticket_note;
  std::int64_t folder_id = 0;
  std::int64_t account_id = 0;
  std::string to_addrs;
  bool vip = false;
  MessageMarks marks;
  std::optional<std::int64_t> snoozed_until;
  bool reminder = false;
};

// The shared message-row select list over `messages m` joined to `folders f`.
extern const std::string_view kMessageRowColumns;
Result<MessageListRow> message_list_row_read(const store::Statement& row);
Json to_json(const MessageListRow& row);

// The snooze time of each message that has an active record of its account's Message-ID, read
// in chunks of at most 500 ids.
Result<std::map<std::int64_t, std::int64_t>> load_by_id_chunks(store::Connection& conn,
                                                               const std::vector<std::int64_t>& ids);

struct MessageListArgs {
  std::optional<MailScope> scope;
  std::optional<std::int64_t> folder_id;
  std::optional<std::string> query;
  MailFilter filter;
  std::optional<ListCursor> before;
  std::optional<std::int64_t> limit;
};

// The main statement of a page, without the reminder rows (exposed for the plan test).
struct MessageListSql {
  std::string sql;
  bool searching = false;
  std::vector<std::int64_t> group_folders;
};
Result<MessageListSql> message_list_sql(store::Connection& conn, const MessageListArgs& args, bool hide_snoozed,
                                        std::int64_t now);

// The reminder rows of a first page: messages whose snooze has ended, newest snooze first.
Result<std::string> message_reminder_sql(store::Connection& conn, const MessageListArgs& args, std::int64_t now);

Result<std::vector<MessageListRow>> message_list_query(store::Connection& conn, const MessageListArgs& args);

Result<Json> messages_list(store::Store& store, std::optional<MailScope> scope, std::optional<std::int64_t> folder_id,
                           std::optional<std::string> query, std::optional<MailFilter> filter,
                           std::optional<ListCursor> before, std::optional<std::int64_t> limit);

}  // namespace torvelle::search
