// Shared bits of the IMAP tests: settings for the scripted server, English messages, a script
// prefix that greets and accepts LOGIN.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "fake_imap_server.h"
#include "i18n/i18n.h"
#include "imap/imap_resolve.h"
#include "imap/imap_session.h"

namespace torvelle::test {

inline imap::ImapSettings fake_settings(std::uint16_t port, std::string security = "none",
                                        std::string host = "127.0.0.1", std::string user = "user") {
  return imap::ImapSettings{std::move(host), port, std::move(security), std::move(user)};
}

inline imap::ResolvedAddress loopback(std::uint16_t port) {
  imap::ResolvedAddress a;
  EXPECT_TRUE(imap::address_from_literal("127.0.0.1", port, a));
  return a;
}

// "localhost" resolves to 127.0.0.1 only, so that no test reaches any other address.
inline imap::ScopedImapResolver localhost_is_loopback() {
  return imap::ScopedImapResolver(
      [](const std::string& host, std::uint16_t port) -> Result<std::vector<imap::ResolvedAddress>> {
        if (host == "localhost" || host == "127.0.0.1") return std::vector<imap::ResolvedAddress>{loopback(port)};
        return std::vector<imap::ResolvedAddress>{};
      });
}

// Greets (announcing IMAP4rev1 in the greeting, so no CAPABILITY is asked first), accepts the
// LOGIN and hands over to `then`.
inline FakeImapServer::Script after_login(std::function<void(FakeConn&)> then) {
  return [then = std::move(then)](FakeConn& c) {
    c.send("* OK [CAPABILITY IMAP4rev1] ready\r\n");
    std::string tag = c.read_tag();
    c.send(tag + " OK logged in\r\n");
    then(c);
  };
}

// Runs the test in English and puts the previous UI language back.
class EnglishUi : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = i18n::ui_language();
    i18n::set_ui_language(i18n::kEnglish);
  }
  void TearDown() override { i18n::set_ui_language(saved_); }

 private:
  std::uint8_t saved_ = 0;
};

}  // namespace torvelle::test
