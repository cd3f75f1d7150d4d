/*
 * Keeps secrets in a mutex-guarded map and hands out one process-wide store behind a second mutex.
 * When no backend is installed, a request for the store creates the in-memory one; installing
 * another swaps the pointer under the same lock. The remaining functions build the service and
 * entry names under which callers file their secrets.
 */
#include "platform/credential_store.h"

#include <cstdlib>
#include <map>
#include <mutex>

namespace torvelle::platform {
namespace {

class MemoryCredentialStore final : public CredentialStore {
 public:
  Result<std::string> read(std::string_view service, std::string_view entry) override {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key(service, entry));
    if (it == entries_.end()) return AppError::keyring(KeyringErrorKind::NoEntry, "no matching entry found");
    return it->second;
  }
  Status write(std::string_view service, std::string_view entry, std::string_view secret) override {
    std::lock_guard lock(mutex_);
    entries_[key(service, entry)] = std::string(secret);
    return {};
  }
  Status remove(std::string_view service, std::string_view entry) override {
    std::lock_guard lock(mutex_);
    if (entries_.erase(key(service, entry)) == 0)
      return AppError::keyring(KeyringErrorKind::NoEntry, "no matching entry found");
    return {};
  }

 private:
  // The NUL byte keeps the two parts apart: without it, ("ab", "c") and ("a", "bc") would both
  // become "abc" and share one secret.
  static std::string key(std::string_view service, std::string_view entry) {
    std::string k(service);
    k += '\0';
    k += entry;
    return k;
  }
  std::mutex mutex_;
  std::map<std::string, std::string> entries_;
};

std::mutex g_mutex;
std::unique_ptr<CredentialStore> g_backend;

}  // namespace

std::unique_ptr<CredentialStore> make_memory_credential_store() { return std::make_unique<MemoryCredentialStore>(); }

CredentialStore& credential_store() {
  std::lock_guard lock(g_mutex);
  if (!g_backend) g_backend = make_memory_credential_store();
  return *g_backend;
}

// The swap leaves the old backend in the parameter, which is then returned: null if none existed
// yet. References handed out earlier by credential_store() still point at that old object, so they
// last only as long as the caller keeps it.
std::unique_ptr<CredentialStore> set_credential_store(std::unique_ptr<CredentialStore> backend) {
  std::lock_guard lock(g_mutex);
  std::swap(g_backend, backend);
  return backend;
}

std::string credential_service() {
  std::string s = "pl.velmora.quillmar";
  if (std::getenv("QUILLMAR_DATA_DIR") != nullptr) s += ".dev";
  return s;
}

std::string keychain_entry_name(std::string_view base_name, std::string_view profile_id) {
  std::string name(base_name);
  if (profile_id.empty() || profile_id == "default") return name;
  name += '@';
  name += profile_id;
  return name;
}

std::string shared_ai_entry_name(std::string_view model_id) {
  std::string name = "shared-ai-";
  name += model_id;
  return name;
}

}  // namespace torvelle::platform
