// The ManageSieve client against a scripted stub (the edges a real server will not show) and
// against Dovecot's Pigeonhole (what a real server stores).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "i18n/i18n.h"
#include "invites/managesieve.h"
#include "invites/sieve_script.h"
#include "sieve_stub.h"
#include "support/dovecot.h"
#include "support/test_certs.h"

namespace torvelle::invites {
namespace {

using namespace std::chrono_literals;

// Runs the ManageSieve client on two kinds of server. The stub tests give StubServer a function
// that plays the server's half of a dialogue, byte by byte, on its own thread, while the client
// runs on the test's thread; stub.seen() joins that thread, so the recorded lines are read once
// the dialogue is over. The lowest layer, read_response and tokenize_line, is checked first, then
// managesieve_apply as a whole: what it sends, in which order, and which message a failure gives.
// The Pigeonhole tests then compare the stored script with what vacation_script builds. This
// greeting offers all that an encrypted, dated install asks for, and tests needing less send their
// own.
constexpr std::string_view kGreeting =
    "\"IMPLEMENTATION\" \"Stub\"\r\n\"SASL\" \"PLAIN\"\r\n\"SIEVE\" \"FileInto Vacation date relational\"\r\n"
    "\"STARTTLS\"\r\nOK \"ready\"\r\n";

SieveConnection plain_to(std::uint16_t port) { return {"127.0.0.1", port, false, "tester"}; }
// Limits for the stub tests, given by position. The Pigeonhole tests leave this argument out and
// run with the default of managesieve_apply.
SieveTimeouts fast() { return {2000ms, 2000ms, 300ms}; }

// Fills in what the tests compare; other fields of the row keep their defaults. Empty dates mean
// no period. The address has to match the one handed to vacation_script where the uploaded text is
// checked.
SieveInstall install_for(const char* start = "", const char* end = "") {
  SieveInstall in;
  in.row.enabled = true;
  in.row.start_date = start;
  in.row.end_date = end;
  in.row.body = "Away";
  in.addresses = {"biuro@firma.example"};
  return in;
}

// Handed to the client as today, so results don't depend on the real date: 1 to 14 July holds this
// day, 1 to 14 August does not.
const Day kToday{std::chrono::year{2025}, std::chrono::month{7}, std::chrono::day{5}};

class ManageSieveStub : public ::testing::Test {
 protected:
  // The tests compare whole English error texts, so the language is set before each test and put
  // to Polish after it.
  void SetUp() override { i18n::set_ui_language(i18n::kEnglish); }
  void TearDown() override { i18n::set_ui_language(i18n::kPolish); }
};

TEST_F(ManageSieveStub, ResponsesKeepTheirCodeTextAndLiterals) {
  struct Case {
    const char* name;
    std::string wire;
    bool ok;
    std::string text;
    std::size_t lines;
  };
  // The text is the string if there is one and otherwise the code with its brackets, as in
  // "(NONEXISTENT)". The status word matches in lower case too. The literal {5} takes exactly the
  // five bytes of "Gone." and the CR LF after them ends the response. The last case counts three
  // data lines: the entry, the empty line and the line made of a literal.
  const Case cases[] = {
      {"code and string", "NO (QUOTA/MAXSIZE) \"too big\"\r\n", false, "too big", 0},
      {"code alone", "NO (NONEXISTENT)\r\n", false, "(NONEXISTENT)", 0},
      {"ok alone", "ok\r\n", true, "", 0},
      {"bye with a literal", "BYE {5}\r\nGone.\r\n", false, "Gone.", 0},
      {"data then ok", "\"a\" ACTIVE\r\n\r\n{3+}\r\nb c\r\nOK\r\n", true, "", 3},
  };
  for (const auto& c : cases) {
    // The function returns after one send and the connection closes, so the reader must find a
    // whole response in these bytes alone. The stub's destructor joins its thread within the same
    // pass, which keeps the captured c valid.
    StubServer stub([&](StubServer::Peer& p) { p.send(c.wire); });
    auto tcp = imap::tcp_connect("127.0.0.1", stub.port(), runtime::Deadline::after(2s), {});
    ASSERT_TRUE(tcp);
    SieveReader reader(tcp->get());
    auto r = read_response(reader);
    ASSERT_TRUE(r) << c.name << ": " << error_debug(r.error());
    EXPECT_EQ(r->ok, c.ok) << c.name;
    EXPECT_EQ(r->text, c.text) << c.name;
    EXPECT_EQ(r->lines.size(), c.lines) << c.name;
  }
  // An escaped quote loses its backslash, a bracketed group stays one token, and {12+} in mid-line
  // is an ordinary token. It announces a literal only at the end of the line, as {7} does below.
  auto t = tokenize_line("\"x\\\"y\" (A B) {12+} rest");
  ASSERT_EQ(t.tokens.size(), 4u);
  EXPECT_EQ(t.tokens[0].text, "x\"y");
  EXPECT_EQ(t.tokens[1].text, "(A B)");
  EXPECT_EQ(t.tokens[2].text, "{12+}");
  EXPECT_EQ(tokenize_line("LIT {7}").literal, 7u);
  // The mark after the name counts in either case, but only as a whole word: "active" is accepted
  // and "ACTIVEX" is not.
  const std::vector<std::vector<SieveToken>> listed{
      tokenize_line("\"torvelle-vacation\" active").tokens, tokenize_line("\"other\" ACTIVEX").tokens};
  auto entries = script_entries(listed);
  EXPECT_TRUE(entries[0].active);
  EXPECT_FALSE(entries[1].active);
}

TEST_F(ManageSieveStub, OversizeLinesAndLiteralsAreRefused) {
  // The first reply announces 1,000,001 bytes and sends none of them, so the refusal has to come
  // from the announced size. The second is 1,000,100 bytes with no CR LF, so the reader must give
  // up before it has found the end of the line.
  for (std::string wire : {std::string("OK {1000001}\r\n"), std::string(1000100, 'a')}) {
    StubServer stub([&](StubServer::Peer& p) { p.send(wire); });
    auto tcp = imap::tcp_connect("127.0.0.1", stub.port(), runtime::Deadline::after(5s), {});
    ASSERT_TRUE(tcp);
    SieveReader reader(tcp->get());
    auto r = read_response(reader);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "the filter server sent a reply that is too long");
  }
}

TEST_F(ManageSieveStub, RefusesBytesSentAfterTheStartTlsReply) {
  StubServer stub([](StubServer::Peer& p) {
    p.send(kGreeting);
    p.line();
    // One write carries the OK and another line, so unencrypted bytes are already waiting when
    // encryption should begin. The client has to stop here, or text from before the handshake
    // could pass for part of the encrypted session.
    p.send("OK \"go\"\r\n\"SASL\" \"PLAIN\"\r\n");
    // Waits for the client to hang up. Returning at once would close the socket and could turn the
    // expected error into an end of stream.
    p.line();
  });
  SieveConnection c = plain_to(stub.port());
  c.tls = true;
  auto r = managesieve_apply(c, "secret-pw", install_for(), kToday, fast());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "the filter server sent data before encryption");
}

TEST_F(ManageSieveStub, InstallUploadsANonSynchronisingLiteralAndLogsOut) {
  std::string uploaded;
  StubServer stub([&](StubServer::Peer& p) {
    p.send(kGreeting);
    p.line();  // AUTHENTICATE
    p.send("OK\r\n");
    p.line();  // LISTSCRIPTS
    p.send("\"old\"\r\nOK\r\n");
    // The line ends in the size, as in {120+}; stoul starts after the brace and stops at the plus
    // sign, giving 120. The stub sends nothing before reading the script, because the plus form
    // lets the client go on without waiting for leave.
    const std::string put = p.line();
    const auto n = std::stoul(put.substr(put.find('{') + 1));
    // Read by count, since the script has line breaks of its own and line() would cut it at the
    // first CR LF.
    uploaded = p.bytes(n);
    p.line();  // the command's own CR LF
    p.send("OK\r\n");
    p.line();  // SETACTIVE
    p.send("OK\r\n");
    p.line();  // LOGOUT: closed without an answer
  });
  auto r = managesieve_apply(plain_to(stub.port()), "secret-pw", install_for("2025-07-01", "2025-07-14"), kToday,
                             fast());
  ASSERT_TRUE(r) << error_debug(r.error());
  // The stub hangs up on LOGOUT without a reply and the install still counts, as the script was
  // stored and activated before that.
  EXPECT_EQ(r->kind, SieveOutcome::Kind::Installed);
  EXPECT_TRUE(r->dated);
  // Joins the stub's thread, so uploaded, which that thread wrote, can be read from here on.
  auto seen = stub.seen();
  ASSERT_GE(seen.size(), 5u);
  EXPECT_EQ(seen[0], "AUTHENTICATE \"PLAIN\" \"AHRlc3RlcgBzZWNyZXQtcHc=\"");
  EXPECT_EQ(seen[1], "LISTSCRIPTS");
  EXPECT_EQ(seen[2], "PUTSCRIPT \"torvelle-vacation\" {" + std::to_string(uploaded.size()) + "+}");
  EXPECT_EQ(uploaded, vacation_script(install_for("2025-07-01", "2025-07-14").row, {"biuro@firma.example"}, true));
  // Counted from the end because the CR LF after the literal was recorded as an empty line of its
  // own, between PUTSCRIPT and SETACTIVE.
  EXPECT_EQ(seen[seen.size() - 2], "SETACTIVE \"torvelle-vacation\"");
  EXPECT_EQ(seen.back(), "LOGOUT");
}

TEST_F(ManageSieveStub, ListingDecidesWhatElseIsSent) {
  struct Case {
    const char* name;
    const char* listing;
    std::optional<SieveInstall> install;
    SieveOutcome::Kind kind;
    std::vector<std::string> commands;  // after AUTHENTICATE
  };
  // With another script active nothing is uploaded, even though an install was asked for. Removing
  // an active script takes SETACTIVE with an empty name first, because ManageSieve refuses to
  // delete the active one. With nothing stored, no delete is sent.
  const Case cases[] = {
      {"another active", "\"mine\" ACTIVE\r\n\"torvelle-vacation\"\r\n", install_for(),
       SieveOutcome::Kind::OtherActive, {"LISTSCRIPTS", "LOGOUT"}},
      {"removal of an inactive script", "\"torvelle-vacation\"\r\n", std::nullopt, SieveOutcome::Kind::Inactive,
       {"LISTSCRIPTS", "DELETESCRIPT \"torvelle-vacation\"", "LOGOUT"}},
      {"removal of an active one", "\"torvelle-vacation\" active\r\n", std::nullopt, SieveOutcome::Kind::Inactive,
       {"LISTSCRIPTS", "SETACTIVE \"\"", "DELETESCRIPT \"torvelle-vacation\"", "LOGOUT"}},
      {"nothing to remove", "", std::nullopt, SieveOutcome::Kind::Inactive, {"LISTSCRIPTS", "LOGOUT"}},
  };
  for (const auto& c : cases) {
    StubServer stub([&](StubServer::Peer& p) {
      p.send(kGreeting);
      // Answers in whatever order the client asks, so the recorded commands show the client's
      // choice and not the stub's script. line() gives an empty string once the client hangs up,
      // which also ends the loop.
      for (std::string l = p.line(); !l.empty(); l = p.line()) {
        if (l == "LISTSCRIPTS") {
          p.send(std::string(c.listing) + "OK\r\n");
        } else {
          p.send("OK\r\n");
        }
        if (l == "LOGOUT") break;
      }
    });
    auto r = managesieve_apply(plain_to(stub.port()), "pw", c.install, kToday, fast());
    ASSERT_TRUE(r) << c.name << ": " << error_debug(r.error());
    EXPECT_EQ(r->kind, c.kind) << c.name;
    if (c.kind == SieveOutcome::Kind::OtherActive) {
      EXPECT_EQ(r->name, "mine");
    }
    auto seen = stub.seen();
    // Drops the AUTHENTICATE line, which is the same in each case.
    seen.erase(seen.begin());
    EXPECT_EQ(seen, c.commands) << c.name;
  }
}

TEST_F(ManageSieveStub, RefusalsAndSilenceBecomeTheirMessages) {
  struct Case {
    const char* name;
    std::string greeting;
    std::string auth_reply;  // empty: never answered
    const char* error;
  };
  // The first two cases fail on the greeting, before a login could be answered, so their
  // auth_reply stays empty. In the last one an empty reply is the point: the client must run into
  // its time limit.
  const Case cases[] = {
      {"greeting refused", "NO \"maintenance\"\r\n", "", "the filter server refused the connection: maintenance"},
      {"no plain", "\"SASL\" \"LOGIN\"\r\nOK\r\n", "", "the filter server doesn't accept plain login"},
      {"login refused", std::string(kGreeting), "NO \"bad\"\r\n", "the filter server refused (login): bad"},
      {"login unanswered", std::string(kGreeting), "", "the filter server is not responding"},
  };
  for (const auto& c : cases) {
    StubServer stub([&](StubServer::Peer& p) {
      p.send(c.greeting);
      p.line();
      if (!c.auth_reply.empty()) p.send(c.auth_reply);
      // Keeps the connection open while the client waits. Without it the unanswered login would
      // end as a closed connection and not as a timeout.
      p.line();
    });
    auto r = managesieve_apply(plain_to(stub.port()), "secret-pw", install_for(), kToday, {300ms, 300ms, 100ms});
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().text(), c.error) << c.name;
    // The debug form of the error must not carry the password, whichever step failed.
    EXPECT_EQ(error_debug(r.error()).find("secret-pw"), std::string::npos);
  }
  SieveConnection c = plain_to(1);
  c.tls = true;
  StubServer no_tls([](StubServer::Peer& p) {
    p.send("\"SASL\" \"PLAIN\"\r\nOK\r\n");
    p.line();
  });
  // Encryption is asked for but the greeting has no STARTTLS line. The client must fail here and
  // not carry on with a plain login.
  auto r = managesieve_apply({"127.0.0.1", no_tls.port(), true, "u"}, "pw", install_for(), kToday, fast());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "the filter server doesn't support encryption");
}

// Against Pigeonhole.
class ManageSieveDovecot : public ::testing::Test {
 protected:
  void SetUp() override {
    i18n::set_ui_language(i18n::kEnglish);
    // Points certificate checks at the test CA, replacing any value already set. It has to be in
    // place before a test connects with TLS.
    setenv("SSL_CERT_FILE", ::torvelle::test::test_ca_file().c_str(), 1);
  }
  void TearDown() override { i18n::set_ui_language(i18n::kPolish); }
  static ::torvelle::test::DovecotOptions options() {
    ::torvelle::test::DovecotOptions o;
    o.managesieve = true;
    o.special_use_folders = false;
    o.quota = false;
    return o;
  }
  // The script as Pigeonhole stored it, byte for byte.
  static std::string stored_script(const ::torvelle::test::DovecotServer& d) {
    // A file that can't be opened gives an empty string, so after a removal or a failed upload the
    // comparison fails instead of the read.
    std::ifstream in(d.dir() / "home" / d.user() / "sieve" / "torvelle-vacation.sieve", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static SieveConnection to(const ::torvelle::test::DovecotServer& d, bool tls = true) {
    return {"localhost", d.sieve_port(), tls, d.user()};
  }
};

TEST_F(ManageSieveDovecot, InstallsOverStartTlsAndRemovesAgain) {
  auto o = options();
  o.disable_plaintext_auth = true;
  ::torvelle::test::DovecotServer d(o);
  SieveInstall in = install_for("2025-07-01", "2025-07-14");
  // Typographic quotes in the subject, then plain quotes, a backslash and an empty line in the
  // body: characters that the script's quoting and the literal's byte count both have to get
  // right.
  in.row.subject = "Urlop „lato”";
  in.row.body = "Wracam \"wkrótce\".\nPilne: C:\\biuro\n\nPozdrawiam";
  auto r = managesieve_apply(to(d), d.password(), in, kToday);
  ASSERT_TRUE(r) << error_debug(r.error());
  EXPECT_EQ(r->kind, SieveOutcome::Kind::Installed);
  EXPECT_TRUE(r->dated);
  EXPECT_EQ(stored_script(d), vacation_script(in.row, in.addresses, true));
  // Asks Dovecot itself which script is active, independently of the client's own report.
  auto list = d.doveadm({"sieve", "list", "-u", d.user()});
  ASSERT_TRUE(list);
  EXPECT_NE(list->find("torvelle-vacation ACTIVE"), std::string::npos) << *list;

  // No install means removal. The script is active at this point, so it has to be deactivated as
  // well as deleted.
  auto off = managesieve_apply(to(d), d.password(), std::nullopt, kToday);
  ASSERT_TRUE(off) << error_debug(off.error());
  EXPECT_EQ(off->kind, SieveOutcome::Kind::Inactive);
  list = d.doveadm({"sieve", "list", "-u", d.user()});
  ASSERT_TRUE(list);
  EXPECT_EQ(list->find("torvelle-vacation"), std::string::npos) << *list;
}

TEST_F(ManageSieveDovecot, ServersWithoutVacationOrDatesAndOtherScripts) {
  {
    // The inner scope destroys this server before the next one starts. With vacation switched off
    // the client reports NoVacation as a result, not as an error.
    auto o = options();
    o.sieve_extensions = "-vacation";
    ::torvelle::test::DovecotServer d(o);
    auto r = managesieve_apply(to(d, false), d.password(), install_for(), kToday);
    ASSERT_TRUE(r) << error_debug(r.error());
    EXPECT_EQ(r->kind, SieveOutcome::Kind::NoVacation);
  }
  auto o = options();
  // Without the date extension the script can't check the period itself, so the client compares it
  // with kToday.
  o.sieve_extensions = "-date";
  ::torvelle::test::DovecotServer d(o);
  // Undated, outside the period: nothing goes up.
  auto early = managesieve_apply(to(d), d.password(), install_for("2025-08-01", "2025-08-14"), kToday);
  ASSERT_TRUE(early) << error_debug(early.error());
  EXPECT_EQ(early->kind, SieveOutcome::Kind::Inactive);
  // 5 July lies within 1 July to 14 August, so the script goes up, but without date tests: dated
  // is false and the require line names vacation alone.
  auto inside = managesieve_apply(to(d), d.password(), install_for("2025-07-01", "2025-08-14"), kToday);
  ASSERT_TRUE(inside) << error_debug(inside.error());
  EXPECT_EQ(inside->kind, SieveOutcome::Kind::Installed);
  EXPECT_FALSE(inside->dated);
  EXPECT_NE(stored_script(d).find("require [\"vacation\"];"), std::string::npos);

  // The -a option activates "mine", which takes the active place from the script installed above.
  // The next install must leave it alone and report its name.
  ASSERT_TRUE(d.doveadm({"sieve", "put", "-u", d.user(), "-a", "mine"}, "keep;\r\n"));
  auto other = managesieve_apply(to(d), d.password(), install_for(), kToday);
  ASSERT_TRUE(other) << error_debug(other.error());
  EXPECT_EQ(other->kind, SieveOutcome::Kind::OtherActive);
  EXPECT_EQ(other->name, "mine");
}

}  // namespace
}  // namespace torvelle::invites
