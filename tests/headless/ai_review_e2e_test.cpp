// AI review, queue, reply suggestion and draft end to end through torvelle-headless, against a
// throwaway Dovecot and the Anthropic stand-in. The starting state is made through the same
// commands as the assessment's own end-to-end test: a review account whose three customer
// tickets wait as proposals and two unknown senders' questions as triage proposals. Then: the
// list and summary, a proposal gone stale by new mail through Dovecot, a rejection that keeps the
// ticket from the automatic pick until the customer writes again, triage accept and reject (a
// later reply in the rejected thread opens no ticket), the queue commands, a reply suggestion with
// both source kinds against its golden prompt, cancelling it while the stand-in stalls (also the
// later of two requests under one id), and the draft reply with the account's own model.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>

#include "ai/ai_test_util.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "support/ai_standin.h"
#include "support/dovecot.h"
#include "support/headless_account.h"
#include "support/temp_dir.h"
#include "sync/headless_driver.h"

namespace torvelle::ai {
namespace {

using namespace std::chrono_literals;
using torvelle::test::AiStandIn;
using torvelle::test::AiStandInKind;
using torvelle::test::DovecotServer;

std::string date_ago(int minutes) {
  const std::time_t t = std::time(nullptr) - minutes * 60;
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S +0000", std::gmtime(&t));
  return buf;
}

std::string mail(const std::string& from, const std::string& subject, const std::string& id, int minutes_ago,
                 const std::string& body, const std::string& in_reply_to = "",
                 const std::string& to = "biuro@example.com") {
  std::string headers = "From: " + from + "\r\nTo: " + to + "\r\nSubject: " + subject + "\r\nDate: " +
                        date_ago(minutes_ago) + "\r\nMessage-ID: <" + id + ">\r\n";
  if (!in_reply_to.empty()) headers += "In-Reply-To: <" + in_reply_to + ">\r\nReferences: <" + in_reply_to + ">\r\n";
  return headers + "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + body + "\r\n";
}

std::string assessment(int priority, bool action) {
  return R"({"priority":)" + std::to_string(priority) +
         R"(,"category":"Faktura","summary":"Klient prosi o fakturę.","why":"Czeka na dokument.","next_step":"Wysłać fakturę.","due":null,)"
         R"("needs_reply":true,"mood":"calm","mood_reason":"","resolved":false,"action_needed":)" +
         (action ? "true" : "false") + "}";
}

// Times in prompts follow the clock and the zone of the run.
std::string mask_times(const std::string& text) {
  static const std::regex time(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}[+-]\d{2}:\d{2})");
  return std::regex_replace(text, time, "<time>");
}

std::string request_prompt(const std::string& body) {
  const Json j = Json::parse(body);
  return j["system"][0]["text"].get<std::string>() + "\n----- user -----\n" +
         j["messages"][0]["content"].get<std::string>() + "\n----- model -----\n" + j["model"].get<std::string>();
}

class AiReviewE2e : public ::testing::Test {
 protected:
  AiReviewE2e() : data_("torvelle-ai-review") {}

  store::Connection& db() {
    db_.reset();
    db_.emplace(std::move(store::open_store(data_.path() / "quillmar.db")).value());
    return *db_;
  }
  std::int64_t num(const std::string& sql) {
    auto r = store::query_one<std::int64_t>(db(), sql);
    EXPECT_TRUE(r.ok()) << sql << (r.ok() ? "" : error_debug(r.error()));
    db_.reset();
    return r.ok() ? *r : -1;
  }
  std::string text(const std::string& sql) {
    auto r = store::query_one<std::optional<std::string>>(db(), sql);
    db_.reset();
    return r.ok() ? r->value_or("<null>") : error_display(r.error());
  }
  std::optional<Json> ok(const std::string& cmd, const Json& args = Json::object()) {
    auto r = child_->call(++call_, cmd, args);
    if (!r || !r->contains("ok")) {
      ADD_FAILURE() << cmd << " " << args.dump() << ": " << (r ? r->dump() : "no answer");
      return std::nullopt;
    }
    return (*r)["ok"];
  }
  std::string err(const std::string& cmd, const Json& args) {
    auto r = child_->call(++call_, cmd, args);
    if (!r || !r->contains("err")) {
      ADD_FAILURE() << cmd << " " << args.dump() << ": " << (r ? r->dump() : "no answer");
      return {};
    }
    return (*r)["err"];
  }
  // Sends a call without waiting; its answer is collected by answer().
  void send(const std::string& id, const std::string& cmd, const Json& args) {
    child_->send(Json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump());
  }
  std::optional<Json> answer(const std::string& id, std::chrono::milliseconds limit = 60s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!answers_.contains(id) && std::chrono::steady_clock::now() < until) {
      auto j = child_->next(100ms);
      if (j && j->contains("id") && (*j)["id"].is_string()) answers_[(*j)["id"]] = *j;
    }
    if (!answers_.contains(id)) return std::nullopt;
    return answers_[id];
  }
  bool wait_for(const std::string& sql, std::int64_t want, std::chrono::seconds limit = 120s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      auto r = store::query_one<std::int64_t>(db(), sql);
      db_.reset();
      if (r.ok() && *r == want) return true;
      child_->next(300ms);
    }
    return false;
  }
  bool wait_requests(const AiStandIn& standin, std::size_t n) {
    for (int i = 0; i < 600 && standin.request_count() < n; ++i) child_->next(50ms);
    return standin.request_count() >= n;
  }
  std::int64_t ticket_of(const std::string& message_id) {
    return num("SELECT coalesce(max(ticket_id), 0) FROM messages WHERE message_id = '" + message_id + "'");
  }

  torvelle::test::TempDir data_;
  std::optional<store::Connection> db_;
  std::unique_ptr<sync::headless::Child> child_;
  std::map<std::string, Json> answers_;
  int call_ = 0;
};

TEST_F(AiReviewE2e, ProposalsTriageQueueRepliesAndDrafts) {
  if (!std::filesystem::exists(sync::headless::binary())) GTEST_SKIP() << "torvelle-headless is not built";
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus for the Secret Service";
  DovecotServer server;
  ASSERT_TRUE(server.create_mailbox("Sent").ok());
  ASSERT_TRUE(server.create_mailbox("Archiwum").ok());
  AiStandIn standin(AiStandInKind::Anthropic);
  child_ = std::make_unique<sync::headless::Child>(data_.path(), [] { setenv("LANGUAGE", "en", 1); });
  // The mail here names invoices, but the "To pay" list is not what this test looks at: off, its
  // bill scan sends no readings to the stand-in or "mail-changed" of its own.
  ASSERT_TRUE(ok("payments_settings_set", {{"settings", {{"enabled", false}, {"ai", false}, {"remindDays", 2}}}}));
  child_->mark();
  ASSERT_TRUE(ok("account_add", {{"input", test::plain_account_input(server)}}));
  ASSERT_TRUE(child_->wait_mail_changed(3));
  const std::int64_t archive = num("SELECT id FROM folders WHERE path = 'Archiwum'");
  ASSERT_TRUE(ok("folder_set", {{"id", archive}, {"watch", true}, {"analyze", true}}));
  ASSERT_TRUE(ok("company_create", {{"patch", {{"name", "Klient SA"}, {"domains", {"klient.example"}}}}}));
  auto saved = ok("ai_model_save", {{"input", {{"kind", "anthropic"}, {"name", "Stand-in"},
                                               {"baseUrl", standin.base_url()}, {"model", "model-x"}}}});
  ASSERT_TRUE(saved);
  const std::string model_id = (*saved)["id"];
  ASSERT_TRUE(ok("ai_key_set", {{"modelId", model_id}, {"key", "sk-test-key"}}));
  ASSERT_TRUE(ok("ai_model_activate", {{"id", model_id}}));
  ASSERT_TRUE(ok("ai_limit_set", {{"dailyLimit", 0}}));
  ASSERT_TRUE(ok("account_update", {{"id", 1}, {"patch", {{"aiEnabled", true}, {"aiMode", "auto"}, {"aiApply", "review"}}}}));

  // The answers are ready before the mail reaches the server: with the account in automatic mode,
  // the server's new-mail push may start a sync, and the worker's first request, while the later
  // messages are still being delivered.
  for (int p : {2, 3, 4}) standin.script_answer_text(assessment(p, true));
  // The triage answers go by sender: whether the worker meets the new tickets or the unknown
  // senders first depends on how far the sync's intake has got.
  standin.script_answer_text_for("qb@obcy.example", assessment(3, true));
  standin.script_answer_text_for("qa@obcy.example", assessment(2, true));
  standin.script_answer_text_for("news@sklep.example", assessment(5, false));
  const std::string inbox = "INBOX";
  ASSERT_TRUE(server.save_message(inbox, mail("Klient Jeden <k1@klient.example>", "Faktura za zamówienie", "k1@klient",
                                              50, "Dzień dobry, proszę o fakturę za zamówienie 11."))
                  .ok());
  ASSERT_TRUE(server.save_message(inbox, mail("Klient Dwa <k2@klient.example>", "Faktura do zamówienia", "k2@klient",
                                              40, "Dzień dobry, proszę o fakturę za zamówienie 22, nadal jej nie mam."))
                  .ok());
  ASSERT_TRUE(server.save_message(inbox, mail("Klient Trzy <k3@klient.example>", "Awaria drukarki", "k3@klient", 30,
                                              "Drukarka nie drukuje."))
                  .ok());
  ASSERT_TRUE(server.save_message(inbox, mail("Sklep <news@sklep.example>", "Promocja", "news@sklep", 20,
                                              "Rabaty tygodnia."))
                  .ok());
  ASSERT_TRUE(server.save_message(inbox, mail("Obcy A <qa@obcy.example>", "Oferta", "qa@obcy", 10,
                                              "Czy możecie przysłać ofertę?"))
                  .ok());
  const std::string qb = mail("Obcy B <qb@obcy.example>", "Zapytanie", "qb@obcy", 5, "Czy macie to w magazynie?");
  ASSERT_TRUE(server.save_message(inbox, qb).ok());
  ASSERT_TRUE(ok("sync_now"));
  ASSERT_TRUE(wait_for("SELECT count(*) FROM ai_triage WHERE status = 'pending'", 2)) << standin.request_count();
  ASSERT_TRUE(wait_for("SELECT count(*) FROM messages WHERE message_id = 'news@sklep' AND no_ticket = 'ai'", 1))
      << text("SELECT group_concat(message_id || '=' || coalesce(no_ticket, '-'), ' ') FROM messages") << " "
      << standin.request_count();
  // The tickets' assessments are answered by the same worker, which may still be at the last one.
  ASSERT_TRUE(wait_for("SELECT count(*) FROM ai_proposals WHERE status = 'pending'", 3))
      << num("SELECT count(*) FROM ai_proposals WHERE status = 'pending'") << " "
      << text("SELECT group_concat(ticket_id || ': ' || error, '; ') FROM ai_state WHERE error IS NOT NULL");
  const std::int64_t t1 = ticket_of("k1@klient"), t2 = ticket_of("k2@klient"), t3 = ticket_of("k3@klient");

  // The list and the summary.
  auto list = ok("ai_proposals_list");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 3u);
  std::string keys;
  for (auto it = (*list)[0].begin(); it != (*list)[0].end(); ++it) keys += it.key() + " ";
  EXPECT_EQ(keys, "ticketId accountId accountEmail subject clientName clientEmail companyName createdAt model "
                  "needsReply proposed current changed stale inputTokens outputTokens ");
  EXPECT_EQ((*list)[0]["proposed"]["priority"], 2);
  EXPECT_EQ((*list)[2]["proposed"]["priority"], 4);
  EXPECT_EQ((*list)[0]["companyName"], "Klient SA");
  const std::int64_t in = num("SELECT (SELECT sum(input_tokens) FROM ai_proposals) + (SELECT sum(input_tokens) FROM ai_triage)");
  const std::int64_t out = num("SELECT (SELECT sum(output_tokens) FROM ai_proposals) + (SELECT sum(output_tokens) FROM ai_triage)");
  auto summary = ok("ai_proposals_summary");
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->dump(), R"([{"accountId":1,"accountEmail":"biuro@example.com","total":3,"stale":0,)"
                             R"("byPriority":[0,0,1,1,1,0],"categoryChanges":3,"withDue":0,"inputTokens":)" +
                                 std::to_string(in) + R"(,"outputTokens":)" + std::to_string(out) +
                                 R"(,"createTotal":2}])");

  // New customer mail through Dovecot makes the proposal of the first ticket stale.
  ASSERT_TRUE(ok("account_update", {{"id", 1}, {"patch", {{"aiMode", "manual"}}}}));
  ASSERT_TRUE(server.save_message(inbox, mail("Klient Jeden <k1@klient.example>", "Re: Faktura za zamówienie", "k1b@klient",
                                              3, "Czekam dalej na fakturę.", "k1@klient"))
                  .ok());
  ASSERT_TRUE(ok("sync_now"));
  ASSERT_TRUE(wait_for("SELECT count(*) FROM messages WHERE ticket_id = " + std::to_string(t1), 2));
  auto refused = ok("ai_proposal_accept", {{"ticketIds", {t1}}});
  ASSERT_TRUE(refused);
  EXPECT_EQ((*refused)[0]["error"], "the proposal is outdated: assess the ticket again or accept it anyway");
  auto accepted = ok("ai_proposal_accept", {{"ticketIds", {t1, t2}}, {"edits", {{"priority", 1}}}, {"acceptStale", true}});
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->dump(), R"([{"ticketId":)" + std::to_string(t1) + R"(,"ok":true,"error":null},{"ticketId":)" +
                                  std::to_string(t2) + R"(,"ok":true,"error":null}])");
  EXPECT_EQ(text("SELECT priority || ':' || assessed_by FROM tickets WHERE id = " + std::to_string(t1)), "1:user");
  EXPECT_EQ(num("SELECT count(*) FROM ticket_events WHERE what = 'Accepted AI assessment (model-x)' AND actor = 'user'"), 2);

  // A rejected proposal keeps its ticket out of the automatic pick until the customer writes.
  auto rejected = ok("ai_proposal_reject", {{"ticketIds", {t3}}});
  ASSERT_TRUE(rejected);
  EXPECT_EQ(*rejected, 1);
  const std::size_t before_pick = standin.request_count();
  ASSERT_TRUE(ok("account_update", {{"id", 1}, {"patch", {{"aiMode", "auto"}}}}));
  ASSERT_TRUE(ok("sync_now"));
  for (int i = 0; i < 10; ++i) child_->next(300ms);
  EXPECT_EQ(standin.request_count(), before_pick);
  standin.script_answer_text(assessment(2, true));
  ASSERT_TRUE(server.save_message(inbox, mail("Klient Trzy <k3@klient.example>", "Re: Awaria drukarki", "k3b@klient", 2,
                                              "Nadal nie drukuje.", "k3@klient"))
                  .ok());
  ASSERT_TRUE(ok("sync_now"));
  ASSERT_TRUE(wait_for("SELECT count(*) FROM ai_proposals WHERE status = 'pending' AND ticket_id = " + std::to_string(t3), 1));
  EXPECT_EQ(standin.request_count(), before_pick + 1);
  ASSERT_TRUE(ok("account_update", {{"id", 1}, {"patch", {{"aiMode", "manual"}}}}));

  // Triage: the accepted question becomes a ticket, the rejected one is dismissed with its copy.
  ASSERT_TRUE(server.save_message("Archiwum", qb).ok());
  ASSERT_TRUE(ok("sync_now"));
  ASSERT_TRUE(wait_for("SELECT count(*) FROM messages WHERE message_id = 'qb@obcy' AND threaded = 1", 2));
  auto triage = ok("ai_triage_list");
  ASSERT_TRUE(triage);
  ASSERT_EQ(triage->size(), 2u);
  EXPECT_EQ((*triage)[0]["subject"], "Oferta");
  const std::int64_t qa_id = (*triage)[0]["messageId"];
  const std::int64_t qb_id = (*triage)[1]["messageId"];
  auto made = ok("ai_triage_accept", {{"messageIds", {qa_id}}});
  ASSERT_TRUE(made);
  ASSERT_EQ((*made)[0]["ok"], true) << made->dump();
  const std::int64_t qa_ticket = (*made)[0]["ticketId"];
  EXPECT_EQ(ticket_of("qa@obcy"), qa_ticket);
  EXPECT_EQ(num("SELECT count(*) FROM ticket_events WHERE ticket_id = " + std::to_string(qa_ticket) +
                " AND what = 'Accepted ticket creation by AI (model-x)'"),
            1);
  auto dismissed = ok("ai_triage_reject", {{"messageIds", {qb_id}}});
  ASSERT_TRUE(dismissed);
  EXPECT_EQ(*dismissed, 1);
  EXPECT_EQ(num("SELECT count(*) FROM messages WHERE message_id = 'qb@obcy' AND no_ticket = 'dismissed'"), 2);
  ASSERT_TRUE(server.save_message(inbox, mail("Obcy B <qb@obcy.example>", "Re: Zapytanie", "qb2@obcy", 1,
                                              "Halo, czy jest odpowiedź?", "qb@obcy"))
                  .ok());
  ASSERT_TRUE(ok("sync_now"));
  ASSERT_TRUE(wait_for("SELECT count(*) FROM messages WHERE message_id = 'qb2@obcy' AND threaded = 1", 1));
  EXPECT_EQ(ticket_of("qb2@obcy"), 0);

  // The queue: two tickets queued and assessed by the worker, one assessed at once.
  for (int i = 0; i < 2; ++i) standin.script_answer_text(assessment(3, true));
  child_->clear_events();
  auto queued = ok("ai_analyze_tickets", {{"ticketIds", {t1, t2, 99999}}});
  ASSERT_TRUE(queued);
  EXPECT_EQ((*queued)["queued"].get<int>() + (*queued)["running"].get<int>(), 2);
  ASSERT_TRUE(wait_for("SELECT count(*) FROM ai_queue WHERE state = 'done'", 2));
  bool done_seen = false;
  for (const auto& e : child_->events())
    if (e.value("event", "") == "ai-queue" && e["payload"]["done"] == 2) done_seen = true;
  for (int i = 0; i < 20 && !done_seen; ++i) {
    if (auto j = child_->next(200ms); j && j->value("event", "") == "ai-queue" && (*j)["payload"]["done"] == 2)
      done_seen = true;
  }
  EXPECT_TRUE(done_seen);
  auto status = ok("ai_queue_status");
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)["done"], 2);
  standin.script_answer_text(assessment(2, true));
  auto once = ok("ai_analyze_ticket", {{"ticketId", t3}});
  ASSERT_TRUE(once);
  EXPECT_TRUE(once->is_null());
  auto state = ok("ai_ticket_state", {{"ticketId", t3}});
  ASSERT_TRUE(state);
  EXPECT_EQ((*state)["model"], "model-x");
  EXPECT_FALSE((*state)["analyzedAt"].is_null());
  auto usage = ok("ai_usage");
  ASSERT_TRUE(usage);
  EXPECT_EQ((*usage)["requests"], static_cast<std::int64_t>(standin.request_count()));
  EXPECT_EQ((*usage)["limit"], 0);

  // The reply suggestion: knowledge, a template and a closed ticket the owner answered.
  ASSERT_TRUE(ok("knowledge_create", {{"accountId", nullptr}, {"title", "Faktury"},
                                      {"body", "Faktury wysyłamy w ciągu 2 dni roboczych od zamówienia."}}));
  ASSERT_TRUE(ok("reply_template_create", {{"accountId", nullptr}, {"name", "Faktura wysłana"},
                                           {"body", "<p>Dzień dobry, fakturę wysłaliśmy dziś.</p>"}, {"shortcut", "faktura"}}));
  ASSERT_TRUE(server.save_message("Sent", mail("Biuro <biuro@example.com>", "Re: Faktura za zamówienie", "re-k1@example",
                                               1, "Fakturę za zamówienie 11 wysłaliśmy dziś pocztą.", "k1@klient",
                                               "k1@klient.example"))
                  .ok());
  ASSERT_TRUE(ok("sync_now"));
  ASSERT_TRUE(wait_for("SELECT count(*) FROM messages WHERE outgoing = 1 AND ticket_id = " + std::to_string(t1), 1));
  ASSERT_TRUE(ok("ticket_update", {{"id", t1}, {"patch", {{"status", "closed"}}}}));
  const std::int64_t answered = num("SELECT id FROM messages WHERE message_id = 'k2@klient'");
  standin.script_answer_text(
      R"({"html":"<p>Dzień dobry [S1], fakturę wyślemy dziś [S2, S1].</p><p><a href=\"https://evil.example/\">tutaj</a><img src=\"https://evil.example/x.png\"><script>alert(1)</script></p>","sources":[1,"S2"]})");
  const Json suggest_args = {{"requestId", "r1"}, {"messageId", answered}, {"mode", "reply"},
                             {"hint", "Napisz, że wysyłamy dziś."}};
  auto suggestion = ok("ai_reply_suggest", suggest_args);
  ASSERT_TRUE(suggestion);
  const std::string html = (*suggestion)["html"];
  EXPECT_EQ(html.find("[S"), std::string::npos) << html;
  EXPECT_EQ(html.find("script"), std::string::npos) << html;
  EXPECT_EQ(html.find("<img"), std::string::npos) << html;
  EXPECT_EQ(html.find("evil.example"), std::string::npos) << html;
  EXPECT_NE(html.find("Dzień dobry, fakturę wyślemy dziś."), std::string::npos) << html;
  EXPECT_EQ((*suggestion)["offered"], 2);
  ASSERT_EQ((*suggestion)["sources"].size(), 2u) << suggestion->dump();
  EXPECT_EQ((*suggestion)["sources"][0]["kind"], "knowledge");
  EXPECT_EQ((*suggestion)["sources"][1]["kind"], "ticket");
  EXPECT_EQ((*suggestion)["sources"][1]["id"], t1);
  EXPECT_EQ((*suggestion)["sources"][1]["sameCompany"], true);
  const std::string prompt = mask_times(request_prompt(standin.requests().back().body));
  testutil::maybe_update_golden("reply_suggest_e2e.txt", prompt);
  EXPECT_EQ(prompt, testutil::read_golden("reply_suggest_e2e.txt"));

  // Cancelled while the stand-in stalls: "Przerwano." at once, the request counted, no tokens.
  const Json before_cancel = *ok("ai_usage");
  standin.script(torvelle::test::AiScriptedReply::stalled());
  Json stalled_args = suggest_args;
  stalled_args["requestId"] = "r2";
  const std::size_t sent = standin.request_count();
  send("s2", "ai_reply_suggest", stalled_args);
  ASSERT_TRUE(wait_requests(standin, sent + 1));
  const auto cancel_at = std::chrono::steady_clock::now();
  send("c2", "ai_reply_cancel", {{"requestId", "r2"}});
  auto cancelled = answer("s2", 5s);
  ASSERT_TRUE(cancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - cancel_at, 1s);
  EXPECT_EQ(cancelled->dump(), R"({"id":"s2","err":"Przerwano."})");
  auto after_cancel = ok("ai_usage");
  ASSERT_TRUE(after_cancel);
  EXPECT_EQ((*after_cancel)["requests"], before_cancel["requests"].get<int>() + 1);
  EXPECT_EQ((*after_cancel)["input"], before_cancel["input"]);
  EXPECT_EQ((*after_cancel)["output"], before_cancel["output"]);
  standin.release_stalls();

  // Two requests under one id: the later stays cancellable after the earlier has ended.
  torvelle::test::AiScriptedReply slow;
  slow.body = AiStandIn::anthropic_answer(R"({"html":"<p>Pierwsza.</p>","sources":[]})");
  slow.delay = 1500ms;
  standin.script(slow);
  standin.script(torvelle::test::AiScriptedReply::stalled());
  stalled_args["requestId"] = "r3";
  const std::size_t sent3 = standin.request_count();
  send("s3a", "ai_reply_suggest", stalled_args);
  ASSERT_TRUE(wait_requests(standin, sent3 + 1));
  send("s3b", "ai_reply_suggest", stalled_args);
  ASSERT_TRUE(wait_requests(standin, sent3 + 2));
  auto first = answer("s3a", 10s);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->contains("ok")) << first->dump();
  send("c3", "ai_reply_cancel", {{"requestId", "r3"}});
  auto second = answer("s3b", 5s);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->dump(), R"({"id":"s3b","err":"Przerwano."})");
  standin.release_stalls();

  // The draft reply: the account's own model, the Polish prompt.
  ASSERT_TRUE(ok("account_update", {{"id", 1}, {"patch", {{"aiModel", "model-own"}}}}));
  standin.script_answer_text(R"({"html":"<p>Szkic odpowiedzi.</p>"})");
  auto draft = ok("ai_draft_reply", {{"ticketId", t2}, {"hint", ""}});
  ASSERT_TRUE(draft);
  EXPECT_EQ(*draft, "<p>Szkic odpowiedzi.</p>");
  const std::string draft_prompt = mask_times(request_prompt(standin.requests().back().body));
  EXPECT_NE(draft_prompt.find("\n----- model -----\nmodel-own"), std::string::npos);
  testutil::maybe_update_golden("draft_reply_e2e.txt", draft_prompt);
  EXPECT_EQ(draft_prompt, testutil::read_golden("draft_reply_e2e.txt"));
}

}  // namespace
}  // namespace torvelle::ai
