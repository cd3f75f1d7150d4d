// The account_add input that the headless tests use for a throwaway Dovecot server: plain IMAP on
// the loopback address, and an SMTP address that nothing listens on unless a test sets one.
#pragma once

#include <nlohmann/json.hpp>

#include "lib/json_fwd.h"
#include "support/dovecot.h"

namespace torvelle::test {

inline Json plain_account_input(const DovecotServer& server) {
  return {{"name", "Biuro"},
          {"email", "biuro@example.com"},
          {"username", server.user()},
          {"password", server.password()},
          {"imapHost", "127.0.0.1"},
          {"imapPort", server.imap_port()},
          {"imapSecurity", "none"},
          {"smtpHost", "127.0.0.1"},
          {"smtpPort", 25},
          {"smtpSecurity", "none"}};
}

}  // namespace torvelle::test
