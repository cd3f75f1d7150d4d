// reply_context: the starting point of an answer, an answer to all or a forward of a stored
// message: the account, the recipients, the subject, the quoted message as HTML and the links
// (answered message, ticket). Reads only; the Store lock is held for the one row and its HTML
// sanitising, everything else works on copies. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.h"
#include "lib/json_fwd.h"

namespace torvelle::store {
class Store;
}

namespace torvelle::outbox {

struct ReplyContext {
  std::int64_t account_id = 0;
  std::string to;
  std::string cc;
  std::string subject;
  std::string quote_html;
  std::optional<std::int64_t> reply_to_message_id;
  std::optional<std::int64_t> ticket_id;
};
Json to_json(const ReplyContext& c);

Result<ReplyContext> reply_context(store::Store& store, std::int64_t message_id, std::string mode);

std::vector<std::string> reply_recipients_merge(const std::vector<std::string_view>& lists, std::string_view own,
                                                const std::vector<std::string>& exclude);
std::string sender_display(std::string_view name, std::string_view address);
// The date of quote headers in the local zone: "Mar 5, 2025 at 14:07", "05.03.2025 o 14:07".
std::string quote_date_format(std::int64_t unix_seconds);

}  // namespace torvelle::outbox
