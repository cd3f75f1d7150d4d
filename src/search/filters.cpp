/*
 * Reads the two filter records from JSON and turns the message filter into SQL text. The ticket
 * reader passes its nested mail object to the mail reader, and a failed read ends either one at
 * once, so a caller gets a whole record or an error. The SQL writer reports no errors: it bends an
 * odd label into range and writes the other numbers as they come.
 */
#include "search/filters.h"

#include <nlohmann/json.hpp>

#include "store/sqlite.h"

namespace torvelle::search {

namespace {

// A boolean that may be left out but is never null.
JsonResult<bool> flag_read(const Json& object, std::string_view key) {
  if (!json_find(object, key)) return false;
  return json_get<bool>(object, key);
}

}  // namespace

JsonResult<MailFilter> mail_filter_from_json(const Json& object) {
  MailFilter f;
  f.flagged = TV_TRY(flag_read(object, "flagged"));
  f.unread = TV_TRY(flag_read(object, "unread"));
  f.label = TV_TRY(json_get_opt<std::int64_t>(object, "label"));
  f.important = TV_TRY(flag_read(object, "important"));
  f.attachments = TV_TRY(flag_read(object, "attachments"));
  f.vip = TV_TRY(flag_read(object, "vip"));
  f.date_from = TV_TRY(json_get_opt<std::int64_t>(object, "dateFrom"));
  f.date_to = TV_TRY(json_get_opt<std::int64_t>(object, "dateTo"));
  // A missing key keeps the empty list, which sets no category condition.
  if (json_find(object, "categories")) f.categories = TV_TRY(json_get<std::vector<std::int64_t>>(object, "categories"));
  return f;
}

JsonResult<TicketFilter> ticket_filter_from_json(const Json& object) {
  TicketFilter f;
  f.scope = TV_TRY(json_get<std::string>(object, "scope"));
  f.account_id = TV_TRY(json_get_opt<std::int64_t>(object, "accountId"));
  f.query = TV_TRY(json_get_opt<std::string>(object, "query"));
  f.company_id = TV_TRY(json_get_opt<std::int64_t>(object, "companyId"));
  f.contact_id = TV_TRY(json_get_opt<std::int64_t>(object, "contactId"));
  if (json_find(object, "mail")) {
    const Json* mail = TV_TRY(json_get_object(object, "mail"));
    f.mail = TV_TRY(mail_filter_from_json(*mail));
  }
  return f;
}

std::string mail_filter_sql(const MailFilter& filter) {
  // Starting from a true term lets each condition be added the same way: unread with label 3 gives
  // "1 AND m.seen = 0 AND m.label = 3".
  std::string out = "1";
  auto add = [&](std::string_view cond) {
    out += " AND ";
    out += cond;
  };
  if (filter.flagged) add("m.flagged = 1");
  if (filter.unread) add("m.seen = 0");
  if (filter.label) {
    // Zero is tested before the clamp, which would turn it into label 1; 9 becomes 5 and -2
    // becomes 1.
    if (*filter.label == 0) {
      add("m.label > 0");
    } else {
      add("m.label = " + std::to_string(std::clamp<std::int64_t>(*filter.label, 1, 5)));
    }
  }
  if (filter.important) add("m.importance > 0");
  if (filter.attachments) add("m.has_attachments = 1");
  if (filter.vip) add("m.from_addr IN (SELECT lower(email) FROM clients WHERE vip = 1)");
  // Presence is tested, not value, so a bound of 0 still counts.
  if (filter.date_from) add("m.date >= " + std::to_string(*filter.date_from));
  if (filter.date_to) add("m.date < " + std::to_string(*filter.date_to));
  if (!filter.categories.empty()) {
    std::string ids;
    for (auto id : filter.categories) {
      if (!ids.empty()) ids += ", ";
      ids += std::to_string(id);
    }
    // Membership by subquery yields a message once even when it has several of the categories,
    // where a join would repeat it.
    add("m.id IN (SELECT mc.message_id FROM message_categories mc WHERE mc.category_id IN (" + ids + "))");
  }
  return out;
}

Result<bool> mail_snoozes_exist(store::Connection& conn) {
  // EXISTS gives one row, 0 or 1, even on an empty table.
  return store::query_one<bool>(conn, "SELECT EXISTS (SELECT 1 FROM mail_snoozes WHERE until IS NOT NULL)");
}

}  // namespace torvelle::search
