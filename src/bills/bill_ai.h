// The AI reading of one pending To-pay item: the item's message goes to the account's model,
// which says whether the message asks the owner to pay and reads issuer, amount, currency, due
// date and document number. One provider call per reading, no retry; every value of the answer
// is checked before it is bound into the update. An item the user edited keeps its fields; a
// reading that finds no bill hides an open item as ignored; three failed readings end its turn.
// The Store lock is taken only around the database steps, each at the generation the bill scan
// pass began on, so a reading that returns after a lock or profile switch writes nothing.
// Runs in the bill scan task, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/assess/assess.h"
#include "lib/error.h"

namespace torvelle::store {
class Statement;
class Store;
}  // namespace torvelle::store

namespace torvelle::bills {

// The pending items to read, oldest first: ?1 the time before which a message without its body
// is read from its preview, ?2 the batch size. Items of accounts with AI off are never chosen.
inline constexpr std::string_view kBillAiPendingQuery =
    "SELECT p.id, p.account_id, m.subject, m.from_name, m.from_addr, m.date,\n"
    "CASE WHEN m.has_body = 1 THEN m.body_text ELSE m.preview END, m.attachments,\n"
    "coalesce((SELECT group_concat(t.name || ':' || char(10) || t.text, char(10) || char(10)) FROM attachment_texts t "
    "WHERE t.message_id = m.id), '')\n"
    "FROM payments p JOIN accounts a ON a.id = p.account_id JOIN messages m ON m.id = p.message_id\n"
    "WHERE p.ai_state = 'pending' AND a.ai_enabled = 1 AND (m.has_body = 1 OR m.date < ?1)\n"
    "ORDER BY p.id LIMIT ?2";

struct BillAiRow {
  std::int64_t item_id = 0;
  std::int64_t account_id = 0;
  std::string subject, from_name, from_addr;
  std::int64_t date = 0;
  std::string text;
  std::vector<std::string> attachment_names;
  std::string attachment_text;  // "name:\ntext" per attachment, blank lines between them
};
// The next row of a statement over kBillAiPendingQuery; none after the last.
Result<std::optional<BillAiRow>> bill_ai_row_next(store::Statement& rows);
// The string "name" of every object in the JSON array, in order; no array gives none.
std::vector<std::string> attachment_names(std::string_view json_text);

// The request's texts and answer schema.
std::string bill_system_prompt();
std::string bill_user_text(const BillAiRow& row);
nlohmann::json bill_reply_schema();

// The answer, checked.
struct BillAiReading {
  bool is_bill = false;
  std::string issuer;
  std::optional<std::int64_t> amount;
  std::string currency;
  std::optional<std::string> due;  // "YYYY-MM-DD"
  std::string number;
};
// None for an answer that is no JSON object or has no boolean "is_bill"; the due date must lie
// within a year before and two after the message's local day.
std::optional<BillAiReading> bill_ai_reading_parse(std::string_view answer, std::int64_t message_date);

enum class BillAiOutcome : std::uint8_t {
  Applied,  // the item was updated, or deleted as a duplicate
  Failed,   // a failed try was counted
  Stop,     // the day's AI request limit is reached: no further reading in this pass
  Lost,     // the reading could not be written (item gone, profile changed, statement failed)
};
BillAiOutcome bill_ai_extract(store::Store& store, const ai::ProviderResolver& resolver, const BillAiRow& row,
                              std::uint64_t generation, std::stop_token stop = {});

}  // namespace torvelle::bills
