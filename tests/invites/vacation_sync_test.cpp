// The mode decision and the four commands against Pigeonhole's ManageSieve, with the account's
// password in an in-memory credential store.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "i18n/i18n.h"
#include "imap/imap_settings.h"
#include "invites/sieve_script.h"
#include "invites/vacation_commands.h"
#include "invites/vacation_server.h"
#include "lib/events.h"
#include "platform/credential_store.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "support/dovecot.h"
#include "support/new_store.h"
#include "support/process.h"
#include "support/smtp_server.h"
#include "support/test_certs.h"
#include "support/temp_dir.h"

namespace torvelle::invites {
namespace {

// Goes through sys_days so that a month's end carries over: 30 July plus 6 days is 5 August.
Day plus_days(const Day& d, int n) { return Day{std::chrono::sys_days{d} + std::chrono::days{n}}; }

// Runs the vacation code against a real Dovecot with ManageSieve. Tests call start() themselves
// instead of relying on SetUp, because the server's options, such as a missing Sieve extension,
// have to be fixed before it starts.
class VacationSync : public ::testing::Test {
 protected:
  void start(::torvelle::test::DovecotOptions o = {}) {
    i18n::set_ui_language(i18n::kEnglish);
    // Makes the test CA the trusted one before the first connection; the account uses STARTTLS,
    // and the server's certificate would be refused otherwise.
    setenv("SSL_CERT_FILE", ::torvelle::test::test_ca_file().c_str(), 1);
    o.managesieve = true;
    o.quota = false;
    o.special_use_folders = false;
    dovecot = std::make_unique<::torvelle::test::DovecotServer>(o);
    auto conn = torvelle::test::open_new_store(dir.path() / "quillmar.db");
    ASSERT_TRUE(conn) << error_debug(conn.error());
    store::store_put(store, std::move(*conn));
    // Must come before the password is stored below, or it would land in the machine's own
    // keychain. The old store is kept for TearDown to put back.
    previous_secrets = platform::set_credential_store(platform::make_memory_credential_store());
    auto entry = imap::credential_entry("imap-1");
    ASSERT_TRUE(entry);
    ASSERT_TRUE(entry->set_password(dovecot->password()));
    exec("INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, smtp_host, smtp_port, "
         "smtp_security) VALUES (1, 'Biuro', 'Biuro@Firma.example', 'tester', 'localhost', " +
         std::to_string(dovecot->imap_port()) + ", 'starttls', 'localhost', 1, 'none')");
    port(dovecot->sieve_port());
  }
  void TearDown() override {
    // Null when start() gave up before it swapped the stores; there is nothing to restore then.
    if (previous_secrets) platform::set_credential_store(std::move(previous_secrets));
    i18n::set_ui_language(i18n::kPolish);
  }
  // Replaces the setting, so a test can point the client at a dead port halfway through and back
  // again later.
  void port(std::uint16_t p) {
    exec("INSERT OR REPLACE INTO settings (key, value) VALUES ('vacation.sieve_port', '" + std::to_string(p) + "')");
  }
  void exec(const std::string& sql) {
    auto g = store::store_lock(store);
    ASSERT_TRUE(g);
    auto done = g->conn().exec(sql);
    ASSERT_TRUE(done) << error_debug(done.error()) << "\n" << sql;
  }
  VacationRow row() {
    auto g = store::store_lock(store);
    return *vacation_load(g->conn(), 1);
  }
  // Reads the file from the server's own mail home, which shows what Dovecot stored and not what
  // the client believes it sent. Binary mode keeps the CRLF line ends for exact comparison.
  std::string script_file() {
    std::ifstream in(dovecot->dir() / "home" / dovecot->user() / "sieve" / "torvelle-vacation.sieve",
                     std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Asks Dovecot directly through doveadm, so checks on active scripts do not depend on the client
  // under test.
  std::string listing() { return dovecot->doveadm({"sieve", "list", "-u", dovecot->user()}).value_or("?"); }
  // Takes the day as an argument so that a test can move through the vacation period without
  // waiting for the clock.
  Result<VacationRow> sync_run(const Day& today) {
    auto s = sync::SyncStore::begin(store);
    if (!s.ok()) return s.error();
    return vacation_sync_server(*s, 1, dovecot->password(), today, false);
  }
  // The texts mix non-ASCII letters, typographic and straight quotes, a backslash and a blank
  // line, so quoting, encoding and line ends are all exercised on the way to the server.
  Settings on(const Day& from, const Day& to) {
    return {true, format_day(from), format_day(to), "Urlop — wracam w poniedziałek", "Dzień dobry,\n„Cytat” \"x\" i C:\\dane\n\nDo zobaczenia", 7, false};
  }

  ::torvelle::test::TempDir dir{"torvelle-vacation-sync"};
  std::unique_ptr<::torvelle::test::DovecotServer> dovecot;
  store::Store store;
  std::unique_ptr<platform::CredentialStore> previous_secrets;
};

// Follows the whole life of a server-side reply: set, unchanged sync, off. Dovecot offers the date
// extension here, so the script carries the period itself and server_dates is set.
TEST_F(VacationSync, ServerModeInstallsOurScriptAndSwitchingOffRemovesIt) {
  start();
  const Day today = today_local();
  auto view = vacation_set(store, 1, on(today, plus_days(today, 6)));
  ASSERT_TRUE(view) << error_debug(view.error());
  EXPECT_EQ(view->mode, "server");
  EXPECT_FALSE(view->note);
  EXPECT_TRUE(view->active_now);
  const VacationRow stored = row();
  EXPECT_TRUE(stored.server_on);
  EXPECT_TRUE(stored.server_dates);
  EXPECT_EQ(stored.body, "Dzień dobry,\n„Cytat” \"x\" i C:\\dane\n\nDo zobaczenia");
  const std::string script = script_file();
  // The stored account address has capitals, while the script has it in lower case.
  EXPECT_EQ(script, vacation_script(stored, {"biuro@firma.example"}, true));
  EXPECT_NE(listing().find("torvelle-vacation ACTIVE"), std::string::npos) << listing();
  // Pigeonhole compiles what we wrote.
  const auto copy = dir.path() / "check.sieve";
  // The stream is a temporary that closes at the end of this statement, so the file is complete
  // before sievec reads it.
  std::ofstream(copy, std::ios::binary) << script;
  EXPECT_EQ(std::system(("/usr/bin/sievec " + copy.string() + " >/dev/null 2>&1").c_str()), 0);

  // A sync run with nothing changed does nothing; the server keeps the script.
  auto again = sync_run(today);
  ASSERT_TRUE(again);
  // Compares the whole row, so a sync that altered even the note or a timestamp would fail.
  EXPECT_EQ(*again, stored);

  ASSERT_TRUE(vacation_off(store, 1));
  EXPECT_EQ(listing().find("torvelle-vacation"), std::string::npos) << listing();
  const VacationRow off = row();
  EXPECT_FALSE(off.enabled);
  EXPECT_FALSE(off.server_on);
  EXPECT_EQ(off.mode, "");
  EXPECT_EQ(vacation_active(store)->size(), 0u);
}

// Three mails arrive and one reply leaves. The list mail is stopped by the script's filter, the
// first plain mail is answered, and the second from the same sender falls within the 7 days of
// ":days 7".
TEST_F(VacationSync, TheServerItselfRepliesOnceToACustomer) {
  ::torvelle::test::SmtpServer sink;
  ::torvelle::test::DovecotOptions o;
  // Dovecot submits its replies to this port, so the sink must be running and the option set
  // before start().
  o.submission_port = sink.port();
  start(o);
  const Day today = today_local();
  ASSERT_TRUE(vacation_set(store, 1, on(today, plus_days(today, 6))));
  // `extra` lands among the headers and must end with CRLF itself. Random Message-IDs make the
  // mails distinct, so a missing second reply is due to the sender and not to a repeated mail. The
  // To address is not the login "tester"; the script's :addresses list is what lets the server
  // accept it as the user's own.
  auto mail = [](const char* extra) {
    return std::string("From: Klient <klient@example.com>\r\nTo: biuro@firma.example\r\nSubject: Pytanie\r\n") +
           extra + "Message-ID: <" + std::to_string(std::rand()) + "@example.com>\r\n\r\nDzien dobry\r\n";
  };
  ASSERT_TRUE(dovecot->deliver(mail("List-Id: <news.example.com>\r\n"), "klient@example.com"));
  EXPECT_TRUE(sink.messages().empty());
  ASSERT_TRUE(dovecot->deliver(mail(""), "klient@example.com"));
  ASSERT_TRUE(dovecot->deliver(mail(""), "klient@example.com"));
  // The filter's stop and the vacation action both leave the implicit keep in force, so mail is
  // delivered whether or not it is answered.
  EXPECT_EQ(dovecot->status("INBOX")->messages, 3u);
  auto replies = sink.messages();
  ASSERT_EQ(replies.size(), 1u) << dovecot->log();
  EXPECT_EQ(replies[0].rcpt_tos, std::vector<std::string>{"klient@example.com"});
  // Dovecot encodes the part from the first non-ASCII character on: the dash becomes =E2=80=94 and
  // spaces become underscores, while "Urlop" stays plain.
  EXPECT_NE(replies[0].data.find("Subject: Urlop =?utf-8?q?=E2=80=94_wracam_w_poniedzia=C5=82ek?="),
            std::string::npos)
      << replies[0].data;
  // The quotes and the backslash arrive without their Sieve escapes, and the LF line ends of the
  // stored body have become CRLF.
  EXPECT_NE(replies[0].data.find("\r\n\r\nDzień dobry,\r\n„Cytat” \"x\" i C:\\dane\r\n\r\nDo zobaczenia"),
            std::string::npos)
      << replies[0].data;

  ASSERT_TRUE(vacation_off(store, 1));
  // A new sender is used on purpose: silence towards the earlier one could also come from the
  // 7-day limit.
  ASSERT_TRUE(dovecot->deliver(mail(""), "inny@example.com"));
  EXPECT_EQ(sink.messages().size(), 1u);
}

TEST_F(VacationSync, AServerWithoutVacationLeavesTheAppToReply) {
  ::torvelle::test::DovecotOptions o;
  // Removes the extension from what the server offers, and the client decides by that offer.
  o.sieve_extensions = "-vacation";
  start(o);
  const Day today = today_local();
  auto view = vacation_set(store, 1, on(today, today));
  ASSERT_TRUE(view) << error_debug(view.error());
  EXPECT_EQ(view->mode, "app");
  EXPECT_EQ(view->note, no_vacation_note());
  // A sync run does not try the server again while the mode is "app".
  port(1);
  auto run = sync_run(today);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->mode, "app");
  EXPECT_EQ(run->note, no_vacation_note());
}

// ManageSieve allows one active script at a time, so activating ours would switch off the user's
// filter. The app replies instead, and the note names the script in the way.
TEST_F(VacationSync, AnotherActiveScriptIsLeftAloneAndNamed) {
  start();
  // Another client's filter, put up and activated the way a user would.
  const auto file = dir.path() / "moje.sieve";
  std::ofstream(file, std::ios::binary) << "keep;\r\n";
  // The order matters: a script must be on the server before it can be activated. The password
  // goes in through standard input, which is descriptor 0.
  for (const char* action : {"--upload", "--activate"}) {
    auto r = ::torvelle::test::run_command(
        {"/usr/bin/sieve-connect", "-s", "localhost", "-p", std::to_string(dovecot->sieve_port()), "-u",
         dovecot->user(), "--tlscafile", ::torvelle::test::test_ca_file().string(), "--passwordfd", "0",
         "--localsieve", file.string(), "--remotesieve", "moje-filtry", action},
        dovecot->password() + "\n");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->exit_code, 0) << r->out << r->err;
  }
  auto view = vacation_set(store, 1, on(today_local(), today_local()));
  ASSERT_TRUE(view) << error_debug(view.error());
  EXPECT_EQ(view->mode, "app");
  ASSERT_TRUE(view->note);
  EXPECT_NE(view->note->find("“moje-filtry”"), std::string::npos) << *view->note;
  EXPECT_NE(listing().find("moje-filtry ACTIVE"), std::string::npos) << listing();
  EXPECT_EQ(listing().find("torvelle-vacation"), std::string::npos);
}

// Switching off succeeds locally even when the server can't be reached. The pair enabled = false
// and server_on = true then records that a script is still up, and the next sync takes it down and
// clears the note.
TEST_F(VacationSync, ServerDownAtSwitchOffIsRetriedBySync) {
  start();
  const Day today = today_local();
  ASSERT_TRUE(vacation_set(store, 1, on(today, today)));
  ASSERT_TRUE(row().server_on);
  port(1);  // nothing listens there
  ASSERT_TRUE(vacation_off(store, 1));
  VacationRow failed = row();
  EXPECT_FALSE(failed.enabled);
  EXPECT_TRUE(failed.server_on);
  // Matches up to the opening bracket, since the reason after it depends on the connection error.
  EXPECT_NE(failed.note.find("Couldn't turn off the automatic reply on the server ("), std::string::npos) << failed.note;
  EXPECT_NE(listing().find("torvelle-vacation ACTIVE"), std::string::npos);

  port(dovecot->sieve_port());
  auto run = sync_run(today);
  ASSERT_TRUE(run) << error_debug(run.error());
  EXPECT_FALSE(run->server_on);
  EXPECT_EQ(run->note, "");
  EXPECT_EQ(listing().find("torvelle-vacation"), std::string::npos);
}

// Without the date extension the script can't hold the period, so sync uploads and removes it by
// the calendar. With a period from day 2 to day 4, nothing is on the server today, the script goes
// up on day 2, and on day 5 it is removed and the reply is switched off.
TEST_F(VacationSync, WithoutDatesTheScriptFollowsThePeriodAtSync) {
  ::torvelle::test::DovecotOptions o;
  o.sieve_extensions = "-date";
  start(o);
  const Day today = today_local();
  const Day from = plus_days(today, 2), to = plus_days(today, 4);
  auto view = vacation_set(store, 1, on(from, to));
  ASSERT_TRUE(view) << error_debug(view.error());
  // The mode says who is to reply, and server_on says whether the script is up right now, so
  // "server" with server_on false is a normal state before the period starts.
  EXPECT_EQ(view->mode, "server");
  EXPECT_FALSE(row().server_on);
  EXPECT_EQ(listing().find("torvelle-vacation"), std::string::npos);

  auto first_day = sync_run(from);
  ASSERT_TRUE(first_day) << error_debug(first_day.error());
  EXPECT_TRUE(first_day->server_on);
  EXPECT_FALSE(first_day->server_dates);
  EXPECT_NE(listing().find("torvelle-vacation ACTIVE"), std::string::npos);

  auto after = sync_run(plus_days(to, 1));
  ASSERT_TRUE(after) << error_debug(after.error());
  EXPECT_FALSE(after->enabled);
  EXPECT_FALSE(after->server_on);
  EXPECT_FALSE(row().enabled);
  EXPECT_EQ(listing().find("torvelle-vacation"), std::string::npos);
}

// The row is switched off even though the call reports an error. server_on stays set and the note
// gives the reason, so the user can learn that the server goes on answering.
TEST_F(VacationSync, SwitchOffWithoutAPasswordStaysLocalButSaysTheServerStillAnswers) {
  start();
  ASSERT_TRUE(vacation_set(store, 1, on(today_local(), today_local())));
  ASSERT_TRUE(imap::credential_entry("imap-1")->delete_password());
  // No account id means every account with a reply that is on.
  auto off = vacation_off(store, std::nullopt);
  ASSERT_FALSE(off);
  EXPECT_NE(off.error().text().find("no password in the keychain"), std::string::npos) << off.error().text();
  const VacationRow r = row();
  EXPECT_FALSE(r.enabled);
  EXPECT_TRUE(r.server_on);
  EXPECT_NE(r.note.find("no password in the keychain"), std::string::npos) << r.note;
}

TEST_F(VacationSync, SavingNormalisesAndValidates) {
  start();
  // Left over from an earlier vacation: it has to be gone after switching on, or this sender would
  // get no reply this time.
  exec("INSERT INTO vacation_replied (account_id, sender, at) VALUES (1, 'a@b.example', 5)");
  struct Case {
    const char* name;
    Settings in;
    const char* error;  // empty: accepted
  };
  const std::string long_subject(250, 'x');
  const Case cases[] = {
      {"reversed dates", {true, "2025-07-14", "2025-07-01", "", "b", 4, false}, "the “to” date is before the “from” date"},
      {"no such day", {true, "2025-02-30", "", "", "b", 4, false}, "invalid date: 2025-02-30"},
      {"zero days", {true, "", "", "", "b", 0, false}, "the number of days must be between 1 and 30"},
      {"31 days", {true, "", "", "", "b", 31, false}, "the number of days must be between 1 and 30"},
      {"blank body while on", {true, "", "", "", "  \n ", 4, false}, "enter the text of the automatic reply"},
      {"blank body while off", {false, " 2025-07-01 ", "", " Urlop\n\tw  lipcu ", "", 30, false}, ""},
  };
  for (const auto& c : cases) {
    auto r = vacation_apply(store, 1, dovecot->password(), c.in);
    // An empty string marks an accepted case, so its first character is the terminating zero.
    if (*c.error) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().text(), c.error) << c.name;
    } else {
      ASSERT_TRUE(r) << c.name << ": " << error_debug(r.error());
    }
  }
  // The last case was saved with the reply off, which is why its blank body passed. The date is
  // trimmed, each run of whitespace in the subject becomes one space, and enabled_at stays 0 until
  // the reply is switched on.
  VacationRow r = row();
  EXPECT_EQ(r.start_date, "2025-07-01");
  EXPECT_EQ(r.subject, "Urlop w lipcu");
  EXPECT_EQ(r.enabled_at, 0);

  // Switching on clears the replied senders and stamps the moment; saving again keeps both.
  Settings s{true, "", "", long_subject, "b\r\nc", 1, true};
  ASSERT_TRUE(vacation_apply(store, 1, dovecot->password(), s));
  r = row();
  // The 250 characters are cut to 200 without an error.
  EXPECT_EQ(r.subject.size(), 200u);
  EXPECT_EQ(r.body, "b\nc");
  EXPECT_GT(r.enabled_at, 0);
  EXPECT_EQ(r.mode, "app");  // replies only to contacts come from the app
  exec("INSERT INTO vacation_replied (account_id, sender, at) VALUES (1, 'a@b.example', 5)");
  const std::int64_t stamped = r.enabled_at;
  // The reply is already on, so this save is no new start: the time stamp stays and the list of
  // answered senders is kept.
  ASSERT_TRUE(vacation_apply(store, 1, dovecot->password(), s));
  EXPECT_EQ(row().enabled_at, stamped);
  auto g = store::store_lock(store);
  // One row covers both halves: the one from the start of the test was cleared on switching on,
  // and the one added afterwards survived the second save.
  EXPECT_EQ(*store::query_one<std::int64_t>(g->conn(), "SELECT count(*) FROM vacation_replied"), 1);
}

// Counts "vacation-changed" events with a null payload. emit_to forwards to emit, so it makes no
// difference which way one is sent, and the mutex allows for events from other threads.
class EventCount : public EventSink {
 public:
  void emit(std::string_view event, const Json& payload) override {
    std::lock_guard g(m);
    if (event == "vacation-changed" && payload.is_null()) ++changed;
  }
  void emit_to(std::string_view, std::string_view event, const Json& payload) override { emit(event, payload); }
  std::mutex m;
  int changed = 0;
};

TEST_F(VacationSync, ListingAndSwitchingOffEveryAccount) {
  start();
  EventCount events;
  // The sink is set as a plain pointer to a local, so it must be reset before the test returns;
  // the last statement does that.
  set_event_sink(&events);
  exec("INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, smtp_host, smtp_port, "
       "smtp_security) VALUES (2, 'B', 'b@firma.example', 'u', 'localhost', 1, 'none', 'h', 1, 'none'), "
       "(3, 'C', 'c@firma.example', 'u', 'localhost', 1, 'none', 'h', 1, 'none')");
  const Day today = today_local();
  // Account 2's period is over; account 3's starts tomorrow. Neither ever reached a server.
  exec("INSERT INTO vacation (account_id, enabled, end_date, body, mode) VALUES (2, 1, '" +
       format_day(plus_days(today, -1)) + "', 'x', 'app'), (3, 1, '" + "', 'x', 'app')");
  // The insert above has no start date column, so account 3 gets its date here and has a period
  // still to come.
  exec("UPDATE vacation SET start_date = '" + format_day(plus_days(today, 1)) + "' WHERE account_id = 3");
  ASSERT_TRUE(vacation_set(store, 1, on(today, today)));
  EXPECT_EQ(events.changed, 1);

  auto listed = vacation_active(store);
  ASSERT_TRUE(listed);
  // Account 2 is missing because its period has ended, although its row is still enabled. Account
  // 3 is listed before its start, with activeNow false.
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].dump(),
            R"({"accountId":1,"email":"Biuro@Firma.example","mode":"server","start":")" + format_day(today) +
                R"(","end":")" + format_day(today) + R"(","activeNow":true})");
  EXPECT_EQ((*listed)[1]["accountId"], 3);
  EXPECT_EQ((*listed)[1]["activeNow"], false);

  ASSERT_TRUE(vacation_off(store, std::nullopt));
  // Two accounts were switched off, yet the count rose by one: the event is sent once per command,
  // not per account.
  EXPECT_EQ(events.changed, 2);
  auto g = store::store_lock(store);
  // Account 2 stays enabled, as an expired reply is not among those that get switched off.
  EXPECT_EQ(*store::query_one<std::string>(g->conn(),
                                           "SELECT group_concat(account_id || ':' || enabled, ' ') FROM vacation"),
            "1:0 2:1 3:0");
  // The guard would otherwise live to the end of the test, and vacation_get below needs the same
  // store.
  g.value().unlock();
  EXPECT_EQ(listing().find("torvelle-vacation"), std::string::npos);
  auto view = vacation_get(store, 2);
  ASSERT_TRUE(view);
  EXPECT_FALSE(view->active_now);
  set_event_sink(nullptr);
}

// Anything but a whole decimal number within 16 bits falls back to 4190, the standard ManageSieve
// port. A leading plus is accepted, but a space on either side is not, and 70000 is too large for
// a port.
TEST(SievePort, OnlyAPlainDecimalPortCounts) {
  struct Case {
    std::optional<std::string> setting;
    std::uint16_t port;
  };
  for (const auto& c : {Case{std::nullopt, 4190}, Case{"", 4190}, Case{"abc", 4190}, Case{" 2000", 4190},
                        Case{"70000", 4190}, Case{"-1", 4190}, Case{"+2000", 2000}, Case{"2000", 2000},
                        Case{"65535", 65535}, Case{"2000 ", 4190}}) {
    EXPECT_EQ(sieve_port_from(c.setting), c.port) << c.setting.value_or("(none)");
  }
}

}  // namespace
}  // namespace torvelle::invites
