// The account commands: accounts_list, account_add, account_password_set and account_remove.
// An account is created only after its IMAP server accepted the credentials and listed its
// folders (the live login test, run with no Store lock held); the password goes into the
// credential store only, never into the database, an error text or a log. account_remove
// deletes the account with all its local data and its stored password.
// Each command takes the Store lock in short separate steps and never across the IMAP step or
// the credential store; they run as spawned tasks of the dispatcher, on any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/error.h"
#include "lib/json.h"

namespace torvelle {
struct App;
struct SyncState;
namespace store {
class Connection;
class Store;
}  // namespace store
}  // namespace torvelle

namespace torvelle::api {

struct AccountInput {
  std::string name;
  std::string email;
  std::string username;
  std::string password;  // used as given, never trimmed or stored in the database
  std::string imap_host;
  std::uint16_t imap_port = 0;
  std::string imap_security;
  std::string smtp_host;
  std::uint16_t smtp_port = 0;
  std::string smtp_security;
};

// The `input` object of account_add: all ten keys required, each of its JSON type; other keys
// are ignored.
JsonResult<AccountInput> account_input_read(const Json& args, std::string_view key);

Result<Json> accounts_list(store::Store& store);
// Both end with emit_mail_changed (the App is for the tray refresh).
Result<Json> account_add(App& app, store::Store& store, SyncState& sync, AccountInput input);
Status account_remove(App& app, store::Store& store, std::int64_t id);
// A new password for a stored account whose own went missing or was changed on the server: the
// account's stored servers and user name must accept it (the live login test of account_add)
// before it replaces the stored one. Wakes the sync scheduler.
Status account_password_set(App& app, store::Store& store, SyncState& sync, std::int64_t id, std::string password);

// Writes the account's password into its credential entry of the given profile, replacing an
// earlier one.
Status keychain_password_set(std::int64_t account_id, std::string_view profile_id, std::string_view password);
// Gives a new account its reply-time settings: a copy of the lowest other account's, or the
// defaults for the first account of the profile; sla_at stays NULL.
Status account_sla_init(store::Connection& conn, std::int64_t account_id);

}  // namespace torvelle::api
