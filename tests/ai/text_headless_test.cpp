// The AI text features end to end through torvelle-headless, against a throwaway Dovecot and the
// OpenAI-compatible stand-in. A ticket made by intake from a customer's mail (also filed in an
// archive folder), our reply in Sent, the customer's mail forwarded by a colleague and a draft:
// the summary sends each message once with its sender label, a new message synced later marks it
// stale; a message translation is stored under the code as sent and read back until its text
// changes; a reply translation loses the answer's script; the follow-up reminder falls back to
// its template (AI off, a failing model) and refuses a ticket without our mail in three
// languages; the status hint decides from the reply's words or asks the model once.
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
#include "support/mail_date.h"
#include "support/temp_dir.h"
#include "sync/headless_driver.h"

namespace torvelle::ai {
namespace {

using torvelle::test::AiStandIn;
using torvelle::test::AiStandInKind;
using torvelle::test::DovecotServer;

std::string message(const std::string& from, const std::string& subject, const std::string& msgid,
                    const std::string& in_reply_to, std::int64_t date, const std::string& body) {
  std::string m = "From: " + from + "\r\nTo: Pomoc <pomoc@firma.example>\r\nSubject: " + subject +
                  "\r\nMessage-ID: " + msgid + "\r\nDate: " + torvelle::test::rfc2822_date(date) + "\r\n";
  if (!in_reply_to.empty()) m += "In-Reply-To: " + in_reply_to + "\r\nReferences: " + in_reply_to + "\r\n";
  return m + "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" +
         body + "\r\n";
}

constexpr const char* kAnna = "Anna Nowak <anna@klient.example>";
constexpr const char* kUs = "Pomoc <pomoc@firma.example>";
// This is 10:00 UTC, so the calendar day is the same in UTC and in Warsaw, and the reminder's text
// can be checked for a fixed date.
constexpr std::int64_t kTextMarch5 = 1772704800;  // 2026-03-05 11:00 in Warsaw

// The program runs as a child process on the store in data_, and commands go to it through call().
// The helpers open the same database file from the test's side to look at rows, or to change one
// behind the program's back.
class TextHeadless : public ::testing::Test {
 protected:
  TextHeadless() : data_("torvelle-ai-text-headless") {}

  // Opens a new connection for each call and closes the previous one first, so a returned
  // reference dies with the next call to db(), text(), num() or exec(). A store that cannot be
  // opened is not handled here.
  store::Connection& db() {
    db_.reset();
    db_.emplace(std::move(store::open_store(data_.path() / "quillmar.db")).value());
    return *db_;
  }
  // The query becomes a scalar subquery, so it must select one column and carry no semicolon. It
  // yields its first row; no row at all reads as NULL and comes back as "<null>". An SQL error
  // comes back as its text, so it shows up in the failing comparison.
  std::string text(const std::string& sql) {
    auto r = store::query_one<std::optional<std::string>>(db(), "SELECT CAST((" + sql + ") AS TEXT)");
    return r.ok() ? r->value_or("<null>") : error_display(r.error());
  }
  // Text that does not start with a number turns into 0, so a missing row and a failed query both
  // read as 0. That is why ticket ids are checked to be above 0 before use, and why sync_until is
  // given counts of 1 or more.
  std::int64_t num(const std::string& sql) { return std::atoll(text(sql).c_str()); }
  // Changes the store directly while the program is running, then closes the connection so the
  // test does not hold it during the next command. A failed ASSERT leaves this helper, not the
  // test that called it.
  void exec(const std::string& sql) {
    Status st = db().exec(sql);
    ASSERT_TRUE(st.ok()) << sql << " " << error_debug(st.error());
    db_.reset();
  }
  // The counter goes up before use, so the first command has id 1 and no two commands share one. A
  // missing answer is recorded as a failure here and passed on as nullopt, which ok() and err()
  // must check before they look inside.
  std::optional<Json> call(const std::string& cmd, const Json& args) {
    auto r = child_->call(++call_, cmd, args);
    if (!r) ADD_FAILURE() << cmd << ": no answer";
    return r;
  }
  // Unwraps the "ok" member of the answer. A command may rightly answer null, and a failed one
  // gives null too, but the failure has been recorded by then, so a later is_null() check cannot
  // hide it.
  Json ok(const std::string& cmd, const Json& args) {
    auto r = call(cmd, args);
    if (!r || !r->contains("ok")) {
      ADD_FAILURE() << cmd << " " << args.dump() << ": " << (r ? r->dump() : "no answer");
      return nullptr;
    }
    return (*r)["ok"];
  }
  // The reverse of ok(): a command that succeeds is the failure here. A string error is returned
  // without JSON quotes so it can be compared with the plain message, and other forms are returned
  // as dumped JSON.
  std::string err(const std::string& cmd, const Json& args) {
    auto r = call(cmd, args);
    if (!r || !r->contains("err")) {
      ADD_FAILURE() << cmd << " " << args.dump() << ": " << (r ? r->dump() : "no answer");
      return {};
    }
    return (*r)["err"].is_string() ? (*r)["err"].get<std::string>() : (*r)["err"].dump();
  }
  // Syncs until `sql` counts `want` (an event of an earlier command may still be on its way, so
  // the rows decide), reading the program's output meanwhile; two minutes at most.
  void sync_until(const std::string& sql, std::int64_t want) {
    // One sync is requested, then the rows are polled. The count must match exactly: a query that
    // goes past `want` keeps the loop running until the deadline.
    ok("sync_now", Json::object());
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (num(sql) != want) {
      // The connection num() left open is closed before the wait, so the test holds none while the
      // program writes. On a timeout the message text opens one again to list the rows.
      db_.reset();
      ASSERT_LT(std::chrono::steady_clock::now(), until)
          << sql << "\n"
          << text("SELECT group_concat(coalesce(message_id, '') || ' ticket ' || coalesce(ticket_id, '-') || ' in ' || "
                  "folder_id, '; ') FROM messages");
      child_->next(std::chrono::milliseconds(300));
    }
    db_.reset();
  }
  // Requests whose body holds `needle`.
  std::vector<std::string> sent(const AiStandIn& standin, const std::string& needle) {
    std::vector<std::string> out;
    for (const auto& r : standin.requests())
      if (r.body.find(needle) != std::string::npos) out.push_back(r.body);
    return out;
  }
  // Index 1 counts on exactly one message, the system prompt, standing before the user's in the
  // OpenAI form.
  static std::string user_prompt(const std::string& body) {
    return Json::parse(body)["messages"][1]["content"].get<std::string>();
  }

  // Declared first, so it is destroyed last: the child handle and the connection are gone before
  // the directory that holds their database.
  torvelle::test::TempDir data_;
  std::optional<store::Connection> db_;
  std::unique_ptr<sync::headless::Child> child_;
  int call_ = 0;
};

// The search moves on by one character after a hit, so overlapping hits count: "aa" is found twice
// in "aaa". An empty needle would count the text's length plus one.
std::size_t text_occurrences(std::string_view text, std::string_view needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

TEST_F(TextHeadless, SummaryTranslationFollowupAndStatusHintOnSyncedMail) {
  if (!std::filesystem::exists(sync::headless::binary())) GTEST_SKIP() << "torvelle-headless is not built";
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus for the Secret Service";
  DovecotServer server;
  // These exist before the account is added, so its first folder listing can find them. INBOX
  // needs no creation, as IMAP guarantees it.
  for (const char* box : {"Sent", "Archive", "Drafts"}) ASSERT_TRUE(server.create_mailbox(box).ok());
  AiStandIn standin(AiStandInKind::OpenAi);
  // The zone is the one kTextMarch5 is stated in, so the date in the reminder does not hang on the
  // machine's setting.
  child_ = std::make_unique<sync::headless::Child>(data_.path(), [] { setenv("TZ", "Europe/Warsaw", 1); });
  child_->mark();
  // The SMTP values just complete the account. Nothing in this test sends mail; our replies are
  // saved straight into Sent.
  const Json account = {{"name", "Pomoc"},          {"email", "pomoc@firma.example"}, {"username", server.user()},
                        {"password", server.password()}, {"imapHost", "127.0.0.1"},     {"imapPort", server.imap_port()},
                        {"imapSecurity", "none"},     {"smtpHost", "127.0.0.1"},       {"smtpPort", 25},
                        {"smtpSecurity", "none"}};
  // The store is new, so this first account gets id 1, which the account_update calls below rely
  // on.
  ASSERT_FALSE(ok("account_add", {{"input", account}}).is_null());
  ASSERT_TRUE(child_->wait_mail_changed(3));
  // The English date "March 5, 2026" and the first refusal text further down depend on this
  // choice.
  ASSERT_FALSE(ok("app_language_set", {{"choice", "en"}, {"lang", "en"}}).is_discarded());
  ASSERT_FALSE(ok("company_create", {{"patch", {{"name", "Klient SA"}, {"domains", {"klient.example"}}}}}).is_null());
  const Json model = ok("ai_model_save", {{"input",
                                           {{"kind", "openai"},
                                            {"name", "Stand-in"},
                                            {"baseUrl", standin.base_url()},
                                            {"model", "local-stand-in"}}}});
  ASSERT_TRUE(model.is_object());
  const std::string model_id = model["id"];
  ok("ai_key_set", {{"modelId", model_id}, {"key", "sk-test-key"}});
  ok("ai_model_activate", {{"id", model_id}});
  // AI off for the account at first; in manual mode no assessment runs behind the test's back.
  ok("account_update", {{"id", 1}, {"patch", {{"aiEnabled", false}, {"aiMode", "manual"}}}});

  // Two hours back leaves room for the offsets below: the latest, t0 + 2000, is still well over an
  // hour in the past. The offsets also fix the order of the thread.
  const std::int64_t t0 = std::time(nullptr) - 7200;
  const std::string first = message(kAnna, "Awaria drukarki", "<a@klient.example>", "", t0,
                                    "Drukarka w biurze nie drukuje od rana.");
  ASSERT_TRUE(server.save_message("INBOX", first).ok());
  ASSERT_TRUE(server.save_message("Archive", first).ok());
  ASSERT_TRUE(server
                  .save_message("Sent", message(kUs, "Re: Awaria drukarki", "<r@firma.example>", "<a@klient.example>",
                                                t0 + 600, "Proszę zrestartować drukarkę."))
                  .ok());
  // The sender is a colleague at our own domain, while the customer's words sit under the quoted
  // From line. The summary has to take the label from that inner header and not from the envelope.
  ASSERT_TRUE(server
                  .save_message("INBOX",
                                message("Kolega <kolega@firma.example>", "Fwd: Re: Awaria drukarki",
                                        "<f@firma.example>", "<r@firma.example>", t0 + 1200,
                                        "Przekazuję.\n\n---------- Forwarded message ---------\nFrom: " +
                                            std::string(kAnna) + "\nDate: " + torvelle::test::rfc2822_date(t0 + 1100) +
                                            "\nSubject: Re: Awaria drukarki\nTo: " + kUs +
                                            "\n\nRestart nie pomógł, drukarka dalej stoi."))
                  .ok());
  // The word "Szkic" occurs in no other mail, so finding it in the prompt would prove that the
  // draft was sent.
  ASSERT_TRUE(server
                  .save_message("Drafts", message(kUs, "Re: Awaria drukarki", "<d@firma.example>",
                                                  "<f@firma.example>", t0 + 1500, "Szkic: wyślemy technika."))
                  .ok());
  // The archive is not synced by default: watched, its copy of the first mail comes in too.
  sync_until("SELECT count(*) FROM folders WHERE path = 'Archive'", 1);
  // The command needs the folder's row id, which exists once the wait above has seen the row.
  ok("folder_set", {{"id", num("SELECT id FROM folders WHERE path = 'Archive'")}, {"watch", true}, {"analyze", true}});
  sync_until("SELECT count(*) FROM messages WHERE message_id = 'a@klient.example'", 2);
  // The first mail has two rows by now, so DISTINCT is needed to reach 3 for a, r and f. Asking
  // for a ticket id as well waits until intake has placed them, not just until they are stored.
  sync_until("SELECT count(DISTINCT message_id) FROM messages WHERE message_id IN ('a@klient.example', "
             "'r@firma.example', 'f@firma.example') AND ticket_id IS NOT NULL",
             3);
  // Either copy will do here, since the check below requires both to carry the same ticket.
  const std::int64_t ticket = num("SELECT ticket_id FROM messages WHERE message_id = 'a@klient.example' LIMIT 1");
  ASSERT_GT(ticket, 0);
  EXPECT_EQ(num("SELECT count(*) FROM messages WHERE message_id = 'a@klient.example' AND ticket_id = " +
                std::to_string(ticket)),
            2)
      << "the copy in the archive belongs to the ticket too";

  // The summary: every message once, no draft, our reply and the forwarded customer labelled.
  standin.script_answer_text_for("Wiadomości wątku",
                                 R"({"reported":"Drukarka nie drukuje.","answered":"Restart.","open":"Technik."})");
  // The account still has aiEnabled set to false, yet the request reaches the model: a summary
  // asked for by hand does not depend on that switch.
  const Json made = ok("ai_thread_summary_make", {{"ticketId", ticket}});
  EXPECT_EQ(made["reported"], "Drukarka nie drukuje.");
  const auto summaries = sent(standin, "Wiadomości wątku");
  ASSERT_EQ(summaries.size(), 1u);
  const std::string thread = user_prompt(summaries[0]);
  // Two rows hold this text, the INBOX copy and the archive copy, and the prompt must show it
  // once.
  EXPECT_EQ(text_occurrences(thread, "Drukarka w biurze nie drukuje od rana."), 1u) << thread;
  // The header states the number of messages: a, r and f make 3, with the archive copy and the
  // draft left out.
  EXPECT_NE(thread.find("od najstarszej (3;"), std::string::npos) << thread;
  EXPECT_EQ(thread.find("Szkic"), std::string::npos) << "drafts are not part of the thread";
  EXPECT_NE(thread.find("--- MY (nasza odpowiedź), "), std::string::npos) << thread;
  EXPECT_NE(thread.find("--- KLIENT anna@klient.example, "), std::string::npos) << thread;
  // Together with the label above, this settles whose words the forward is credited to: the
  // colleague must not appear as a customer.
  EXPECT_EQ(thread.find("KLIENT kolega@"), std::string::npos) << thread;
  EXPECT_EQ(num("SELECT count(*) FROM ticket_summaries WHERE ticket_id = " + std::to_string(ticket)), 1);
  EXPECT_EQ(ok("ai_thread_summary_get", {{"ticketId", ticket}})["stale"], false);
  ASSERT_TRUE(server
                  .save_message("INBOX", message(kAnna, "Re: Awaria drukarki", "<n@klient.example>",
                                                 "<r@firma.example>", t0 + 1800, "Czy technik już jedzie?"))
                  .ok());
  // Waiting for the ticket id matters, because staleness is worked out for the ticket and a mail
  // not yet placed would not count as new.
  sync_until("SELECT count(*) FROM messages WHERE message_id = 'n@klient.example' AND ticket_id IS NOT NULL", 1);
  const Json later = ok("ai_thread_summary_get", {{"ticketId", ticket}});
  EXPECT_EQ(later["stale"], true);
  EXPECT_EQ(later["newMessages"], 1);

  // The message translation under the code as sent, read back until the text changes.
  const std::int64_t first_id = num("SELECT min(id) FROM messages WHERE message_id = 'a@klient.example'");
  // The prompt names the language as "German", while the answer and the stored row below keep the
  // code "DE" as it was sent.
  standin.script_answer_text_for("na język: German",
                                 R"({"source_lang":"pl","text":"Der Drucker im Büro druckt seit dem Morgen nicht."})");
  const Json translated = ok("ai_translate_message", {{"messageId", first_id}, {"lang", "DE"}});
  EXPECT_EQ(translated["lang"], "DE");
  EXPECT_EQ(num("SELECT count(*) FROM message_translations WHERE lang = 'DE' AND message_id = " +
                std::to_string(first_id)),
            1);
  EXPECT_EQ(ok("ai_translation_get", {{"messageId", first_id}, {"lang", "DE"}}).dump(), translated.dump());
  // The row is changed past the program, so nothing tells it to drop the translation. The null
  // below shows that the stored text is compared with the current one on reading.
  exec("UPDATE messages SET body_text = 'Drukarka działa.' WHERE id = " + std::to_string(first_id));
  EXPECT_TRUE(ok("ai_translation_get", {{"messageId", first_id}, {"lang", "DE"}}).is_null());

  standin.script_answer_text_for("Przetłumacz tekst odpowiedzi",
                                 R"({"html":"<p>Good morning</p><script>fetch('https://evil.example')</script>"})");
  EXPECT_EQ(ok("ai_translate_reply", {{"html", "<p>Dzień dobry</p>"}, {"lang", "en"}}), "<p>Good morning</p>");

  // Follow-up: a ticket whose last mail from us went out on 5 March 2026.
  ASSERT_TRUE(server
                  .save_message("INBOX", message(kAnna, "Faktura za luty", "<p@klient.example>", "", kTextMarch5 - 86400,
                                                 "Proszę o korektę faktury."))
                  .ok());
  ASSERT_TRUE(server
                  .save_message("Sent", message(kUs, "Re: Faktura za luty", "<q@firma.example>", "<p@klient.example>",
                                                kTextMarch5, "Proszę o numer zamówienia."))
                  .ok());
  ASSERT_TRUE(server
                  .save_message("INBOX", message(kAnna, "Zamówienie toneru", "<o@klient.example>", "", t0 + 2000,
                                                 "Prosimy o dwa tonery."))
                  .ok());
  // Each of these mails lies in one folder, so plain count(*) reaches 3 here without DISTINCT.
  sync_until("SELECT count(*) FROM messages WHERE message_id IN ('p@klient.example', 'q@firma.example', "
             "'o@klient.example') AND ticket_id IS NOT NULL",
             3);
  const std::int64_t invoice = num("SELECT ticket_id FROM messages WHERE message_id = 'p@klient.example'");
  const std::int64_t toner = num("SELECT ticket_id FROM messages WHERE message_id = 'o@klient.example'");
  ASSERT_GT(invoice, 0);
  ASSERT_GT(toner, 0);
  // AI is still off for the account, so the template is the normal result and carries no warning.
  // The failing model below gives the same source but must add one.
  const Json fixed = ok("ticket_followup_draft", {{"id", invoice}});
  EXPECT_EQ(fixed["source"], "template");
  EXPECT_NE(fixed["html"].get<std::string>().find("March 5, 2026"), std::string::npos) << fixed.dump();
  EXPECT_TRUE(fixed["warning"].is_null());
  ok("account_update", {{"id", 1}, {"patch", {{"aiEnabled", true}}}});
  torvelle::test::AiScriptedReply failing = torvelle::test::AiScriptedReply::with_body(500, R"({"error":"down"})");
  standin.script(failing);
  const Json fallback = ok("ticket_followup_draft", {{"id", invoice}});
  EXPECT_EQ(fallback["source"], "template");
  EXPECT_NE(fallback["html"].get<std::string>().find("March 5, 2026"), std::string::npos);
  EXPECT_TRUE(fallback["warning"].is_string()) << fallback.dump();
  // Anna's order is the only mail in this ticket, so there is nothing of ours to remind her about.
  // The text is compared whole, as it must follow the app's language at the time of the call.
  EXPECT_EQ(err("ticket_followup_draft", {{"id", toner}}), "There is no message from us in this ticket yet.");
  ok("app_language_set", {{"choice", "pl"}, {"lang", "pl"}});
  EXPECT_EQ(err("ticket_followup_draft", {{"id", toner}}), "W tym zgłoszeniu nie ma jeszcze naszej wiadomości.");
  ok("app_language_set", {{"choice", "de"}, {"lang", "de"}});
  EXPECT_EQ(err("ticket_followup_draft", {{"id", toner}}), "In diesem Ticket gibt es noch keine Nachricht von uns.");
  // Back to English, so the steps below do not run under the German setting.
  ok("app_language_set", {{"choice", "en"}, {"lang", "en"}});

  // Status hint: the words decide where they can, the model once where they cannot.
  const std::string hint_needle = "Oceń, jaki status";
  // The reply holds both a request, "Proszę o", and a promise, "Sprawdzę to". The request wins and
  // gives "waiting"; the promise alone, in the next call, gives no hint.
  const Json asks = ok("ticket_status_hint",
                       {{"ticketId", toner}, {"html", "<p>Proszę o przesłanie zrzutu ekranu. Sprawdzę to.</p>"}});
  EXPECT_EQ(asks["status"], "waiting");
  EXPECT_EQ(asks["source"], "rule");
  EXPECT_TRUE(ok("ticket_status_hint", {{"ticketId", toner}, {"html", "<p>Sprawdzę to i wrócę z odpowiedzią.</p>"}})
                  .is_null());
  // Covers both calls above, so neither the rule's answer nor the empty one cost a request.
  EXPECT_EQ(sent(standin, hint_needle).size(), 0u) << "a promise asks nothing";
  standin.script_answer_text_for(hint_needle, R"({"status":"waiting","reason":"Czekamy na klienta."})");
  // The sentence reports something done, with neither a request nor a promise, so the words decide
  // nothing and the model is asked.
  const Json by_model = ok("ticket_status_hint", {{"ticketId", toner}, {"html", "<p>Wysłaliśmy dwa tonery.</p>"}});
  EXPECT_EQ(by_model["source"], "ai");
  EXPECT_EQ(sent(standin, hint_needle).size(), 1u);
  // A status the hint does not accept is dropped, and the command answers null instead of an
  // error. The count of 2 below also shows that the same reply text is sent to the model again and
  // not answered from the earlier call.
  standin.script_answer_text_for(hint_needle, R"({"status":"Closed","reason":"Gotowe."})");
  EXPECT_TRUE(ok("ticket_status_hint", {{"ticketId", toner}, {"html", "<p>Wysłaliśmy dwa tonery.</p>"}}).is_null());
  EXPECT_EQ(sent(standin, hint_needle).size(), 2u);
}

}  // namespace
}  // namespace torvelle::ai
