// The outbox with its IMAP server held at a chosen command by a relay in front of Dovecot.
// Killed with SIGKILL while the after-send steps are held (the row already 'sent'), before the
// Sent copy's APPEND or just after it: the next start finishes those steps from the kept bytes
// without SMTP, so the customer has one message, Sent one copy, the original is answered and the
// ticket carries the send. And a draft save whose server stops answering after the new copy's
// APPEND still answers saved, with the new key and the warning that the old copy stayed.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "outbox/drafts.h"
#include "outbox_fixture.h"
#include "runtime/fake_clock.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "support/dovecot.h"
#include "support/imap_relay.h"
#include "support/smtp_server.h"
#include "support/temp_dir.h"
#include "sync/headless_driver.h"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace torvelle::outbox {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using torvelle::test::DovecotServer;
using torvelle::test::HoldPoint;
using torvelle::test::HoldRule;
using torvelle::test::ImapRelay;
using torvelle::test::SmtpServer;

bool has_flag(const Result<std::vector<std::string>>& flags, const std::string& flag) {
  return flags && std::find(flags->begin(), flags->end(), flag) != flags->end();
}

// Polls `done` in real time; the headless program works on its own schedule.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = 60s) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    if (done()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return done();
}

// Today's date, so that the customer's mail opens a ticket that is answered, not older mail.
std::string rfc_date_now() {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S +0000", &utc);
  return buf;
}

class KilledInTheAfterSendSteps : public ::testing::TestWithParam<HoldPoint> {};

TEST_P(KilledInTheAfterSendSteps, TheRestartFinishesThemOnceWithoutSendingAgain) {
  if (!fs::exists(sync::headless::binary())) GTEST_SKIP() << "torvelle-headless is not built";
  // The restarted program needs the account's password from the credential store.
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
    GTEST_SKIP() << "no session bus: the password would not outlive the kill";
  DovecotServer imap;
  ImapRelay relay(imap.imap_port());
  SmtpServer smtp;
  torvelle::test::TempDir data("torvelle-outbox-held");
  const Json account = {{"name", "Pomoc"},         {"email", "pomoc@firma.example"},
                        {"username", imap.user()}, {"password", imap.password()},
                        {"imapHost", "127.0.0.1"}, {"imapPort", relay.port()},
                        {"imapSecurity", "none"},  {"smtpHost", "127.0.0.1"},
                        {"smtpPort", smtp.port()}, {"smtpSecurity", "none"}};
  int id = 1;
  std::optional<sync::headless::Child> child(std::in_place, data.path());
  auto call = [&](const std::string& cmd, const Json& args = Json::object()) {
    auto r = child->call(++id, cmd, args);
    return r ? *r : Json{{"err", "no answer to " + cmd}};
  };
  ASSERT_TRUE(call("app_language_set", {{"choice", "en"}, {"lang", "en"}}).contains("ok"));
  child->mark();
  ASSERT_TRUE(call("account_add", {{"input", account}}).contains("ok"));
  ASSERT_TRUE(child->wait_mail_changed(2));
  auto db = store::open_store(data.path() / "quillmar.db");
  ASSERT_TRUE(db);
  ASSERT_TRUE(
      db->exec("INSERT INTO companies (name, domains, sla, created_at, updated_at) VALUES "
               "('Klient SA', '[\"klient.example\"]', '{\"0\":60}', 0, 0)"));
  ASSERT_TRUE(imap.save_message("INBOX",
                                "From: Jan Klient <jan@klient.example>\r\nTo: Pomoc <pomoc@firma.example>\r\n"
                                "Subject: Zwrot towaru\r\nMessage-ID: <return-1@klient.example>\r\nDate: " +
                                    rfc_date_now() + "\r\n\r\nProszę o zwrot.\r\n"));
  Result<std::int64_t> original = AppError::msg("not synced");
  Result<std::int64_t> ticket = AppError::msg("no ticket");
  for (int round = 0; round < 20 && !ticket; ++round) {
    child->mark();
    ASSERT_TRUE(call("sync_now").contains("ok"));
    (void)child->wait_mail_changed(2, 10s);
    original =
        store::query_one<std::int64_t>(*db, "SELECT id FROM messages WHERE message_id = 'return-1@klient.example'");
    if (original)
      ticket = store::query_one<std::int64_t>(*db, "SELECT ticket_id FROM messages WHERE id = ?1", *original);
  }
  ASSERT_TRUE(original);
  ASSERT_TRUE(ticket) << "the customer's mail opened a ticket";

  ASSERT_TRUE(call("outbox_undo_set", {{"seconds", 0}}).contains("ok"));
  relay.hold(HoldRule{"APPEND", "Sent", GetParam()});
  Json input = {{"accountId", 1},
                {"to", "Jan Klient <jan@klient.example>"},
                {"subject", "Re: Zwrot towaru"},
                {"html", "<p>Zwrot przyjęty.</p>"},
                {"replyToMessageId", *original},
                {"ticketId", *ticket}};
  auto queued = call("outbox_queue", {{"input", input}});
  ASSERT_TRUE(queued.contains("ok")) << queued;
  ASSERT_TRUE(relay.wait_held(60s)) << "the after-send steps reached the Sent copy";
  EXPECT_EQ(smtp.messages().size(), 1u);
  EXPECT_EQ(*store::query_one<std::string>(*db, "SELECT status FROM outbox"), "sent");
  const std::size_t copies_before = imap.uids("Sent") ? imap.uids("Sent")->size() : 0;
  EXPECT_EQ(copies_before, GetParam() == HoldPoint::After ? 1u : 0u);
  EXPECT_FALSE(has_flag(imap.flags("INBOX", 1), "\\Answered"));
  // Before the APPEND no sync can have read a Sent copy yet. After it, the copy is on the server
  // and a scheduled sync that runs meanwhile (a loaded machine stretches the hold) may rightly
  // have read it already.
  if (GetParam() == HoldPoint::Before) {
    EXPECT_NE(*store::query_one<std::string>(*db, "SELECT status FROM tickets WHERE id = ?1", *ticket), "waiting");
  }
  child.reset();  // SIGKILL
  relay.release();

  child.emplace(data.path());
  ASSERT_TRUE(call("app_language_set", {{"choice", "en"}, {"lang", "en"}}).contains("ok"));
  EXPECT_TRUE(eventually([&] {
    auto left = store::query_one<std::int64_t>(*db, "SELECT count(*) FROM outbox");
    return left && *left == 0;
  })) << "the 'sent' row is finished and gone";
  EXPECT_TRUE(eventually([&] { return has_flag(imap.flags("INBOX", 1), "\\Answered"); }));
  EXPECT_EQ(smtp.messages().size(), 1u) << "never sent twice";
  auto sent = imap.uids("Sent");
  ASSERT_TRUE(sent);
  ASSERT_EQ(sent->size(), 1u) << "one Sent copy";
  EXPECT_EQ(*imap.message("Sent", sent->front()), smtp.messages().at(0).data);
  EXPECT_TRUE(has_flag(imap.flags("Sent", sent->front()), "\\Seen"));
  EXPECT_EQ(*store::query_one<std::int64_t>(*db, "SELECT answered FROM messages WHERE id = ?1", *original), 1);
  EXPECT_EQ(
      *store::query_one<std::int64_t>(
          *db, "SELECT count(*) FROM ticket_events WHERE ticket_id = ?1 AND what LIKE 'Sent a message to: %'", *ticket),
      1);
  // The Sent copy read by the next sync makes the ticket wait for the customer.
  std::string ticket_status;
  EXPECT_TRUE(eventually([&] {
    (void)call("sync_now");
    auto status = store::query_one<std::string>(*db, "SELECT status FROM tickets WHERE id = ?1", *ticket);
    ticket_status = status ? *status : error_display(status.error());
    return ticket_status == "waiting";
  })) << ticket_status;
  auto [status, usage] = child->finish();
  (void)usage;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

INSTANTIATE_TEST_SUITE_P(HeldAtTheSentCopy, KilledInTheAfterSendSteps,
                         ::testing::Values(HoldPoint::Before, HoldPoint::After),
                         [](const ::testing::TestParamInfo<HoldPoint>& p) {
                           return p.param == HoldPoint::Before ? std::string("BeforeTheAppend")
                                                               : std::string("AfterTheAppend");
                         });

}  // namespace
}  // namespace torvelle::outbox

namespace torvelle::outbox::test {
namespace {

using namespace std::chrono_literals;

class OutboxDraftHeld : public OutboxFixture {
 protected:
  void SetUp() override {
    OutboxFixture::SetUp();
    relay = std::make_unique<::torvelle::test::ImapRelay>(dovecot->imap_port());
    exec("UPDATE accounts SET imap_port = " + std::to_string(relay->port()) + " WHERE id = 1");
  }
  std::unique_ptr<::torvelle::test::ImapRelay> relay;
};

SendInput draft(const std::string& subject) {
  SendInput in;
  in.account_id = 1;
  in.to = "klient@example.com";
  in.subject = subject;
  in.html = "<p>Wersja robocza</p>";
  return in;
}

TEST_F(OutboxDraftHeld, ATimeOutAfterTheAppendStillAnswersSavedWithTheNewKey) {
  auto first = draft_save_with(*app.store, draft("Oferta v1"), "tester-pass");
  ASSERT_TRUE(first) << error_display(first.error());

  runtime::FakeClock fake(std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now()));
  runtime::ScopedClock scoped(fake);
  relay->hold({"APPEND", "Drafts", ::torvelle::test::HoldPoint::After});
  SendInput second = draft("Oferta v2");
  second.replaces_draft = DraftRef{std::nullopt, first->key};
  auto saving = std::async(std::launch::async, [&] { return draft_save_with(*app.store, second, "tester-pass"); });
  ASSERT_TRUE(relay->wait_held(30s)) << "the command after the new copy's APPEND is held";
  ASSERT_TRUE(fake.wait_for_waiters(1));
  fake.advance(61s);
  ASSERT_EQ(saving.wait_for(30s), std::future_status::ready);
  auto saved = saving.get();
  relay->release();
  ASSERT_TRUE(saved) << "the new copy is on the server: " << error_display(saved.error());
  EXPECT_NE(saved->key, first->key);
  ASSERT_TRUE(saved->warning);
  EXPECT_EQ(saved->warning->rfind("Draft saved, but the previous copy couldn't be deleted: ", 0), 0u)
      << *saved->warning;
  EXPECT_NE(saved->warning->find("timed out"), std::string::npos) << *saved->warning;
  // Both copies are there, and the key names the new one.
  auto uids = dovecot->uids("Drafts");
  ASSERT_TRUE(uids);
  ASSERT_EQ(uids->size(), 2u);
  auto newest = dovecot->message("Drafts", uids->back());
  ASSERT_TRUE(newest);
  EXPECT_NE(newest->find("Message-ID: <" + saved->key + ">"), std::string::npos);
  EXPECT_NE(newest->find("Oferta v2"), std::string::npos);
}

}  // namespace
}  // namespace torvelle::outbox::test
