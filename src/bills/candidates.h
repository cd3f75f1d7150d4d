// Which received messages may hold a bill, and the To-pay item a bill becomes: the message read
// into a PaymentCandidate (one row of the candidate columns), the local test by keywords, bill-named
// PDFs, due phrases and amounts (no AI), and the insertion with what the text rules read from it.
// One item per account and message identity; the bill scan also skips a bill whose document
// number an open item of the same sender already has. Callers hold the Store lock. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.h"

namespace torvelle::store {
class Connection;
class Statement;
}  // namespace torvelle::store

namespace torvelle::bills {

struct AttachmentRef {
  std::string name, mime;
};

// One message as bill detection reads it.
struct PaymentCandidate {
  std::int64_t message_id = 0;
  std::int64_t account_id = 0;
  std::string msgid;  // the Message-ID, or "id:" and the local number when it is blank
  std::string subject, from_name, from_addr;
  std::string text;  // the body, or the preview while the body is not stored
  std::vector<AttachmentRef> attachments;
  bool is_list = false;
  std::int64_t date = 0;
  bool has_body = false;
  std::string attachment_text;  // the extracted texts of the attachments, one per line feed
};

// The twelve columns every candidate query selects, in PaymentCandidate's order.
inline constexpr std::string_view kCandidateColumns =
    "m.id, f.account_id, coalesce(m.message_id, ''), m.subject, m.from_name, m.from_addr, "
    "CASE WHEN m.has_body = 1 THEN m.body_text ELSE m.preview END, m.attachments, m.is_list, m.date, m.has_body, "
    "coalesce((SELECT group_concat(t.text, char(10)) FROM attachment_texts t WHERE t.message_id = m.id), '')";
// Mail we received: not ours, not in a sent, drafts, trash or junk folder, with a sender that is
// not the account itself (over messages m, folders f and accounts a).
inline constexpr std::string_view kReceivedMail =
    "m.outgoing = 0 AND coalesce(f.role, '') NOT IN ('sent', 'drafts', 'trash', 'junk')\n"
    "AND lower(m.from_addr) != lower(a.email) AND m.from_addr != ''";

// The current row of a statement over kCandidateColumns; a column of the wrong type fails.
Result<PaymentCandidate> payment_candidate_read(const store::Statement& row);
// The attachments column: one entry per array element (an element that is no object gives an
// empty entry); text that is no JSON array gives none.
std::vector<AttachmentRef> attachment_refs(std::string_view json_text);

// Whether the message may hold a bill. Pure.
bool payment_candidate_check(const PaymentCandidate& c);
// AI reading allowed for a new item of the account: the list's switch and the account's.
Result<bool> payment_ai_allowed(store::Connection& conn, std::int64_t account_id, bool ai_setting);
// Inserts the item ("local" from the bill scan, "manual" from the user); none when the account
// already has an item for the message or, outside "manual", an open item of the sender has the
// same document number.
Result<std::optional<std::int64_t>> payment_insert(store::Connection& conn, const PaymentCandidate& c,
                                                   std::string_view source, bool ai_allowed);
// The oldest other open item of the sender with this document number; none for a blank number.
Result<std::optional<std::int64_t>> payment_duplicate_find(store::Connection& conn, std::string_view sender,
                                                           std::string_view doc_number,
                                                           std::optional<std::int64_t> own_id);

}  // namespace torvelle::bills
