// account_add: the live login test, then the account row, its reply-time settings, its password
// and its folders; account_password_set: the same login test with the stored servers, then the
// new password (see accounts.h).
#include <nlohmann/json.hpp>

#include "api/account_rows.h"
#include "api/accounts.h"
#include "lib/mail_changed.h"
#include "i18n/i18n.h"
#include "imap/imap_fetch.h"
#include "imap/imap_folders.h"
#include "imap/imap_session.h"
#include "imap/imap_settings.h"
#include "lib/unicode.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "sync/folder_list.h"
#include "sync/sync_state.h"

namespace torvelle::api {

namespace {

bool security_known(std::string_view v) { return v == "tls" || v == "starttls" || v == "none"; }

std::string trimmed(std::string_view v) { return std::string(unicode::trim(v)); }

// The live login test: connect, log in and list the folders; the listing is what the new
// account stores.
Result<std::vector<sync::ListedFolder>> login_and_list(const imap::ImapSettings& settings, std::string_view password,
                                                       std::stop_token stop) {
  auto session = TV_TRY(imap::imap_connect(settings, password, 0, std::move(stop)));
  auto listing = imap::imap_list_folders(session);
  (void)imap::imap_logout(session);
  auto folders = TV_TRY(std::move(listing));
  // Every server has at least INBOX: an empty answer means a broken server or session, and the
  // folder list would refuse it anyway, so the account is not created on it.
  if (folders.empty()) return msg_error("serwer nie podał żadnego folderu", "the server listed no folders");
  std::vector<sync::ListedFolder> out;
  out.reserve(folders.size());
  for (auto& f : folders) {
    out.push_back({std::move(f.path), std::move(f.name), std::move(f.delimiter), std::move(f.role), f.selectable,
                   f.role_by_name});
  }
  return out;
}

AppError sign_in_error(const imap::ImapSettings& settings, const AppError& error) {
  return AppError::msg(
      i18n::trf("Nie udało się zalogować do {}: {error}. Sprawdź adres serwera, nazwę użytkownika i hasło.",
                "Couldn't sign in to {}: {error}. Check the server address, user name, and password.",
                {i18n::FmtArg(settings.imap_host), i18n::arg("error", error_display(error))}));
}

}  // namespace

Result<Json> account_add(App& app, store::Store& store, SyncState& sync, AccountInput input) {
  for (const std::string* v : {&input.imap_security, &input.smtp_security}) {
    if (!security_known(*v)) {
      return AppError::msg(i18n::trf("nieznany rodzaj zabezpieczenia: {other}", "unknown security type: {other}",
                                     {i18n::arg("other", *v)}));
    }
  }

  imap::ImapSettings settings;
  settings.imap_host = trimmed(input.imap_host);
  settings.imap_port = input.imap_port;
  settings.imap_security = input.imap_security;
  settings.username = trimmed(input.username);
  auto listing = login_and_list(settings, input.password, {});
  if (!listing.ok()) return sign_in_error(settings, listing.error());

  std::int64_t id = 0;
  std::uint64_t generation = 0;
  std::string profile_id;
  {
    auto g = TV_TRY(store::store_lock(store));
    generation = g.generation();
    profile_id = store::current_profile_id();
    TV_TRY(store::execute(g.conn(),
                          "INSERT INTO accounts (name, email, username, imap_host, imap_port, imap_security, "
                          "smtp_host, smtp_port, smtp_security, ai_apply) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
                          "'review')",
                          trimmed(input.name), trimmed(input.email), settings.username, settings.imap_host,
                          input.imap_port, input.imap_security, trimmed(input.smtp_host), input.smtp_port,
                          input.smtp_security));
    id = g->last_insert_rowid();
    TV_TRY(account_sla_init(g.conn(), id));
  }

  if (Status st = keychain_password_set(id, profile_id, input.password); !st.ok()) {
    if (auto g = store::store_relock(store, generation); g.ok()) {
      (void)store::execute(g->conn(), "DELETE FROM accounts WHERE id = ?1", id);
    }
    return std::move(st).error();
  }

  {
    auto g = TV_TRY(store::store_relock(store, generation));
    TV_TRY(sync::folders_store_list(g.conn(), id, *listing));
  }

  sync::sync_now_signal(sync);
  emit_mail_changed(app);

  auto g = TV_TRY(store::store_relock(store, generation));
  Json rows = TV_TRY(account_rows_read(g.conn(), id));
  if (rows.empty()) return msg_error("konto zniknęło po zapisaniu", "the account disappeared after saving");
  return rows.front();
}

Status account_password_set(App& app, store::Store& store, SyncState& sync, std::int64_t id, std::string password) {
  imap::ImapSettings settings;
  std::string profile_id;
  {
    auto g = TV_TRY(store::store_lock(store));
    auto read = imap::account_imap_settings_get(g.conn(), id);
    if (!read.ok() && read.error().db_code() == AppError::kNoRow) return msg_error("nie ma takiego konta", "no such account");
    settings = TV_TRY(std::move(read));
    profile_id = store::current_profile_id();
  }
  // The password is stored only once the server took it, so a typing mistake never replaces a
  // working one. The entry is the one of the profile the settings were read from.
  if (auto listing = login_and_list(settings, password, {}); !listing.ok()) return sign_in_error(settings, listing.error());
  TV_TRY(keychain_password_set(id, profile_id, password));
  // The account's runs failed without a password; they start again at once.
  sync::sync_now_signal(sync);
  emit_mail_changed(app);
  return {};
}

}  // namespace torvelle::api
