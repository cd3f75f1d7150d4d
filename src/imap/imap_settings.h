// ImapSettings and the account password: what imap_connect needs to know about a stored account.
// The settings come from the profile database on a connection the caller holds under the Store
// lock; the password lives in the credential store under an entry named after the account and
// the profile. A profile switch may happen between the two reads, so the password read takes the
// profile id that was current when the settings were read (captured under the Store lock), never
// the one current later: a server must never receive another profile's password.
// Everything here may run on any thread; nothing is cached.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/error.h"

namespace torvelle::store {
class Connection;
class Store;
}  // namespace torvelle::store

namespace torvelle::imap {

struct ImapSettings {
  std::string imap_host;      // host name or address literal; also the TLS server name
  std::uint16_t imap_port = 0;
  std::string imap_security;  // "tls", "starttls", "none"; anything else is refused at connect time
  std::string username;
};

// SELECT imap_host, imap_port, imap_security, username FROM accounts WHERE id = ?1, on a
// connection the caller holds under the Store lock. No row, a port outside 0..65535, or a value
// of the wrong type: a Db error.
Result<ImapSettings> account_imap_settings_get(store::Connection& conn, std::int64_t account_id);

// One credential-store entry: the service ("pl.velmora.quillmar", ".dev" appended while
// QUILLMAR_DATA_DIR is set) and the entry name derived from a base name and a profile id
// (platform::keychain_entry_name: the base name alone for "default" or an empty id, else
// base name, "@" and the id).
struct CredentialEntry {
  std::string service;
  std::string name;

  Result<std::string> password() const;
  Status set_password(std::string_view secret) const;
  Status delete_password() const;
};

// The entry for `base_name` under the process-wide current profile id, read at this call.
Result<CredentialEntry> credential_entry(std::string_view base_name);
// The entry for `base_name` under a profile id the caller captured.
Result<CredentialEntry> credential_entry(std::string_view base_name, std::string_view profile_id);

// The password of account `account_id` ("imap-<id>") under the given profile. A missing entry is
// the Msg error "no password in the keychain: enter it on the account's Account tab in Settings"; other failures Keyring.
Result<std::string> keychain_password_get(std::int64_t account_id, std::string_view profile_id);
// The same under the process-wide current profile id at the moment of the call.
Result<std::string> keychain_password_get(std::int64_t account_id);

// What imap_connect needs for a stored account, both halves from the same profile.
struct ImapAccountLogin {
  ImapSettings settings;
  std::string password;
};

// Takes the Store lock, reads the settings and notes the current profile id while the profile's
// connection is held (the id changes only while the Store is empty), releases the lock, then
// reads that profile's password. The lock is never held across the credential-store read.
Result<ImapAccountLogin> account_imap_login_get(store::Store& store, std::int64_t account_id);
}  // namespace torvelle::imap
