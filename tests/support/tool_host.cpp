/*
 * Gets a password from the test's callback, passing its errors through; an empty callback yields
 * the missing-password error.
 */
#include "support/tool_host.h"

namespace torvelle::test {

Result<std::string> RecordingToolHost::secret(std::int64_t account_id) {
  if (passwords) return passwords(account_id);
  return msg_error("brak hasła w pęku kluczy: wpisz je w Ustawieniach na karcie Konto tego konta", "no password in the keychain: enter it on the account's Account tab in Settings");
}

}  // namespace torvelle::test
