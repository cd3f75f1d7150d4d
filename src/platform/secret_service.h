// The freedesktop Secret Service backend of CredentialStore (libsecret), and the start-up choice
// between it and the in-memory store.
// Each secret is one item of the default collection with two attributes, the service name and
// the entry name, so one (service, entry) pair always addresses the same item. "No entry" is
// the Keyring kind NoEntry; every other failure is Keyring/Platform with libsecret's text and the
// entry name, never the secret. Calls are synchronous D-Bus round trips: run them off the main
// thread where a prompt may appear. Thread-safe (calls into libsecret are serialised).
#pragma once

#include <memory>
#include <string>

#include "lib/error.h"
#include "platform/credential_store.h"

namespace torvelle::platform {

// Whether a Secret Service is running on the session bus and answers within a few seconds.
// Never starts one through bus activation. On false, `why` (when given) says what was missing.
bool secret_service_available(std::string* why = nullptr);

// The Secret Service backend; fails when no service answers.
Result<std::unique_ptr<CredentialStore>> make_secret_service_credential_store();

// What the process should use: the Secret Service when one answers, else the in-memory store.
// With the fallback, `fallback_reason` holds why; the caller reports it once on stderr, since
// secrets stored then live only until the process ends.
struct CredentialStoreChoice {
  std::unique_ptr<CredentialStore> store;
  bool persistent = false;
  std::string fallback_reason;
};
CredentialStoreChoice choose_credential_store();

}  // namespace torvelle::platform
