// The ticket commands from torvelle-headless against a throwaway Dovecot: an account added on an
// empty mailbox, a "domain" rule that makes tickets and a headers-only plain folder written into
// the profile while the program is stopped, then customer threads, our replies and plain-folder
// mail arriving on the server and synced; dismissal, tickets from messages, bulk updates, the
// dismissal of unassessed tickets and the header statistics, each checked in the database.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <set>

#include "mail/mail_rules.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "support/dovecot.h"
#include "support/headless_account.h"
#include "support/temp_dir.h"
#include "sync/headless_driver.h"

namespace torvelle::api {
namespace {

using torvelle::test::DovecotServer;

Json tickets_account_input(const DovecotServer& server) {
  return test::plain_account_input(server);
}

// Mail dated now, so the sync takes it as new mail rather than older mail filed as closed. One
// base time for the whole test, so that two threads written a second apart still have the same
// spacing between their messages.
std::string date_now(int minutes_ago) {
  static const std::time_t base = std::time(nullptr);
  const std::time_t t = base - minutes_ago * 60;
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S +0000", std::gmtime(&t));
  return buf;
}

std::string customer_mail(int n, const std::string& extra_headers = "") {
  return "From: \"Klient " + std::to_string(n) + "\" <k" + std::to_string(n) +
         "@klient.example>\r\nTo: biuro@example.com\r\nSubject: Sprawa " + std::to_string(n) +
         "\r\nDate: " + date_now(60) + "\r\nMessage-ID: <t" + std::to_string(n) + "@klient.example>\r\n" +
         extra_headers + "Content-Type: text/plain; charset=utf-8\r\n\r\nDzień dobry, sprawa " + std::to_string(n) +
         ".\r\n";
}

std::string our_reply(int n) {
  return "From: Biuro <biuro@example.com>\r\nTo: k" + std::to_string(n) + "@klient.example\r\nSubject: Re: Sprawa " +
         std::to_string(n) + "\r\nDate: " + date_now(30) + "\r\nMessage-ID: <r" + std::to_string(n) +
         "@example.com>\r\nIn-Reply-To: <t" + std::to_string(n) + "@klient.example>\r\nReferences: <t" +
         std::to_string(n) + "@klient.example>\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nOdpowiedź.\r\n";
}

std::string plain_mail(int n) {
  return "From: Newsletter <news@sklep.example>\r\nTo: biuro@example.com\r\nSubject: Oferta " + std::to_string(n) +
         "\r\nDate: " + date_now(90) + "\r\nMessage-ID: <p" + std::to_string(n) +
         "@sklep.example>\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nTreść oferty " + std::to_string(n) +
         ".\r\n";
}

class HeadlessTickets : public ::testing::Test {
 protected:
  HeadlessTickets() : data_("torvelle-headless-tickets") {}

  store::Connection& db() {
    if (!db_) db_.emplace(std::move(store::open_store(data_.path() / "quillmar.db")).value());
    return *db_;
  }
  std::string text(const std::string& sql) {
    auto r = store::query_one<std::string>(db(), sql);
    return r.ok() ? *r : error_display(r.error());
  }
  std::int64_t num(const std::string& sql) {
    auto r = store::query_one<std::int64_t>(db(), sql);
    EXPECT_TRUE(r.ok()) << sql;
    return r.ok() ? *r : -1;
  }
  std::int64_t message_id_of(const std::string& msgid) {
    return num("SELECT id FROM messages WHERE message_id = '" + msgid + "'");
  }
  std::optional<Json> ok(sync::headless::Child& child, const std::string& cmd, const Json& args) {
    auto r = child.call(++call_, cmd, args);
    if (!r || !r->contains("ok")) {
      ADD_FAILURE() << cmd << " " << args.dump() << ": " << (r ? r->dump() : "no answer");
      return std::nullopt;
    }
    return (*r)["ok"];
  }
  // sync_now, then reads the program's output until the database shows `want` rows for `sql`
  // (the sync stored what arrived) or two minutes pass.
  bool sync(sync::headless::Child& child, const std::string& sql, std::int64_t want) {
    if (!ok(child, "sync_now", Json::object())) return false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < until) {
      db_.reset();
      if (num(sql) == want) return true;
      child.next(std::chrono::milliseconds(500));
    }
    return false;
  }

  torvelle::test::TempDir data_;
  std::optional<store::Connection> db_;
  int call_ = 0;
};

TEST_F(HeadlessTickets, DismissFromMessageBulkUpdateAndStats) {
  if (!std::filesystem::exists(sync::headless::binary())) GTEST_SKIP() << "torvelle-headless is not built";
  // The program is stopped and started again: the password must outlive it in the Secret
  // Service (scripts/test.sh runs the tests on a private session bus with a keyring).
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus for the Secret Service";
  DovecotServer server;
  ASSERT_TRUE(server.create_mailbox("Sent").ok());
  ASSERT_TRUE(server.create_mailbox("Plain").ok());
  {
    sync::headless::Child child(data_.path());
    child.mark();
    ASSERT_TRUE(ok(child, "account_add", {{"input", tickets_account_input(server)}}));
    ASSERT_TRUE(child.wait_mail_changed(3));
    child.finish();
  }

  // With the program stopped: a rule that makes tickets of the customers' domain, and the plain
  // folder synced as headers only, making no tickets.
  {
    auto rule = mail::mail_rule_insert(db(), 1, "domain", "@Klient.example", std::nullopt, {std::nullopt, {}, true}, {});
    ASSERT_TRUE(rule.ok()) << error_debug(rule.error());
    ASSERT_TRUE(db().exec("UPDATE folders SET mode = 'headers', explicit = 1, analyze = 0, watch = 1 WHERE path = "
                          "'Plain'")
                    .ok());
    db_.reset();
  }
  for (int n = 0; n < 30; ++n) ASSERT_TRUE(server.save_message("INBOX", customer_mail(n)).ok());
  for (int n = 0; n < 5; ++n) ASSERT_TRUE(server.save_message("Sent", our_reply(n)).ok());
  for (int n = 0; n < 3; ++n) ASSERT_TRUE(server.save_message("Plain", plain_mail(n)).ok());

  sync::headless::Child child(data_.path());
  ASSERT_TRUE(sync(child, "SELECT count(*) FROM messages WHERE threaded = 1", 38));
  ASSERT_EQ(num("SELECT count(*) FROM tickets"), 30)
      << text("SELECT group_concat(f.path || ':' || coalesce(m.no_ticket, '-') || ':' || m.threaded || m.backlog || "
              "m.first_sync || m.from_history, ' ') FROM messages m JOIN folders f ON f.id = m.folder_id")
      << text("SELECT group_concat(path || ':' || mode || analyze || ticket_policy, ' ') FROM folders");
  ASSERT_EQ(num("SELECT count(*) FROM messages m JOIN folders f ON f.id = m.folder_id WHERE f.path = 'Plain' AND "
                "m.has_body = 0 AND m.ticket_id IS NULL"),
            3);
  auto listed = ok(child, "tickets_list", {{"filter", {{"scope", "all"}}}});
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 30u);

  // Dismissal of two tickets (a repeated id fails the second time).
  const auto t20 = num("SELECT ticket_id FROM messages WHERE message_id = 't20@klient.example'");
  const auto t21 = num("SELECT ticket_id FROM messages WHERE message_id = 't21@klient.example'");
  auto dismissed = ok(child, "tickets_dismiss", {{"ticketIds", {t20, t21, t20}}});
  ASSERT_TRUE(dismissed);
  EXPECT_EQ((*dismissed)[0]["ok"], true);
  EXPECT_EQ((*dismissed)[1]["ok"], true);
  EXPECT_EQ((*dismissed)[2]["ok"], false);
  EXPECT_EQ((*dismissed)[2]["ticketId"], t20);
  EXPECT_TRUE((*dismissed)[2]["error"] == "no such ticket" || (*dismissed)[2]["error"] == "nie ma takiego zgłoszenia");
  EXPECT_EQ(num("SELECT count(*) FROM tickets WHERE id IN (" + std::to_string(t20) + ", " + std::to_string(t21) + ")"),
            0);
  EXPECT_EQ(text("SELECT group_concat(coalesce(ticket_id, '-') || no_ticket, ' ') FROM messages WHERE message_id IN "
                 "('t20@klient.example', 't21@klient.example')"),
            "-dismissed -dismissed");
  EXPECT_EQ(num("SELECT count(*) FROM dismissed_threads WHERE message_key IN ('t20@klient.example', "
                "'t21@klient.example')"),
            2);

  // The customer answers in a dismissed thread: no ticket.
  ASSERT_TRUE(server.save_message("INBOX", customer_mail(120, "In-Reply-To: <t20@klient.example>\r\n")
                                               .replace(customer_mail(120).find("<t120@"), 6, "<u120@"))
                  .ok());
  ASSERT_TRUE(sync(child, "SELECT count(*) FROM messages WHERE threaded = 1", 39));
  EXPECT_EQ(text("SELECT coalesce(ticket_id, '-') || no_ticket FROM messages WHERE message_id = 'u120@klient.example'"),
            "-dismissed");
  EXPECT_EQ(num("SELECT count(*) FROM tickets"), 28);

  // A ticket from a headers-only message: the body is fetched, the ticket made.
  const auto plain = message_id_of("p1@sklep.example");
  auto made = ok(child, "ticket_from_message", {{"messageId", plain}});
  ASSERT_TRUE(made);
  EXPECT_EQ(num("SELECT ticket_id FROM messages WHERE id = " + std::to_string(plain)), made->get<std::int64_t>());
  EXPECT_EQ(num("SELECT has_body FROM messages WHERE id = " + std::to_string(plain)), 1);
  EXPECT_EQ(num("SELECT count(*) FROM ticket_events WHERE actor = 'user' AND ticket_id = " + std::to_string(made->get<std::int64_t>())),
            1);

  // Our own Sent copy that belongs to no ticket is refused.
  ASSERT_TRUE(server.save_message("Sent", our_reply(200)).ok());
  ASSERT_TRUE(sync(child, "SELECT count(*) FROM messages WHERE threaded = 1", 40));
  const auto sent = message_id_of("r200@example.com");
  auto refused = child.call(++call_, "ticket_from_message", {{"messageId", sent}});
  ASSERT_TRUE(refused && refused->contains("err")) << (refused ? refused->dump() : "");
  EXPECT_EQ(num("SELECT ticket_id IS NULL FROM messages WHERE id = " + std::to_string(sent)), 1);

  // Bulk update: outcomes in request order; closing with "move" queues a close job; an unknown
  // close action changes nothing.
  const auto a = num("SELECT ticket_id FROM messages WHERE message_id = 't10@klient.example'");
  const auto b = num("SELECT ticket_id FROM messages WHERE message_id = 't11@klient.example'");
  auto bulk = ok(child, "tickets_bulk_update", {{"ticketIds", {b, 999999, a}}, {"patch", {{"priority", 2}}}});
  ASSERT_TRUE(bulk);
  EXPECT_EQ((*bulk)[0]["ticketId"], b);
  EXPECT_EQ((*bulk)[1]["ok"], false);
  EXPECT_EQ((*bulk)[2]["ticketId"], a);
  EXPECT_EQ(num("SELECT count(*) FROM tickets WHERE priority = 2 AND id IN (" + std::to_string(a) + ", " +
                std::to_string(b) + ")"),
            2);
  auto archive = ok(child, "tickets_bulk_update",
                    {{"ticketIds", {a, b}}, {"patch", {{"status", "closed"}, {"onClose", "archive"}}}});
  ASSERT_TRUE(archive);
  EXPECT_EQ((*archive)[0]["ok"], false);
  EXPECT_EQ((*archive)[1]["ok"], false);
  EXPECT_EQ(num("SELECT count(*) FROM tickets WHERE status = 'closed'"), 0);
  auto closed = ok(child, "tickets_bulk_update",
                   {{"ticketIds", {a}}, {"patch", {{"status", "closed"}, {"onClose", "move"}}}});
  ASSERT_TRUE(closed);
  EXPECT_EQ((*closed)[0]["ok"], true);
  EXPECT_EQ(num("SELECT count(*) FROM close_jobs WHERE action = 'move' AND ticket_id = " + std::to_string(a)), 1);

  // A closed ticket's message reopens it.
  auto reopened = ok(child, "ticket_from_message", {{"messageId", message_id_of("t10@klient.example")}});
  ASSERT_TRUE(reopened);
  EXPECT_EQ(reopened->get<std::int64_t>(), a);
  EXPECT_EQ(text("SELECT status FROM tickets WHERE id = " + std::to_string(a)), "open");

  // The unassessed tickets: the dry run lists what the real run dismisses, and none of them has
  // a reply of ours (a follow-up) or a priority.
  auto dry = ok(child, "tickets_dismiss_unassessed", {{"accountId", 1}, {"dryRun", true}});
  ASSERT_TRUE(dry);
  std::set<std::int64_t> listed_ids;
  for (const auto& t : (*dry)["tickets"]) listed_ids.insert(t["ticketId"].get<std::int64_t>());
  EXPECT_EQ((*dry)["count"].get<std::size_t>(), listed_ids.size());
  EXPECT_FALSE(listed_ids.count(a));
  EXPECT_FALSE(listed_ids.count(b));
  for (int n = 0; n < 5; ++n) {
    EXPECT_FALSE(listed_ids.count(num("SELECT ticket_id FROM messages WHERE message_id = 't" + std::to_string(n) +
                                      "@klient.example'")));
  }
  EXPECT_EQ(listed_ids.size(), 21u);  // 28 left + 1 made - a, b (priority) - 5 answered - the one the user made
  auto real = ok(child, "tickets_dismiss_unassessed", {{"accountId", 1}});
  ASSERT_TRUE(real);
  EXPECT_EQ((*real)["tickets"], (*dry)["tickets"]);
  EXPECT_EQ((*real)["dryRun"], false);
  EXPECT_EQ(num("SELECT count(*) FROM tickets"), 8);

  // The header statistics match the rows.
  auto stats = ok(child, "stats", Json::object());
  ASSERT_TRUE(stats);
  for (int p = 0; p <= 5; ++p) {
    EXPECT_EQ((*stats)["open"][p], num("SELECT count(*) FROM tickets WHERE status != 'closed' AND (snoozed_until IS "
                                       "NULL OR snoozed_until <= strftime('%s', 'now')) AND max(0, min(5, priority)) = " +
                                       std::to_string(p)))
        << p;
  }
  EXPECT_EQ((*stats)["accounts"], 1);
  EXPECT_EQ((*stats)["overdue"], num("SELECT count(*) FROM tickets WHERE status != 'closed' AND (due < "
                                     "strftime('%s', 'now') OR reply_due < strftime('%s', 'now'))"));
  child.finish();
}

// A thread nobody ticketed (an unknown customer, the default policy, no AI): a ticket made from
// the follow-up takes the question and our reply in Sent too, and ends as intake leaves the same
// thread from a sender a rule makes tickets of; another conversation of the customer and a reply
// filed in another ticket stay where they are.
TEST_F(HeadlessTickets, TicketFromMessageTakesTheConversation) {
  if (!std::filesystem::exists(sync::headless::binary())) GTEST_SKIP() << "torvelle-headless is not built";
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus for the Secret Service";
  DovecotServer server;
  ASSERT_TRUE(server.create_mailbox("Sent").ok());
  {
    sync::headless::Child child(data_.path());
    child.mark();
    ASSERT_TRUE(ok(child, "account_add", {{"input", tickets_account_input(server)}}));
    ASSERT_TRUE(child.wait_mail_changed(3));
    child.finish();
  }
  {
    auto rule = mail::mail_rule_insert(db(), 1, "domain", "@znany.example", std::nullopt, {std::nullopt, {}, true}, {});
    ASSERT_TRUE(rule.ok()) << error_debug(rule.error());
    db_.reset();
  }
  const auto mail = [](const std::string& from, const std::string& to, const std::string& id,
                       const std::string& names, int minutes_ago, const std::string& subject) {
    std::string headers = "From: " + from + "\r\nTo: " + to + "\r\nSubject: " + subject + "\r\nDate: " +
                          date_now(minutes_ago) + "\r\nMessage-ID: <" + id + ">\r\n";
    if (!names.empty()) {
      const auto last = names.rfind('<');
      headers += "In-Reply-To: " + names.substr(last) + "\r\nReferences: " + names + "\r\n";
    }
    return headers + "Content-Type: text/plain; charset=utf-8\r\n\r\nTreść.\r\n";
  };
  for (const std::string who : {"jan@klient.example", "ola@znany.example"}) {
    const std::string tag = who.substr(0, 3);
    ASSERT_TRUE(server.save_message("INBOX", mail(who, "biuro@example.com", "q" + tag + "@x", "", 90, "Awaria")).ok());
    ASSERT_TRUE(server
                    .save_message("Sent", mail("biuro@example.com", who, "r" + tag + "@x", "<q" + tag + "@x>", 60,
                                               "Re: Awaria"))
                    .ok());
    ASSERT_TRUE(server
                    .save_message("INBOX", mail(who, "biuro@example.com", "f" + tag + "@x",
                                                "<q" + tag + "@x> <r" + tag + "@x>", 30, "Re: Awaria"))
                    .ok());
  }
  ASSERT_TRUE(
      server.save_message("INBOX", mail("jan@klient.example", "biuro@example.com", "x@x", "", 80, "Faktura")).ok());
  ASSERT_TRUE(
      server.save_message("INBOX", mail("jan@klient.example", "biuro@example.com", "z@x", "", 85, "Umowa")).ok());

  sync::headless::Child child(data_.path());
  ASSERT_TRUE(sync(child, "SELECT count(*) FROM messages WHERE threaded = 1", 8));
  ASSERT_EQ(num("SELECT count(*) FROM tickets"), 1);
  EXPECT_EQ(text("SELECT group_concat(coalesce(no_ticket, '-'), ' ') FROM (SELECT no_ticket FROM messages WHERE "
                 "message_id IN ('qjan@x', 'rjan@x', 'fjan@x') ORDER BY date)"),
            "policy - policy");

  // A ticket of another conversation, and a reply filed into it that also names the question.
  auto other = ok(child, "ticket_from_message", {{"messageId", message_id_of("z@x")}});
  ASSERT_TRUE(other);
  ASSERT_TRUE(server
                  .save_message("INBOX", mail("jan@klient.example", "biuro@example.com", "d@x", "<qjan@x> <z@x>", 20,
                                              "Re: Umowa"))
                  .ok());
  ASSERT_TRUE(sync(child, "SELECT count(*) FROM messages WHERE threaded = 1", 9));
  ASSERT_EQ(num("SELECT ticket_id FROM messages WHERE message_id = 'd@x'"), other->get<std::int64_t>());

  auto made = ok(child, "ticket_from_message", {{"messageId", message_id_of("fjan@x")}});
  ASSERT_TRUE(made);
  const auto t = made->get<std::int64_t>();
  EXPECT_EQ(num("SELECT count(*) FROM messages WHERE ticket_id = " + std::to_string(t)), 3);
  EXPECT_EQ(num("SELECT count(*) FROM messages WHERE ticket_id = " + std::to_string(t) +
                " AND message_id IN ('qjan@x', 'rjan@x', 'fjan@x')"),
            3);
  EXPECT_EQ(num("SELECT ticket_id FROM messages WHERE message_id = 'd@x'"), other->get<std::int64_t>());
  EXPECT_EQ(num("SELECT ticket_id IS NULL FROM messages WHERE message_id = 'x@x'"), 1);
  const auto known = num("SELECT ticket_id FROM messages WHERE message_id = 'fola@x'");
  const std::string state =
      "SELECT status || ' ' || (reply_start - (SELECT date FROM messages WHERE ticket_id = t.id AND message_id LIKE "
      "'f%')) || ' ' || reply_total || ' ' || reply_first || ' ' || (last_message_at - created_at) FROM tickets t "
      "WHERE id = ";
  EXPECT_EQ(text(state + std::to_string(t)), text(state + std::to_string(known)));
  EXPECT_EQ(text("SELECT status FROM tickets WHERE id = " + std::to_string(t)), "open");
  child.finish();
}

}  // namespace
}  // namespace torvelle::api
