/*
 * Refuses every send with a message given in Polish and English, before using any argument.
 */
#include "services/smtp_send.h"

namespace torvelle::services {

Status smtp_send_raw(store::Store&, std::int64_t, std::string_view, std::string_view, std::string_view) {
  return msg_error("wysyłanie poczty nie jest dostępne w tej wersji", "sending mail is not available in this build");
}

}  // namespace torvelle::services
