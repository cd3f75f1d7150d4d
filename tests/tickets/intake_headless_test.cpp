// Intake end to end: torvelle-headless against a throwaway Dovecot. A customer's mail opens a
// ticket for a known company, our reply sets it waiting and logs the met deadline, the
// customer's answer reopens it, a subject-only follow-up joins it, and mail from an unknown
// domain stays without a ticket.
#include <gtest/gtest.h>

#include <ctime>
#include <nlohmann/json.hpp>

#include "store/sqlite.h"
#include "store/store.h"
#include "support/dovecot.h"
#include "support/mail_date.h"
#include "support/temp_dir.h"
#include "sync/headless_driver.h"

namespace torvelle::tickets::test {
namespace {

using torvelle::test::DovecotServer;

// Builds a raw mail whose body is sent as plain 8-bit UTF-8. A given in_reply_to fills both
// In-Reply-To and References; an empty one leaves both out, so that only the subject can tie the
// message to a conversation.
std::string message(const std::string& from, const std::string& to, const std::string& subject,
                    const std::string& msgid, const std::string& in_reply_to, std::int64_t date,
                    const std::string& body) {
  std::string m = "From: " + from + "\r\nTo: " + to + "\r\nSubject: " + subject + "\r\nMessage-ID: " + msgid +
                  "\r\nDate: " + torvelle::test::rfc2822_date(date) + "\r\n";
  if (!in_reply_to.empty()) m += "In-Reply-To: " + in_reply_to + "\r\nReferences: " + in_reply_to + "\r\n";
  m += "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" +
       body + "\r\n";
  return m;
}

class IntakeHeadless : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(sync::headless::binary())) GTEST_SKIP() << "torvelle-headless is not built";
  }

  // Marks the output before the request, so that the wait below concerns this sync and not events
  // from an earlier step. The caller supplies a request id not used before.
  void sync_now(sync::headless::Child& child, int id) {
    child.mark();
    auto r = child.call(id, "sync_now");
    ASSERT_TRUE(r && r->contains("ok")) << (r ? r->dump() : "no answer");
    ASSERT_TRUE(child.wait_mail_changed(2));
  }
};

TEST_F(IntakeHeadless, ACustomerConversationBecomesOneTicket) {
  // Declared first and therefore destroyed last: the server and the data directory both outlive
  // the child that uses them.
  DovecotServer server;
  torvelle::test::TempDir data("torvelle-intake-e2e");
  sync::headless::Child child(data.path());

  child.mark();
  const Json input = {{"name", "Pomoc"},
                      {"email", "pomoc@firma.example"},
                      {"username", server.user()},
                      {"password", server.password()},
                      {"imapHost", "127.0.0.1"},
                      {"imapPort", server.imap_port()},
                      {"imapSecurity", "none"},
                      {"smtpHost", "127.0.0.1"},
                      {"smtpPort", 25},
                      {"smtpSecurity", "none"}};
  auto added = child.call(1, "account_add", {{"input", input}});
  ASSERT_TRUE(added && added->contains("ok")) << (added ? added->dump() : "no answer");
  ASSERT_TRUE(child.wait_mail_changed(3));

  auto db = store::open_store(data.path() / "quillmar.db");
  ASSERT_TRUE(db.ok()) << error_debug(db.error());
  // Wraps a query as a scalar and casts it to text, so numbers and strings compare alike. A failed
  // query returns its error message, which then shows up in the failed expectation.
  auto text = [&](const std::string& sql) {
    auto r = store::query_one<std::string>(*db, "SELECT CAST((" + sql + ") AS TEXT)");
    return r.ok() ? *r : error_display(r.error());
  };
  // A company that lists the customer's domain; its map gives unassessed tickets an hour.
  ASSERT_TRUE(db->exec("INSERT INTO companies (name, domains, sla, created_at, updated_at) VALUES "
                       "('Klient SA', '[\"klient.example\"]', '{\"0\":60}', 0, 0)")
                  .ok());

  // Every date is an offset from two hours ago, the largest being 2400 s, so all the mail lies in
  // the past and the stored times can be predicted exactly.
  const std::int64_t t0 = std::time(nullptr) - 7200;
  const std::string jan = "Jan Klient <jan@klient.example>";
  const std::string us = "Pomoc <pomoc@firma.example>";

  ASSERT_TRUE(server
                  .save_message("INBOX", message(jan, us, "Awaria drukarki", "<a@klient.example>", "", t0,
                                                 "Drukarka nie drukuje."))
                  .ok());
  sync_now(child, 2);
  EXPECT_EQ(text("SELECT count(*) || ' ' || group_concat(status) FROM tickets"), "1 new");
  const std::string ticket = text("SELECT id FROM tickets");
  // The inner query sorts by id so that the lines are joined in the order in which they were
  // logged.
  const std::string events_sql =
      "SELECT group_concat(actor || ': ' || what, ' | ') FROM (SELECT * FROM ticket_events "
      "WHERE ticket_id = " +
      ticket + " ORDER BY id)";
  const std::string company_line_pl = "mail: Zgłoszenie, bo nadawca należy do firmy z kartoteki";
  const std::string company_line_en = "mail: Ticket because the sender belongs to a known company";
  const std::string first_events = text(events_sql);
  // The child's language is not set here, so the first event decides it, and the whole log is
  // later compared in that one language.
  const bool english = first_events == company_line_en;
  EXPECT_TRUE(english || first_events == company_line_pl) << first_events;

  // Our reply is placed straight in the Sent folder and no mail is sent: the sync has to recognise
  // it there as outgoing and link it to the ticket through its In-Reply-To.
  ASSERT_TRUE(server
                  .save_message("Sent", message(us, jan, "Re: Awaria drukarki", "<r@firma.example>",
                                                "<a@klient.example>", t0 + 600, "Proszę ją zrestartować."))
                  .ok());
  sync_now(child, 3);
  EXPECT_EQ(text("SELECT status FROM tickets"), "waiting");
  // One log row, met: the reply came 600 s after the customer's message, within the hour the
  // company allows. Both times are the mails' own dates, not the time of the sync.
  EXPECT_EQ(text("SELECT count(*) || ' ' || group_concat(met) || ' ' || group_concat(started_at) || ' ' || "
                 "group_concat(ended_at) FROM reply_log"),
            "1 1 " + std::to_string(t0) + " " + std::to_string(t0 + 600));

  // Answers our reply rather than the customer's first mail, so the link to the ticket runs
  // through the message found in Sent.
  ASSERT_TRUE(server
                  .save_message("INBOX", message(jan, us, "Re: Re: Awaria drukarki", "<b@klient.example>",
                                                 "<r@firma.example>", t0 + 1200, "Nadal nie działa."))
                  .ok());
  sync_now(child, 4);
  // The clock starts anew at the date of this message, t0 + 1200, and the ticket goes from waiting
  // to open.
  EXPECT_EQ(text("SELECT status || ' ' || reply_start FROM tickets"), "open " + std::to_string(t0 + 1200));

  // No reply headers here: the message can join only by its subject, which has to match despite
  // the "RE:" prefix, the double space and the small first letter.
  ASSERT_TRUE(server
                  .save_message("INBOX", message(jan, us, "RE:  awaria drukarki", "<c@klient.example>", "", t0 + 1800,
                                                 "Czy ktoś się tym zajmie?"))
                  .ok());
  // Saved before the same sync as the follow-up, so one run has to tell a joining message from one
  // that gets no ticket.
  ASSERT_TRUE(server
                  .save_message("INBOX", message("Ktoś <ktos@nieznany.example>", us, "Oferta", "<d@nieznany.example>",
                                                 "", t0 + 2400, "Mamy ofertę."))
                  .ok());
  sync_now(child, 5);

  EXPECT_EQ(text("SELECT count(*) FROM tickets"), "1");
  EXPECT_EQ(text("SELECT count(*) FROM messages WHERE ticket_id = " + ticket), "4");
  // The message is stored all the same; no_ticket keeps the reason why none was opened.
  EXPECT_EQ(text("SELECT coalesce(ticket_id, 'none') || ' ' || no_ticket FROM messages WHERE message_id = "
                 "'d@nieznany.example'"),
            "none policy");
  // The last event lacks "back in progress" because the ticket was already open when the second
  // follow-up came.
  const std::string expected_en =
      company_line_en +
      " | mail: Reply sent: waiting on customer | mail: New message from the customer: back "
      "in progress | mail: New message from the customer";
  const std::string expected_pl = company_line_pl +
                                  " | mail: Wysłano odpowiedź: czeka na klienta | mail: Nowa wiadomość od klienta: z "
                                  "powrotem w toku | mail: Nowa wiadomość od klienta";
  EXPECT_EQ(text(events_sql), english ? expected_en : expected_pl);
  // By date these are the customer at t0, our reply at 600 s, then the customer at 1200 and 1800
  // s, so only the second is outgoing.
  EXPECT_EQ(text("SELECT group_concat(outgoing) FROM (SELECT outgoing FROM messages WHERE ticket_id = " + ticket +
                 " ORDER BY date)"),
            "0,1,0,0");
  auto [status, usage] = child.finish();
  (void)usage;
  // The exit code means something only after a normal exit, so WIFEXITED is asked first; a child
  // ended by a signal fails here too.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace torvelle::tickets::test
