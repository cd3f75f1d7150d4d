// The SMTP client against the aiosmtpd fixture: every security mode, the login order, refusals
// and drops at each stage, the argument checks that keep a line break off the wire, and the
// null-sender road of smtp_send_raw with its one retry.
#include "smtp/smtp_client.h"

#include <gtest/gtest.h>

#include <algorithm>

// Server options are written as designated initializers naming only what a case changes.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "compose/compose_fixture.h"
#include "i18n/i18n.h"
#include "mime/header_words.h"
#include "smtp/smtp_send_raw.h"
#include "support/smtp_server.h"
#include "support/test_certs.h"

namespace torvelle::smtp {
namespace {

using test::SmtpLogin;
using test::SmtpOptions;
using test::SmtpSecurity;
using test::SmtpServer;
using test::SmtpStall;

// The body holds the lines that dot-stuffing has to touch: ".", "..two" and ".end" travel as "..",
// "...two" and "..end", and the server must hand back the text as written here. The From header
// differs from the envelope sender used below, so a check of mail_from shows which of the two
// reached the server.
const std::string kMessage =
    "From: a@example.com\r\nTo: b@example.com\r\nSubject: t\r\n\r\nfirst\r\n.\r\n..two\r\n.end\r\nlast\r\n";

// Trust the fixture's CA for the whole test program.
class TrustTestCa : public ::testing::Environment {
 public:
  void SetUp() override {
    // OpenSSL looks at this variable when a client loads its default trust paths, so it has to be
    // set before the first TLS connection of the program.
    setenv("SSL_CERT_FILE", test::test_ca_file().c_str(), 1);
    i18n::set_ui_language(i18n::kEnglish);
  }
};
// GoogleTest takes ownership of the environment and runs its SetUp once, ahead of all tests. The
// variable exists only so that the registration happens during static initialisation.
const auto* const kTrust = ::testing::AddGlobalTestEnvironment(new TrustTestCa);

// Other suites of this program put the language back to Polish when they end.
class EnglishForEachTest : public ::testing::EmptyTestEventListener {
  // GoogleTest calls this before it builds the fixture of the starting test. The name is searched,
  // not compared at its start, because a parameterised suite is reported as "Table/SmtpModes".
  void OnTestStart(const ::testing::TestInfo& info) override {
    if (std::string_view(info.test_suite_name()).find("Smtp") != std::string_view::npos) {
      i18n::set_ui_language(i18n::kEnglish);
    }
  }
};
// The lambda returns a value only so that initialising a constant can run it before main. The
// listener list owns the appended object.
const bool kEnglishListener = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new EnglishForEachTest);
  return true;
}();

// The security text is passed on as given, so a test can try spellings that the client must
// refuse. The host serves both as the connection target and as the name that failure texts show.
SmtpAccount account_for(const SmtpServer& server, std::string security, std::string host = "localhost") {
  SmtpAccount a;
  a.id = 1;
  a.name = "Konto";
  a.email = "me@example.com";
  a.smtp_host = std::move(host);
  a.smtp_port = server.port();
  a.smtp_security = std::move(security);
  return a;
}

const SmtpEnvelope kEnvelope{"me@example.com", {"b@example.com"}};

bool has(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

// rfind with position 0 can match only at the very start, so this is a prefix test. Matches keep
// the order in which the server saw them, which the null-sender test depends on.
std::vector<std::string> starting(const std::vector<std::string>& v, const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& s : v)
    if (s.rfind(prefix, 0) == 0) out.push_back(s);
  return out;
}

// A row pairs what the server offers with what the account asks for. The tls field is compared
// only in rows with sent set, since a failing row returns before any message is looked at.
struct ModeCase {
  const char* name;
  SmtpSecurity server;
  const char* mode;
  bool sent;
  bool tls;
  bool starttls_sent;
};

class SmtpModes : public ::testing::TestWithParam<ModeCase> {};

TEST_P(SmtpModes, SendsOrFailsAsTheModeSays) {
  const ModeCase& c = GetParam();
  SmtpServer server({.security = c.server});
  auto done = smtp_deliver(account_for(server, c.mode), "u", "p", kEnvelope, kMessage);
  auto cmds = server.commands();
  // This is checked for the failing row too: when the server doesn't offer STARTTLS, the client
  // must give up without sending the command.
  EXPECT_EQ(has(cmds, "STARTTLS"), c.starttls_sent);
  if (!c.sent) {
    ASSERT_FALSE(done);
    // Only the start of the text is fixed, namely the failure and the host; the cause that follows
    // may vary with the mode.
    EXPECT_EQ(error_display(done.error()).rfind("sending failed (localhost): ", 0), 0u) << error_display(done.error());
    // A failure must not leave a message behind, which also rules out a silent fall back to plain
    // text.
    EXPECT_TRUE(server.messages().empty());
    return;
  }
  ASSERT_TRUE(done) << error_display(done.error()) << server.log();
  auto msgs = server.messages();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].tls, c.tls);
  EXPECT_EQ(msgs[0].data, kMessage) << "dot-stuffing must be transparent";
  EXPECT_EQ(msgs[0].mail_from, "me@example.com");
  EXPECT_EQ(msgs[0].rcpt_tos, std::vector<std::string>{"b@example.com"});
  // EHLO carries our name, and STARTTLS makes us greet again.
  auto ehlos = starting(cmds, "EHLO ");
  ASSERT_FALSE(ehlos.empty());
  EXPECT_EQ(ehlos[0], "EHLO " + smtp_client_name());
  EXPECT_EQ(ehlos.size(), c.starttls_sent ? 2u : 1u);
}

// The first and third rows are the ones that guard the policy. With "none" an offered upgrade is
// ignored and the message goes in clear; with "starttls" a missing offer is an error, not a reason
// to continue unencrypted.
INSTANTIATE_TEST_SUITE_P(
    Table, SmtpModes,
    ::testing::Values(ModeCase{"NoneNeverUpgradesEvenWhenOffered", SmtpSecurity::StartTls, "none", true, false, false},
                      ModeCase{"StartTlsUpgrades", SmtpSecurity::StartTls, "starttls", true, true, true},
                      ModeCase{"StartTlsWithoutOfferFails", SmtpSecurity::None, "starttls", false, false, false},
                      ModeCase{"ImplicitTls", SmtpSecurity::Tls, "tls", true, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SmtpClient, UnknownSecurityTextIsRefusedBeforeConnecting) {
  SmtpServer server;
  // The text is matched exactly: neither capitals nor a leading blank are forgiven, unlike blanks
  // around the host name. The error quotes the text unchanged, blank included.
  for (std::string mode : {"TLS", " tls", "ssl"}) {
    auto done = smtp_deliver(account_for(server, mode), "u", "p", kEnvelope, kMessage);
    ASSERT_FALSE(done);
    EXPECT_EQ(error_display(done.error()), "unknown security type: " + mode);
  }
  // One server is shared by the three attempts, so a single command from any of them would show
  // here.
  EXPECT_TRUE(server.commands().empty());
}

TEST(SmtpClient, AWrongCertificateNameFailsTheHandshake) {
  // The fixture's CA is trusted, so the name alone is wrong: the account connects to localhost
  // while the certificate is issued for other.invalid.
  SmtpServer server({.security = SmtpSecurity::Tls, .certificate_names = {"other.invalid"}});
  auto done = smtp_deliver(account_for(server, "tls"), "u", "p", kEnvelope, kMessage);
  ASSERT_FALSE(done);
  EXPECT_EQ(error_display(done.error()).rfind("sending failed (localhost): ", 0), 0u);
  EXPECT_TRUE(server.messages().empty());
}

TEST(SmtpClient, HostBlanksAreTrimmed) {
  SmtpServer server;
  auto done = smtp_deliver(account_for(server, "none", "  127.0.0.1 "), "u", "p", kEnvelope, kMessage);
  ASSERT_TRUE(done) << error_display(done.error());
  EXPECT_EQ(server.messages().size(), 1u);
}

// The mechanism is the one the client should choose from those the server offers in the given
// mode.
struct AuthCase {
  const char* name;
  SmtpOptions options;
  const char* mode;
  const char* mechanism;
};

class SmtpAuth : public ::testing::TestWithParam<AuthCase> {};

TEST_P(SmtpAuth, LogsInWithTheMechanismOffered) {
  SmtpServer server(GetParam().options);
  auto done = smtp_deliver(account_for(server, GetParam().mode), "user", "secret", kEnvelope, kMessage);
  ASSERT_TRUE(done) << error_display(done.error()) << server.log();
  auto msgs = server.messages();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].auth_user, "user");
  auto auths = starting(server.commands(), "AUTH ");
  // Exactly one AUTH command means the client picked its mechanism from the offer and didn't try
  // one after another. The recorded command is the mechanism alone, with no credentials behind it.
  ASSERT_EQ(auths.size(), 1u);
  EXPECT_EQ(auths[0], std::string("AUTH ") + GetParam().mechanism);
}

// In the last row the server offers AUTH only after STARTTLS, so the login works only if the
// client takes the capabilities from its second EHLO.
INSTANTIATE_TEST_SUITE_P(
    Table, SmtpAuth,
    ::testing::Values(
        AuthCase{"PlainBeforeLogin", {.login = SmtpLogin{"user", "secret"}}, "none", "PLAIN"},
        AuthCase{"OnlyLogin", {.login = SmtpLogin{"user", "secret"}, .mechanisms = {"LOGIN"}}, "none", "LOGIN"},
        AuthCase{
            "OfferedOnlyAfterStartTls",
            {.security = SmtpSecurity::StartTls, .login = SmtpLogin{"user", "secret"}, .auth_after_starttls = true},
            "starttls",
            "PLAIN"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SmtpClient, ABadLoginNeverEchoesTheCredentials) {
  SmtpServer server({.login = SmtpLogin{"user", "secret"}});
  const std::string password = "wrong-password-123";
  auto done = smtp_deliver(account_for(server, "none"), "user", password, kEnvelope, kMessage);
  ASSERT_FALSE(done);
  std::string text = error_display(done.error());
  EXPECT_NE(text.find("535"), std::string::npos) << text;
  EXPECT_EQ(text.find(password), std::string::npos);
  // This rebuilds the PLAIN response, which is NUL, user, NUL, password, all in base64. The error
  // must contain neither the bare password nor this encoded form. The NULs are appended as single
  // characters because a C string literal would end at the first one.
  std::string token;
  token += '\0';
  token += "user";
  token += '\0';
  token += password;
  EXPECT_EQ(text.find(mime::base64_encode(token)), std::string::npos) << text;
  EXPECT_TRUE(server.messages().empty());
}

TEST(SmtpClient, RefusalsAndDropsBeforeAcceptanceAreFailures) {
  {
    SmtpServer server({.refuse_rcpt = {"b@example.com"}});
    auto done = smtp_deliver(account_for(server, "none"), "u", "p", kEnvelope, kMessage);
    ASSERT_FALSE(done);
    EXPECT_NE(error_display(done.error()).find("550"), std::string::npos) << error_display(done.error());
    // With its only recipient refused there is nobody to deliver to, so the client must stop
    // before DATA.
    EXPECT_FALSE(has(server.commands(), "DATA"));
  }
  {
    SmtpServer server({.close_in_data = true});
    // The detailed variant answers the other way round from smtp_deliver: a value in it means that
    // the delivery failed, and it carries the error.
    auto failed = smtp_deliver_detailed(account_for(server, "none"), "u", "p", kEnvelope, kMessage);
    ASSERT_TRUE(failed);
    EXPECT_EQ(error_display(failed->error).rfind("sending failed (localhost): ", 0), 0u);
    EXPECT_TRUE(server.messages().empty());
  }
}

TEST(SmtpClient, AQuitDroppedAfterTheAcceptanceCountsAsSent) {
  // The server has already accepted the message when it drops the connection at QUIT. Reporting a
  // failure here would invite the user to send the same mail twice.
  SmtpServer server({.stall = SmtpStall::QuitDrop});
  auto done = smtp_deliver(account_for(server, "none"), "u", "p", kEnvelope, kMessage);
  ASSERT_TRUE(done) << error_display(done.error());
  EXPECT_EQ(server.messages().size(), 1u);
}

TEST(SmtpClient, AnArgumentThatCouldWriteACommandIsRefusedUnconnected) {
  SmtpServer server;
  // Each value would break out of the "<address>" part of a MAIL or RCPT line, or end the line
  // early: CRLF, a blank, either angle bracket, a NUL and a bare LF. The NUL case passes its
  // length of 15, as the string would otherwise be just "a".
  for (const std::string& bad :
       std::vector<std::string>{"me@example.com\r\nRCPT TO:<x@evil>", "a b@example.com", "a<b@example.com",
                                std::string("a\0b@example.com", 15), "a>b@example.com", "a\nb@example.com"}) {
    // Every value is tried once as sender and once as recipient, because the two fill different
    // commands and need their own check.
    auto from_bad = smtp_deliver(account_for(server, "none"), "u", "p", SmtpEnvelope{bad, {"b@example.com"}}, kMessage);
    EXPECT_FALSE(from_bad);
    auto to_bad = smtp_deliver(account_for(server, "none"), "u", "p", SmtpEnvelope{"me@example.com", {bad}}, kMessage);
    EXPECT_FALSE(to_bad);
  }
  EXPECT_TRUE(server.commands().empty());
}

TEST(SmtpReplies, ParsesMultiLineAndRefusesMalformed) {
  // The parser takes a whole reply off the front of the buffer and leaves the rest. The three
  // lines with 250 form one reply, since a hyphen after the code announces another line and a
  // blank marks the last.
  std::string buf = "250-first\r\n250-AUTH PLAIN LOGIN\r\n250 last\r\n220 next";
  auto r = smtp_reply_parse(buf);
  ASSERT_TRUE(r && *r);
  EXPECT_EQ((*r)->code, 250);
  EXPECT_EQ((*r)->lines.size(), 3u);
  EXPECT_EQ(buf, "220 next");
  // The answer has three states: an error for a malformed reply, an empty optional when more bytes
  // are needed, and a reply. "220 next" has no line end yet, so it is incomplete but not wrong.
  auto partial = smtp_reply_parse(buf);
  ASSERT_TRUE(partial);
  EXPECT_FALSE(*partial);
  // In order: a code that isn't a number, a code that changes within one reply, no code, a wrong
  // character after the code, and 70000 bytes without a line end, which must fail so that the
  // buffer can't grow without limit.
  for (std::string bad : std::vector<std::string>{"25x ok\r\n", "250-a\r\n251 b\r\n", "hello\r\n", "250xok\r\n",
                                                  std::string(70000, 'a')}) {
    EXPECT_FALSE(smtp_reply_parse(bad)) << bad.substr(0, 20);
  }
}

TEST(SmtpReplies, DotStuffingDoublesLeadingDotsAndEndsTheData) {
  EXPECT_EQ(smtp_dot_stuff("a\r\n.b\r\n"), "a\r\n..b\r\n.\r\n");
  // A missing final line end is added before the closing dot, since the dot ends the data only on
  // a line of its own.
  EXPECT_EQ(smtp_dot_stuff(".x"), "..x\r\n.\r\n");
  // A bare LF becomes CRLF.
  EXPECT_EQ(smtp_dot_stuff("a\nb"), "a\r\nb\r\n.\r\n");
}

class SmtpSendRaw : public compose::test::ProfileDb {
 protected:
  // The row must have id 1, which the tests pass to smtp_send_raw. Its address is the sender
  // expected on the second attempt, and the port is that of the server of the running test.
  void account(const SmtpServer& server) {
    exec(
        "INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, smtp_host, "
        "smtp_port, smtp_security) VALUES (1, 'Konto', 'me@example.com', 'u', 'localhost', 993, 'tls', "
        "'localhost', " +
        std::to_string(server.port()) + ", 'none')");
  }
};

TEST_F(SmtpSendRaw, NullSenderFirstThenTheAccountWhenRefused) {
  SmtpServer server({.refuse_null_sender = true});
  account(server);
  auto done = smtp_send_raw(store_, 1, "p", "b@example.com", kMessage);
  ASSERT_TRUE(done) << error_display(done.error());
  auto mails = starting(server.commands(), "MAIL ");
  // The order matters: the account's address is used only after the server has refused the empty
  // sender, and there is no third attempt.
  EXPECT_EQ(mails, (std::vector<std::string>{"MAIL FROM:<>", "MAIL FROM:<me@example.com>"}));
  ASSERT_EQ(server.messages().size(), 1u);
}

TEST_F(SmtpSendRaw, AFailureAfterTheFinalDotIsNeverRetried) {
  // The server refuses only after it has received the whole message. At that stage a second
  // attempt could deliver the mail twice, so a single MAIL command is expected.
  SmtpServer server({.refuse_data = true});
  account(server);
  auto done = smtp_send_raw(store_, 1, "p", "b@example.com", kMessage);
  ASSERT_FALSE(done);
  EXPECT_EQ(starting(server.commands(), "MAIL ").size(), 1u);
}

TEST_F(SmtpSendRaw, AccountReadsTheSentFolderByRole) {
  SmtpServer server;
  account(server);
  // Three folders share the role, and just one fits. Sent2 is selectable but not primary, NoSel is
  // primary but not selectable, and Sent is both. Sent also has the highest id, so taking the
  // first row by id would fail the test.
  exec(
      "INSERT INTO folders (id, account_id, path, name, role, selectable, role_primary) VALUES "
      "(5, 1, 'Sent2', 'Sent2', 'sent', 1, 0), (4, 1, 'NoSel', 'NoSel', 'sent', 0, 1), (6, 1, 'Sent', 'Sent', 'sent', "
      "1, 1)");
  auto a = smtp_account_load(store_, 1);
  ASSERT_TRUE(a) << error_display(a.error());
  EXPECT_EQ(a->sent_folder, "Sent");
  EXPECT_EQ(a->imap.username, "u");
  auto missing = smtp_account_load(store_, 9);
  ASSERT_FALSE(missing);
  EXPECT_EQ(error_display(missing.error()), "no such account");
}

}  // namespace
}  // namespace torvelle::smtp
