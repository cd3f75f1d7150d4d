// Front-end commands of the client register: lock, store functions, unlock, then answer and announce.
#include "clients/commands.h"

#include <nlohmann/json.hpp>

#include "lib/mail_changed.h"
#include "clients/companies.h"
#include "clients/company_detail.h"
#include "clients/savepoint.h"
#include "clients/sender_card.h"
#include "clients/company_view/company_domain.h"
#include "clients/company_view/company_stats.h"
#include "runtime/clock.h"
#include "clients/contacts.h"
#include "clients/recipients.h"
#include "store/store.h"

namespace torvelle::clients {

namespace {

// Runs `work` on the profile's connection under the lock and gives its result after the lock
// is released; announces "mail-changed" only when it succeeded.
template <class F>
auto locked(store::Store& store, F&& work) -> decltype(work(std::declval<store::Connection&>())) {
  // The guard must stay a named local, since it holds the lock until this function returns. If the
  // lock cannot be had, TV_TRY returns that error and `work` never runs.
  auto g = TV_TRY(store::store_lock(store));
  // The result is built before the guard is destroyed, so `work` must return data that stands on
  // its own, not a reference into the connection or an open statement.
  return work(g.conn());
}

// A lock error and an error from `work` arrive in the same result, so either one suppresses the
// event. A callback that opens a savepoint must release it before returning, because the event
// goes out as soon as its result is ok.
template <class F>
auto changing(App& app, store::Store& store, F&& work) -> decltype(work(std::declval<store::Connection&>())) {
  auto result = locked(store, std::forward<F>(work));
  if (result.ok()) emit_mail_changed(app);
  return result;
}

// Uses the record-order form, not the byte-sorted one of company_to_json. Starting from
// Json::array() makes an empty list answer [] instead of null.
Json companies_json(const std::vector<Company>& list) {
  Json arr = Json::array();
  for (const auto& c : list) arr.push_back(company_record_json(c));
  return arr;
}

Json contacts_json(const std::vector<Contact>& list) {
  Json arr = Json::array();
  for (const auto& c : list) arr.push_back(contact_record_json(c));
  return arr;
}

}  // namespace

// Rows are copied into Company values under the lock and the JSON is made from those copies
// afterwards. Capturing `query` by reference works because locked() runs the lambda before it
// returns.
Result<Json> companies_list(store::Store& store, std::optional<std::string> query) {
  auto list = TV_TRY(locked(store, [&](store::Connection& conn) { return companies_query(conn, query); }));
  return companies_json(list);
}

Result<Json> contacts_list(store::Store& store, std::optional<std::int64_t> company_id, std::optional<std::string> query) {
  auto list = TV_TRY(locked(store, [&](store::Connection& conn) { return contacts_list_read(conn, company_id, query); }));
  return contacts_json(list);
}

Status company_update(App& app, store::Store& store, std::int64_t id, CompanyPatch patch) {
  return changing(app, store, [&](store::Connection& conn) { return company_apply_patch(conn, id, patch); });
}

// A number that matches no company still succeeds in company_delete_tx, so the event goes out then
// too.
Status company_delete(App& app, store::Store& store, std::int64_t id) {
  return changing(app, store, [&](store::Connection& conn) { return company_delete_tx(conn, id); });
}

Status contact_update(App& app, store::Store& store, std::int64_t id, ContactPatch patch) {
  return changing(app, store, [&](store::Connection& conn) { return contact_apply_patch(conn, id, patch); });
}

Status contact_set_company(App& app, store::Store& store, std::int64_t contact_id, std::optional<std::int64_t> company_id) {
  return changing(app, store, [&](store::Connection& conn) { return contact_company_set(conn, contact_id, company_id); });
}

// Both numbers have the same type, so a swapped pair would compile: keep_id must stay ahead of
// merge_id.
Status companies_merge(App& app, store::Store& store, std::int64_t keep_id, std::int64_t merge_id) {
  return changing(app, store, [&](store::Connection& conn) { return companies_merge_tx(conn, keep_id, merge_id); });
}

Status contacts_merge(App& app, store::Store& store, std::int64_t keep_id, std::int64_t merge_id) {
  return changing(app, store, [&](store::Connection& conn) { return contacts_merge_tx(conn, keep_id, merge_id); });
}

Result<Json> company_add_domain(App& app, store::Store& store, std::int64_t id, std::string domain) {
  // Announced after every success, also when the company owned the domain and nothing was written.
  auto n = TV_TRY(changing(app, store, [&](store::Connection& conn) { return company_domain_add(conn, id, domain); }));
  return Json(n);
}

// An unknown number comes back from company_load as the "no such company" error, which TV_TRY
// returns before any JSON is made.
Result<Json> company_get(store::Store& store, std::int64_t id) {
  auto detail = TV_TRY(locked(store, [&](store::Connection& conn) { return company_load(conn, id); }));
  return company_detail_record_json(detail);
}

// The create and its read-back are one unit: an answer that fails leaves no company behind.
Result<Json> company_create(App& app, store::Store& store, CompanyPatch patch) {
  auto detail = TV_TRY(changing(app, store, [&](store::Connection& conn) -> Result<CompanyDetail> {
    // This is the outer savepoint; company_insert opens its own inside it. Releasing the inner one
    // does not settle the new company, so a failing company_load below still undoes the insert.
    auto sp = TV_TRY(Savepoint::begin(conn));
    const std::int64_t id = TV_TRY(company_insert(conn, patch));
    auto loaded = TV_TRY(company_load(conn, id));
    // The release comes before the return, so changing() cannot announce a company whose release
    // failed.
    TV_TRY(sp.release());
    return loaded;
  }));
  return company_detail_record_json(detail);
}

// Create and read-back share one savepoint, as in company_create. A missing contact, an empty or
// free-mail domain, or one already owned fails before anything is written, and no event follows.
Result<Json> company_from_contact_domain(App& app, store::Store& store, std::int64_t contact_id) {
  auto detail = TV_TRY(changing(app, store, [&](store::Connection& conn) -> Result<CompanyDetail> {
    auto sp = TV_TRY(Savepoint::begin(conn));
    const std::int64_t id = TV_TRY(clients::company_for_contact_domain(conn, contact_id));
    auto loaded = TV_TRY(company_load(conn, id));
    TV_TRY(sp.release());
    return loaded;
  }));
  return company_detail_record_json(detail);
}

Result<Json> sender_card_get(store::Store& store, std::int64_t message_id) {
  // The address lookup and the card share one lock, so no other lock holder can change the data
  // between them.
  auto card = TV_TRY(locked(store, [&](store::Connection& conn) -> Result<SenderCard> {
    const auto address = TV_TRY(card_address_for_message(conn, message_id));
    return sender_card_build(conn, address);
  }));
  return sender_card_json(card);
}

Result<Json> sender_add(App& app, store::Store& store, std::int64_t message_id) {
  auto card = TV_TRY(changing(app, store, [&](store::Connection& conn) { return sender_add_tx(conn, message_id); }));
  return sender_card_json(card);
}

// Announced on every success, also when there was nothing to write.
Result<Json> sender_set_vip(App& app, store::Store& store, std::int64_t message_id, bool vip) {
  auto card = TV_TRY(changing(app, store, [&](store::Connection& conn) { return sender_set_vip_tx(conn, message_id, vip); }));
  return sender_card_json(card);
}

Result<Json> company_overview(store::Store& store, std::int64_t id) {
  auto overview = TV_TRY(locked(store, [&](store::Connection& conn) {
    // The clock is read once the lock is held, so time spent waiting for it does not age the
    // value.
    return company_stats(conn, id, runtime::clock().unix_seconds());
  }));
  return company_overview_json(overview);
}

Result<Json> recipients_suggest(store::Store& store, std::string query) {
  auto list = TV_TRY(locked(store, [&](store::Connection& conn) { return recipients_suggest_read(conn, query); }));
  return recipient_suggestions_json(list);
}

}  // namespace torvelle::clients
