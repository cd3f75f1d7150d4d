// The assistant end to end through torvelle-headless against a throwaway Dovecot and the
// OpenAI-compatible stand-in: mail seeded on the server becomes a ticket, a message about it
// carries the context block, reads run while the note and the close wait, the approved note is
// written by "assistant", the approved close moves the mail to the archive on the server, and
// the model gets the four results in call order.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>
#include <optional>

#include "store/sqlite.h"
#include "store/store.h"
#include "support/ai_standin.h"
#include "support/dovecot.h"
#include "support/temp_dir.h"
#include "sync/headless_driver.h"

namespace torvelle::chat {
namespace {

using torvelle::test::AiScriptedReply;
using torvelle::test::AiStandIn;
using torvelle::test::AiStandInKind;
using torvelle::test::DovecotServer;

// OpenAI-style tool calls carry their arguments as a string, not as an object, which is why args
// is dumped: {"ticket_id": 5} goes in as the text {\"ticket_id\":5}.
Json call_json(std::string id, std::string name, const Json& args) {
  return Json{{"id", std::move(id)}, {"type", "function"}, {"function", {{"name", std::move(name)}, {"arguments", args.dump()}}}};
}

// The fixture owns one data directory and one child process working in it. The helpers either send
// the child a command or open its database beside it. child_ is null until the test creates it, so
// ok() and until() must not run before that.
class ChatHeadless : public ::testing::Test {
 protected:
  ChatHeadless() : data_("torvelle-chat-headless") {}

  // Opens the database again on each call, so a poll sees what the child has written meanwhile. A
  // database that does not open, a failed query and a NULL all give -1, which no expected count
  // equals, so polling simply goes on.
  std::int64_t num(const std::string& sql) {
    auto db = store::open_store(data_.path() / "quillmar.db");
    if (!db.ok()) return -1;
    auto r = store::query_one<std::optional<std::int64_t>>(*db, sql);
    return r.ok() ? r->value_or(-1) : -1;
  }
  // Unlike num(), this keeps the causes apart in the returned text, so a failed comparison prints
  // why there was no value.
  std::string text(const std::string& sql) {
    auto db = store::open_store(data_.path() / "quillmar.db");
    if (!db.ok()) return "<no db>";
    auto r = store::query_one<std::optional<std::string>>(*db, sql);
    return r.ok() ? r->value_or("<null>") : error_display(r.error());
  }
  // A refused or missing answer records a failure and returns null but does not end the test.
  // Callers that need the value assert on it themselves.
  Json ok(const std::string& cmd, const Json& args) {
    auto r = child_->call(++call_, cmd, args);
    if (!r || !r->contains("ok")) {
      ADD_FAILURE() << cmd << " " << args.dump() << ": " << (r ? r->dump() : "no answer");
      return nullptr;
    }
    return (*r)["ok"];
  }
  // The return type must be void because ASSERT_LT returns from the enclosing function. On a
  // timeout that leaves until() alone, and the test body continues with the failure recorded.
  template <class Pred>
  void until(Pred done, const char* what) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!done()) {
      ASSERT_LT(std::chrono::steady_clock::now(), end) << what;
      child_->next(std::chrono::milliseconds(300));
    }
  }

  torvelle::test::TempDir data_;
  // Declared after data_, so it is destroyed first and the child goes before the directory it
  // works in.
  std::unique_ptr<sync::headless::Child> child_;
  int call_ = 0;
};

TEST_F(ChatHeadless, ReadsRunProposalsWaitAndAnApprovedCloseMovesTheMail) {
  if (!std::filesystem::exists(sync::headless::binary())) GTEST_SKIP() << "torvelle-headless is not built";
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus for the Secret Service";
  DovecotServer server;
  ASSERT_TRUE(server.create_mailbox("Archiwum").ok());
  AiStandIn standin(AiStandInKind::OpenAi);
  child_ = std::make_unique<sync::headless::Child>(data_.path(), [] { setenv("TZ", "Europe/Warsaw", 1); });
  child_->mark();
  const Json account = {{"name", "Pomoc"},          {"email", "pomoc@firma.example"}, {"username", server.user()},
                        {"password", server.password()}, {"imapHost", "127.0.0.1"},     {"imapPort", server.imap_port()},
                        {"imapSecurity", "none"},     {"smtpHost", "127.0.0.1"},       {"smtpPort", 25},
                        {"smtpSecurity", "none"}};
  ASSERT_FALSE(ok("account_add", {{"input", account}}).is_null());
  ASSERT_TRUE(child_->wait_mail_changed(3));
  ASSERT_FALSE(ok("app_language_set", {{"choice", "en"}, {"lang", "en"}}).is_discarded());
  const Json model = ok("ai_model_save", {{"input", {{"kind", "openai"}, {"name", "Stand-in"},
                                                     {"baseUrl", standin.base_url()}, {"model", "local"}}}});
  ASSERT_TRUE(model.is_object());
  ok("ai_model_activate", {{"id", model["id"]}});
  // Sent before any mail is seeded, so no assessment of the ticket uses up the scripted reply or
  // shifts requests()[0] and [1], which are read below as the two chat steps. Id 1 relies on a
  // fresh profile with a single account.
  ok("account_update", {{"id", 1}, {"patch", {{"aiEnabled", false}, {"aiMode", "manual"}}}});
  // A known client's mail becomes a ticket without an assessment.
  ASSERT_FALSE(ok("company_create", {{"patch", {{"name", "Klient SA"}, {"domains", {"klient.example"}}}}}).is_null());

  const std::time_t now = std::time(nullptr);
  char date[64];
  std::tm tm{};
  // The header ends in a literal +0000, so the time has to be broken down as UTC and not as local
  // time.
  gmtime_r(&now, &tm);
  std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S +0000", &tm);
  ASSERT_TRUE(server
                  .save_message("INBOX", std::string("From: Anna <anna@klient.example>\r\nTo: pomoc@firma.example\r\n"
                                                     "Subject: Awaria drukarki\r\nMessage-ID: <a@klient.example>\r\nDate: ") +
                                             date + "\r\n\r\nDrukarka nie drukuje.\r\n")
                  .ok());
  ok("sync_now", Json::object());
  // Both conditions are needed: the ticket id is read next, and the close setting after it needs
  // the local id of the archive folder, which would come back as -1 before the folder is stored.
  until([&] { return num("SELECT count(*) FROM folders WHERE path = 'Archiwum'") == 1 &&
                     num("SELECT count(*) FROM messages WHERE ticket_id IS NOT NULL") == 1; },
        "the mail becomes a ticket");
  const std::int64_t ticket = num("SELECT ticket_id FROM messages LIMIT 1");
  ok("account_update", {{"id", 1}, {"patch", {{"onClose", "move"},
                                              {"onCloseFolderId", num("SELECT id FROM folders WHERE path = 'Archiwum'")}}}});

  Json message = {{"role", "assistant"}, {"content", "Sprawdzam."}};
  // c1 and c2 read, c3 and c4 write. Their order is what the checks on tools[0], [1] and [3] and
  // on the returned results rely on.
  message["tool_calls"] = Json::array({call_json("c1", "list_tickets", Json::object()),
                                       call_json("c2", "get_ticket", {{"ticket_id", ticket}}),
                                       call_json("c3", "add_note", {{"ticket_id", ticket}, {"text", "Oddzwonić"}}),
                                       call_json("c4", "update_ticket", {{"ticket_id", ticket}, {"status", "closed"}})});
  standin.script(AiScriptedReply::with_body(
      200, Json{{"choices", Json::array({Json{{"finish_reason", "tool_calls"}, {"message", message}}})}}.dump()));
  Json view = ok("chat_send", {{"text", "Zamknij to zgłoszenie z notatką"},
                               {"context", {{"accountId", 1}, {"openTicketId", ticket}}}});
  // Two of the four calls wait for a decision. The two reads have already run, as their status
  // shows, in entry 1, the reply that follows the user's message.
  ASSERT_EQ(view["pending"].size(), 2u) << view.dump();
  EXPECT_EQ(view["entries"][1]["tools"][0]["status"], "done");
  EXPECT_EQ(view["entries"][1]["tools"][1]["status"], "done");
  const std::string user = Json::parse(standin.requests()[0].body)["messages"][1]["content"];
  EXPECT_NE(user.find("Bieżące konto: account_id 1 (pomoc@firma.example)\nOtwarte zgłoszenie: #" + std::to_string(ticket)),
            std::string::npos)
      << user;
  EXPECT_TRUE(user.ends_with("</app_context>\n\nZamknij to zgłoszenie z notatką"));

  // Scripted before the decision is sent, because chat_decide makes the second model request
  // itself once the approved calls have run.
  standin.script_answer_text("Zrobione.");
  view = ok("chat_decide", {{"decisions", Json::array({Json{{"id", "c3"}, {"approve", true}},
                                                        Json{{"id", "c4"}, {"approve", true}}})}});
  EXPECT_EQ(view["entries"][1]["tools"][3]["status"], "done") << view.dump();
  EXPECT_EQ(text("SELECT author FROM notes LIMIT 1"), "assistant");
  const Json second = Json::parse(standin.requests()[1].body)["messages"];
  // Seven messages are the first two, the assistant's message with the calls and four results: 2 +
  // 1 + 4. The results start at index 3, so i = 0 compares second[3] with c1 and i = 3 compares
  // second[6] with c4.
  ASSERT_EQ(second.size(), 7u) << second.dump();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(second[3 + i]["tool_call_id"], "c" + std::to_string(i + 1));
  // The move reaches the server after the command has answered, so it is polled. Looking at both
  // mailboxes tells a move from a copy that leaves the original in the inbox.
  until([&] {
    auto inbox = server.uids("INBOX");
    auto archive = server.uids("Archiwum");
    return inbox.ok() && archive.ok() && inbox->empty() && archive->size() == 1;
  }, "the closed ticket's mail moves to the archive");
}

}  // namespace
}  // namespace torvelle::chat
