// imap_connect and the session services against a real Dovecot: every security mode, a refused
// password, a certificate for another name, the capability flags, a password that needs quoting.
#include <gtest/gtest.h>

#include "imap_test_util.h"
#include "support/dovecot.h"
#include "support/line_client.h"

namespace torvelle::imap {
namespace {

using test::DovecotOptions;
using test::DovecotServer;
using test::ScopedEnv;

class ImapDovecot : public test::EnglishUi {};

// The TLS port is chosen for "tls" alone. "starttls" and "none" both go to the plain IMAP port,
// since STARTTLS begins unencrypted and upgrades on the same connection.
ImapSettings dovecot_settings(const DovecotServer& server, const std::string& security, const std::string& host) {
  std::uint16_t port = security == "tls" ? server.imaps_port() : server.imap_port();
  return ImapSettings{host, port, security, server.user()};
}

TEST_F(ImapDovecot, LogsInWithEverySecurityMode) {
  DovecotServer& server = test::shared_dovecot();
  ScopedEnv ca("SSL_CERT_FILE", server.ca_file().string());
  // The returned object is kept in a variable so that it lives through the loop. As an unnamed
  // temporary it would be destroyed at the end of this statement, before the first connect.
  auto resolve = test::localhost_is_loopback();
  struct Case {
    const char* security;
    const char* host;
  };
  // "tls" is tried by name and by address, so the certificate check has to accept both a DNS name
  // and an IP address.
  const Case cases[] = {{"tls", "localhost"}, {"tls", "127.0.0.1"}, {"starttls", "localhost"}, {"none", "127.0.0.1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.security) + " to " + c.host);
    auto s = imap_connect(dovecot_settings(server, c.security, c.host), server.password(), 3);
    ASSERT_TRUE(s.ok()) << error_display(s.error()) << server.log();
    auto caps = imap_capabilities(*s);
    ASSERT_TRUE(caps.ok()) << error_display(caps.error());
    EXPECT_TRUE(caps->move);
    EXPECT_TRUE(caps->uidplus);
    EXPECT_TRUE(caps->quota);
    EXPECT_TRUE(caps->condstore);
    EXPECT_TRUE(imap_logout(*s).ok());
  }
}

TEST_F(ImapDovecot, WrongPasswordIsTheServersRefusal) {
  DovecotServer& server = test::shared_dovecot();
  ScopedEnv ca("SSL_CERT_FILE", server.ca_file().string());
  for (const char* security : {"tls", "none"}) {
    // Appending to the real password gives a wrong one whatever the server's password is. The host
    // is an address, so no override for localhost is needed here.
    auto s = imap_connect(dovecot_settings(server, security, "127.0.0.1"), server.password() + "x", 3);
    ASSERT_FALSE(s.ok()) << security;
    EXPECT_EQ(s.error().kind(), ErrorKind::Imap) << security;
    // The error must be the tagged NO of the login, which keeps a bad password apart from a
    // network or TLS failure.
    EXPECT_EQ(s.error().imap_kind(), ImapErrorKind::No) << security;
    EXPECT_NE(s.error().text().find("AUTHENTICATIONFAILED"), std::string::npos) << s.error().text();
  }
}

TEST_F(ImapDovecot, CertificateForAnotherNameFails) {
  DovecotOptions options;
  options.certificate_names = {"other.invalid"};
  // A separate server is started because the shared one has a different certificate. Its CA file
  // is still set below, which leaves the name as the reason for the failure.
  DovecotServer server(options);
  ScopedEnv ca("SSL_CERT_FILE", server.ca_file().string());
  auto resolve = test::localhost_is_loopback();
  // "none" is left out because it involves no certificate.
  for (const char* security : {"tls", "starttls"}) {
    for (const char* host : {"localhost", "127.0.0.1"}) {
      auto s = imap_connect(dovecot_settings(server, security, host), server.password(), 3);
      ASSERT_FALSE(s.ok()) << security << " " << host;
      EXPECT_EQ(s.error().kind(), ErrorKind::Tls) << security << " " << host << ": " << error_display(s.error());
    }
  }
}

// A password with a double quote, a backslash and a space logs in: the quoting is what the
// server reads. Capabilities the server does not announce give false flags.
TEST_F(ImapDovecot, QuotedPasswordAndMissingCapabilities) {
  DovecotOptions options;
  // The raw string keeps the quote and the backslash as literal characters, so the client has to
  // escape both in a quoted IMAP string.
  options.user = {"tester", R"(p"a\ss w0rd)"};
  options.quota = false;
  options.hidden_capabilities = {"MOVE", "UIDPLUS"};
  DovecotServer server(options);
  auto s = imap_connect(dovecot_settings(server, "none", "127.0.0.1"), server.password(), 3);
  ASSERT_TRUE(s.ok()) << error_display(s.error()) << server.log();
  auto caps = imap_capabilities(*s);
  ASSERT_TRUE(caps.ok());
  EXPECT_FALSE(caps->move);
  EXPECT_FALSE(caps->uidplus);
  EXPECT_FALSE(caps->quota);
  // CONDSTORE was not hidden, so its flag stays true. This shows that the false flags above come
  // from what was withheld and not from a failed parse.
  EXPECT_TRUE(caps->condstore);
}

}  // namespace
}  // namespace torvelle::imap
