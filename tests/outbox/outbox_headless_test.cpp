// The outbox through torvelle-headless against Dovecot and aiosmtpd: a message queued with its
// undo delay is taken back within the delay (input and files return, nothing leaves), queued
// again it leaves once; and quitting while an undo item is still ahead holds the exit until the
// item is sent, then ends with 0.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "store/sqlite.h"
#include "store/store.h"
#include "support/dovecot.h"
#include "support/process.h"
#include "support/smtp_server.h"
#include "support/temp_dir.h"
#include "sync/headless_driver.h"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace torvelle::outbox {
namespace {

namespace fs = std::filesystem;
using torvelle::test::DovecotServer;
using torvelle::test::SmtpServer;

Json account_input(const DovecotServer& imap, const SmtpServer& smtp) {
  return {{"name", "Biuro"},         {"email", "biuro@example.com"},
          {"username", imap.user()}, {"password", imap.password()},
          {"imapHost", "127.0.0.1"}, {"imapPort", imap.imap_port()},
          {"imapSecurity", "none"},  {"smtpHost", "127.0.0.1"},
          {"smtpPort", smtp.port()}, {"smtpSecurity", "none"}};
}

TEST(OutboxHeadless, TakeBackThenQueueAgainAndAQuitHeldUntilTheUndoItemIsSent) {
  if (!fs::exists(sync::headless::binary())) GTEST_SKIP() << "torvelle-headless is not built";
  DovecotServer imap({.rawlog = true});
  SmtpServer smtp;
  torvelle::test::TempDir data("torvelle-outbox-headless");
  std::ofstream(data.path() / "umowa.pdf") << "%PDF-1.4 umowa";
  sync::headless::Child child(data.path());
  int id = 1;
  auto call = [&](const std::string& cmd, const Json& args = Json::object()) {
    auto r = child.call(++id, cmd, args);
    return r ? *r : Json{{"err", "no answer to " + cmd}};
  };
  ASSERT_TRUE(call("app_language_set", {{"choice", "en"}, {"lang", "en"}}).contains("ok"));
  child.mark();
  auto added = call("account_add", {{"input", account_input(imap, smtp)}});
  ASSERT_TRUE(added.contains("ok")) << added;
  ASSERT_TRUE(child.wait_mail_changed(2));
  const std::int64_t account =
      added["ok"].is_object() && added["ok"].contains("id") ? added["ok"]["id"].get<std::int64_t>() : 1;
  ASSERT_TRUE(call("outbox_undo_set", {{"seconds", 10}}).contains("ok"));

  Json input = {{"accountId", account},
                {"to", "Klient <klient@example.org>"},
                {"subject", "Oferta"},
                {"html", "<p>W załączeniu.</p>"},
                {"attachments", {(data.path() / "umowa.pdf").string()}}};
  auto queued = call("outbox_queue", {{"input", input}});
  ASSERT_TRUE(queued.contains("ok")) << queued;
  EXPECT_EQ(queued["ok"]["kind"], "undo");
  auto back = call("outbox_take_back", {{"id", queued["ok"]["id"]}});
  ASSERT_TRUE(back.contains("ok")) << back;
  EXPECT_EQ(back["ok"]["input"]["subject"], "Oferta");
  ASSERT_EQ(back["ok"]["files"].size(), 1u);
  EXPECT_EQ(back["ok"]["files"][0]["name"], "umowa.pdf");
  auto status = call("outbox_status");
  EXPECT_TRUE(status["ok"]["items"].empty()) << status;

  // Queued again (from the returned copy), then quit well inside the delay.
  Json again = back["ok"]["input"];
  again["attachments"] = {back["ok"]["files"][0]["path"]};
  auto requeued = call("outbox_queue", {{"input", again}});
  ASSERT_TRUE(requeued.contains("ok")) << requeued;
  EXPECT_TRUE(smtp.messages().empty()) << "still inside its undo delay";
  auto [wait_status, usage] = child.finish();
  (void)usage;
  ASSERT_TRUE(WIFEXITED(wait_status));
  EXPECT_EQ(WEXITSTATUS(wait_status), 0);
  auto db = store::open_store(data.path() / "quillmar.db");
  ASSERT_TRUE(db);
  auto left = store::query_all<std::tuple<std::string, std::string, std::optional<std::string>>>(
      *db, "SELECT kind, status, error FROM outbox");
  ASSERT_TRUE(left);
  for (const auto& [kind, st, err] : *left)
    ADD_FAILURE() << "left in the queue: " << kind << " " << st << " " << err.value_or("");
  auto mails = smtp.messages();
  ASSERT_EQ(mails.size(), 1u) << "sent before the program ended, once";
  EXPECT_EQ(mails[0].rcpt_tos, std::vector<std::string>{"klient@example.org"});
  EXPECT_NE(mails[0].data.find("umowa.pdf"), std::string::npos);
  auto sent = imap.uids("Sent");
  ASSERT_TRUE(sent);
  if (sent->size() != 1u) {
    // After the server's acceptance the program only warns, in a notice gone with the process:
    // what each IMAP session sent and heard, and a copy kept back for want of a Sent folder, say
    // why the copy is missing.
    std::string sessions;
    std::vector<fs::path> logs;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(imap.dir() / "home" / imap.user() / "rawlog", ec))
      logs.push_back(entry.path());
    std::sort(logs.begin(), logs.end());
    for (const auto& f : logs) sessions += "--- " + f.filename().string() + "\n" + torvelle::test::read_file_or_empty(f);
    auto kept = store::query_one<std::int64_t>(*db, "SELECT count(*) FROM pending_sent");
    ADD_FAILURE() << "the copy went to Sent: " << sent->size() << " copies; kept back: " << (kept ? *kept : -1)
                  << "\n" << imap.log() << sessions;
  }
}

// Killed with SIGKILL while the server sits on QUIT after accepting the message (the row still
// 'sending'): the next start fails the row as interrupted, says so, and sends nothing again.
TEST(OutboxHeadless, AKillAfterTheAcceptanceNeverSendsTwice) {
  if (!fs::exists(sync::headless::binary())) GTEST_SKIP() << "torvelle-headless is not built";
  DovecotServer imap;
  SmtpServer smtp({.stall = torvelle::test::SmtpStall::Quit});
  torvelle::test::TempDir data("torvelle-outbox-kill");
  {
    sync::headless::Child child(data.path());
    int id = 1;
    auto call = [&](const std::string& cmd, const Json& args = Json::object()) {
      auto r = child.call(++id, cmd, args);
      return r ? *r : Json{{"err", "no answer to " + cmd}};
    };
    ASSERT_TRUE(call("app_language_set", {{"choice", "en"}, {"lang", "en"}}).contains("ok"));
    child.mark();
    ASSERT_TRUE(call("account_add", {{"input", account_input(imap, smtp)}}).contains("ok"));
    ASSERT_TRUE(child.wait_mail_changed(2));
    ASSERT_TRUE(call("outbox_undo_set", {{"seconds", 0}}).contains("ok"));
    Json input = {{"accountId", 1}, {"to", "klient@example.org"}, {"subject", "Przerwana"}, {"html", "<p>x</p>"}};
    ASSERT_TRUE(call("outbox_queue", {{"input", input}}).contains("ok"));
    for (int i = 0; i < 400 && smtp.messages().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(smtp.messages().size(), 1u);
  }  // SIGKILL

  sync::headless::Child again(data.path());
  again.send(R"({"id": 1, "cmd": "app_language_set", "args": {"choice": "en", "lang": "en"}})");
  // The worker repairs on its own task after the start: ask until it has.
  std::optional<Json> status;
  std::vector<Json> notifications;
  for (int ask = 2; ask < 100; ++ask) {
    again.send(R"({"id": )" + std::to_string(ask) + R"(, "cmd": "outbox_status", "args": {}})");
    std::optional<Json> answer;
    for (int i = 0; i < 200 && !answer; ++i) {
      auto line = again.next(std::chrono::seconds(30));
      if (!line) break;
      if (line->contains("notification")) notifications.push_back((*line)["notification"]);
      if (line->value("id", Json()) == ask) answer = *line;
    }
    ASSERT_TRUE(answer);
    const Json& items = (*answer)["ok"]["items"];
    if (items.size() == 1 && items[0]["status"] != "sending") {
      status = answer;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(status);
  const Json& items = (*status)["ok"]["items"];
  ASSERT_EQ(items.size(), 1u) << *status;
  EXPECT_EQ(items[0]["status"], "failed");
  EXPECT_EQ(items[0]["kind"], "scheduled");
  EXPECT_EQ(items[0]["error"].get<std::string>().rfind("Sending was interrupted", 0), 0u) << items[0];
  for (int i = 0; i < 50 && notifications.empty(); ++i) {
    if (auto line = again.next(std::chrono::milliseconds(100)); line && line->contains("notification"))
      notifications.push_back((*line)["notification"]);
  }
  ASSERT_FALSE(notifications.empty());
  EXPECT_EQ(notifications[0]["title"], "Message not sent");
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(smtp.messages().size(), 1u) << "never twice";
}

}  // namespace
}  // namespace torvelle::outbox
