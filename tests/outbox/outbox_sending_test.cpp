// Queued mail end to end against Dovecot and aiosmtpd: the envelope, the Sent copy, the
// answered original, the ticket; the kept copy without a Sent folder; failures before the
// acceptance; the claim that keeps a second pass away; the start-up repair of every status,
// including the after-send steps of a row a stop left 'sent'; and the undo flush of the exit.
#include <gtest/gtest.h>

#include <chrono>

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "lib/shell.h"
#include "outbox/outbox_commands.h"
#include "outbox/queue.h"
#include "outbox/worker.h"
#include "outbox_fixture.h"
#include "store/settings.h"
#include "support/smtp_server.h"

namespace torvelle::outbox::test {
namespace {

namespace fs = std::filesystem;

using ::torvelle::test::SmtpOptions;

using OutboxSending = OutboxFixture;

// A shell that records its exits from whatever thread asks.
class ExitShell final : public Shell {
 public:
  void emit(std::string_view, const Json&) override {}
  void emit_to(std::string_view, std::string_view, const Json&) override {}
  void run_on_main(std::function<void()> fn) override { fn(); }
  void show_main() override {}
  std::function<void()> on_exit;
  void exit_now(int code) override {
    if (on_exit) on_exit();
    std::lock_guard lock(m_);
    exits_.push_back(code);
    cv_.notify_all();
  }
  std::vector<int> exits() {
    std::lock_guard lock(m_);
    return exits_;
  }
  bool wait_exit(std::chrono::seconds limit) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, limit, [&] { return !exits_.empty(); });
  }
  void clear() {
    std::lock_guard lock(m_);
    exits_.clear();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<int> exits_;
};

TEST_F(OutboxSending, AReplyGoesOutOnceWithTheEnvelopeTheCopyAndTheMarks) {
  add_original();
  ASSERT_TRUE(dovecot->save_message("Drafts",
                                    "From: biuro@firma.example\r\nSubject: Re: Pytanie\r\n"
                                    "Message-ID: <draft-1@firma.example>\r\n\r\nszkic\r\n"));
  exec_undo("0");
  SendInput in = reply_input();
  in.replaces_draft = DraftRef{std::nullopt, std::string("draft-1@firma.example")};
  auto item = outbox_queue_into(*app.store, root(), in, std::nullopt);
  ASSERT_TRUE(item) << error_display(item.error());
  EXPECT_EQ(item->status, "waiting");
  EXPECT_EQ(item->to, "Klient <klient@example.com>, Ola <ola@example.com>, szef@firma.example");

  auto notices = outbox_send_due(*app.store, root(), passwords(), now_ms() + 1);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_TRUE(notices[0].sent);
  EXPECT_TRUE(notices[0].saved_to_sent);
  EXPECT_FALSE(notices[0].text) << *notices[0].text;

  auto mails = smtp->messages();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].mail_from, "biuro@firma.example");
  EXPECT_EQ(mails[0].rcpt_tos,
            (std::vector<std::string>{"klient@example.com", "ola@example.com", "szef@firma.example"}));
  const std::string& data = mails[0].data;
  std::string head = data.substr(0, data.find("\r\n\r\n"));
  EXPECT_EQ(head.find("Bcc:"), std::string::npos) << head;
  EXPECT_NE(head.find("In-Reply-To: <orig@example.com>"), std::string::npos) << head;
  EXPECT_NE(head.find("<older@example.com>"), std::string::npos) << head;

  auto sent = dovecot->uids("Sent");
  ASSERT_TRUE(sent);
  ASSERT_EQ(sent->size(), 1u);
  auto copy = dovecot->message("Sent", sent->front());
  ASSERT_TRUE(copy);
  EXPECT_EQ(*copy, data);
  auto copy_flags = dovecot->flags("Sent", sent->front());
  ASSERT_TRUE(copy_flags);
  EXPECT_NE(std::find(copy_flags->begin(), copy_flags->end(), "\\Seen"), copy_flags->end());
  auto orig_flags = dovecot->flags("INBOX", 1);
  ASSERT_TRUE(orig_flags);
  EXPECT_NE(std::find(orig_flags->begin(), orig_flags->end(), "\\Answered"), orig_flags->end());
  auto drafts = dovecot->uids("Drafts");
  ASSERT_TRUE(drafts);
  EXPECT_TRUE(drafts->empty()) << "the replaced draft is removed";

  EXPECT_EQ(int_of("SELECT answered FROM messages WHERE id = 10"), 1);
  EXPECT_EQ(int_of("SELECT count(*) FROM outbox"), 0);
  EXPECT_EQ(text_of("SELECT status FROM tickets WHERE id = 5"), "open") << "the next sync moves it";
  EXPECT_EQ(text_of("SELECT what FROM ticket_events WHERE ticket_id = 5 ORDER BY id DESC LIMIT 1"),
            "Sent a message to: Klient <klient@example.com>, Ola <ola@example.com>");
  EXPECT_FALSE(fs::exists(outbox_item_dir(root(), item->id)));
}

TEST_F(OutboxSending, AfterAUidValidityChangeStoredUidsAreNotTrusted) {
  add_original();
  // A second message now sits at the stored UID of a draft whose folder was recreated.
  ASSERT_TRUE(dovecot->save_message("Drafts",
                                    "From: x@example.com\r\nSubject: other\r\n"
                                    "Message-ID: <other@example.com>\r\n\r\ninny\r\n"));
  ASSERT_TRUE(dovecot->save_message("Drafts",
                                    "From: biuro@firma.example\r\nSubject: Re: Pytanie\r\n"
                                    "Message-ID: <mine@firma.example>\r\n\r\nszkic\r\n"));
  auto drafts = dovecot->status("Drafts");
  ASSERT_TRUE(drafts);
  exec("UPDATE folders SET uidvalidity = " + std::to_string(drafts->uid_validity + 1) + " WHERE id = 3");
  exec("UPDATE folders SET uidvalidity = uidvalidity + 1 WHERE id = 1");
  exec(
      "INSERT INTO messages (id, folder_id, uid, subject, from_name, from_addr, to_addrs, date, preview, body_text, "
      "body_html, message_id) VALUES (20, 3, 1, 'Re: Pytanie', '', 'biuro@firma.example', '', 0, '', '', '', "
      "'mine@firma.example')");
  exec_undo("0");
  SendInput in = reply_input();
  in.replaces_draft = DraftRef{20, std::nullopt};
  ASSERT_TRUE(outbox_queue_into(*app.store, root(), in, std::nullopt));
  auto notices = outbox_send_due(*app.store, root(), passwords(), now_ms() + 1);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_FALSE(notices[0].text) << *notices[0].text;
  // The draft went by its Message-ID; the message at its old UID stayed.
  auto left = dovecot->uids("Drafts");
  ASSERT_TRUE(left);
  ASSERT_EQ(left->size(), 1u);
  EXPECT_NE(dovecot->message("Drafts", left->front())->find("other@example.com"), std::string::npos);
  // The original is not marked by its stored UID; the mark waits in a flag job.
  auto flags = dovecot->flags("INBOX", 1);
  ASSERT_TRUE(flags);
  EXPECT_EQ(std::find(flags->begin(), flags->end(), "\\Answered"), flags->end());
  EXPECT_EQ(int_of("SELECT answered FROM messages WHERE id = 10"), 1);
  EXPECT_EQ(int_of("SELECT count(*) FROM flag_jobs WHERE message_id = 10 AND flag = 'answered' AND value = 1"), 1);
}

TEST_F(OutboxSending, AnItemAnotherPassClaimedIsNotSentAgain) {
  exec_undo("0");
  auto item = outbox_queue_into(*app.store, root(), reply_input(), std::nullopt);
  ASSERT_FALSE(item) << "the reply target does not exist yet";
  add_original();
  item = outbox_queue_into(*app.store, root(), reply_input(), std::nullopt);
  ASSERT_TRUE(item) << error_display(item.error());
  exec("UPDATE outbox SET status = 'sending'");
  auto n = send_queued(*app.store, root(), passwords(), item->id, now_ms());
  ASSERT_TRUE(n);
  EXPECT_FALSE(*n);
  EXPECT_TRUE(smtp->commands().empty());
}

TEST_F(OutboxSending, TwoPassesOnTheSameDueItemsSendEachOnce) {
  add_original();
  exec_undo("0");
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(outbox_queue_into(*app.store, root(), reply_input(), std::nullopt));
  std::vector<OutboxNotice> a, b;
  std::thread t1([&] { a = outbox_send_due(*app.store, root(), passwords(), now_ms() + 1); });
  std::thread t2([&] { b = outbox_send_due(*app.store, root(), passwords(), now_ms() + 1); });
  t1.join();
  t2.join();
  EXPECT_EQ(a.size() + b.size(), 3u);
  EXPECT_EQ(smtp->messages().size(), 3u);
}

TEST_F(OutboxSending, TheStartRepairHandlesEveryStatusAndResumesASentRowWithoutSmtp) {
  add_original();
  exec_undo("0");
  // A row the server accepted but whose after-send steps a stop cut short: its bytes are kept.
  auto item = outbox_queue_into(*app.store, root(), reply_input(), std::nullopt);
  ASSERT_TRUE(item);
  const std::string raw =
      "From: biuro@firma.example\r\nTo: klient@example.com\r\nSubject: Re: Pytanie\r\n"
      "Message-ID: <kept-1@firma.example>\r\n\r\nodpowiedz\r\n";
  fs::create_directories(outbox_item_dir(root(), item->id));
  std::ofstream(outbox_item_dir(root(), item->id) / std::string(kSentCopyName), std::ios::binary) << raw;
  exec("UPDATE outbox SET status = 'sent' WHERE id = " + std::to_string(item->id));
  // Interrupted, half-queued and waiting rows beside it.
  const std::string input = R"({"accountId":1,"to":"a@example.com","subject":"Przerwana","html":"x"})";
  exec(
      "INSERT INTO outbox (id, account_id, kind, send_at, input, status, created_at) VALUES "
      "(50, 1, 'undo', 1, '" +
      input +
      "', 'sending', 0), (51, 1, 'undo', 1, 'nonsense', 'sending', 0), "
      "(52, 1, 'scheduled', 1, '" +
      input + "', 'preparing', 0), (53, 1, 'scheduled', 9999999999999, '" + input + "', 'waiting', 0)");
  fs::create_directories(outbox_item_dir(root(), 52) / "0");
  std::uint64_t gen = store::store_lock(*app.store)->generation();
  auto notices = outbox_start_repair(*app.store, root(), gen, passwords());
  ASSERT_TRUE(notices);
  ASSERT_EQ(notices->size(), 2u);
  EXPECT_EQ((*notices)[0].subject, "Przerwana");
  EXPECT_EQ((*notices)[0].kind, "undo");
  EXPECT_FALSE((*notices)[0].sent);
  EXPECT_EQ((*notices)[1].subject, "");
  EXPECT_EQ(int_of("SELECT count(*) FROM outbox"), 3);
  EXPECT_EQ(text_of("SELECT status || ' ' || kind FROM outbox WHERE id = 50"), "failed scheduled");
  EXPECT_EQ(text_of("SELECT status FROM outbox WHERE id = 53"), "waiting");
  EXPECT_FALSE(fs::exists(outbox_item_dir(root(), 52)));
  EXPECT_FALSE(fs::exists(outbox_item_dir(root(), item->id)));
  // The after-send steps ran from the kept bytes, and nothing went to SMTP.
  EXPECT_TRUE(smtp->commands().empty());
  auto sent = dovecot->uids("Sent");
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->size(), 1u);
  EXPECT_EQ(int_of("SELECT answered FROM messages WHERE id = 10"), 1);

  // A second resume (the copy already in Sent) files no second copy.
  auto again = outbox_queue_into(*app.store, root(), reply_input(), std::nullopt);
  ASSERT_TRUE(again);
  fs::create_directories(outbox_item_dir(root(), again->id));
  std::ofstream(outbox_item_dir(root(), again->id) / std::string(kSentCopyName), std::ios::binary) << raw;
  exec("UPDATE outbox SET status = 'sent' WHERE id = " + std::to_string(again->id));
  ASSERT_TRUE(outbox_start_repair(*app.store, root(), gen, passwords()));
  sent = dovecot->uids("Sent");
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->size(), 1u);
}

// The repair's resumes take time on the server. What this program starts meanwhile (a message
// being queued, one the exit's flush is sending, one past its acceptance in its after-send steps)
// is not the stopped program's: it keeps its row and its folder, and no notice calls it cut off.
TEST_F(OutboxSending, TheStartRepairLeavesAloneWhatThisProgramStartsMeanwhile) {
  add_original();
  exec_undo("0");
  auto item = outbox_queue_into(*app.store, root(), reply_input(), std::nullopt);
  ASSERT_TRUE(item);
  fs::create_directories(outbox_item_dir(root(), item->id));
  std::ofstream(outbox_item_dir(root(), item->id) / std::string(kSentCopyName), std::ios::binary)
      << "From: biuro@firma.example\r\nTo: klient@example.com\r\nSubject: Re: Pytanie\r\n"
         "Message-ID: <kept-2@firma.example>\r\n\r\nodpowiedz\r\n";
  exec("UPDATE outbox SET status = 'sent' WHERE id = " + std::to_string(item->id));

  // The resume asks for the password before it reaches the server: by then this program's own
  // work has begun.
  const PasswordLookup known = passwords();
  bool begun = false;
  PasswordLookup meanwhile = [&](std::int64_t account) {
    if (!begun) {
      begun = true;
      const std::string input = R"({"accountId":1,"to":"a@example.com","subject":"Teraz","html":"x"})";
      exec("INSERT INTO outbox (id, account_id, kind, send_at, input, status, created_at) VALUES "
           "(60, 1, 'undo', 1, '" + input + "', 'preparing', 0), (61, 1, 'undo', 1, '" + input +
           "', 'sending', 0), (62, 1, 'undo', 1, '" + input + "', 'sent', 0)");
      for (int id : {60, 61, 62}) fs::create_directories(outbox_item_dir(root(), id));
    }
    return known(account);
  };
  std::uint64_t gen = store::store_lock(*app.store)->generation();
  auto notices = outbox_start_repair(*app.store, root(), gen, meanwhile);
  ASSERT_TRUE(notices);
  ASSERT_TRUE(begun) << "the kept row was resumed";
  EXPECT_TRUE(notices->empty());
  EXPECT_EQ(text_of("SELECT group_concat(id || ' ' || status, ', ') FROM (SELECT * FROM outbox ORDER BY id)"),
            "60 preparing, 61 sending, 62 sent");
  for (int id : {60, 61, 62}) EXPECT_TRUE(fs::exists(outbox_item_dir(root(), id))) << id;
  EXPECT_FALSE(fs::exists(outbox_item_dir(root(), item->id)));
  auto sent = dovecot->uids("Sent");
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->size(), 1u) << "the kept row's copy";
}

TEST_F(OutboxSending, TheRepairOfAnotherProfileGenerationTouchesNothing) {
  exec(
      "INSERT INTO outbox (id, account_id, kind, send_at, input, status, created_at) VALUES "
      "(50, 1, 'undo', 1, '{}', 'sending', 0)");
  std::uint64_t gen = store::store_lock(*app.store)->generation();
  auto conn = store::open_store(dir.path() / "quillmar.db");
  ASSERT_TRUE(conn);
  store::store_put(*app.store, std::move(*conn));  // the profile was opened again
  EXPECT_FALSE(outbox_start_repair(*app.store, root(), gen, passwords()));
  EXPECT_FALSE(outbox_send_due(*app.store, root(), passwords(), now_ms(), gen).size());
  EXPECT_EQ(text_of("SELECT status FROM outbox WHERE id = 50"), "sending");
}

TEST_F(OutboxSending, TheExitIsHeldUntilTheUndoItemsAreSent) {
  add_original();
  exec_undo("30");
  ExitShell shell;
  app.shell = &shell;
  shell.set_exit_guard([this](int code) { return outbox_exit_guard(app, code); });
  shell.request_exit(0);
  EXPECT_EQ(shell.exits(), std::vector<int>{0}) << "nothing waits: not held";
  shell.clear();
  ASSERT_TRUE(outbox_queue_into(*app.store, root(), reply_input(), std::nullopt));
  shell.request_exit(2147483647);
  EXPECT_EQ(shell.exits(), std::vector<int>{2147483647}) << "a restart is never held";
  shell.clear();
  std::atomic<std::size_t> sent_at_exit{99};
  shell.on_exit = [&] { sent_at_exit = smtp->messages().size(); };
  shell.request_exit(0);
  ASSERT_TRUE(shell.wait_exit(std::chrono::seconds(40)));
  EXPECT_EQ(shell.exits(), std::vector<int>{0});
  EXPECT_EQ(sent_at_exit.load(), 1u) << "the exit came only after the item went out";
  EXPECT_EQ(smtp->messages().size(), 1u);
  EXPECT_EQ(int_of("SELECT count(*) FROM outbox"), 0);
  app.shell = nullptr;
}

TEST_F(OutboxSending, TheFlushAlsoSendsDueUndoItemsTheWorkerHasNotReached) {
  add_original();
  exec_undo("0");
  ASSERT_TRUE(outbox_queue_into(*app.store, root(), reply_input(), std::nullopt));
  outbox_flush_undo(app);
  EXPECT_EQ(smtp->messages().size(), 1u);
  EXPECT_EQ(int_of("SELECT count(*) FROM outbox"), 0);
  EXPECT_GE(sink.count("outbox-changed"), 1u);
}

class OutboxRefusals : public OutboxFixture {
 protected:
  SmtpOptions smtp_options() const override { return {.refuse_rcpt = {"ola@example.com"}}; }
};

TEST_F(OutboxRefusals, ARefusedRecipientFailsTheItemWithTheReason) {
  add_original();
  exec_undo("0");
  auto item = outbox_queue_into(*app.store, root(), reply_input(), std::nullopt);
  ASSERT_TRUE(item);
  auto notices = outbox_send_due(*app.store, root(), passwords(), now_ms() + 1);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_FALSE(notices[0].sent);
  ASSERT_TRUE(notices[0].text);
  EXPECT_EQ(notices[0].text->rfind("Not sent: sending failed (localhost): ", 0), 0u) << *notices[0].text;
  EXPECT_EQ(text_of("SELECT status || ' ' || kind FROM outbox"), "failed scheduled");
  EXPECT_EQ(text_of("SELECT error FROM outbox"), *notices[0].text);
  EXPECT_TRUE(smtp->messages().empty());
}

class OutboxWithoutSent : public OutboxFixture {
 protected:
  bool with_sent_folder() const override { return false; }
};

TEST_F(OutboxWithoutSent, TheCopyIsKeptAndTheTicketWaits) {
  add_original();
  SendInput in = reply_input();
  in.reply_to_message_id.reset();
  auto r = send_direct(*app.store, in, "tester-pass");
  ASSERT_TRUE(r) << error_display(r.error());
  EXPECT_FALSE(r->saved_to_sent);
  EXPECT_EQ(r->sent_folder_account, 1);
  ASSERT_TRUE(r->warning);
  EXPECT_EQ(r->warning->rfind("The app doesn't know this account's Sent folder", 0), 0u);
  EXPECT_EQ(int_of("SELECT count(*) FROM pending_sent WHERE account_id = 1"), 1);
  EXPECT_EQ(text_of("SELECT status FROM tickets WHERE id = 5"), "waiting");
  EXPECT_EQ(smtp->messages().size(), 1u);
}

}  // namespace
}  // namespace torvelle::outbox::test
