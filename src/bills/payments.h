// The "To pay" list: one row of `payments` per bill received in a mail account (found by the bill
// scan or added by hand), tied to the account and the message's identity in it (its Message-ID, or
// "id:" and the local number), so every copy of a message shares one item. Amounts are hundredths
// of the currency unit, due dates zero-padded "YYYY-MM-DD" text (text order is date order).
// Here: the list's settings, the item record as the front end receives it with the one query every
// item is read by, and the commands that read, mark and list items. The commands take the Store
// lock for their statements only; "mail-changed" and a bill scan pass start after it is released.
// Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.h"
#include "lib/json.h"

namespace torvelle {
struct App;
}
namespace torvelle::store {
class Connection;
class Store;
}  // namespace torvelle::store

namespace torvelle::bills {

inline constexpr std::int64_t kMaxRemindDays = 14;

// The list's settings: the bill scan on, the AI reading of new items allowed, and how many days
// ahead of the due date the advance reminder comes (0 gives none).
struct PaySettings {
  bool enabled = true;
  bool ai = true;
  std::int64_t remind_days = 2;
};
Json to_json(const PaySettings& s);
// A damaged stored value reads as its default; only a database error fails.
Result<PaySettings> pay_settings_read(store::Connection& conn);
// The `settings` argument: "enabled", "ai" and an integer "remindDays", all required.
JsonResult<PaySettings> pay_settings_arg(const Json& args, std::string_view key);

// One item as the front end receives it.
struct PaymentItem {
  std::int64_t id = 0;
  std::int64_t account_id = 0;
  std::optional<std::int64_t> message_id;  // the item's message, or another copy of it in the account
  std::optional<std::int64_t> folder_id;
  std::string subject, sender, issuer;
  std::optional<std::int64_t> amount;
  std::string currency;
  std::optional<std::string> due;
  std::string doc_number, bank_account;
  // The sender's last earlier account when this item's account is new for the sender.
  std::optional<std::string> bank_changed_from;
  std::int64_t received_at = 0;
  std::string status, source, ai_state;
  bool auto_ignored = false;
  bool edited = false;
};
Json to_json(const PaymentItem& item);

// The item by its id; a missing one fails with the list's no-such-item message.
Result<PaymentItem> payment_load(store::Connection& conn, std::int64_t id);
Result<std::optional<std::int64_t>> payment_id_by_msgid(store::Connection& conn, std::int64_t account_id,
                                                        std::string_view msgid);

// The user's corrected fields, free text checked and normalised by payment_update.
struct PaymentEdit {
  std::string issuer, amount, currency, due, doc_number;
};
// The `edit` argument: five strings "issuer", "amount", "currency", "due", "docNumber", all required.
JsonResult<PaymentEdit> payment_edit_arg(const Json& args, std::string_view key);

// Commands.
Result<PaySettings> payments_settings_get(store::Store& store);
Result<PaySettings> payments_settings_set(App& app, store::Store& store, PaySettings settings);
// The message's item, added by hand (the list's switch and the keyword test aside); a message
// that already has one returns it, re-opened when it was ignored.
Result<PaymentItem> payment_add_from_message(App& app, store::Store& store, std::int64_t message_id);
Result<PaymentItem> payment_set_status(App& app, store::Store& store, std::int64_t id, std::string status);
// Checks the amount, the currency and the due date in that order (the first failure writes
// nothing), tidies the issuer and number, and marks the item edited so an AI reading leaves it be.
Result<PaymentItem> payment_update(App& app, store::Store& store, std::int64_t id, PaymentEdit edit);
// The item of the message's account and identity (any copy of it finds it), or null.
Result<Json> payment_for_message(store::Store& store, std::int64_t message_id);
// {"enabled", "open", "overdue"}: the open items, and those of them due before today (local date).
Result<Json> payments_badge(store::Store& store);
// Every item: open ones first (by due date, those without one after), then paid and ignored ones;
// the most recently received first within a date.
Result<std::vector<PaymentItem>> payment_items_all(store::Connection& conn);
Result<Json> payments_list(store::Store& store);

}  // namespace torvelle::bills
