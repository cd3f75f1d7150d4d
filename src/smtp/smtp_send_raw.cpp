/*
 * Sends with an empty envelope sender and, if that fails early, once more with the account's
 * address, each time over a new connection.
 */
#include "smtp/smtp_send_raw.h"

#include "smtp/smtp_client.h"

namespace torvelle::smtp {

Status smtp_send_raw(store::Store& store, std::int64_t account_id, std::string_view password, std::string_view to,
                     std::string_view bytes) {
  SmtpAccount account = TV_TRY(smtp_account_load(store, account_id));
  const std::string user = account.imap.username;
  SmtpEnvelope envelope{"", {std::string(to)}};
  auto failed = smtp_deliver_detailed(account, user, password, envelope, bytes);
  if (!failed) return {};
  if (failed->data_ended) return std::move(failed->error);
  // Any early failure leads here, a failed connection included; the second attempt's error is the
  // one returned.
  envelope.from = account.email;
  if (auto again = smtp_deliver_detailed(account, user, password, envelope, bytes)) return std::move(again->error);
  return {};
}

}  // namespace torvelle::smtp
