// Reply deadlines, merges and snoozes end to end: torvelle-headless against a throwaway Dovecot.
// Two customer threads become two tickets; tight reply times make both overdue, and the watcher
// announces each once over a run and a restart (whose first pass comes at once), never again
// after a further restart. The two tickets are then merged, the old number resolves to the
// survivor, and snoozing answers per message.
#include <gtest/gtest.h>

#include <ctime>
#include <nlohmann/json.hpp>
#include <set>

#include "store/sqlite.h"
#include "store/store.h"
#include "support/dovecot.h"
#include "support/mail_date.h"
#include "support/temp_dir.h"
#include "sync/headless_driver.h"

namespace torvelle::tickets::test {
namespace {

using torvelle::test::DovecotServer;
using Child = sync::headless::Child;

// Builds a raw mail with CRLF line ends. An empty msgid leaves the Message-ID header out
// altogether, which gives the snooze step its message without an identifier.
std::string message(const std::string& from, const std::string& subject, const std::string& msgid, std::int64_t date) {
  std::string m = "From: " + from + "\r\nTo: Pomoc <pomoc@firma.example>\r\nSubject: " + subject + "\r\n";
  if (!msgid.empty()) m += "Message-ID: " + msgid + "\r\n";
  m += "Date: " + torvelle::test::rfc2822_date(date) +
       "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nProszę o pomoc.\r\n";
  return m;
}

// Calls through the child while keeping every notification line that comes by.
struct Session {
  explicit Session(const std::filesystem::path& dir) : child(dir) {}
  // Sends a request under a new id and reads lines until one carries that id. Everything read on
  // the way goes through keep, so notifications and events that arrive before the answer are not
  // lost. Gives nullopt when no line comes or the time runs out.
  std::optional<Json> call(const std::string& cmd, const Json& args = Json::object()) {
    const int id = ++next_id;
    child.send(Json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump());
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < until) {
      auto j = child.next(std::chrono::seconds(120));
      if (!j) return std::nullopt;
      keep(*j);
      if (j->contains("id") && (*j)["id"] == id) return j;
    }
    return std::nullopt;
  }
  // Reads for `wait`, or until `count` notifications have come in all.
  void collect(std::size_t count, std::chrono::milliseconds wait) {
    // The end time is fixed once, so unrelated lines use up the wait instead of restarting it. The
    // count is the total held by this session, including notifications kept by earlier calls.
    const auto until = std::chrono::steady_clock::now() + wait;
    while (notes.size() < count) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return;
      auto j = child.next(left);
      if (!j) return;
      keep(*j);
    }
  }
  // Sorts one line of output into the session's tallies; a line that is neither a notification nor
  // a mail-changed event leaves them as they are.
  void keep(const Json& j) {
    if (j.contains("notification")) notes.push_back(j["notification"]);
    if (j.value("event", "") == "mail-changed") ++mail_changed;
  }
  void sync_now() {
    // Taken before the request because mail-changed events may arrive while call still waits for
    // the answer; counting from afterwards could miss them and wait in vain.
    const int before = mail_changed;
    auto r = call("sync_now");
    ASSERT_TRUE(r && r->contains("ok")) << (r ? r->dump() : "no answer");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    while (mail_changed - before < 2 && std::chrono::steady_clock::now() < until) {
      auto j = child.next(std::chrono::seconds(10));
      if (j) keep(*j);
    }
    ASSERT_GE(mail_changed - before, 2);
  }
  // Waits for a total counted since the session began, unlike sync_now, which counts from its own
  // start.
  void wait_mail_changed(int count) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    while (mail_changed < count && std::chrono::steady_clock::now() < until) {
      auto j = child.next(std::chrono::seconds(10));
      if (j) keep(*j);
    }
    ASSERT_GE(mail_changed, count);
  }
  int finish() {
    auto [status, usage] = child.finish();
    (void)usage;
    return status;
  }

  Child child;
  int next_id = 0;
  int mail_changed = 0;
  std::vector<Json> notes;
};

class DeadlinesHeadless : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(sync::headless::binary())) GTEST_SKIP() << "torvelle-headless is not built";
  }
};

TEST_F(DeadlinesHeadless, DeadlinesAnnouncedOnceMergedTicketsResolveSnoozesAnswerPerMessage) {
  DovecotServer server;
  // The three sessions below share this directory, which is what makes the second and third a
  // restart on the same data. Each sits in its own block so that one child is gone before the next
  // one opens the database.
  torvelle::test::TempDir data("torvelle-deadlines-e2e");
  std::vector<Json> notes;
  std::string first_ticket, second_ticket;
  {
    Session s(data.path());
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
    auto added = s.call("account_add", {{"input", input}});
    ASSERT_TRUE(added && added->contains("ok")) << (added ? added->dump() : "no answer");
    // The events that follow adding the account are waited for first, so they are not mistaken for
    // those of the later sync_now.
    s.wait_mail_changed(3);

    auto db = store::open_store(data.path() / "quillmar.db");
    ASSERT_TRUE(db.ok()) << error_debug(db.error());
    // The companies go in before any mail is synced, because a sender's domain has to be known at
    // intake for a ticket to be opened. The third sender's domain is not listed, so three messages
    // give two tickets.
    ASSERT_TRUE(db->exec("INSERT INTO companies (name, domains, created_at, updated_at) VALUES "
                         "('Klient SA', '[\"klient.example\"]', 0, 0), ('Drugi sp. j.', '[\"drugi.example\"]', 0, 0)")
                    .ok());
    // Two hours back puts both deadlines far in the past: with one minute allowed, the first
    // ticket was due at t0 + 60 and the second, dated a minute later, at t0 + 120.
    const std::int64_t t0 = std::time(nullptr) - 7200;
    ASSERT_TRUE(server.save_message("INBOX", message("Jan <jan@klient.example>", "Awaria drukarki", "<a@klient.example>", t0)).ok());
    ASSERT_TRUE(server.save_message("INBOX", message("Ewa <ewa@drugi.example>", "Pytanie o zamówienie", "<b@drugi.example>", t0 + 60)).ok());
    ASSERT_TRUE(server.save_message("INBOX", message("Ktoś <ktos@nieznany.example>", "Bez identyfikatora", "", t0)).ok());
    s.sync_now();
    auto ids = store::query_all<std::int64_t>(*db, "SELECT id FROM tickets ORDER BY id");
    ASSERT_TRUE(ids.ok());
    // Lists each message with its ticket or the reason it has none, printed only if the number of
    // tickets is wrong.
    auto seen = store::query_one<std::string>(*db, "SELECT group_concat(subject || '/' || coalesce(ticket_id, '-') || '/' || coalesce(no_ticket, '-'), ' | ') FROM messages");
    ASSERT_EQ(ids->size(), 2u) << (seen.ok() ? *seen : "");
    first_ticket = std::to_string((*ids)[0]);
    second_ticket = std::to_string((*ids)[1]);
    const auto account = store::query_one<std::int64_t>(*db, "SELECT id FROM accounts");
    ASSERT_TRUE(account.ok());

    // One minute for the first and for later replies. With workHours off, the outcome does not
    // depend on the weekday or hour at which the test runs.
    const Json settings = {{"on", true},
                           {"first", {{"0", 1}}},
                           {"next", {{"0", 1}}},
                           {"workHours", false},
                           {"hours", {{"days", {1, 2, 3, 4, 5}}, {"from", 480}, {"to", 960}}},
                           {"notify", true}};
    auto set = s.call("sla_settings_set", {{"accountId", *account}, {"settings", settings}});
    ASSERT_TRUE(set && set->contains("ok")) << (set ? set->dump() : "no answer");
    EXPECT_EQ((*set)["ok"]["first"].dump(), R"({"0":1})");
    // A short wait only: whether the watcher announces anything before this run ends is a matter
    // of timing, so what came is carried over and judged together with the second run.
    s.collect(2, std::chrono::milliseconds(500));
    EXPECT_EQ(s.finish(), 0);
    notes = s.notes;
  }
  {
    Session s(data.path());
    // Counts this session's notices alone. If the first run already announced both tickets,
    // nothing arrives and the full 20 s pass.
    s.collect(2, std::chrono::seconds(20));
    // A few more seconds show that nothing else comes.
    s.collect(3, std::chrono::seconds(3));
    EXPECT_EQ(s.finish(), 0);
    notes.insert(notes.end(), s.notes.begin(), s.notes.end());
  }
  // A multiset ignores the order of the notices but keeps repeats, so a ticket announced twice,
  // once in each run, would fail the comparison.
  std::multiset<std::string> bodies;
  for (const auto& n : notes) {
    const std::string title = n.value("title", "");
    // The test sets no interface language for the child, so either title is accepted.
    EXPECT_TRUE(title == "Minął termin odpowiedzi" || title == "Reply deadline passed") << n.dump();
    bodies.insert(n.value("body", ""));
  }
  EXPECT_EQ(bodies, (std::multiset<std::string>{"#" + first_ticket + " Klient SA: Awaria drukarki",
                                                "#" + second_ticket + " Drugi sp. j.: Pytanie o zamówienie"}));
  {
    Session s(data.path());
    // Both tickets have their stage stored by now, so even the pass that comes right after the
    // start must stay silent.
    s.collect(1, std::chrono::seconds(5));
    EXPECT_TRUE(s.notes.empty()) << s.notes.front().dump();

    auto merged = s.call("tickets_merge", {{"ticketIds", {std::stoll(first_ticket), std::stoll(second_ticket)}}});
    ASSERT_TRUE(merged && merged->contains("ok")) << (merged ? merged->dump() : "no answer");
    // The first ticket survives and the second is listed as merged; the whole answer is compared
    // as text, so its key order counts too.
    EXPECT_EQ((*merged)["ok"].dump(), R"({"ticketId":)" + first_ticket + R"(,"merged":[)" + second_ticket + "]}");
    // Asking for the number that was merged away must give the survivor's, so old references keep
    // working.
    auto resolved = s.call("ticket_resolve", {{"id", std::stoll(second_ticket)}});
    ASSERT_TRUE(resolved && resolved->contains("ok"));
    EXPECT_EQ((*resolved)["ok"].dump(), first_ticket);

    auto db = store::open_store(data.path() / "quillmar.db");
    ASSERT_TRUE(db.ok());
    // min(id) gives a single row even if the message is stored more than once.
    auto with_id = store::query_one<std::int64_t>(*db, "SELECT min(id) FROM messages WHERE message_id = 'a@klient.example'");
    auto without = store::query_one<std::int64_t>(*db, "SELECT id FROM messages WHERE subject = 'Bez identyfikatora'");
    ASSERT_TRUE(with_id.ok() && without.ok());
    // The call as a whole succeeds although one message cannot be snoozed: each has its own
    // result, in the order of the request.
    auto snoozed = s.call("messages_snooze", {{"messageIds", {*with_id, *without}}, {"until", std::time(nullptr) + 3600}});
    ASSERT_TRUE(snoozed && snoozed->contains("ok")) << (snoozed ? snoozed->dump() : "no answer");
    const Json& answer = (*snoozed)["ok"];
    ASSERT_EQ(answer.size(), 2u);
    EXPECT_EQ(answer[0].dump(), R"({"messageId":)" + std::to_string(*with_id) + R"(,"ok":true,"error":null})");
    // The message without a Message-ID is the one refused, with the reason as text.
    EXPECT_FALSE(answer[1]["ok"].get<bool>());
    EXPECT_TRUE(answer[1]["error"].is_string());
    EXPECT_EQ(s.finish(), 0);
  }
}

}  // namespace
}  // namespace torvelle::tickets::test
