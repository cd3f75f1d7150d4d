/*
 * Creates the bearer token and keeps it in two places, the credential store and the cache in
 * McpState. A lookup tries the cache, then the store, then writes a new token; the cache is filled
 * only after the store has answered.
 */
#include "mcp/server/token.h"

#include <openssl/rand.h>

#include <array>
#include <mutex>

#include "lib/base64.h"
#include "mcp/server/mcp_state.h"
#include "platform/credential_store.h"
#include "store/store.h"

namespace torvelle::mcp::server {

namespace {

std::string entry_name() { return platform::keychain_entry_name(kTokenEntry, store::current_profile_id()); }

void cache(McpState& mcp, const std::string& token) {
  std::lock_guard lock(mcp.token_mutex);
  mcp.token = token;
}

Result<std::string> write_new() {
  std::string token = TV_TRY(mcp_token_new());
  TV_TRY(platform::credential_store().write(platform::credential_service(), entry_name(), token));
  return token;
}

}  // namespace

Result<std::string> mcp_token_new() {
  std::array<unsigned char, 32> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    return AppError::keyring(KeyringErrorKind::Other, "the system's random generator failed");
  }
  return base64url_encode_unpadded(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

Result<std::string> mcp_token_get(McpState& mcp) {
  {
    // The lock ends with this block because cache() locks the same non-recursive mutex later.
    std::lock_guard lock(mcp.token_mutex);
    if (mcp.token) return *mcp.token;
  }
  auto stored = platform::credential_store().read(platform::credential_service(), entry_name());
  std::string token;
  if (stored.ok() && !stored.value().empty()) {
    // Only a missing or empty entry leads to a new token. Any other store error is returned, since
    // writing then could replace a token that clients still use.
    token = std::move(stored).value();
  } else if (stored.ok() || stored.error().is_keyring_no_entry()) {
    token = TV_TRY(write_new());
  } else {
    return std::move(stored).error();
  }
  cache(mcp, token);
  return token;
}

Result<std::string> mcp_token_replace(McpState& mcp) {
  // The store is written first, so a failure returns before the cache changes.
  std::string token = TV_TRY(write_new());
  cache(mcp, token);
  return token;
}

void mcp_token_clear(McpState& mcp) {
  std::lock_guard lock(mcp.token_mutex);
  mcp.token.reset();
}

}  // namespace torvelle::mcp::server
