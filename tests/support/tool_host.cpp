#include "support/tool_host.h"

namespace torvelle::test {

Result<std::string> RecordingToolHost::secret(std::int64_t account_id) {
  if (passwords) return passwords(account_id);
  return msg_error("brak hasła w pęku kluczy: dodaj konto ponownie", "no password in the keychain: add the account again");
}

}  // namespace torvelle::test
