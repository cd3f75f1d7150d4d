// imap_connect against the scripted server: login lines on the wire, LOGINDISABLED, refusals,
// the security modes, address order, the 20-second deadline on the fake clock, STARTTLS faults
// and certificate checks.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stop_token>

#include "diag/report.h"
#include "runtime/fake_clock.h"
#include "imap/imap_resolve.h"
#include "imap_test_util.h"

namespace torvelle::imap {
namespace {

using namespace std::chrono_literals;
using test::FakeConn;
using test::FakeImapServer;
using test::fake_settings;
using test::ServerCert;

class ImapConnect : public test::EnglishUi {};

using test::localhost_is_loopback;
using test::loopback;

TEST_F(ImapConnect, LoginSendsQuotedCredentials) {
  FakeImapServer server([](FakeConn& c) {
    // Capabilities in the greeting spare the client a CAPABILITY command, so LOGIN is the first
    // command and gets tag A0001.
    c.send("* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] ready\r\n");
    std::string tag = c.read_tag();
    c.send(tag + " OK [CAPABILITY IMAP4rev1 MOVE] Logged in\r\n");
    // Keeps the socket open until the client drops its session; returning from the script would
    // close it from this side.
    c.wait_closed();
  });
  {
    auto s = imap_connect(fake_settings(server.port(), "none", "127.0.0.1", "us\"er"), "pa\"ss\\wo rd", 42);
    ASSERT_TRUE(s.ok()) << error_display(s.error());
    EXPECT_EQ(s->account_id(), 42);
  }
  server.join();
  // Quotes and backslashes get a backslash in front, while the space needs none inside a quoted
  // string.
  EXPECT_EQ(server.lines(), std::vector<std::string>{"A0001 LOGIN \"us\\\"er\" \"pa\\\"ss\\\\wo rd\""});
}

// Without capabilities in the greeting, a plain connection asks for them before the password.
TEST_F(ImapConnect, PlainConnectionAsksCapabilitiesFirst) {
  FakeImapServer server([](FakeConn& c) {
    c.send("* OK ready\r\n");
    std::string tag = c.read_tag();
    c.send("* CAPABILITY IMAP4rev1 IDLE\r\n" + tag + " OK done\r\n");
    tag = c.read_tag();
    c.send(tag + " OK Logged in\r\n");
    c.wait_closed();
  });
  { ASSERT_TRUE(imap_connect(fake_settings(server.port()), "pw", 1).ok()); }
  server.join();
  // The password goes out only in the second command, after the capability answer has shown no
  // LOGINDISABLED.
  EXPECT_EQ(server.lines(), (std::vector<std::string>{"A0001 CAPABILITY", "A0002 LOGIN \"user\" \"pw\""}));
}

TEST_F(ImapConnect, LoginDisabledKeepsThePasswordBack) {
  struct Case {
    const char* name;
    const char* greeting;
    const char* capability_answer;  // null: no CAPABILITY expected
  };
  const Case cases[] = {
      {"in the greeting", "* OK [CAPABILITY IMAP4rev1 STARTTLS LOGINDISABLED] ready\r\n", nullptr},
      {"in the CAPABILITY answer", "* OK ready\r\n", "* CAPABILITY IMAP4rev1 STARTTLS LOGINDISABLED\r\n"},
      {"in lower case", "* OK [CAPABILITY IMAP4rev1 logindisabled] ready\r\n", nullptr},
  };
  for (const auto& c : cases) {
    FakeImapServer server([&](FakeConn& conn) {
      conn.send(c.greeting);
      if (c.capability_answer) {
        std::string tag = conn.read_tag();
        conn.send(std::string(c.capability_answer) + tag + " OK done\r\n");
      }
      conn.wait_closed();
    });
    auto s = imap_connect(fake_settings(server.port()), "secret", 1);
    ASSERT_FALSE(s.ok()) << c.name;
    EXPECT_EQ(s.error().kind(), ErrorKind::Msg) << c.name;
    EXPECT_NE(s.error().text().find("LOGINDISABLED"), std::string::npos) << c.name;
    server.join();
    for (const auto& line : server.lines()) EXPECT_EQ(line.find("secret"), std::string::npos) << c.name;
    // One line means the client had to ask for CAPABILITY; none means the greeting already told it
    // enough. Either way there is no LOGIN, not even one with other contents.
    EXPECT_EQ(server.lines().size(), c.capability_answer ? 1u : 0u) << c.name;
  }
}

TEST_F(ImapConnect, LineBreakInCredentialsIsRefusedBeforeConnecting) {
  struct Case {
    const char* user;
    const char* password;
  };
  // A line break inside a credential would end the LOGIN line and let the rest run as a command of
  // its own. The cases cover LF and a lone CR in the password, and LF in the user name.
  for (const Case& c : {Case{"user", "pass\nA0002 DELETE INBOX"}, Case{"user", "pass\r"}, Case{"us\ner", "pw"}}) {
    FakeImapServer server([](FakeConn& conn) { conn.wait_closed(); });
    auto s = imap_connect(fake_settings(server.port(), "none", "127.0.0.1", c.user), c.password, 1);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().kind(), ErrorKind::Imap);
    EXPECT_EQ(s.error().imap_kind(), ImapErrorKind::Validate);
    // The error must not repeat the password it refuses.
    EXPECT_EQ(s.error().text().find("pass"), std::string::npos);
    // Checked without join(): no client is expected, so joining would sit out the 10 s accept
    // limit. The server's destructor wakes the thread instead.
    EXPECT_FALSE(server.accepted());
  }
}

TEST_F(ImapConnect, RefusedLoginCarriesTheServerText) {
  struct Case {
    const char* answer;
    ImapErrorKind kind;
    const char* text;
  };
  // The error's kind keeps NO and BAD apart, and its text is the rest of the answer without tag
  // and status word. The "mail server: " prefix is added only by error_display.
  const Case cases[] = {
      {"NO [AUTHENTICATIONFAILED] Authentication failed.", ImapErrorKind::No, "[AUTHENTICATIONFAILED] Authentication failed."},
      {"BAD Error in IMAP command", ImapErrorKind::Bad, "Error in IMAP command"},
  };
  for (const auto& c : cases) {
    FakeImapServer server([&](FakeConn& conn) {
      conn.send("* OK [CAPABILITY IMAP4rev1] ready\r\n");
      std::string tag = conn.read_tag();
      conn.send(tag + " " + c.answer + "\r\n");
      conn.wait_closed();
    });
    auto s = imap_connect(fake_settings(server.port()), "wrong-password", 1);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().kind(), ErrorKind::Imap);
    EXPECT_EQ(s.error().imap_kind(), c.kind);
    EXPECT_EQ(s.error().text(), c.text);
    EXPECT_EQ(error_display(s.error()), std::string("mail server: ") + c.text);
    EXPECT_EQ(error_display(s.error()).find("wrong-password"), std::string::npos);
  }
}

TEST_F(ImapConnect, UnknownSecurityIsRefusedAfterConnecting) {
  // The mode is matched exactly, so "TLS" is refused although "tls" is a known one.
  for (const char* security : {"TLS", "", "ssl"}) {
    FakeImapServer server([](FakeConn& conn) { conn.wait_closed(); });
    auto s = imap_connect(fake_settings(server.port(), security), "pw", 1);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().kind(), ErrorKind::Msg);
    EXPECT_EQ(s.error().text(), std::string("unknown security type: ") + security);
    // The kernel completes a connection before the server's thread accepts it, so accepted() is
    // reliable only after the join.
    server.join();
    EXPECT_TRUE(server.accepted()) << security;
  }
  i18n::set_ui_language(i18n::kPolish);
  // Two things are wrong here, the port and the mode. The Io error shows that the connection is
  // tried before the mode is judged.
  auto s = imap_connect(fake_settings(test::closed_port(), "TLS"), "pw", 1);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().kind(), ErrorKind::Io) << "an unreachable host reports the connection error first";
  FakeImapServer server([](FakeConn& conn) { conn.wait_closed(); });
  s = imap_connect(fake_settings(server.port(), "TLS"), "pw", 1);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text(), "nieznany rodzaj zabezpieczenia: TLS");
  server.join();

  i18n::set_ui_language(i18n::kGerman);
  FakeImapServer german([](FakeConn& conn) { conn.wait_closed(); });
  s = imap_connect(fake_settings(german.port(), "TLS"), "pw", 1);
  ASSERT_FALSE(s.ok());
  // The German text is looked up rather than spelled out, so the next check makes sure that the
  // rejected value really was filled in.
  EXPECT_EQ(s.error().text(), i18n::translate_format("unknown security type: {other}", {i18n::arg("other", "TLS")}));
  EXPECT_NE(s.error().text().find("TLS"), std::string::npos);
}

TEST_F(ImapConnect, AddressesAreTriedInResolverOrder) {
  FakeImapServer server([](FakeConn& c) {
    c.send("* OK [CAPABILITY IMAP4rev1] ready\r\n");
    c.send(c.read_tag() + " OK in\r\n");
    c.wait_closed();
  });
  // Nothing listens here, so the first address is refused and the attempt has to go on to the
  // second.
  const std::uint16_t closed = test::closed_port();
  std::vector<std::vector<ResolvedAddress>> answers = {{loopback(closed), loopback(server.port())}};
  {
    // The requested port is 993, but the addresses returned carry their own ports, and those are
    // the ones connected to.
    ScopedImapResolver resolver([&](const std::string& host, std::uint16_t port) -> Result<std::vector<ResolvedAddress>> {
      EXPECT_EQ(host, "mail.example.test");
      EXPECT_EQ(port, 993);
      return answers.front();
    });
    auto s = imap_connect(fake_settings(993, "none", "mail.example.test"), "pw", 1);
    EXPECT_TRUE(s.ok()) << error_display(s.error());
  }
  server.join();

  ScopedImapResolver all_closed([&](const std::string&, std::uint16_t) -> Result<std::vector<ResolvedAddress>> {
    return std::vector<ResolvedAddress>{loopback(closed), loopback(closed)};
  });
  auto s = imap_connect(fake_settings(993, "none", "mail.example.test"), "pw", 1);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().kind(), ErrorKind::Io);
  // When every address fails, the caller gets the connection error itself, not a general message.
  EXPECT_EQ(s.error().detail(), "ECONNREFUSED");

  // Installed while all_closed is still in scope; the newest resolver is the one that answers. It
  // succeeds with an empty list, which imap_connect must turn into an error of its own.
  ScopedImapResolver nothing([](const std::string&, std::uint16_t) -> Result<std::vector<ResolvedAddress>> {
    return std::vector<ResolvedAddress>{};
  });
  s = imap_connect(fake_settings(993, "none", "mail.example.test"), "pw", 1);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().kind(), ErrorKind::Io);
  EXPECT_EQ(s.error().text(), "could not resolve to any address");
}

// A server that goes silent at any step: the attempt ends exactly when the fake clock passes
// 20 seconds, never before.
TEST_F(ImapConnect, SilentServerTimesOutAfterTwentySeconds) {
  struct Case {
    const char* name;
    const char* security;
    // Plays the server up to the step where it falls silent. The TLS case uses read_raw because a
    // ClientHello is not made of CR LF lines, and read_line would keep waiting for one.
    std::function<void(FakeConn&)> until_silence;
  };
  const Case cases[] = {
      {"no greeting", "none", [](FakeConn&) {}},
      {"no LOGIN answer", "none",
       [](FakeConn& c) {
         c.send("* OK [CAPABILITY IMAP4rev1] ready\r\n");
         c.read_line();
       }},
      {"no STARTTLS answer", "starttls",
       [](FakeConn& c) {
         c.send("* OK ready\r\n");
         c.read_line();
       }},
      {"no TLS handshake answer", "tls", [](FakeConn& c) { c.read_raw(); }},
  };
  for (const auto& c : cases) {
    runtime::FakeClock clock;
    runtime::ScopedClock use(clock);
    std::promise<void> silent;
    FakeImapServer server([&](FakeConn& conn) {
      c.until_silence(conn);
      silent.set_value();
      conn.wait_closed();
    });
    // The attempt blocks until the fake clock moves, so it needs its own thread while this one
    // moves the clock.
    auto attempt = std::async(std::launch::async, [&] { return imap_connect(fake_settings(server.port(), c.security), "pw", 1); });
    // The clock must not move until the attempt is under way and the server has gone silent.
    // Advancing sooner could shift the start of the 20 seconds, and the attempt would then wait
    // for time that never comes.
    silent.get_future().wait();
    clock.advance(19s);
    // At 19 of 20 fake seconds the attempt must still be running. The 50 ms are real time, there
    // to give an early end the chance to show.
    EXPECT_EQ(attempt.wait_for(50ms), std::future_status::timeout) << c.name << ": gave up before 20 s";
    // 19 + 1 lands exactly on 20 s, so reaching the deadline is enough; it need not be passed.
    clock.advance(1s);
    auto s = attempt.get();
    ASSERT_FALSE(s.ok()) << c.name;
    EXPECT_EQ(s.error().kind(), ErrorKind::Msg) << c.name;
    EXPECT_EQ(s.error().text(), "the server is not responding (connection timed out)") << c.name;
    server.join();
  }
}

// getaddrinfo cannot be cancelled: the attempt leaves it behind at the deadline.
TEST_F(ImapConnect, StuckNameLookupIsAbandonedAtTheDeadline) {
  runtime::FakeClock clock;
  runtime::ScopedClock use(clock);
  // The lookup goes on after the attempt has returned and may outlast this test's locals. The
  // lambda therefore holds shared pointers by value and no references to the stack.
  auto entered = std::make_shared<std::promise<void>>();
  auto release = std::make_shared<std::promise<void>>();
  // A shared_future can be copied into the lambda, which a plain future cannot.
  std::shared_future<void> released = release->get_future().share();
  auto finished = std::make_shared<std::atomic<bool>>(false);
  ScopedImapResolver stuck([=](const std::string&, std::uint16_t) -> Result<std::vector<ResolvedAddress>> {
    entered->set_value();
    released.wait();
    finished->store(true);
    return std::vector<ResolvedAddress>{};
  });
  auto attempt = std::async(std::launch::async, [] { return imap_connect(fake_settings(143, "none", "stuck.example"), "pw", 1); });
  // Time moves only once the lookup is running, so it is the lookup that the deadline cuts short.
  entered->get_future().wait();
  clock.advance(20s);
  auto s = attempt.get();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text(), "the server is not responding (connection timed out)");
  // The resolver cannot have finished, because release is not set until after this check.
  EXPECT_FALSE(finished->load()) << "the lookup is still running when the attempt returns";
  // Lets the abandoned lookup return; without it that call would wait for good.
  release->set_value();
}

TEST_F(ImapConnect, StopRequestEndsTheAttempt) {
  std::promise<void> accepted;
  FakeImapServer server([&](FakeConn& c) {
    // Signals that the connection exists. No greeting follows, so the stop arrives while the
    // client has nothing to read.
    accepted.set_value();
    c.wait_closed();
  });
  std::stop_source stop;
  auto attempt = std::async(std::launch::async, [&] {
    return imap_connect(fake_settings(server.port()), "pw", 1, stop.get_token());
  });
  accepted.get_future().wait();
  stop.request_stop();
  auto s = attempt.get();
  ASSERT_FALSE(s.ok());
  // No fake clock is used here: the stop alone must end the wait, and it is reported as an
  // interruption, not as a timeout.
  EXPECT_TRUE(is_interrupted_error(s.error())) << error_display(s.error());
}

TEST_F(ImapConnect, RefusedStarttlsNeverFallsBackToPlainLogin) {
  for (const char* answer : {"BAD unknown command", "NO not now"}) {
    FakeImapServer server([&](FakeConn& c) {
      c.send("* OK ready\r\n");
      std::string tag = c.read_tag();
      c.send(tag + " " + answer + "\r\n");
      c.wait_closed();
    });
    auto s = imap_connect(fake_settings(server.port(), "starttls"), "secret", 1);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().kind(), ErrorKind::Imap) << answer;
    // Everything after the status word: for "BAD unknown command" the space is at 3, so the text
    // starts at 4 with "unknown command".
    EXPECT_EQ(s.error().text(), std::string(answer).substr(std::string(answer).find(' ') + 1));
    server.join();
    // STARTTLS as the sole line shows that no LOGIN followed in the clear.
    EXPECT_EQ(server.lines(), std::vector<std::string>{"A0001 STARTTLS"});
  }
}

// Bytes after the STARTTLS OK arrive in the clear before the handshake: an injection. They are
// thrown away, never read as the answer to our first command over TLS.
TEST_F(ImapConnect, BytesInjectedAfterStarttlsAreThrownAway) {
  // The handshake has to succeed for this test to say anything; with a certificate failure there
  // would be no LOGIN for the injected bytes to answer.
  test::trust_test_ca();
  auto resolve = localhost_is_loopback();
  // Buffered together with the OK: the injected "logged in" is dropped, and the LOGIN is answered
  // by what the server says over TLS.
  {
    bool handshake = false;
    FakeImapServer server([&](FakeConn& c) {
      c.send("* OK ready\r\n");
      std::string tag = c.read_tag();
      // The injected line bears A0001 because tags start again after STARTTLS, as the expected
      // lines below show. If the client kept its buffer across the handshake, this line would
      // match the tag of its LOGIN.
      c.send(tag + " OK Begin TLS negotiation now\r\nA0001 OK [CAPABILITY IMAP4rev1] Logged in\r\n");
      handshake = c.start_tls(ServerCert::Localhost);
      if (!handshake) return;
      // The true answer is a refusal, so a successful attempt could only come from the injected
      // OK.
      c.send(c.read_tag() + " NO [AUTHENTICATIONFAILED] Authentication failed.\r\n");
      c.wait_closed();
    });
    auto s = imap_connect(fake_settings(server.port(), "starttls", "localhost"), "secret", 1);
    ASSERT_FALSE(s.ok()) << "the injected OK was taken as the LOGIN answer";
    EXPECT_EQ(s.error().kind(), ErrorKind::Imap) << error_display(s.error());
    EXPECT_EQ(s.error().text(), "[AUTHENTICATIONFAILED] Authentication failed.");
    // The script's thread writes handshake, so the test reads it only after joining.
    server.join();
    EXPECT_TRUE(handshake);
    EXPECT_EQ(server.lines(), (std::vector<std::string>{"A0001 STARTTLS", "A0001 LOGIN \"user\" \"secret\""}));
  }
  // Arriving after the client has begun its handshake: they spoil it, and nothing is logged in.
  {
    FakeImapServer server([](FakeConn& c) {
      c.send("* OK ready\r\n");
      std::string tag = c.read_tag();
      c.send(tag + " OK Begin TLS negotiation now\r\n");
      // Waiting for the ClientHello makes sure that the client is already in its handshake. The
      // plain text sent next reaches it where a TLS record is due, hence the Tls error.
      c.read_raw();  // the ClientHello
      c.send("A0001 OK [CAPABILITY IMAP4rev1] Logged in\r\n");
      c.wait_closed();
    });
    auto s = imap_connect(fake_settings(server.port(), "starttls", "localhost"), "secret", 1);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().kind(), ErrorKind::Tls);
    server.join();
    EXPECT_EQ(server.lines(), std::vector<std::string>{"A0001 STARTTLS"});
  }
}

TEST_F(ImapConnect, StarttlsSequenceOnTheWire) {
  test::trust_test_ca();
  auto resolve = localhost_is_loopback();
  bool handshake = false;
  FakeImapServer server([&](FakeConn& c) {
    // LOGINDISABLED in the clear applies to the unencrypted connection; after the handshake the
    // client must not hold it against the login.
    c.send("* OK [CAPABILITY IMAP4rev1 STARTTLS LOGINDISABLED] ready\r\n");
    std::string tag = c.read_tag();
    c.send(tag + " OK Begin TLS negotiation now\r\n");
    handshake = c.start_tls(ServerCert::Localhost);
    if (!handshake) return;
    c.send(c.read_tag() + " OK Logged in\r\n");
    c.wait_closed();
  });
  {
    auto s = imap_connect(fake_settings(server.port(), "starttls", "localhost"), "pw", 1);
    EXPECT_TRUE(s.ok()) << error_display(s.error());
  }
  server.join();
  EXPECT_TRUE(handshake);
  // The second A0001 is the first command under TLS. The client logs in directly there, without
  // asking for CAPABILITY again.
  EXPECT_EQ(server.lines(), (std::vector<std::string>{"A0001 STARTTLS", "A0001 LOGIN \"user\" \"pw\""}));
}

TEST_F(ImapConnect, TlsFromTheFirstByte) {
  test::trust_test_ca();
  auto resolve = localhost_is_loopback();
  struct Case {
    const char* host;
    const char* sni;  // names go in SNI, addresses never
  };
  for (const Case& c : {Case{"localhost", "localhost"}, Case{"127.0.0.1", ""}}) {
    bool handshake = false;
    std::string sni;
    FakeImapServer server([&](FakeConn& conn) {
      // The handshake comes before the greeting, unlike STARTTLS, where the greeting and one
      // command go first in the clear.
      handshake = conn.start_tls(ServerCert::Localhost);
      // Copied out because the connection object is gone once the script returns.
      sni = conn.sni();
      if (!handshake) return;
      conn.send("* OK [CAPABILITY IMAP4rev1] ready\r\n");
      conn.send(conn.read_tag() + " OK Logged in\r\n");
      conn.wait_closed();
    });
    {
      auto s = imap_connect(fake_settings(server.port(), "tls", c.host), "pw", 1);
      EXPECT_TRUE(s.ok()) << c.host << ": " << error_display(s.error());
    }
    server.join();
    EXPECT_TRUE(handshake) << c.host;
    EXPECT_EQ(sni, c.sni) << c.host;
    EXPECT_EQ(server.lines(), std::vector<std::string>{"A0001 LOGIN \"user\" \"pw\""}) << c.host;
  }
}

TEST_F(ImapConnect, CertificateProblemsFailTheAttempt) {
  test::trust_test_ca();
  auto resolve = localhost_is_loopback();
  struct Case {
    const char* name;
    const char* security;
    const char* host;
    ServerCert cert;
  };
  // Both kinds of host are checked against a certificate for another name, since names and
  // addresses are matched differently. The untrusted root fails on its issuer even though no
  // mismatch is involved.
  const Case cases[] = {
      {"name mismatch", "tls", "localhost", ServerCert::OtherName},
      {"address mismatch", "tls", "127.0.0.1", ServerCert::OtherName},
      {"untrusted root", "tls", "localhost", ServerCert::UntrustedCa},
      {"name mismatch after STARTTLS", "starttls", "localhost", ServerCert::OtherName},
  };
  for (const auto& c : cases) {
    FakeImapServer server([&](FakeConn& conn) {
      if (std::string(c.security) == "starttls") {
        conn.send("* OK ready\r\n");
        conn.send(conn.read_tag() + " OK go ahead\r\n");
      }
      // The result is not asserted: it is the client that rejects the certificate, and its error
      // is what the test judges.
      if (conn.start_tls(c.cert)) conn.wait_closed();
    });
    auto s = imap_connect(fake_settings(server.port(), c.security, c.host), "secret", 1);
    ASSERT_FALSE(s.ok()) << c.name;
    EXPECT_EQ(s.error().kind(), ErrorKind::Tls) << c.name << ": " << error_display(s.error());
    EXPECT_NE(s.error().text().find("certificate"), std::string::npos) << c.name << ": " << s.error().text();
    server.join();
    // Looks for LOGIN rather than for an empty list, because the STARTTLS case rightly leaves one
    // recorded line.
    for (const auto& line : server.lines()) EXPECT_EQ(line.find("LOGIN"), std::string::npos) << c.name;
  }
}

// Gives none for an account without an entry, which differs from an entry whose current count is
// 0.
std::optional<diag::DiagSessionStat> session_stat(std::int64_t account) {
  for (const auto& s : diag::diag_collect().sessions)
    if (s.account == account) return s;
  return std::nullopt;
}

TEST_F(ImapConnect, SessionsAreCountedUntilDropped) {
  // A server accepts one connection, so two sessions at once need two servers running the same
  // script.
  auto script = test::after_login([](FakeConn& c) { c.wait_closed(); });
  FakeImapServer first(script);
  FakeImapServer second(script);
  // Totals may already hold sessions from earlier tests, so they are compared by difference. The
  // counts for account 9001 are compared as absolute numbers, which works only while no other test
  // uses that account.
  const auto before = diag::diag_collect();
  {
    auto a = imap_connect(fake_settings(first.port()), "pw", 9001);
    auto b = imap_connect(fake_settings(second.port()), "pw", 9001);
    ASSERT_TRUE(a.ok() && b.ok());
    auto during = diag::diag_collect();
    EXPECT_EQ(during.sessions_now, before.sessions_now + 2);
    EXPECT_EQ(during.sessions_opened, before.sessions_opened + 2);
    auto stat = session_stat(9001);
    ASSERT_TRUE(stat);
    EXPECT_EQ(stat->current, 2u);
    EXPECT_EQ(stat->peak, 2u);
  }
  auto after = diag::diag_collect();
  // Dropping both sessions brings the current count back, while the account keeps its entry with a
  // peak of 2.
  EXPECT_EQ(after.sessions_now, before.sessions_now);
  auto stat = session_stat(9001);
  ASSERT_TRUE(stat);
  EXPECT_EQ(stat->current, 0u);
  EXPECT_EQ(stat->peak, 2u);

  // A failed attempt counts nothing.
  FakeImapServer refusing([](FakeConn& c) {
    c.send("* OK [CAPABILITY IMAP4rev1] ready\r\n");
    c.send(c.read_tag() + " NO no\r\n");
    c.wait_closed();
  });
  EXPECT_FALSE(imap_connect(fake_settings(refusing.port()), "pw", 9002).ok());
  EXPECT_FALSE(session_stat(9002));
  // Still 2 above the start although both sessions are closed: this total does not go down, and
  // the refused login did not add to it.
  EXPECT_EQ(diag::diag_collect().sessions_opened, before.sessions_opened + 2);
}

TEST_F(ImapConnect, FailuresAreRecordedWithTheDisplayedText) {
  FakeImapServer server([](FakeConn& c) {
    c.send("* OK [CAPABILITY IMAP4rev1] ready\r\n");
    c.send(c.read_tag() + " NO [AUTHENTICATIONFAILED] Authentication failed.\r\n");
    c.wait_closed();
  });
  auto s = imap_connect(fake_settings(server.port()), "hunter2", 1);
  ASSERT_FALSE(s.ok());
  auto errors = diag::diag_collect().errors;
  ASSERT_FALSE(errors.empty());
  // The latest failure stands at the front. Its kind is a fixed Polish label even under the
  // English interface, whereas the text follows the interface language.
  EXPECT_EQ(errors.front().kind, "połączenie IMAP");
  EXPECT_EQ(errors.front().text, "mail server: [AUTHENTICATIONFAILED] Authentication failed.");
  for (const auto& e : errors) EXPECT_EQ(e.text.find("hunter2"), std::string::npos);

  std::stop_source stop;
  // Requested before the attempt starts. The port is closed too, so an attempt that ignored the
  // stop would fail with a connection error and add an entry to the list.
  stop.request_stop();
  auto cancelled = imap_connect(fake_settings(test::closed_port()), "pw", 1, stop.get_token());
  ASSERT_FALSE(cancelled.ok());
  EXPECT_EQ(diag::diag_collect().errors.size(), errors.size()) << "a stop is not a server failure";
}

}  // namespace
}  // namespace torvelle::imap
