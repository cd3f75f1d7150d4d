/*
 * Keeps the rows behind the "To pay" list and the three settings beside them, and gives both out
 * as records or JSON. Items leave the database through items_where, which joins a condition to one
 * fixed select, so a load by id, a lookup by message and the full list carry the same derived
 * fields. The commands that change an item write it and load it again under the same lock, so the
 * caller gets what is stored, not what was sent. Their inner blocks end the lock guard before the
 * change event goes out.
 */
#include "bills/payments.h"

#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>
#include <tuple>

#include "lib/mail_changed.h"
#include "bills/bill_scan.h"
#include "bills/candidates.h"
#include "bills/payment_text.h"
#include "i18n/i18n.h"
#include "runtime/clock.h"
#include "store/settings.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "lib/unicode.h"

namespace torvelle::bills {
namespace {

// Every item is read with these columns over this table expression; only the condition differs.
// A message row that is gone is replaced by the account's lowest-numbered copy with the same
// Message-ID. The two sub-selects give the sender's latest earlier non-empty account and whether
// an earlier item of the sender had this very account (spaces aside).
constexpr std::string_view kItemQuery =
    "SELECT p.id, p.account_id, mm.id, mm.folder_id, p.subject, p.sender, p.issuer, p.amount, p.currency, p.due, "
    "p.doc_number, p.bank_account, "
    "(SELECT p2.bank_account FROM payments p2 WHERE p2.sender = p.sender AND p2.id != p.id AND p2.bank_account != ''\n"
    "        AND (p2.received_at < p.received_at OR (p2.received_at = p.received_at AND p2.id < p.id)) "
    "ORDER BY p2.received_at DESC, p2.id DESC LIMIT 1), "
    "EXISTS (SELECT 1 FROM payments p3 WHERE p3.sender = p.sender AND p3.id != p.id AND "
    "replace(p3.bank_account, ' ', '') = replace(p.bank_account, ' ', '')\n"
    "        AND (p3.received_at < p.received_at OR (p3.received_at = p.received_at AND p3.id < p.id))), "
    "p.received_at, p.status, p.auto_ignored, p.source, p.ai_state, p.edited "
    "FROM payments p LEFT JOIN messages mm ON mm.id = coalesce(p.message_id,\n"
    "    (SELECT min(m2.id) FROM messages m2 JOIN folders f2 ON f2.id = m2.folder_id WHERE m2.message_id = p.msgid "
    "AND f2.account_id = p.account_id)) ";

using ItemRow = std::tuple<std::int64_t, std::int64_t, std::optional<std::int64_t>, std::optional<std::int64_t>,
                           std::string, std::string, std::string, std::optional<std::int64_t>, std::string,
                           std::optional<std::string>, std::string, std::string, std::optional<std::string>, bool,
                           std::int64_t, std::string, bool, std::string, std::string, bool>;

// Columns are taken by position, so the indices follow the select list of kItemQuery and the types
// of ItemRow; a column added in the middle shifts all later ones in the three places. The row
// comes by value so that its strings can be moved out.
PaymentItem payment_item_from_row(ItemRow r) {
  PaymentItem p;
  p.id = std::get<0>(r);
  p.account_id = std::get<1>(r);
  p.message_id = std::get<2>(r);
  p.folder_id = std::get<3>(r);
  p.subject = std::move(std::get<4>(r));
  p.sender = std::move(std::get<5>(r));
  p.issuer = std::move(std::get<6>(r));
  p.amount = std::get<7>(r);
  p.currency = std::move(std::get<8>(r));
  p.due = std::move(std::get<9>(r));
  p.doc_number = std::move(std::get<10>(r));
  p.bank_account = std::move(std::get<11>(r));
  const bool seen_before = std::get<13>(r);
  // The earlier account is reported only if this item has one and no earlier item of the sender
  // had it. After items with accounts A and then B, a new item with A reports nothing and one with
  // C reports B. For a sender's first item the column is NULL and the field stays empty.
  if (!p.bank_account.empty() && !seen_before) p.bank_changed_from = std::move(std::get<12>(r));
  p.received_at = std::get<14>(r);
  p.status = std::move(std::get<15>(r));
  p.auto_ignored = std::get<16>(r);
  p.source = std::move(std::get<17>(r));
  p.ai_state = std::move(std::get<18>(r));
  p.edited = std::get<19>(r);
  return p;
}

// The condition goes into the SQL as it stands, so it has to be fixed text with ?1, ?2 for the
// values, which are bound from args. It may also be a bare ORDER BY, as in payment_items_all.
template <class... Args>
Result<std::vector<PaymentItem>> items_where(store::Connection& conn, std::string_view condition,
                                             const Args&... args) {
  std::string sql(kItemQuery);
  sql += condition;
  auto rows = TV_TRY(store::query_all<ItemRow>(conn, sql, args...));
  std::vector<PaymentItem> out;
  out.reserve(rows.size());
  for (ItemRow& r : rows) out.push_back(payment_item_from_row(std::move(r)));
  return out;
}

AppError no_such_item() {
  return msg_error("Nie ma takiej pozycji na liście „Do zapłaty”.", "No such item on the “To pay” list.");
}

// Only the exact text "0" means off. A setting that was never written reads as on, and so does
// other text such as "false", in line with the defaults of PaySettings.
bool flag_of(const std::optional<std::string>& stored) { return !stored || *stored != "0"; }

// A signed 64-bit decimal: one optional sign, then digits only.
std::optional<std::int64_t> decimal_of(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // A lone sign ends here as well: "-" is no number.
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  // The digits are gathered unsigned because the negative range reaches one further than the
  // positive one, and that magnitude does not fit a signed 64-bit value.
  const std::uint64_t limit = negative ? 9223372036854775808ull : 9223372036854775807ull;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so v * 10 + d can't pass the limit. With v = 922337203685477580
    // and the positive limit, d = 7 gives a bound equal to v and is accepted; d = 8 gives a bound
    // one lower and is refused.
    if (v > (limit - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  // The lowest value is returned by name, since its magnitude can't be held as a positive signed
  // number and then negated.
  if (negative) return v == 9223372036854775808ull ? INT64_MIN : -static_cast<std::int64_t>(v);
  return static_cast<std::int64_t>(v);
}

// localtime_r fills the caller's own tm, so threads share no buffer. A time it can't convert gives
// "", and since no text sorts below that, payments_badge then counts nothing as overdue.
std::string local_date(std::int64_t unix_seconds) {
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return {};
  char buf[32];
  const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return std::string(buf, n);
}

// Runs of white space become one space, none at either end.
std::string collapse_spaces(std::string_view s) {
  std::string out;
  for (std::string_view word : unicode::white_space_words(s)) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

}  // namespace

// Uses the same three keys that pay_settings_arg requires, so the front end can send the object
// back after a change.
Json to_json(const PaySettings& s) {
  Json o = Json::object();
  o["enabled"] = s.enabled;
  o["ai"] = s.ai;
  o["remindDays"] = s.remind_days;
  return o;
}

Result<PaySettings> pay_settings_read(store::Connection& conn) {
  PaySettings s;
  s.enabled = flag_of(TV_TRY(store::settings_get(conn, "payments.enabled")));
  s.ai = flag_of(TV_TRY(store::settings_get(conn, "payments.ai")));
  if (const auto days = TV_TRY(store::settings_get(conn, "payments.remind_days"))) {
    const auto v = decimal_of(*days);
    // Values outside the range and text that is no number leave the default of 2: "15" and "2
    // days" both do. "0" is kept, as it is a valid choice.
    if (v && *v >= 0 && *v <= kMaxRemindDays) s.remind_days = *v;
  }
  return s;
}

// Checks presence and type only. The range of remindDays is left to payments_settings_set, which
// answers with a message for the user.
JsonResult<PaySettings> pay_settings_arg(const Json& args, std::string_view key) {
  const Json* o = TV_TRY(json_get_object(args, key));
  PaySettings s;
  s.enabled = TV_TRY(json_get_bool(*o, "enabled"));
  s.ai = TV_TRY(json_get_bool(*o, "ai"));
  s.remind_days = TV_TRY(json_get_i64(*o, "remindDays"));
  return s;
}

Json to_json(const PaymentItem& p) {
  // An empty optional becomes null instead of dropping its key, so the object has the same keys
  // for every item.
  auto opt = [](const auto& v) { return v ? Json(*v) : Json(nullptr); };
  Json o = Json::object();
  o["id"] = p.id;
  o["accountId"] = p.account_id;
  o["messageId"] = opt(p.message_id);
  o["folderId"] = opt(p.folder_id);
  o["subject"] = p.subject;
  o["sender"] = p.sender;
  o["issuer"] = p.issuer;
  o["amount"] = opt(p.amount);
  o["currency"] = p.currency;
  o["due"] = opt(p.due);
  o["docNumber"] = p.doc_number;
  o["bankAccount"] = p.bank_account;
  o["bankChangedFrom"] = opt(p.bank_changed_from);
  o["receivedAt"] = p.received_at;
  o["status"] = p.status;
  o["autoIgnored"] = p.auto_ignored;
  o["source"] = p.source;
  o["aiState"] = p.ai_state;
  o["edited"] = p.edited;
  return o;
}

// An UPDATE with an unknown id changes no row and still succeeds, so this load after the write is
// where the commands find out that the item doesn't exist.
Result<PaymentItem> payment_load(store::Connection& conn, std::int64_t id) {
  auto items = TV_TRY(items_where(conn, "WHERE p.id = ?1", id));
  if (items.empty()) return no_such_item();
  return std::move(items.front());
}

// No row gives an empty optional and not an error, so a caller can tell a message without an item
// from a failed query.
Result<std::optional<std::int64_t>> payment_id_by_msgid(store::Connection& conn, std::int64_t account_id,
                                                        std::string_view msgid) {
  return store::query_optional<std::int64_t>(conn, "SELECT id FROM payments WHERE account_id = ?1 AND msgid = ?2",
                                             account_id, msgid);
}

Result<PaySettings> payments_settings_get(store::Store& store) {
  auto g = TV_TRY(store::store_lock(store));
  return pay_settings_read(g.conn());
}

Result<PaySettings> payments_settings_set(App& app, store::Store& store, PaySettings settings) {
  PaySettings saved;
  {
    auto g = TV_TRY(store::store_lock(store));
    // Checked before the first write, so a refused number of days leaves all three settings as
    // they were.
    if (settings.remind_days < 0 || settings.remind_days > kMaxRemindDays) {
      return AppError::msg(i18n::trf("Przypomnienie: od 0 do {MAX_REMIND_DAYS} dni przed terminem.",
                                     "Reminder: 0 to {MAX_REMIND_DAYS} days before the due date.",
                                     {i18n::arg("MAX_REMIND_DAYS", static_cast<long long>(kMaxRemindDays))}));
    }
    auto& conn = g.conn();
    TV_TRY(store::settings_set(conn, "payments.enabled", settings.enabled ? "1" : "0"));
    TV_TRY(store::settings_set(conn, "payments.ai", settings.ai ? "1" : "0"));
    TV_TRY(store::settings_set(conn, "payments.remind_days", std::to_string(settings.remind_days)));
    saved = TV_TRY(pay_settings_read(conn));
  }
  emit_mail_changed(app);
  // Goes by the value read back from the database; switching the list off starts no worker.
  if (saved.enabled) invoice_worker_ensure(store);
  return saved;
}

Result<PaymentItem> payment_add_from_message(App& app, store::Store& store, std::int64_t message_id) {
  PaymentItem item;
  {
    auto g = TV_TRY(store::store_lock(store));
    auto& conn = g.conn();
    std::string sql = "SELECT ";
    sql += kCandidateColumns;
    sql += " FROM messages m JOIN folders f ON f.id = m.folder_id WHERE m.id = ?1";
    auto st = TV_TRY(conn.prepare_cached(sql));
    st.bind_all(message_id);
    if (!TV_TRY(st.step())) return msg_error("nie ma takiej wiadomości", "no such message");
    const PaymentCandidate candidate = TV_TRY(payment_candidate_read(st));
    // The candidate is read while the statement stands on its row. The reset then ends the read,
    // so the cached statement isn't left active while the statements below write on the same
    // connection.
    st.reset();
    const PaySettings settings = TV_TRY(pay_settings_read(conn));
    const bool ai = TV_TRY(payment_ai_allowed(conn, candidate.account_id, settings.ai));
    const auto inserted = TV_TRY(payment_insert(conn, candidate, "manual", ai));
    std::int64_t id = 0;
    if (inserted) {
      id = *inserted;
    } else {
      // No id from payment_insert means that no row was added, so the item is looked up by the
      // account and identity it would have had.
      const auto existing = TV_TRY(payment_id_by_msgid(conn, candidate.account_id, candidate.msgid));
      if (!existing) return no_such_item();
      id = *existing;
      // The status test sits in the UPDATE, so an ignored item is opened again while a paid one
      // stays paid and keeps its updated_at.
      TV_TRY(store::execute(conn,
                            "UPDATE payments SET status = 'open', auto_ignored = 0, updated_at = ?2 WHERE id = ?1 AND "
                            "status = 'ignored'",
                            id, runtime::clock().unix_seconds()));
    }
    item = TV_TRY(payment_load(conn, id));
  }
  emit_mail_changed(app);
  // Goes by the stored state, so an item that already existed and is still pending wakes the
  // worker too.
  if (item.ai_state == "pending") invoice_worker_ensure(store);
  return item;
}

Result<PaymentItem> payment_set_status(App& app, store::Store& store, std::int64_t id, std::string status) {
  PaymentItem item;
  {
    auto g = TV_TRY(store::store_lock(store));
    // The badge and the list order compare the status with 'open', so an unknown word would
    // quietly drop the item from the open ones.
    if (status != "open" && status != "paid" && status != "ignored")
      return msg_error("Nieznany stan pozycji.", "Unknown item state.");
    // auto_ignored is cleared for every status, including 'ignored', because the state now comes
    // from this call and not from an automatic decision.
    TV_TRY(store::execute(g.conn(), "UPDATE payments SET status = ?2, auto_ignored = 0, updated_at = ?3 WHERE id = ?1",
                          id, status, runtime::clock().unix_seconds()));
    item = TV_TRY(payment_load(g.conn(), id));
  }
  emit_mail_changed(app);
  return item;
}

JsonResult<PaymentEdit> payment_edit_arg(const Json& args, std::string_view key) {
  const Json* o = TV_TRY(json_get_object(args, key));
  PaymentEdit e;
  e.issuer = TV_TRY(json_get<std::string>(*o, "issuer"));
  e.amount = TV_TRY(json_get<std::string>(*o, "amount"));
  e.currency = TV_TRY(json_get<std::string>(*o, "currency"));
  e.due = TV_TRY(json_get<std::string>(*o, "due"));
  e.doc_number = TV_TRY(json_get<std::string>(*o, "docNumber"));
  return e;
}

// Replaces all five fields at once, so an empty string clears what was stored: amount and due
// become NULL, the other three "".
Result<PaymentItem> payment_update(App& app, store::Store& store, std::int64_t id, PaymentEdit edit) {
  PaymentItem item;
  {
    auto g = TV_TRY(store::store_lock(store));
    // A currency typed with the amount is dropped: "1 234,56 zł" gives 123456, and the stored
    // currency comes from its own field alone.
    const std::optional<std::int64_t> amount = TV_TRY(amount_input_parse(edit.amount));
    std::string currency;
    // A blank currency is allowed and stored as "". Otherwise "zł" becomes PLN and "xyz" becomes
    // XYZ, while text that gives no code is refused.
    if (!unicode::trim(edit.currency).empty()) {
      currency = currency_normalize(edit.currency);
      if (currency.empty())
        return msg_error("Waluta to trzyliterowy kod, np. PLN, EUR, USD.",
                         "The currency is a three-letter code, e.g. PLN, EUR, USD.");
    }
    std::optional<std::string> due;
    if (const std::string_view text = unicode::trim(edit.due); !text.empty()) {
      const auto parsed = iso_date_parse(text);
      // Written back in padded form, so "2024-5-7" is stored as "2024-05-07". The overdue count
      // and the list order compare dates as text, and without the zeros May would sort after
      // October.
      if (parsed) due = iso_date_text(*parsed);
      if (!due)
        return msg_error("Termin płatności to data w postaci RRRR-MM-DD.", "The due date must be a date (YYYY-MM-DD).");
    }
    // Spaces are collapsed before the cut, so padding doesn't use up the 120 characters. The
    // document number is only trimmed at its ends, as spaces inside it may belong to it.
    const std::string issuer(unicode::cut_chars(collapse_spaces(edit.issuer), 120));
    const std::string doc_number(unicode::cut_chars(unicode::trim(edit.doc_number), 60));
    // The bank account is not among the columns written, so an edit leaves it and the comparison
    // with the sender's earlier accounts unchanged.
    TV_TRY(store::execute(g.conn(),
                          "UPDATE payments SET issuer = ?2, amount = ?3, currency = ?4, due = ?5, doc_number = ?6, "
                          "edited = 1, updated_at = ?7 WHERE id = ?1",
                          id, issuer, amount, currency, due, doc_number, runtime::clock().unix_seconds()));
    item = TV_TRY(payment_load(g.conn(), id));
  }
  emit_mail_changed(app);
  return item;
}

Result<Json> payment_for_message(store::Store& store, std::int64_t message_id) {
  auto g = TV_TRY(store::store_lock(store));
  auto& conn = g.conn();
  using Row = std::tuple<std::int64_t, std::string>;
  // Builds the identity that payments.msgid is matched on: a blank or missing Message-ID in row 57
  // gives "id:57", otherwise the header value is used untrimmed. It has to agree with the form
  // under which items are stored, or the lookup finds nothing.
  const auto found = TV_TRY(store::query_optional<Row>(
      conn,
      "SELECT f.account_id, CASE WHEN trim(coalesce(m.message_id, '')) = '' THEN 'id:' || m.id ELSE m.message_id END\n"
      "             FROM messages m JOIN folders f ON f.id = m.folder_id WHERE m.id = ?1",
      message_id));
  // An unknown message gives null just like a message without an item; only a database error
  // fails.
  if (!found) return Json(nullptr);
  auto items = TV_TRY(items_where(conn, "WHERE p.account_id = ?1 AND p.msgid = ?2", std::get<0>(*found),
                                  std::get<1>(*found)));
  if (items.empty()) return Json(nullptr);
  return to_json(items.front());
}

Result<Json> payments_badge(store::Store& store) {
  auto g = TV_TRY(store::store_lock(store));
  auto& conn = g.conn();
  const std::string today = local_date(runtime::clock().unix_seconds());
  using Counts = std::tuple<std::int64_t, std::int64_t>;
  // The comparison yields 1 or 0 for each row, and the sum counts the ones. A sum over no rows is
  // NULL, which coalesce turns into 0. An item due today is not overdue, as its date equals ?1.
  const auto [open, overdue] = TV_TRY(store::query_one<Counts>(
      conn, "SELECT count(*), coalesce(sum(due IS NOT NULL AND due < ?1), 0) FROM payments WHERE status = 'open'",
      today));
  const PaySettings s = TV_TRY(pay_settings_read(conn));
  Json o = Json::object();
  o["enabled"] = s.enabled;
  o["open"] = open;
  o["overdue"] = overdue;
  return o;
}

Result<std::vector<PaymentItem>> payment_items_all(store::Connection& conn) {
  // Comparisons sort 0 before 1, which puts open items first and, among them, those with a date
  // first. Both CASE keys are NULL for paid and ignored items, so these are ordered by time
  // received alone. Open items due on the 20th, on the 14th and without a date come out as 14th,
  // 20th, no date.
  return items_where(conn,
                     "ORDER BY p.status != 'open', CASE WHEN p.status = 'open' THEN p.due IS NULL END, "
                     "CASE WHEN p.status = 'open' THEN p.due END,\n"
                     "                  p.received_at DESC, p.id DESC");
}

Result<Json> payments_list(store::Store& store) {
  std::vector<PaymentItem> items;
  {
    auto g = TV_TRY(store::store_lock(store));
    items = TV_TRY(payment_items_all(g.conn()));
  }
  // The items are copies of their own, so the JSON is built without holding the lock.
  Json out = Json::array();
  for (const PaymentItem& p : items) out.push_back(to_json(p));
  return out;
}

}  // namespace torvelle::bills
