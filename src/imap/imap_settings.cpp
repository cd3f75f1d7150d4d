#include "imap/imap_settings.h"

#include <limits>

#include "i18n/i18n.h"
#include "platform/credential_store.h"
#include "store/sqlite.h"
#include "store/store.h"

namespace torvelle::imap {

Result<ImapSettings> account_imap_settings_get(store::Connection& conn, std::int64_t account_id) {
  // Prepared per call: the settings are read once per connection attempt.
  store::Statement st =
      TV_TRY(conn.prepare("SELECT imap_host, imap_port, imap_security, username FROM accounts WHERE id = ?1"));
  st.bind(1, account_id);
  if (!TV_TRY(st.step())) return store::no_row_error();
  ImapSettings out;
  out.imap_host = TV_TRY(st.get<std::string>(0));
  std::int64_t port = TV_TRY(st.get<std::int64_t>(1));
  // Never truncated to 16 bits: a port of 70000 is an error, not port 4464.
  if (port < 0 || port > std::numeric_limits<std::uint16_t>::max())
    return AppError::db(AppError::kWrongType, "Integer " + std::to_string(port) + " out of range at index 1");
  out.imap_port = static_cast<std::uint16_t>(port);
  out.imap_security = TV_TRY(st.get<std::string>(2));
  out.username = TV_TRY(st.get<std::string>(3));
  return out;
}

Result<CredentialEntry> credential_entry(std::string_view base_name, std::string_view profile_id) {
  return CredentialEntry{platform::credential_service(), platform::keychain_entry_name(base_name, profile_id)};
}

Result<CredentialEntry> credential_entry(std::string_view base_name) {
  return credential_entry(base_name, store::current_profile_id());
}

Result<std::string> CredentialEntry::password() const { return platform::credential_store().read(service, name); }

Status CredentialEntry::set_password(std::string_view secret) const {
  return platform::credential_store().write(service, name, secret);
}

Status CredentialEntry::delete_password() const { return platform::credential_store().remove(service, name); }

Result<std::string> keychain_password_get(std::int64_t account_id, std::string_view profile_id) {
  CredentialEntry entry = TV_TRY(credential_entry("imap-" + std::to_string(account_id), profile_id));
  auto pw = entry.password();
  if (!pw && pw.error().is_keyring_no_entry())
    return msg_error("brak hasła w pęku kluczy: wpisz je w Ustawieniach na karcie Konto tego konta", "no password in the keychain: enter it on the account's Account tab in Settings");
  return pw;
}

}  // namespace torvelle::imap

namespace torvelle::imap {

Result<std::string> keychain_password_get(std::int64_t account_id) {
  return keychain_password_get(account_id, store::current_profile_id());
}

Result<ImapAccountLogin> account_imap_login_get(store::Store& store, std::int64_t account_id) {
  ImapAccountLogin login;
  std::string profile_id;
  {
    store::StoreGuard guard = TV_TRY(store::store_lock(store));
    login.settings = TV_TRY(account_imap_settings_get(guard.conn(), account_id));
    profile_id = store::current_profile_id();
  }
  login.password = TV_TRY(keychain_password_get(account_id, profile_id));
  return login;
}

}  // namespace torvelle::imap
