// Every write tool the assistant may propose, end to end through torvelle-headless against a
// throwaway Dovecot (two accounts), the Anthropic stand-in, the Zeltra stand-in and a REST
// connector. One model step proposes them all (twice where a preview branches: marking by ids and
// by a broad filter, a priority change and a close of a closed ticket, a new and a changed
// knowledge entry and reply template); the view's pending previews equal the golden files in
// Polish, English and German. Then the destructive proposals and the marking by ids are approved
// and their effects checked in the profile and on the mail server, and everything else, rejected,
// is left as it was.
//
// The golden files are tests/data/ai/chat/previews_{pl,en,de}.json; run the test with
// TORVELLE_UPDATE_GOLDENS=1 to write them again, then read every changed line before committing.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ai/ai_test_util.h"
#include "mail/mail_categories.h"
#include "mcp/tools/tool_table.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "support/ai_standin.h"
#include "support/connector_standin.h"
#include "support/dovecot.h"
#include "support/headless_account.h"
#include "support/mail_date.h"
#include "support/temp_dir.h"
#include "support/zeltra_standin.h"
#include "sync/headless_driver.h"

namespace torvelle::chat {
namespace {

using torvelle::test::AiScriptedReply;
using torvelle::test::AiStandIn;
using torvelle::test::AiStandInKind;
using torvelle::test::DovecotServer;

// This login appears in the server's extra users, in the second account and in each server call
// that looks at that account's mailboxes.
constexpr const char* kSecondUser = "drugi";
constexpr std::size_t kNewsletters = 800;

// The body is the subject with a full stop. Subjects are written as raw UTF-8, and the test later
// finds messages by comparing the stored subject with the same literal, so each one looked up that
// way has to be unique.
std::string mail(const std::string& from, const std::string& to, const std::string& subject, const std::string& id,
                 std::time_t at) {
  return "From: " + from + "\r\nTo: " + to + "\r\nSubject: " + subject + "\r\nMessage-ID: <" + id +
         ">\r\nDate: " + torvelle::test::rfc2822_date(at) +
         "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; "
         "charset=utf-8\r\n\r\n" +
         subject + ".\r\n";
}

// The test account of `server` under another name, address and login.
Json account_input(const DovecotServer& server, const std::string& name, const std::string& email,
                   const std::string& user, const std::string& password) {
  // Four fields are replaced and the rest stays as the helper filled it, so both accounts are
  // added with the same connection settings and differ by login.
  Json input = torvelle::test::plain_account_input(server);
  input["name"] = name;
  input["email"] = email;
  input["username"] = user;
  input["password"] = password;
  return input;
}

// Same division of work as in a single-account test: commands go through the child, while num()
// and rows() read its database directly. child_ has to be created by the test before ok() or
// until() is used.
class ChatPreviewsHeadless : public ::testing::Test {
 protected:
  ChatPreviewsHeadless() : data_("torvelle-chat-previews") {}

  // -1 covers a database that does not open, a failed query and a NULL. Ids looked up with it are
  // therefore checked with ASSERT_GT(id, 0) where a missing row would mislead later steps.
  std::int64_t num(const std::string& sql) {
    auto db = store::open_store(data_.path() / "quillmar.db");
    if (!db.ok()) return -1;
    auto r = store::query_one<std::optional<std::int64_t>>(*db, sql);
    return r.ok() ? r->value_or(-1) : -1;
  }
  // The rows of a query as one text, for comparing a table before and after.
  std::string rows(const std::string& sql) {
    auto db = store::open_store(data_.path() / "quillmar.db");
    if (!db.ok()) return "<no db>";
    std::string out;
    auto st = db->prepare(sql);
    if (!st.ok()) return error_display(st.error());
    // Each value is followed by a bar and each row by a newline, so a message 5 that is read and
    // flagged gives "5|1|1|" and a line end. An error halfway is appended to the rows read so far,
    // which keeps a cut-off read from looking like a complete one.
    while (true) {
      auto more = st->step();
      if (!more.ok()) return out + error_display(more.error());
      if (!*more) break;
      for (int c = 0; c < st->column_count(); ++c) {
        out += st->column_is_null(c) ? std::string("NULL") : std::string(st->column_text(c));
        out += "|";
      }
      out += "\n";
    }
    return out;
  }
  // Failures are recorded but not fatal, and the caller gets null. Setup steps whose result
  // matters later assert on the returned value.
  Json ok(const std::string& cmd, const Json& args = Json::object()) {
    auto r = child_->call(++call_, cmd, args);
    if (!r || !r->contains("ok")) {
      ADD_FAILURE() << cmd << " " << args.dump() << ": " << (r ? r->dump() : "no answer");
      return nullptr;
    }
    return (*r)["ok"];
  }
  // Reads the child's output until `done` holds; false after a minute.
  template <class Pred>
  bool until(Pred done) {
    // The result is returned instead of asserted here, so that ASSERT_TRUE at the call ends the
    // test itself and not just this helper. The condition is tested before the first wait, so one
    // that already holds costs nothing.
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      child_->next(std::chrono::milliseconds(200));
    }
    return true;
  }

  torvelle::test::TempDir data_;
  // Destroyed before data_ because it is declared after it; the child must not outlive its
  // directory.
  std::unique_ptr<sync::headless::Child> child_;
  int call_ = 0;
};

// Anthropic's tool_use blocks take the input as a JSON object, so nothing is dumped to a string
// here.
Json tool_use(const std::string& id, const std::string& name, Json input) {
  return Json{{"type", "tool_use"}, {"id", id}, {"name", name}, {"input", std::move(input)}};
}

TEST_F(ChatPreviewsHeadless, EveryWriteToolPreviewedInThreeLanguagesThenDestructiveOnesApproved) {
  if (!std::filesystem::exists(sync::headless::binary())) GTEST_SKIP() << "torvelle-headless is not built";
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus for the Secret Service";
  torvelle::test::DovecotOptions options;
  // The password is repeated when the second account is added; the two have to stay equal or that
  // account's first sync never completes.
  options.extra_users.push_back({kSecondUser, "drugi-haslo"});
  DovecotServer server(options);
  ASSERT_TRUE(server.create_mailbox("Archiwum").ok());
  ASSERT_TRUE(server.create_mailbox("Klienci").ok());
  ASSERT_TRUE(server.create_mailbox("Klienci/Pilne").ok());
  AiStandIn model_standin(AiStandInKind::Anthropic);
  torvelle::test::ZeltraStandIn zeltra("anna", "zeltra-haslo-73");
  zeltra.add_employee(7, "Anna", "Nowak", "Anna");
  zeltra.add_customer(203, "Klient SA");
  torvelle::test::ZeltraTaskModel task;
  task.title = "Awaria drukarki";
  task.customer = 203;
  task.employee = 7;
  const std::string task_number = zeltra.add_task(task);
  torvelle::test::ConnectorStandIn rest;

  child_ = std::make_unique<sync::headless::Child>(data_.path(), [] { setenv("TZ", "Europe/Warsaw", 1); });
  child_->mark();
  ASSERT_FALSE(ok("account_add",
                  {{"input", account_input(server, "Pomoc", "pomoc@firma.example", server.user(), server.password())}})
                   .is_null());
  ASSERT_TRUE(child_->wait_mail_changed(3));
  // Switched off before the first mail is saved, so the tickets come from the seeded companies and
  // not from a model's assessment; no model is configured until much later.
  ok("account_update", {{"id", 1}, {"patch", {{"aiEnabled", false}, {"aiMode", "manual"}}}});

  // The client register: two cards of one company, a third company, and (below, from mail) two
  // cards of one person and one on a free-mail domain.
  for (const Json& company :
       {Json{{"name", "Klient SA"}, {"domains", {"klient.example"}}},
        Json{{"name", "Klient S.A."}, {"domains", {"klient-sa.example"}}, {"phone", "22 100 20 30"}},
        Json{{"name", "Hurtownia Beta"}, {"domains", {"beta.example"}}}}) {
    // The names "Klient SA" and "Klient S.A." differ by the dots alone, which still lets the
    // lookups below find each card by its exact name. They are the pair that c36 proposes to
    // merge.
    ASSERT_FALSE(ok("company_create", {{"patch", company}}).is_null());
  }
  const std::int64_t klient = num("SELECT id FROM companies WHERE name = 'Klient SA'");
  const std::int64_t klient_dup = num("SELECT id FROM companies WHERE name = 'Klient S.A.'");
  const std::int64_t beta = num("SELECT id FROM companies WHERE name = 'Hurtownia Beta'");

  // Mail categories, assigned by rules on both accounts.
  const Json faktury = ok("mail_category_create", {{"name", "Faktury"}, {"color", "red"}});
  const Json pilne = ok("mail_category_create", {{"name", "Pilne"}, {"color", "blue"}});
  ASSERT_TRUE(faktury.is_object() && pilne.is_object());
  const std::int64_t faktury_id = faktury["id"];
  const std::int64_t pilne_id = pilne["id"];
  const Json r1 = ok("rule_add", {{"accountId", 1},
                                  {"field", "domain"},
                                  {"pattern", "klient.example"},
                                  {"priority", 3},
                                  {"options", Json::object()},
                                  {"mail", {{"setCategories", {faktury_id}}}}});
  // This rule sets two categories where the other two set just Faktury. Once Faktury is deleted,
  // its row with Pilne is the one left in rule_categories, which is what the final count of 1
  // checks.
  const Json r2 = ok("rule_add", {{"accountId", 1},
                                  {"field", "subject"},
                                  {"pattern", "faktura"},
                                  {"priority", nullptr},
                                  {"options", Json::object()},
                                  {"mail", {{"setCategories", {faktury_id, pilne_id}}}}});
  ASSERT_TRUE(r1.is_object() && r2.is_object()) << r1.dump() << r2.dump();

  const std::time_t now = std::time(nullptr);
  // Puts one message into the INBOX of the given user. The times passed in run from now - 900
  // upwards, so the seeded messages have distinct dates in a fixed order.
  const auto save = [&](const std::string& user, const std::string& from, const std::string& to,
                        const std::string& subject, const std::string& id, std::time_t at) {
    return server.save_message("INBOX", mail(from, to, subject, id, at), user).ok();
  };
  const std::string to1 = "pomoc@firma.example";
  ASSERT_TRUE(save("", "Anna Nowak <anna@klient.example>", to1, "Awaria drukarki", "t1@klient", now - 900));
  ASSERT_TRUE(save("", "Piotr Lis <piotr@klient.example>", to1, "Brak faktury", "t2@klient", now - 800));
  ASSERT_TRUE(save("", "Anna Nowak <anna.nowak@klient-sa.example>", to1, "Zamówienie 4711", "t3@klient", now - 700));
  ASSERT_TRUE(save("", "Jan Kowal <jan.kowal@gmail.com>", to1, "Pytanie o ofertę", "j1@gmail", now - 600));
  ok("sync_now");
  // Four messages give three tickets: no seeded company has the domain gmail.com, so Jan's message
  // stays without a ticket and is free for c04, which proposes to make one from it.
  ASSERT_TRUE(until([&] {
    return num("SELECT count(*) FROM tickets") == 3 && num("SELECT count(*) FROM messages") == 4;
  })) << "three tickets from the first mail";
  const std::int64_t t1 = num("SELECT ticket_id FROM messages WHERE subject = 'Awaria drukarki'");
  const std::int64_t t2 = num("SELECT ticket_id FROM messages WHERE subject = 'Brak faktury'");
  const std::int64_t t3 = num("SELECT ticket_id FROM messages WHERE subject = 'Zamówienie 4711'");
  const std::int64_t jan_message = num("SELECT id FROM messages WHERE subject = 'Pytanie o ofertę'");
  for (const char* subject : {"Awaria drukarki", "Brak faktury", "Zamówienie 4711", "Pytanie o ofertę"}) {
    // Adds the sender of each message to the client register. The contact ids read next are looked
    // up by address and depend on this step.
    ok("sender_add", {{"messageId", num(std::string("SELECT id FROM messages WHERE subject = '") + subject + "'")}});
  }
  const std::int64_t anna = num("SELECT id FROM clients WHERE email = 'anna@klient.example'");
  const std::int64_t anna_dup = num("SELECT id FROM clients WHERE email = 'anna.nowak@klient-sa.example'");
  const std::int64_t piotr = num("SELECT id FROM clients WHERE email = 'piotr@klient.example'");
  const std::int64_t jan = num("SELECT id FROM clients WHERE email = 'jan.kowal@gmail.com'");
  ASSERT_GT(anna_dup, 0);
  ASSERT_GT(jan, 0);
  // Closed before the model proposes anything, so that c02, which closes the same ticket, is
  // previewed against a ticket that is already closed.
  ok("ticket_update", {{"id", t2}, {"patch", {{"status", "closed"}}}});

  // The second account, with its rule in place before its mail arrives.
  const std::string to2 = "biuro@firma.example";
  // Created before the account is added, so that the folder is there to be found by its syncs. c11
  // uses its local id as the target of a new rule.
  ASSERT_TRUE(server.create_mailbox("Zlecenia", kSecondUser).ok());
  ASSERT_FALSE(
      ok("account_add", {{"input", account_input(server, "Biuro", to2, kSecondUser, "drugi-haslo")}}).is_null());
  // Waiting for last_sync separates the first sync from the mail saved below. Without it the
  // messages could be fetched before the rule r3 exists.
  ASSERT_TRUE(until([&] { return num("SELECT count(*) FROM accounts WHERE id = 2 AND last_sync IS NOT NULL") == 1; }))
      << "the second account's first sync";
  // The pattern names one of the two senders at beta.example: the two invoices come from
  // ksiegowa@, the third message from biuro@.
  const Json r3 = ok("rule_add", {{"accountId", 2},
                                  {"field", "from"},
                                  {"pattern", "ksiegowa@beta.example"},
                                  {"priority", 2},
                                  {"options", Json::object()},
                                  {"mail", {{"setCategories", {faktury_id}}}}});
  ASSERT_TRUE(r3.is_object());
  ASSERT_TRUE(save(kSecondUser, "Księgowa <ksiegowa@beta.example>", to2, "Faktura 12/2026", "b1@beta", now - 500));
  ASSERT_TRUE(save(kSecondUser, "Księgowa <ksiegowa@beta.example>", to2, "Faktura 13/2026", "b2@beta", now - 400));
  ASSERT_TRUE(save(kSecondUser, "Biuro Beta <biuro@beta.example>", to2, "Spotkanie w piątek", "b3@beta", now - 300));
  ok("sync_now");
  // Messages are tied to an account through their folder, hence the join. The count excludes the
  // four messages of the first account.
  ASSERT_TRUE(until([&] {
    return num("SELECT count(*) FROM messages m JOIN folders f ON f.id = m.folder_id WHERE f.account_id = 2") == 3;
  })) << "the second account's mail";
  const std::int64_t orders_folder = num("SELECT id FROM folders WHERE account_id = 2 AND path = 'Zlecenia'");
  ASSERT_GT(orders_folder, 0) << rows("SELECT id, account_id, path FROM folders");
  const std::int64_t b1 = num("SELECT id FROM messages WHERE subject = 'Faktura 12/2026'");
  const std::int64_t b2 = num("SELECT id FROM messages WHERE subject = 'Faktura 13/2026'");
  const std::int64_t b3 = num("SELECT id FROM messages WHERE subject = 'Spotkanie w piątek'");
  for (std::int64_t m : {b1, num("SELECT id FROM messages WHERE subject = 'Awaria drukarki'")}) {
    // Sets Faktury directly on one message of each account, so the keyword check on the server
    // does not depend on which rules matched. These two messages are the ones has_keyword() is
    // asked about later.
    ok("messages_set_categories", {{"messageIds", {m}}, {"add", {faktury_id}}, {"remove", Json::array()}});
  }

  // Knowledge and reply templates of the profile, some overridden on the accounts.
  ok("knowledge_create", {{"accountId", nullptr}, {"title", "Godziny pracy"}, {"body", "Pracujemy od 8 do 16."}});
  ok("knowledge_create", {{"accountId", 1}, {"title", "Godziny pracy"}, {"body", "Pomoc działa od 7 do 15."}});
  // The title differs from the profile's in case alone. c21 goes further with "godziny  PRACY",
  // upper case and a double space, and c20 uses a title that no entry has yet.
  ok("knowledge_create", {{"accountId", 2}, {"title", "godziny pracy"}, {"body", "Biuro działa od 9 do 17."}});
  ok("knowledge_create", {{"accountId", nullptr}, {"title", "Cennik"}, {"body", "Godzina serwisu: 150 zł netto."}});
  // The same title exists in the profile and on the account, so deleting the profile's entry with
  // c22 can be checked for leaving this one in place.
  ok("knowledge_create", {{"accountId", 1}, {"title", "Cennik"}, {"body", "Pomoc: godzina 120 zł."}});
  ok("reply_template_create",
     {{"accountId", nullptr}, {"name", "Powitanie"}, {"body", "<p>Dzień dobry, {imie}!</p>"}, {"shortcut", "pow"}});
  // Powitanie now exists in the profile and on account 1 but not on account 2. So c28 proposes a
  // new template for account 2, while c29 proposes new text for the profile's existing one.
  ok("reply_template_create",
     {{"accountId", 1}, {"name", "Powitanie"}, {"body", "<p>Witamy w pomocy.</p>"}, {"shortcut", ""}});
  ok("reply_template_create",
     {{"accountId", nullptr}, {"name", "Podziękowanie"}, {"body", "<p>Dziękujemy.</p>"}, {"shortcut", ""}});
  const std::int64_t klienci = num("SELECT id FROM folders WHERE account_id = 1 AND path = 'Klienci'");
  const std::int64_t pilne_folder = num("SELECT id FROM folders WHERE account_id = 1 AND path = 'Klienci/Pilne'");
  // The parent folder gets instructions and its subfolder gets none. c23 is then previewed as
  // replacing a text, and c24 as setting one on a folder below another that has its own.
  ok("folder_ai_set", {{"id", klienci}, {"text", "Odpowiadaj formalnie, po polsku."}});

  // The outside systems: a Zeltra task linked to the first ticket, and a REST connector.
  const Json zc = ok("connector_add", {{"input",
                                        {{"kind", "zeltra"},
                                         {"name", "Zeltra"},
                                         {"config", {{"baseUrl", zeltra.base_url()}, {"username", "anna"}}},
                                         {"secret", "zeltra-haslo-73"}}}});
  ASSERT_TRUE(zc.is_object()) << zc.dump();
  // Connector ids are taken from the answers, not assumed, because the proposed calls have to name
  // them.
  const std::int64_t zeltra_id = zc["id"];
  // Each request body is itself JSON kept in a string, which explains the second level of escaping
  // inside the raw literal. The double braces are placeholders and part of the value.
  Json rest_config = Json::parse(R"({"auth":{"kind":"bearer"},
      "create":{"method":"post","path":"/tasks","body":"{\"title\":\"{{subject}}\"}"},
      "complete":{"method":"PATCH","path":"/tasks/{{external_id}}","body":"{\"done\":true}"},
      "externalIdPointer":"/id"})");
  rest_config["baseUrl"] = rest.base_url() + "/api";
  const Json rc =
      ok("connector_add",
         {{"input", {{"kind", "rest"}, {"name", "Zadania"}, {"config", rest_config}, {"secret", "rest-token-73"}}}});
  ASSERT_TRUE(rc.is_object()) << rc.dump();
  const std::int64_t rest_id = rc["id"];
  // Only the first ticket is linked. c08 and c09 work on that link, while the third ticket has
  // none yet, so c07 and c10 can propose to send it and to link it.
  ASSERT_FALSE(
      ok("zeltra_link_task", {{"ticketId", t1}, {"connectorId", zeltra_id}, {"taskNumber", task_number}}).is_null());

  // Mail for the broad filter, arriving after the first fetch.
  std::vector<std::string> news;
  // Integer division puts ten messages in each second: i = 0 to 9 are dated now - 200, and i = 799
  // is dated now - 121. Message ids count from n0 and subjects from 1, so the last message is n799
  // with the subject number 800.
  for (std::size_t i = 0; i < kNewsletters; ++i) {
    news.push_back(mail("Sklep <news@sklep.example>", to1, "Oferta tygodnia " + std::to_string(i + 1),
                        "n" + std::to_string(i) + "@sklep", now - 200 + static_cast<std::time_t>(i / 10)));
  }
  ASSERT_TRUE(server.append_messages("INBOX", news).ok());
  ok("sync_now");
  // All of them must be stored before the chat starts, because c27 describes its targets by a
  // filter and not by ids. A preview built earlier would see fewer messages.
  ASSERT_TRUE(until([&] {
    return num("SELECT count(*) FROM messages WHERE from_addr = "
               "'news@sklep.example'") == static_cast<std::int64_t>(kNewsletters);
  })) << "the newsletters";

  // The model: one step proposing every write tool.
  const Json model = ok(
      "ai_model_save",
      {{"input",
        {{"kind", "anthropic"}, {"name", "Stand-in"}, {"baseUrl", model_standin.base_url()}, {"model", "model-x"}}}});
  ASSERT_TRUE(model.is_object());
  ok("ai_key_set", {{"modelId", model["id"]}, {"key", "sk-test-key"}});
  ok("ai_model_activate", {{"id", model["id"]}});
  ok("ai_limit_set", {{"dailyLimit", 0}});
  // Position and id both matter: pending[i] is compared with entry i of each golden file, and
  // approvals are chosen by id. Some inputs are untidy, so the goldens pin how they are shown: c10
  // has spaces around the number, c26 names 999999 beside two stored messages, and c32 gives one
  // domain twice in different spellings. The snooze in c01, 00:30 UTC on 29 March 2026, is 01:30
  // in Warsaw, half an hour before the clocks change. Ids taken from the setup keep the calls
  // pointing at seeded rows.
  const std::vector<Json> calls{
      tool_use("c01", "update_ticket",
               {{"ticket_id", t1},
                {"priority", 1},
                {"category", "Sprzęt"},
                {"snoozed_until", "2026-03-29T00:30:00Z"},
                {"due", nullptr},
                {"summary", "Drukarka nie drukuje"}}),
      tool_use("c02", "update_ticket", {{"ticket_id", t2}, {"status", "closed"}}),
      tool_use("c03", "add_note", {{"ticket_id", t1}, {"text", "Oddzwonić po 14:00"}}),
      tool_use("c04", "create_ticket_from_message", {{"message_id", jan_message}}),
      tool_use("c05", "accept_ai_proposals", {{"ticket_ids", {t1, t3}}}),
      tool_use("c06", "reject_ai_proposals", {{"ticket_ids", {t3}}, {"accept_stale", true}}),
      tool_use("c07", "send_ticket_to_connector", {{"ticket_id", t3}, {"connector_id", rest_id}}),
      tool_use("c08", "start_external_task", {{"ticket_id", t1}, {"connector_id", zeltra_id}}),
      tool_use("c09", "complete_external_task",
               {{"ticket_id", t1},
                {"connector_id", zeltra_id},
                {"started", "2026-12-28 09:00"},
                {"finished", "2026-12-28 11:30"},
                {"work_time", "2:30:00"},
                {"comment", "Wymieniono bęben"}}),
      tool_use("c10", "link_external_task", {{"ticket_id", t3}, {"connector_id", zeltra_id}, {"task", " 1002 "}}),
      tool_use("c11", "add_rule",
               {{"account_id", 2},
                {"field", "subject"},
                {"pattern", "zamówienie"},
                {"priority", 2},
                {"move_to_folder_id", orders_folder},
                {"set_categories", {"Pilne", "Zamówienia"}}}),
      tool_use("c12", "apply_rule", {{"rule_id", r1["id"]}}),
      tool_use("c13", "remove_rule", {{"rule_id", r3["id"]}}),
      tool_use("c14", "set_account_rules",
               {{"account_id", 1},
                {"instructions", "Awarie sprzętu są pilne."},
                {"categories", {"awaria", "faktura"}},
                {"sla", {{"2", 240}, {"1", 60}}}}),
      tool_use("c15", "create_folder", {{"account_id", 1}, {"path", "Klienci/Beta"}}),
      tool_use("c16", "sync_now", Json::object()),
      tool_use("c17", "create_mail_category", {{"name", "Reklamacje"}, {"color", "green"}}),
      tool_use("c18", "update_mail_category", {{"name", "Pilne"}, {"new_name", "Bardzo pilne"}, {"color", "orange"}}),
      tool_use("c19", "delete_mail_category", {{"name", "Faktury"}}),
      tool_use("c20", "save_knowledge",
               {{"scope", "profile"}, {"title", "Reklamacje"}, {"body", "Reklamacje przyjmujemy przez 14 dni."}}),
      tool_use("c21", "save_knowledge",
               {{"scope", "profile"}, {"title", "godziny  PRACY"}, {"body", "Pracujemy od 8 do 17."}}),
      tool_use("c22", "delete_knowledge", {{"scope", "profile"}, {"title", "Cennik"}}),
      tool_use("c23", "set_folder_ai_instructions", {{"folder_id", klienci}, {"instructions", "Odpowiadaj krótko."}}),
      tool_use("c24", "set_folder_ai_instructions",
               {{"folder_id", pilne_folder}, {"instructions", "Odpowiadaj w ciągu godziny."}}),
      tool_use("c25", "update_rule",
               {{"rule_id", r2["id"]}, {"pattern", "  faktura VAT "}, {"add_categories", {"Księgowość"}}}),
      tool_use("c26", "mark_messages", {{"message_ids", {b2, b3, 999999}}, {"read", true}, {"flagged", true}}),
      tool_use("c27", "mark_messages",
               {{"filter",
                 {{"account_id", 1},
                  {"folder_role", "inbox"},
                  {"from", "news@"},
                  {"unread", true},
                  {"date_from", "2025-01-01T00:00:00Z"}}},
                {"read", true},
                {"add_categories", {"Newsletter"}}}),
      tool_use("c28", "save_reply_template",
               {{"scope", "account"}, {"account_id", 2}, {"name", "Powitanie"}, {"body", "Witamy w biurze!"}}),
      tool_use("c29", "save_reply_template",
               {{"scope", "profile"},
                {"name", "Powitanie"},
                {"body", "Dzień dobry, {imie}!\nCzym możemy pomóc?"},
                {"shortcut", "pow"}}),
      tool_use("c30", "update_company", {{"company_id", beta}, {"phone", "22 300 40 50"}, {"vip", true}}),
      tool_use("c31", "update_contact", {{"contact_id", piotr}, {"name", "Piotr Lis-Nowicki"}}),
      tool_use("c32", "create_company",
               {{"name", "Gamma"},
                {"domains", {" @Gamma.Example", "gamma.example", "gmail.com"}},
                {"tax_id", "525-000-11-22"},
                {"default_priority", 2}}),
      tool_use("c33", "create_contact",
               {{"email", " Ewa@Beta.example "}, {"name", "Ewa Wiśniewska"}, {"role", "Zakupy"}}),
      tool_use("c34", "set_contact_company", {{"contact_id", jan}, {"company_id", beta}}),
      tool_use("c35", "company_from_contact_domain", {{"contact_id", jan}}),
      tool_use("c36", "merge_companies", {{"keep_id", klient}, {"merge_id", klient_dup}}),
      tool_use("c37", "merge_contacts", {{"keep_id", anna}, {"merge_id", anna_dup}}),
      tool_use("c38", "dismiss_tickets", {{"ticket_ids", {t3}}}),
  };
  // Every write tool the assistant may propose is here: create_draft becomes a draft instead and
  // refresh_external_task runs at once.
  {
    // Names are compared as sets because five tools are called twice: 38 calls give 33 names.
    std::set<std::string> proposed;
    for (const auto& c : calls) proposed.insert(c["name"].get<std::string>());
    std::set<std::string> proposable;
    // The expected names come from the tool table itself: rows that are not read-only and have the
    // level Organize, less the one exception. A tool added at that level fails the comparison
    // until a call for it is added above, and with it a preview in each golden file.
    for (const auto& row : mcp::tools::tool_table()) {
      if (!row.read_only && row.level == mcp::tools::ToolLevel::Organize && row.name != "refresh_external_task")
        proposable.insert(std::string(row.name));
    }
    EXPECT_EQ(proposed, proposable);
  }
  // The text block comes first and the calls follow in their own order, which makes 39 blocks in
  // one assistant message.
  Json content = Json::array({Json{{"type", "text"}, {"text", "Proponuję te zmiany."}}});
  for (const auto& c : calls) content.push_back(c);
  // Serialized once and replayed for each language, so differences between the three golden files
  // cannot come from the model's side.
  const std::string step =
      Json{{"stop_reason", "tool_use"}, {"content", content}, {"usage", {{"input_tokens", 10}, {"output_tokens", 10}}}}
          .dump();

  // The previews are built in the language of the moment, so each language gets its own step.
  Json view;
  // Nothing is decided inside the loop, so all three rounds preview the same data. English comes
  // last, which makes its proposals the ones decided afterwards.
  for (const char* lang : {"pl", "de", "en"}) {
    SCOPED_TRACE(lang);
    ok("app_language_set", {{"choice", lang}, {"lang", lang}});
    // Starts the conversation over, because each round uses the same call ids c01 to c38 and
    // leaves all of them undecided.
    ok("chat_reset");
    // The reply has to be queued before chat_send, which makes the model request before it
    // answers.
    model_standin.script(AiScriptedReply::with_body(200, step));
    view = ok("chat_send", {{"text", "Uporządkuj wszystko"}, {"context", {{"accountId", 1}, {"openTicketId", t1}}}});
    // Equal counts mean that each call was held back for a decision. The check is fatal because
    // the loop below indexes pending by call number.
    ASSERT_EQ(view["pending"].size(), calls.size()) << view.dump(1);
    const std::string golden = std::string("chat/previews_") + lang + ".json";
    // Runs before the golden is read. In an updating run the comparison below therefore reads the
    // file just written, and the changed lines have to be read by a person.
    ai::testutil::maybe_update_golden(golden, view["pending"].dump(1) + "\n");
    // With exceptions turned off, text that is not valid JSON gives a discarded value. That fails
    // is_array() and reports the file's name instead of ending the test with a parse error.
    const Json expected = Json::parse(ai::testutil::read_golden(golden), nullptr, false);
    ASSERT_TRUE(expected.is_array()) << golden;
    ASSERT_EQ(expected.size(), calls.size()) << golden;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      // Compared one preview at a time, so a difference prints that single proposal and not the
      // whole list of 38.
      EXPECT_EQ(view["pending"][i].dump(1), expected[i].dump(1)) << golden;
    }
  }

  // Before deciding: the category's keyword is on the server for both accounts.
  const std::string keyword = mail_categories::category_keyword_encode("Faktury");
  // Takes the uid from the profile but the flags from the server, so it proves what the server
  // holds and not what the local copy claims.
  auto has_keyword = [&](const std::string& user, std::int64_t message_id) {
    const auto uid =
        static_cast<std::uint32_t>(num("SELECT uid FROM messages WHERE id = " + std::to_string(message_id)));
    auto flags = server.flags("INBOX", uid, user);
    return flags.ok() && std::find(flags->begin(), flags->end(), keyword) != flags->end();
  };
  const std::int64_t t1_message = num("SELECT id FROM messages WHERE subject = 'Awaria drukarki'");
  // This wait gives the later one its meaning: unless the keyword was seen on the server first,
  // its absence after the deletion could mean that it never arrived.
  ASSERT_TRUE(until([&] { return has_keyword("", t1_message) && has_keyword(kSecondUser, b1); }))
      << "the category's keyword on the server";

  // What the rejected proposals would have touched, and what the approved ones must leave alone.
  const std::vector<std::string> unchanged_queries{
      "SELECT id, account_id, field, pattern, priority, move_to_folder_id FROM "
      "rules ORDER BY id",
      "SELECT * FROM reply_templates ORDER BY id",
      "SELECT id, account_id, path, ai_instructions FROM folders ORDER BY id",
      "SELECT * FROM notes ORDER BY id",
      "SELECT * FROM ticket_links ORDER BY rowid",
      "SELECT id, instructions, categories, sla, on_close FROM accounts ORDER "
      "BY id",
      "SELECT id, title, body FROM knowledge WHERE NOT (account_id IS NULL AND "
      "title = 'Cennik') ORDER BY id",
      "SELECT id, name, color FROM mail_categories WHERE name != 'Faktury' "
      "ORDER BY id",
      "SELECT id, subject, priority, status, category, snoozed_until FROM "
      "tickets WHERE id != " +
          std::to_string(t3) + " ORDER BY id",
      "SELECT id, name, phone FROM companies WHERE id != " + std::to_string(klient_dup) + " ORDER BY id",
      "SELECT id, name, email FROM clients WHERE id != " + std::to_string(anna_dup) + " ORDER BY id",
      "SELECT id, seen, flagged FROM messages WHERE id NOT IN (" + std::to_string(b2) + ", " + std::to_string(b3) +
          ") ORDER BY id",
  };
  // Taken before chat_decide. The queries above leave out what the approved calls change: the
  // profile's Cennik, the category Faktury, the ticket t3, the two merged cards and the messages
  // b2 and b3. Some columns are left out for the same reason, such as the domains of a company,
  // which grow on the kept card in the merge. A fixed row order lets the texts be compared
  // directly, and before[i] belongs to query i.
  std::vector<std::string> before;
  for (const auto& q : unchanged_queries) before.push_back(rows(q));
  // Remembers the three messages of the second inbox, so their flags can be looked at after the
  // decision.
  const auto second_before = server.uids("INBOX", kSecondUser);
  ASSERT_TRUE(second_before.ok());

  // In order: delete the category Faktury, delete the profile's Cennik, mark b2 and b3, merge the
  // companies, merge the contacts, dismiss t3. These are ids from the list of calls, so
  // renumbering there has to be carried over here.
  const std::vector<std::string> approved{"c19", "c22", "c26", "c36", "c37", "c38"};
  Json decisions = Json::array();
  // Rejections are sent explicitly too. Each of the 38 calls gets a decision, which is what lets
  // pending be empty afterwards.
  for (const auto& c : calls) {
    const std::string id = c["id"];
    decisions.push_back(
        Json{{"id", id}, {"approve", std::find(approved.begin(), approved.end(), id) != approved.end()}});
  }
  // Queued first, since the decision lets the conversation go on and the model is asked again
  // within the same command.
  model_standin.script_answer_text("Gotowe.");
  view = ok("chat_decide", {{"decisions", decisions}});
  ASSERT_TRUE(view["pending"].empty()) << view.dump(1);
  // Entry 0 is the user's message and entry 1 the reply with the calls. A status of "done" or
  // "rejected" for each shows that no approved call failed and no rejected one ran.
  for (const auto& tool : view["entries"][1]["tools"]) {
    const std::string id = tool["id"];
    const bool yes = std::find(approved.begin(), approved.end(), id) != approved.end();
    EXPECT_EQ(tool["status"], yes ? "done" : "rejected") << tool.dump();
  }

  // The merges: one card each is left, holding the other's domain and tickets.
  EXPECT_EQ(num("SELECT count(*) FROM companies WHERE id = " + std::to_string(klient_dup)), 0);
  // The expected order is byte order: a hyphen is 0x2D and a full stop 0x2E, so klient-sa.example
  // stands before klient.example. The bar and the line end are added by rows().
  EXPECT_EQ(rows("SELECT domains FROM companies WHERE id = " + std::to_string(klient)),
            "[\"klient-sa.example\",\"klient.example\"]|\n");
  EXPECT_EQ(num("SELECT count(*) FROM clients WHERE id = " + std::to_string(anna_dup)), 0);
  EXPECT_EQ(num("SELECT count(*) FROM clients WHERE email = 'anna@klient.example'"), 1);
  // The category is gone from the profile, from the rules of both accounts and from the server.
  EXPECT_EQ(num("SELECT count(*) FROM mail_categories WHERE name = 'Faktury'"), 0);
  // Two of the rules had Faktury alone and one had both categories, so none of its rows may be
  // left. The rules themselves stay, as the comparison of the rules table further down confirms.
  EXPECT_EQ(num("SELECT count(*) FROM rule_categories WHERE category_id = " + std::to_string(faktury_id)), 0);
  EXPECT_EQ(num("SELECT count(*) FROM rule_categories WHERE category_id = " + std::to_string(pilne_id)), 1);
  // The profile is already checked at this point, but the server follows later, so both mailboxes
  // are polled.
  ASSERT_TRUE(until([&] { return !has_keyword("", t1_message) && !has_keyword(kSecondUser, b1); }))
      << "the category's keyword leaves the server";
  // The profile's entry is gone; the account's own entry of that title stays.
  EXPECT_EQ(num("SELECT count(*) FROM knowledge WHERE title = 'Cennik' AND "
                "account_id IS NULL"),
            0);
  // Guards the scope of the deletion: matching by title without the account would have removed
  // this entry as well.
  EXPECT_EQ(num("SELECT count(*) FROM knowledge WHERE title = 'Cennik' AND "
                "account_id = 1"),
            1);
  // t3 is also named by several rejected calls, among them c07 and c10. Dismissing it was
  // approved, so its row has to be gone, and the query on the other tickets leaves it out.
  EXPECT_EQ(num("SELECT count(*) FROM tickets WHERE id = " + std::to_string(t3)), 0);
  // Marking by ids: the two listed messages, and no other, are read and flagged on the server.
  EXPECT_EQ(rows("SELECT id, seen, flagged FROM messages WHERE id IN (" + std::to_string(b2) + ", " +
                 std::to_string(b3) + ") ORDER BY id"),
            std::to_string(b2) + "|1|1|\n" + std::to_string(b3) + "|1|1|\n");
  const auto uid_of = [&](std::int64_t id) {
    return static_cast<std::uint32_t>(num("SELECT uid FROM messages WHERE id = " + std::to_string(id)));
  };
  // Keeps just the two flags that c26 sets and sorts them. Other flags or category keywords on a
  // message would otherwise break the comparison with a fixed list.
  auto server_flags = [&](std::uint32_t uid) {
    auto f = server.flags("INBOX", uid, kSecondUser);
    std::vector<std::string> kept;
    if (f.ok()) {
      for (const auto& x : *f)
        if (x == "\\Seen" || x == "\\Flagged") kept.push_back(x);
    }
    std::sort(kept.begin(), kept.end());
    return kept;
  };
  // Written in sorted order, because server_flags() returns its list sorted and vectors compare
  // element by element.
  const std::vector<std::string> both{"\\Flagged", "\\Seen"};
  // The profile shows the marks as soon as the command has answered, which is why it was compared
  // without waiting; the server is given time to catch up.
  ASSERT_TRUE(until([&] { return server_flags(uid_of(b2)) == both && server_flags(uid_of(b3)) == both; }))
      << "the marked messages on the server";
  EXPECT_TRUE(server_flags(uid_of(b1)).empty());
  // With three seeded messages this loop comes down to b1 again, but it goes by the uids recorded
  // before the decision, so mail added to the second inbox in the setup is covered without a
  // change here.
  for (std::uint32_t uid : *second_before) {
    if (uid != uid_of(b2) && uid != uid_of(b3)) {
      EXPECT_TRUE(server_flags(uid).empty()) << uid;
    }
  }

  // Nothing the rejected proposals named has changed.
  for (std::size_t i = 0; i < unchanged_queries.size(); ++i) {
    // Compared after the waits for the server, so a change that arrived late, while those were
    // running, would show up as well.
    EXPECT_EQ(rows(unchanged_queries[i]), before[i]) << unchanged_queries[i];
  }
  // Each name belongs to a rejected call: Reklamacje to c17, Zamówienia to c11, Księgowość to c25,
  // Newsletter to c27 and Bardzo pilne to c18. Three of those calls name a category in passing, so
  // this also shows that building a preview creates none.
  EXPECT_EQ(num("SELECT count(*) FROM mail_categories WHERE name IN "
                "('Reklamacje', 'Zamówienia', 'Księgowość', "
                "'Newsletter', 'Bardzo pilne')"),
            0);
  // c27 would have marked all 800 as read. The count has to be the full number, so even a partly
  // applied filter is noticed.
  EXPECT_EQ(num("SELECT count(*) FROM messages WHERE from_addr = "
                "'news@sklep.example' AND seen = 0"),
            static_cast<std::int64_t>(kNewsletters));
  // The folders table was compared above; this asks the server itself, where c15 would have
  // created the mailbox.
  auto boxes = server.mailboxes();
  ASSERT_TRUE(boxes.ok());
  EXPECT_EQ(std::find(boxes->begin(), boxes->end(), "Klienci/Beta"), boxes->end());
}

}  // namespace
}  // namespace torvelle::chat
