/*
 * Reads the input of a new account, lists the stored accounts, gives a new one its reply-time
 * settings and removes one with its messages and password. Database work runs on a connection
 * passed in or under a short Store lock. A password entry is found by account number plus profile
 * id, so setting and deleting it must build the same name. Removal clears the rows first, then the
 * password, then announces the change.
 */
#include "api/accounts.h"

#include <nlohmann/json.hpp>

#include "api/account_rows.h"
#include "lib/mail_changed.h"
#include "imap/imap_settings.h"
#include "store/sqlite.h"
#include "store/store.h"

namespace torvelle::api {

namespace {

// Account numbers can repeat between profiles, so every use pairs this name with a profile id;
// account 7 gives "imap-7".
std::string credential_base(std::int64_t account_id) { return "imap-" + std::to_string(account_id); }

}  // namespace

// Each TV_TRY returns at once, so the first missing or mistyped key in this order is the one
// reported.
JsonResult<AccountInput> account_input_read(const Json& args, std::string_view key) {
  const Json* o = TV_TRY(json_get_object(args, key));
  AccountInput in;
  in.name = TV_TRY(json_get_string(*o, "name"));
  in.email = TV_TRY(json_get_string(*o, "email"));
  in.username = TV_TRY(json_get_string(*o, "username"));
  in.password = TV_TRY(json_get_string(*o, "password"));
  in.imap_host = TV_TRY(json_get_string(*o, "imapHost"));
  in.imap_port = TV_TRY(json_get<std::uint16_t>(*o, "imapPort"));
  in.imap_security = TV_TRY(json_get_string(*o, "imapSecurity"));
  in.smtp_host = TV_TRY(json_get_string(*o, "smtpHost"));
  in.smtp_port = TV_TRY(json_get<std::uint16_t>(*o, "smtpPort"));
  in.smtp_security = TV_TRY(json_get_string(*o, "smtpSecurity"));
  return in;
}

Status keychain_password_set(std::int64_t account_id, std::string_view profile_id, std::string_view password) {
  auto entry = TV_TRY(imap::credential_entry(credential_base(account_id), profile_id));
  return entry.set_password(password);
}

Status account_sla_init(store::Connection& conn, std::int64_t account_id) {
  // min() over no rows still gives one row holding NULL; the HAVING clause drops it, so a profile
  // without another account yields none here and gets the defaults below.
  auto other = TV_TRY(store::query_optional<std::int64_t>(
      conn, "SELECT min(id) FROM accounts WHERE id != ?1 HAVING min(id) IS NOT NULL", account_id));
  if (other) {
    TV_TRY(store::execute(conn,
                          "UPDATE accounts SET (sla_on, sla, sla_next, sla_work, work_hours, sla_notify) = "
                          "(SELECT sla_on, sla, sla_next, sla_work, work_hours, sla_notify FROM accounts "
                          "WHERE id = ?2), sla_at = NULL WHERE id = ?1",
                          account_id, *other));
    return {};
  }
  TV_TRY(store::execute(conn,
                        "UPDATE accounts SET sla_on = 1, sla = ?2, sla_next = ?2, sla_work = 1, work_hours = ?3, "
                        "sla_notify = 1, sla_at = NULL WHERE id = ?1",
                        account_id, R"({"0":960,"1":240,"2":480,"3":960})",
                        R"({"days":[1,2,3,4,5],"from":480,"to":960})"));
  return {};
}

Result<Json> accounts_list(store::Store& store) {
  auto g = TV_TRY(store::store_lock(store));
  return account_rows_read(g.conn(), std::nullopt);
}

Status account_remove(App& app, store::Store& store, std::int64_t id) {
  // The profile is read under the lock that deleted the rows: after a switch the current profile
  // would be another one, whose account with the same number must keep its password.
  std::string profile_id;
  {
    auto g = TV_TRY(store::store_lock(store));
    profile_id = store::current_profile_id();
    auto tx = TV_TRY(store::begin_transaction(g.conn()));
    // Messages are found through the account's folder rows, so they go while those rows are still
    // there; the shared transaction removes both or neither.
    TV_TRY(store::execute(
        g.conn(), "DELETE FROM messages WHERE folder_id IN (SELECT id FROM folders WHERE account_id = ?1)", id));
    TV_TRY(store::execute(g.conn(), "DELETE FROM accounts WHERE id = ?1", id));
    TV_TRY(tx.commit());
  }
  auto entry = TV_TRY(imap::credential_entry(credential_base(id), profile_id));
  // No stored entry counts as done, so an account whose password is already missing can still be
  // removed.
  if (Status st = entry.delete_password(); !st.ok() && !st.error().is_keyring_no_entry()) return std::move(st).error();
  emit_mail_changed(app);
  return {};
}

}  // namespace torvelle::api
