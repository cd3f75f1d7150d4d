#include "imap/imap_settings.h"

#include <sqlite3.h>

#include <limits>

#include "i18n/i18n.h"
#include "platform/credential_store.h"

namespace torvelle::imap {
namespace {

AppError sqlite_error(sqlite3* db) { return AppError::db(sqlite3_extended_errcode(db), sqlite3_errmsg(db)); }

AppError wrong_type(int column) {
  return AppError::db(AppError::kWrongType, "invalid column type at index " + std::to_string(column));
}

Result<std::string> text_column(sqlite3_stmt* st, int column) {
  if (sqlite3_column_type(st, column) != SQLITE_TEXT) return wrong_type(column);
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, column));
  return std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(st, column)));
}

struct Statement {
  sqlite3_stmt* st = nullptr;
  ~Statement() { sqlite3_finalize(st); }
};

}  // namespace

Result<ImapSettings> account_imap_settings_get(sqlite3* db, std::int64_t account_id) {
  Statement s;
  if (sqlite3_prepare_v2(db, "SELECT imap_host, imap_port, imap_security, username FROM accounts WHERE id = ?1", -1,
                         &s.st, nullptr) != SQLITE_OK)
    return sqlite_error(db);
  sqlite3_bind_int64(s.st, 1, account_id);
  int rc = sqlite3_step(s.st);
  if (rc == SQLITE_DONE) return AppError::db(AppError::kNoRow, "Query returned no rows");
  if (rc != SQLITE_ROW) return sqlite_error(db);

  ImapSettings out;
  out.imap_host = TV_TRY(text_column(s.st, 0));
  if (sqlite3_column_type(s.st, 1) != SQLITE_INTEGER) return wrong_type(1);
  sqlite3_int64 port = sqlite3_column_int64(s.st, 1);
  // Never truncated to 16 bits: a port of 70000 is an error, not port 4464.
  if (port < 0 || port > std::numeric_limits<std::uint16_t>::max())
    return AppError::db(AppError::kWrongType, "integer " + std::to_string(port) + " out of range at index 1");
  out.imap_port = static_cast<std::uint16_t>(port);
  out.imap_security = TV_TRY(text_column(s.st, 2));
  out.username = TV_TRY(text_column(s.st, 3));
  return out;
}

std::string credential_entry_name(std::string_view base_name, std::string_view profile_id) {
  std::string name(base_name);
  if (!profile_id.empty() && profile_id != "default") {
    name += '@';
    name += profile_id;
  }
  return name;
}

Result<CredentialEntry> credential_entry(std::string_view base_name, std::string_view profile_id) {
  return CredentialEntry{platform::credential_service(), credential_entry_name(base_name, profile_id)};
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
    return msg_error("brak hasła w pęku kluczy: dodaj konto ponownie", "no password in the keychain: add the account again");
  return pw;
}

}  // namespace torvelle::imap
