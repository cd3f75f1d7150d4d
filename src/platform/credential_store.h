// CredentialStore: where passwords, API keys and tokens live (never in files, logs or the
// database). On Linux the backend is the freedesktop Secret Service (libsecret); unit tests
// install the in-memory backend. Entries are addressed by service name and entry name; a missing
// entry is the Keyring error kind NoEntry, kept apart from every other failure.
// The process backend is installed once at start (or by a test) and is thread-safe.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "lib/error.h"

namespace torvelle::platform {

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  virtual Result<std::string> read(std::string_view service, std::string_view entry) = 0;
  virtual Status write(std::string_view service, std::string_view entry, std::string_view secret) = 0;
  // Removing an entry that does not exist fails with NoEntry.
  virtual Status remove(std::string_view service, std::string_view entry) = 0;
  // Whether what is written outlives the process; the page warns while it does not.
  virtual bool persistent() const { return false; }
};

// The process backend (in-memory until one is installed).
CredentialStore& credential_store();
// Installs `backend` as the process backend; returns the previous one.
std::unique_ptr<CredentialStore> set_credential_store(std::unique_ptr<CredentialStore> backend);
std::unique_ptr<CredentialStore> make_memory_credential_store();

// "pl.velmora.quillmar", with ".dev" while QUILLMAR_DATA_DIR is set (read at every call).
std::string credential_service();

// The entry name of a profile's secret: the base name ("imap-7", "connector-3", "ai-openai",
// "mcp-token") alone for the profile "default" or an empty id, else base name, "@" and the id.
std::string keychain_entry_name(std::string_view base_name, std::string_view profile_id);
// The entry name of an AI key shared by all profiles (no profile suffix).
std::string shared_ai_entry_name(std::string_view model_id);

}  // namespace torvelle::platform
