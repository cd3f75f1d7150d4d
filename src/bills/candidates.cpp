/*
 * Decides from a message's words, attachment names and amounts whether it may be a bill, and
 * stores such a message as a payment item. A query row becomes a PaymentCandidate, the check
 * scores its signals, and the insertion reads amount, due date, document number and bank account
 * from the same texts. The check and the insertion are independent: payment_insert does not repeat
 * the test, so its caller decides whether to run it first. The database functions work on the
 * caller's connection and open no transaction of their own.
 */
#include "bills/candidates.h"

#include <array>

#include <nlohmann/json.hpp>

#include "bills/payment_text.h"
#include "lib/unicode.h"
#include "runtime/clock.h"
#include "store/sqlite.h"

namespace torvelle::bills {
namespace {

// A subject with one of these confirms a payment; it is never a bill.
constexpr std::array<std::string_view, 23> kPaidPhrases = {
    "opłacon", "zapłacon", "potwierdzenie płatności", "potwierdzenie wpłaty", "potwierdzenie zapłaty",
    "płatność otrzymana", "otrzymaliśmy płatność", "otrzymaliśmy wpłatę", "płatność przyjęta",
    "dziękujemy za płatność", "dziękujemy za wpłatę", "payment received", "payment confirmation",
    "payment successful", "thank you for your payment", "receipt", "paid", "zahlungsbestätigung",
    "zahlung erhalten", "zahlungseingang", "bezahlt", "quittung", "vielen dank für ihre zahlung",
};
constexpr std::array<std::string_view, 18> kBillKeywords = {
    "faktur", "proforma", "pro forma", "wezwanie do zapłaty", "przypomnienie o płatności",
    "przypomnienie o zapłacie", "przypomnienie o terminie płatności", "nota obciążeniowa", "nota księgowa",
    "invoice", "payment reminder", "payment request", "bill is ready", "your bill", "rechnung", "mahnung",
    "zahlungserinnerung", "zahlungsaufforderung",
};
constexpr std::array<std::string_view, 4> kAttachmentWords = {"faktur", "invoice", "rechnung", "proforma"};

// Entries match from a word start and may run on ("faktur" in "fakturą"); fv and fvat are whole
// words. The subject and the text are each walked once for all the tables they are tried with.
constexpr std::array<std::string_view, 2> kFvWords = {"fv", "fvat"};
// One bit per table, in the order the tables are given to signal_forms: the first is 1, the second
// 2, the third 4, the fourth 8. Reordering either side alone would mix up the signals.
enum : unsigned { kPaid = 1, kBill = 2, kFv = 4, kDue = 8 };
const PhraseSet& signal_forms() {
  static const PhraseSet forms({{kPaidPhrases, false}, {kBillKeywords, false}, {kFvWords, true}, {kDuePhrases, false}});
  return forms;
}
const PhraseSet& attachment_forms() {
  static const PhraseSet forms({{kAttachmentWords, false}, {kFvWords, true}});
  return forms;
}

// Either sign is enough, so a PDF sent under a general type still counts by its name, and one
// without the extension by its type.
bool is_pdf(const AttachmentRef& a) {
  return unicode::ascii_lower(a.name).ends_with(".pdf") || unicode::ascii_lower(a.mime) == "application/pdf";
}

std::string lower_trimmed(std::string_view s) { return unicode::to_lower(unicode::trim(s)); }

// The issuer: the sender's name without quotes around it, else the domain of the address.
std::string issuer_of(const PaymentCandidate& c) {
  // Quotes are stripped between two trims, so blanks inside them go as well. A name containing "@"
  // is taken for an address and passed over in favour of the domain. An address without "@" is
  // returned whole.
  std::string_view name = unicode::trim(c.from_name);
  while (name.starts_with('"')) name.remove_prefix(1);
  while (name.ends_with('"')) name.remove_suffix(1);
  name = unicode::trim(name);
  if (!name.empty() && name.find('@') == std::string_view::npos) return std::string(unicode::cut_chars(name, 120));
  const std::string address = unicode::to_lower(c.from_addr);
  const std::size_t at = address.rfind('@');
  return at == std::string::npos ? address : address.substr(at + 1);
}

}  // namespace

std::vector<AttachmentRef> attachment_refs(std::string_view json_text) {
  std::vector<AttachmentRef> out;
  // With exceptions turned off, malformed text gives a discarded value, which is not an array and
  // so ends in the empty result below.
  const auto parsed = nlohmann::json::parse(json_text, nullptr, false);
  if (!parsed.is_array()) return out;
  for (const auto& element : parsed) {
    AttachmentRef a;
    if (element.is_object()) {
      if (auto it = element.find("name"); it != element.end() && it->is_string()) a.name = it->get<std::string>();
      if (auto it = element.find("mime"); it != element.end() && it->is_string()) a.mime = it->get<std::string>();
    }
    out.push_back(std::move(a));
  }
  return out;
}

Result<PaymentCandidate> payment_candidate_read(const store::Statement& row) {
  PaymentCandidate c;
  // Columns are read by position, so these indexes must change together with kCandidateColumns.
  c.message_id = TV_TRY(row.get<std::int64_t>(0));
  c.account_id = TV_TRY(row.get<std::int64_t>(1));
  c.msgid = TV_TRY(row.get<std::string>(2));
  // Messages without a Message-ID would otherwise share one blank identity within the account, and
  // the insertion would ignore all but the first. Message 42 becomes "id:42".
  if (unicode::trim(c.msgid).empty()) c.msgid = "id:" + std::to_string(c.message_id);
  c.subject = TV_TRY(row.get<std::string>(3));
  c.from_name = TV_TRY(row.get<std::string>(4));
  c.from_addr = TV_TRY(row.get<std::string>(5));
  c.text = TV_TRY(row.get<std::string>(6));
  c.attachments = attachment_refs(TV_TRY(row.get<std::string>(7)));
  c.is_list = TV_TRY(row.get<bool>(8));
  c.date = TV_TRY(row.get<std::int64_t>(9));
  c.has_body = TV_TRY(row.get<bool>(10));
  c.attachment_text = TV_TRY(row.get<std::string>(11));
  return c;
}

// Subject and attachment signals weigh 2 each; due phrase, bill word in the text and amount weigh
// 1 each. Ordinary mail needs a subject or attachment signal, or 3 points. List mail needs a
// bill-named PDF and 4 points.
bool payment_candidate_check(const PaymentCandidate& c) {
  const std::string subject = match_normalize(c.subject);
  const unsigned in_subject = signal_forms().groups(subject, kPaid | kBill | kFv | kDue);
  // A paid phrase in the subject overrules every other signal. Entries match from a word start, so
  // "nieopłacona" is not caught by "opłacon".
  if (in_subject & kPaid) return false;
  // The normalised text and attachment text, joined as the two texts with a line feed between
  // them would normalise.
  std::string body = match_normalize(c.text);
  // Normalised text starts with a space, and the second text's is dropped so that the join has no
  // double one. The offset 1 needs a result of at least one character even for empty text, as
  // std::string throws beyond the end.
  body.append(match_normalize(c.attachment_text), 1);

  // Paid phrases are not looked for here: one in the body does not rule a bill out.
  const unsigned in_body = signal_forms().groups(body, kBill | kFv | kDue);
  const bool subject_signal = (in_subject & (kBill | kFv)) != 0;
  bool attachment_signal = false;
  for (const AttachmentRef& a : c.attachments) {
    if (!is_pdf(a)) continue;
    const std::string name = match_normalize(unicode::to_lower(a.name));
    // The whole word "fv" does not match a name such as "fv123", so a name that begins with it is
    // accepted separately; elsewhere in the name it must stand alone.
    if (attachment_forms().any(name) || (name.size() >= 3 && name.starts_with(" fv"))) {
      attachment_signal = true;
      break;
    }
  }
  const bool due_signal = ((in_body | in_subject) & kDue) != 0;
  const bool text_signal = (in_body & (kBill | kFv)) != 0;
  // The amount is the costliest signal: it is read only when it can decide the outcome.
  const int score = 2 * subject_signal + 2 * attachment_signal + due_signal + text_signal;
  // True when an amount could not change the answer. An ordinary message with only a due phrase
  // has 1 point and would reach 2 at most, so it is refused unread; with a bill word in the text
  // too it has 2, and an amount makes the needed 3. A list message with a bill PDF and a due
  // phrase has 3 and needs the amount to reach 4.
  const bool decided = c.is_list ? !attachment_signal || score >= 4 : attachment_signal || subject_signal || score < 2;
  if (decided) return c.is_list ? attachment_signal && score >= 4 : attachment_signal || subject_signal;
  const bool amount_signal = amount_due_find(c.text).has_value() || amount_due_find(c.attachment_text).has_value();
  return score + amount_signal >= (c.is_list ? 4 : 3);
}

Result<bool> payment_ai_allowed(store::Connection& conn, std::int64_t account_id, bool ai_setting) {
  if (!ai_setting) return false;
  const auto enabled =
      TV_TRY(store::query_optional<std::int64_t>(conn, "SELECT ai_enabled FROM accounts WHERE id = ?1", account_id));
  // An account that is not found counts as switched off.
  return enabled.value_or(0) == 1;
}

Result<std::optional<std::int64_t>> payment_duplicate_find(store::Connection& conn, std::string_view sender,
                                                           std::string_view doc_number,
                                                           std::optional<std::int64_t> own_id) {
  // Without this, all items of a sender that have no number would pass for duplicates of one
  // another.
  if (unicode::trim(doc_number).empty()) return std::optional<std::int64_t>();
  // The sender is compared exactly, so it must come lower-cased and trimmed as payment_insert
  // stores it. The search spans all accounts but only open items. Without an own id, 0 stands in
  // to exclude nothing, as SQLite numbers rows from 1 by default.
  return store::query_optional<std::int64_t>(
      conn,
      "SELECT id FROM payments WHERE sender = ?1 AND doc_number = ?2 AND status = 'open' AND id != ?3 ORDER BY id "
      "LIMIT 1",
      sender, doc_number, own_id.value_or(0));
}

Result<std::optional<std::int64_t>> payment_insert(store::Connection& conn, const PaymentCandidate& c,
                                                   std::string_view source, bool ai_allowed) {
  const date::sys_days day = message_local_date(c.date);
  // Each field is searched in the message text first and in the attachment text only if that gave
  // nothing, so one item may take its amount from the body and its due date from a PDF.
  auto amount = amount_due_find(c.text);
  if (!amount) amount = amount_due_find(c.attachment_text);
  auto due = due_date_find(c.text, day);
  if (!due) due = due_date_find(c.attachment_text, day);
  auto doc_number = doc_number_find(c.subject, c.text);
  if (!doc_number) doc_number = doc_number_find("", c.attachment_text);
  auto bank = bank_account_find(c.text);
  if (!bank) bank = bank_account_find(c.attachment_text);
  const std::string issuer = issuer_of(c);
  const std::string sender = lower_trimmed(c.from_addr);
  const std::string number = doc_number.value_or(std::string());

  // A manual item may repeat a document number, yet the insertion below still ignores a second
  // item for the same message.
  if (source != "manual") {
    if (TV_TRY(payment_duplicate_find(conn, sender, number, std::nullopt))) return std::optional<std::int64_t>();
  }
  std::optional<std::int64_t> stored_amount;
  std::string currency;
  if (amount) {
    // A value below 1 is stored as no amount, while its currency is kept.
    if (amount->value >= 1) stored_amount = amount->value;
    currency = amount->currency;
  }
  std::optional<std::string> due_text;
  if (due) due_text = iso_date_text(*due);
  // The state "pending" is what puts the item in the AI reading's queue; an empty state keeps it
  // out. Parameter 15 fills both timestamps, so a new item has them equal.
  const int changed = TV_TRY(store::execute(
      conn,
      "INSERT OR IGNORE INTO payments (account_id, msgid, message_id, subject, sender, issuer, amount, currency, due, "
      "doc_number,\nbank_account, received_at, source, ai_state, created_at, updated_at)\n"
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?15)",
      c.account_id, c.msgid, c.message_id, c.subject, sender, issuer, stored_amount, currency, due_text, number,
      bank.value_or(std::string()), c.date, source, ai_allowed ? "pending" : "", runtime::clock().unix_seconds()));
  // Must come before last_insert_rowid, which after an ignored insert still gives the id of an
  // earlier one.
  if (changed == 0) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(conn.last_insert_rowid());
}

}  // namespace torvelle::bills
