// The AI assessment end to end through torvelle-headless, against a throwaway Dovecot and the
// Anthropic stand-in: the model entry, key, limit and account settings made through their
// commands; three customer tickets and five messages from unknown senders synced; the worker
// assesses until the daily limit ends its run (a 503 retried on the way), keeping proposals and a
// triage proposal in review mode and marking the newsletter; then, in direct mode without a
// limit, the rest of the questions become tickets. Mail categories reach the server as keywords.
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
#include "support/headless_account.h"
#include "support/temp_dir.h"
#include "sync/headless_driver.h"

namespace torvelle::ai {
namespace {

using torvelle::test::AiStandIn;
using torvelle::test::AiStandInKind;
using torvelle::test::DovecotServer;

// Formats the time that many minutes before the real clock's now. gmtime gives UTC, which is what
// makes the literal +0000 true, and a larger argument means older mail.
std::string date_ago(int minutes) {
  const std::time_t t = std::time(nullptr) - minutes * 60;
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S +0000", std::gmtime(&t));
  return buf;
}

// Builds a whole plain-text message with CRLF line ends, where the empty line splits headers from
// body. The id is passed bare and gets its angle brackets here; the queries below look messages up
// by the bare form, such as news@sklep.
std::string mail(const std::string& from, const std::string& subject, const std::string& id, int minutes_ago,
                 const std::string& body) {
  return "From: " + from + "\r\nTo: biuro@example.com\r\nSubject: " + subject + "\r\nDate: " + date_ago(minutes_ago) +
         "\r\nMessage-ID: <" + id + ">\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + body + "\r\n";
}

// The model's answer as JSON text, in which only the priority and action_needed vary. With action
// false a triaged message is marked as needing no ticket and keeps the "why" text as its note;
// with true it leads to a proposal or a ticket, depending on the account's mode.
std::string assessment(int priority, bool action) {
  return R"({"priority":)" + std::to_string(priority) +
         R"(,"category":"Inne","summary":"Klient pyta.","why":"Zwykłe pytanie.","next_step":"Odpowiedzieć.","due":null,)"
         R"("needs_reply":true,"mood":"calm","mood_reason":"","resolved":false,"action_needed":)" +
         (action ? "true" : "false") + "}";
}

// The child program works in data_, and the fixture reads the outcome from the store file there
// through its own connection.
class AiHeadless : public ::testing::Test {
 protected:
  AiHeadless() : data_("torvelle-ai-headless") {}

  // Opens the store afresh on each call, after closing the previous connection, so a reference
  // from an earlier call is dead once this runs again.
  store::Connection& db() {
    db_.reset();
    db_.emplace(std::move(store::open_store(data_.path() / "quillmar.db")).value());
    return *db_;
  }
  // A failed query records a test failure without ending the test and gives -1, which no expected
  // count equals.
  std::int64_t num(const std::string& sql) {
    auto r = store::query_one<std::int64_t>(db(), sql);
    EXPECT_TRUE(r.ok()) << sql << (r.ok() ? "" : error_debug(r.error()));
    return r.ok() ? *r : -1;
  }
  // Made for printing and comparing: NULL becomes "<null>" and a failed query returns its error
  // text, so it records no failure itself.
  std::string text(const std::string& sql) {
    auto r = store::query_one<std::optional<std::string>>(db(), sql);
    return r.ok() ? r->value_or("<null>") : error_display(r.error());
  }
  // Sends one command under a fresh id and returns the answer's "ok" payload. A missing or refused
  // answer is recorded as a failure and gives nullopt, so callers assert the result before using
  // it; a null payload still counts as success.
  std::optional<Json> ok(sync::headless::Child& child, const std::string& cmd, const Json& args) {
    auto r = child.call(++call_, cmd, args);
    if (!r || !r->contains("ok")) {
      ADD_FAILURE() << cmd << " " << args.dump() << ": " << (r ? r->dump() : "no answer");
      return std::nullopt;
    }
    return (*r)["ok"];
  }
  // Reads the program's output until `sql` gives `want` or two minutes pass.
  bool wait_for(sync::headless::Child& child, const std::string& sql, std::int64_t want) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < until) {
      db_.reset();
      auto r = store::query_one<std::int64_t>(db(), sql);
      // A failed query only means another round here, unlike in num().
      if (r.ok() && *r == want) return true;
      // The connection is closed before waiting, so the test holds no handle on the store while
      // the child works.
      db_.reset();
      child.next(std::chrono::milliseconds(300));
    }
    return false;
  }

  // Declared before db_, so it is destroyed after it and the connection closes first.
  torvelle::test::TempDir data_;
  std::optional<store::Connection> db_;
  int call_ = 0;
};

TEST_F(AiHeadless, AssessesToTheDailyLimitThenTriageMakesTicketsInDirectMode) {
  if (!std::filesystem::exists(sync::headless::binary())) GTEST_SKIP() << "torvelle-headless is not built";
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus for the Secret Service";
  DovecotServer server;
  ASSERT_TRUE(server.create_mailbox("Sent").ok());
  AiStandIn standin(AiStandInKind::Anthropic);
  sync::headless::Child child(data_.path());
  child.mark();
  const Json account = test::plain_account_input(server);
  ASSERT_TRUE(ok(child, "account_add", {{"input", account}}));
  ASSERT_TRUE(child.wait_mail_changed(3));
  // k1 to k3 write from this domain, so their mail becomes tickets; sklep.example and obcy.example
  // belong to no company, and their mail goes to triage.
  ASSERT_TRUE(ok(child, "company_create", {{"patch", {{"name", "Klient SA"}, {"domains", {"klient.example"}}}}}));
  // The base URL is given with two extra slashes, which must be gone from the saved entry.
  auto saved = ok(child, "ai_model_save",
                  {{"input", {{"kind", "anthropic"}, {"name", "Stand-in"}, {"baseUrl", standin.base_url() + "//"},
                              {"model", "model-x"}}}});
  ASSERT_TRUE(saved);
  const std::string model_id = (*saved)["id"];
  EXPECT_EQ(model_id.size(), 9u);
  EXPECT_EQ((*saved)["settings"]["models"].back()["baseUrl"], standin.base_url());
  ASSERT_TRUE(ok(child, "ai_key_set", {{"modelId", model_id}, {"key", "sk-test-key"}}));
  ASSERT_TRUE(ok(child, "ai_model_activate", {{"id", model_id}}));
  // Id 1 is the first account in a fresh store. Review mode keeps results as proposals and leaves
  // the tickets as they were.
  ASSERT_TRUE(ok(child, "account_update",
                 {{"id", 1}, {"patch", {{"aiEnabled", true}, {"aiMode", "auto"}, {"aiApply", "review"}}}}));
  auto limit = ok(child, "ai_limit_set", {{"dailyLimit", 5}});
  ASSERT_TRUE(limit);
  EXPECT_EQ((*limit)["dailyLimit"], 5);
  EXPECT_TRUE(ok(child, "ai_settings_get", Json::object()));

  // Scripted before the mail arrives, since a sync of the program's own may take it at once.
  // Three assessments, the newsletter (newest of the rest), then the newest question after one
  // 503; the sixth request would pass the limit of five.
  for (int n = 0; n < 3; ++n) standin.script_answer_text(assessment(2, true));
  // Action is false only in this fourth answer, so the newsletter gets marked instead of proposed.
  standin.script_answer_text(assessment(5, false));
  standin.script_error(503, "busy");
  standin.script_answer_text(assessment(3, true));
  for (int n = 1; n <= 3; ++n)
    ASSERT_TRUE(server
                    .save_message("INBOX", mail("Klient " + std::to_string(n) + " <k" + std::to_string(n) +
                                                    "@klient.example>",
                                                "Awaria " + std::to_string(n), "k" + std::to_string(n) + "@klient",
                                                20 + n, "Nie działa system " + std::to_string(n) + "."))
                    .ok());
  // One minute old, against two to five minutes for the questions. Triage takes the newest first,
  // so this message gets the fourth answer and q1 the fifth.
  ASSERT_TRUE(server.save_message("INBOX", mail("Sklep <news@sklep.example>", "Promocja tygodnia", "news@sklep", 1,
                                                "Nowe rabaty w naszym sklepie."))
                  .ok());
  for (int n = 1; n <= 4; ++n)
    ASSERT_TRUE(server
                    .save_message("INBOX", mail("Obcy <q" + std::to_string(n) + "@obcy.example>",
                                                "Pytanie " + std::to_string(n), "q" + std::to_string(n) + "@obcy",
                                                1 + n, "Czy możecie przysłać ofertę?"))
                    .ok());

  ASSERT_TRUE(ok(child, "sync_now", Json::object()));
  // The one pending triage row is q1's proposal, the last item the limit lets through, so the
  // tickets and the newsletter are done by then.
  ASSERT_TRUE(wait_for(child, "SELECT count(*) FROM ai_triage WHERE status = 'pending'", 1))
      << "requests: " << standin.request_count();
  // The run ended on the daily limit: nothing more is sent and no failure is recorded.
  child.next(std::chrono::milliseconds(1500));
  // Three tickets, the newsletter, the refused try and its repeat make six.
  EXPECT_EQ(standin.request_count(), 6u);
  EXPECT_EQ(num("SELECT count(*) FROM ai_proposals WHERE status = 'pending'"), 3);
  // Each proposal holds a copy of the ticket's values at that time; they must still match, which
  // shows that review mode changed nothing.
  EXPECT_EQ(num("SELECT count(*) FROM ai_proposals p JOIN tickets t ON t.id = p.ticket_id WHERE "
                "p.cur_priority = t.priority AND p.cur_category = t.category AND p.cur_summary = t.summary AND "
                "t.assessed_by != 'ai'"),
            3);
  EXPECT_EQ(num("SELECT count(*) FROM ai_state WHERE error IS NULL"), 3);
  EXPECT_EQ(num("SELECT count(*) FROM ai_state WHERE error IS NOT NULL"), 0);
  EXPECT_EQ(num("SELECT count(*) FROM ai_triage WHERE status = 'failed'"), 0);
  EXPECT_EQ(text("SELECT no_ticket || ':' || no_ticket_note FROM messages WHERE message_id = 'news@sklep'"),
            "ai:Zwykłe pytanie.");
  EXPECT_EQ(text("SELECT no_ticket FROM messages WHERE message_id = 'q1@obcy'"), "proposed");
  EXPECT_EQ(num("SELECT count(*) FROM messages WHERE no_ticket = 'triage'"), 3);
  // The key ends in the day, which follows the real clock here, hence the LIKE.
  const std::string usage = text("SELECT value FROM settings WHERE key LIKE 'ai.usage.%'");
  auto day = Json::parse(usage, nullptr, false);
  ASSERT_TRUE(day.is_object()) << usage;
  // Five, not six: the try answered with 503 does not count towards the day's use.
  EXPECT_EQ(day["requests"], 5);
  EXPECT_GT(day["output"].get<int>(), 0);
  // The captured assessment and triage requests carry their prompts.
  auto requests = standin.requests();
  // Guards the indexing below: request 0 is a ticket's assessment, request 3 the newsletter's
  // triage.
  ASSERT_GE(requests.size(), 4u);
  EXPECT_NE(requests[0].body.find("Oceń poniższe zgłoszenie."), std::string::npos);
  EXPECT_EQ(requests[0].body.find("Ta wiadomość nie jest jeszcze zgłoszeniem."), std::string::npos);
  EXPECT_NE(requests[3].body.find("Ta wiadomość nie jest jeszcze zgłoszeniem."), std::string::npos);
  EXPECT_NE(requests[3].body.find("Promocja tygodnia"), std::string::npos);
  EXPECT_EQ(requests[0].body.find("sk-test-key"), std::string::npos);

  // Direct mode and no limit: the remaining questions become tickets with their two events (the
  // creation line in the program's UI language, the assessment line always Polish).
  for (int n = 0; n < 3; ++n) standin.script_answer_text(assessment(3, true));
  // The mode changes while the limit still holds the worker back. Lifting the limit first could
  // let the waiting questions end as proposals.
  ASSERT_TRUE(ok(child, "account_update", {{"id", 1}, {"patch", {{"aiApply", "direct"}}}}));
  // Zero means no limit.
  ASSERT_TRUE(ok(child, "ai_limit_set", {{"dailyLimit", 0}}));
  ASSERT_TRUE(wait_for(child, "SELECT count(*) FROM messages WHERE no_ticket = 'triage'", 0));
  ASSERT_TRUE(wait_for(child,
                       "SELECT count(*) FROM ticket_events WHERE what IN ('Zgłoszenie założone po wstępnej ocenie "
                       "AI (model-x)', 'Ticket created after AI pre-assessment (model-x)')",
                       3))
      << text("SELECT group_concat(what, ' | ') FROM ticket_events") << "\n"
      << text("SELECT group_concat(message_id || '=' || coalesce(no_ticket, '-') || '/' || coalesce(ticket_id, 0), ' ') "
              "FROM messages")
      << "\n" << text("SELECT group_concat(message_id || ':' || status || ':' || coalesce(error, ''), ' | ') FROM ai_triage")
      << "\nrequests " << standin.request_count();
  // q1 stays a proposal from review mode, so the pattern finds tickets for q2 to q4 only.
  EXPECT_EQ(num("SELECT count(*) FROM tickets t JOIN messages m ON m.ticket_id = t.id WHERE m.message_id LIKE "
                "'q%@obcy' AND t.priority = 3 AND t.assessed_by = 'ai'"),
            3);
  EXPECT_EQ(num("SELECT count(*) FROM ticket_events WHERE what = 'Analiza AI (model-x)'"), 3);
  // The six from before plus one for each of the three questions.
  EXPECT_EQ(standin.request_count(), 9u);

  // Categories reach the server as keywords; a rename swaps it, a delete removes it.
  auto cat = ok(child, "mail_category_create", {{"name", "Rachunki"}, {"color", "green"}});
  ASSERT_TRUE(cat);
  EXPECT_EQ((*cat)["color"], "#16a34a");
  const std::int64_t cat_id = (*cat)["id"];
  const std::int64_t msg = num("SELECT id FROM messages WHERE message_id = 'news@sklep'");
  const std::int64_t uid = num("SELECT uid FROM messages WHERE message_id = 'news@sklep'");
  // A braced single value becomes a one-element array, but empty braces would become null, hence
  // Json::array().
  auto set = ok(child, "messages_set_categories", {{"messageIds", {msg}}, {"add", {cat_id}}, {"remove", Json::array()}});
  ASSERT_TRUE(set);
  EXPECT_EQ((*set)[0]["ok"], true);
  // Asks the IMAP server itself, since the local store would not show that the keyword got there.
  auto flags = [&] {
    auto r = server.doveadm({"fetch", "-u", server.user(), "flags", "mailbox", "INBOX", "uid", std::to_string(uid)});
    return r.ok() ? *r : std::string();
  };
  // Polls for up to a minute until the keyword is there, or is gone when `present` is false.
  auto wait_flags = [&](const std::string& want, bool present) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
      if ((flags().find(want) != std::string::npos) == present) return true;
      child.next(std::chrono::milliseconds(300));
    }
    return false;
  };
  EXPECT_TRUE(wait_flags("$kzr._rachunki", true)) << flags();
  auto renamed = ok(child, "mail_category_update", {{"id", cat_id}, {"patch", {{"name", "Faktury"}}}});
  ASSERT_TRUE(renamed);
  // The new keyword is taken from the answer, so the test does not depend on how it is formed.
  const std::string keyword = (*renamed)["keyword"];
  EXPECT_TRUE(wait_flags(keyword, true)) << flags();
  EXPECT_TRUE(wait_flags("$kzr._rachunki", false)) << flags();
  ASSERT_TRUE(ok(child, "mail_category_delete", {{"id", cat_id}}));
  EXPECT_TRUE(wait_flags(keyword, false)) << flags();
  auto list = ok(child, "mail_categories_list", Json::object());
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->empty());
}

}  // namespace
}  // namespace torvelle::ai
