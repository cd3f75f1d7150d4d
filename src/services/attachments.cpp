/*
 * Reads the size and partial columns of one messages row by its id.
 */
#include "services/attachments.h"

#include <tuple>

#include "i18n/i18n.h"
#include "store/sqlite.h"

namespace torvelle::services {

Result<MessageSize> message_size_partial(store::Connection& conn, std::int64_t message_id) {
  auto row = TV_TRY((store::query_optional<std::tuple<std::int64_t, bool>>(
      conn, "SELECT size, partial FROM messages WHERE id = ?1", message_id)));
  // A missing row is an error and not a size of 0, so callers can tell it from a stored empty
  // message.
  if (!row) return AppError::msg(i18n::tr("nie ma takiej wiadomości", "no such message"));
  return MessageSize{std::get<0>(*row), std::get<1>(*row)};
}

}  // namespace torvelle::services
