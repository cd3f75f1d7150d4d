// The "To pay" list end to end through torvelle-headless, against a throwaway Dovecot and the
// Anthropic stand-in: bills in INBOX (one with a PDF whose text holds the amount, one copied to
// Archive) and a non-bill are synced; the bill scan lists one item per bill, and the AI reading
// completes one and hides another that is no bill; then the list's commands on those items.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>
#include <optional>

#include "store/sqlite.h"
#include "store/store.h"
#include "support/ai_standin.h"
#include "support/documents.h"
#include "support/dovecot.h"
#include "support/headless_account.h"
#include "support/temp_dir.h"
#include "sync/headless_driver.h"

namespace torvelle::bills {
namespace {

using torvelle::test::AiStandIn;
using torvelle::test::AiStandInKind;
using torvelle::test::DovecotServer;

// Formats the moment in UTC, which the fixed +0000 requires. The day and month names are English
// as mail headers need, because %a and %b follow the C locale unless a program sets another.
std::string date_ago(int minutes) {
  const std::time_t t = std::time(nullptr) - minutes * 60;
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S +0000", std::gmtime(&t));
  return buf;
}

// The header lines end in CRLF and an empty line closes them. The id is passed without angle
// brackets, which is also how messages.message_id holds it, so the queries below can compare with
// it directly.
std::string mail(const std::string& from, const std::string& subject, const std::string& id, int minutes_ago,
                 const std::string& body) {
  return "From: " + from + "\r\nTo: biuro@example.com\r\nSubject: " + subject + "\r\nDate: " + date_ago(minutes_ago) +
         "\r\nMessage-ID: <" + id + ">\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + body + "\r\n";
}

// Packs three bytes into 24 bits and writes them as four characters of six bits. Missing bytes
// count as zero and their characters become '='. The single byte "M" (77) gives 19 and 16, hence
// "TQ==".
std::string base64(const std::string& in) {
  static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < in.size(); i += 3) {
    // Without the casts a byte above 127 could be negative as a char and would spoil the higher
    // bits.
    const unsigned v = (static_cast<unsigned char>(in[i]) << 16) |
                       (i + 1 < in.size() ? static_cast<unsigned char>(in[i + 1]) << 8 : 0) |
                       (i + 2 < in.size() ? static_cast<unsigned char>(in[i + 2]) : 0);
    out += k[(v >> 18) & 63];
    out += k[(v >> 12) & 63];
    out += i + 1 < in.size() ? k[(v >> 6) & 63] : '=';
    out += i + 2 < in.size() ? k[v & 63] : '=';
    // Breaks the line after 76 characters. With its CRLF a full line takes 78, so the test holds
    // at size 76, then at 78 + 76 = 154. Output grows by four at a time and 76 is a multiple of
    // four, so the point is not skipped.
    if (out.size() % 78 == 76) out += "\r\n";
  }
  return out;
}

// Builds a text part followed by the PDF as an attachment. The boundary line --b1 cannot occur
// inside the encoded PDF, because the base64 alphabet has no hyphen.
std::string mail_with_pdf(const std::string& from, const std::string& subject, const std::string& id, int minutes_ago,
                          const std::string& body, const std::string& pdf_name, const std::string& pdf) {
  return "From: " + from + "\r\nTo: biuro@example.com\r\nSubject: " + subject + "\r\nDate: " + date_ago(minutes_ago) +
         "\r\nMessage-ID: <" + id + ">\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
         "--b1\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + body + "\r\n--b1\r\nContent-Type: application/pdf; "
         "name=\"" + pdf_name + "\"\r\nContent-Disposition: attachment; filename=\"" + pdf_name +
         "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + base64(pdf) + "\r\n--b1--\r\n";
}

// Drives the real program as a child process and looks at its results twice: through the answers
// to commands and directly in the database file that the child writes.
class BillsHeadless : public ::testing::Test {
 protected:
  BillsHeadless() : data_("torvelle-bills-headless") {}

  // Closes the previous connection before opening a new one, so a returned reference is valid only
  // until the next call of db() or text().
  store::Connection& db() {
    db_.reset();
    db_.emplace(std::move(store::open_store(data_.path() / "quillmar.db")).value());
    return *db_;
  }
  // The cast turns numbers into text, so every result can be compared as a string. An SQL error is
  // returned as its message, which then shows up in the failed comparison. The connection is
  // closed again at once, so the test holds none while the child works.
  std::string text(const std::string& sql) {
    auto r = store::query_one<std::optional<std::string>>(db(), "SELECT CAST((" + sql + ") AS TEXT)");
    const std::string out = r.ok() ? r->value_or("<null>") : error_display(r.error());
    db_.reset();
    return out;
  }
  // Returns the "ok" part of the answer. On an error or no answer it records the failure with the
  // command and its arguments and returns nothing, so callers wrap it in ASSERT_TRUE before they
  // use the value.
  std::optional<Json> ok(sync::headless::Child& child, const std::string& cmd, const Json& args) {
    auto r = child.call(++call_, cmd, args);
    if (!r || !r->contains("ok")) {
      ADD_FAILURE() << cmd << " " << args.dump() << ": " << (r ? r->dump() : "no answer");
      return std::nullopt;
    }
    return (*r)["ok"];
  }
  // The reverse of ok(): returns the error text. If the command succeeded, the result says so and
  // carries the answer, so the caller's comparison fails with a readable message.
  std::string err(sync::headless::Child& child, const std::string& cmd, const Json& args) {
    auto r = child.call(++call_, cmd, args);
    if (!r || !r->contains("err")) return "no error: " + (r ? r->dump() : std::string("no answer"));
    return (*r)["err"].is_string() ? (*r)["err"].get<std::string>() : (*r)["err"].dump();
  }
  // Asks the database again and again until the query gives the wanted text. Returns false at the
  // timeout and records no failure itself, so the caller can print the state it found. The steady
  // clock keeps the limit independent of changes to the system time.
  bool wait_for(sync::headless::Child& child, const std::string& sql, const std::string& want,
                std::chrono::milliseconds timeout = std::chrono::minutes(2)) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      if (text(sql) == want) return true;
      child.next(std::chrono::milliseconds(300));
    }
    return false;
  }

  // Declared before db_, so it is destroyed after it: the connection is closed before the
  // directory goes.
  torvelle::test::TempDir data_;
  std::optional<store::Connection> db_;
  // Numbers the calls. ok() and err() share it, so no two calls of a test use the same number.
  int call_ = 0;
};

TEST_F(BillsHeadless, SyncedBillsAreListedReadAndSettled) {
  if (!std::filesystem::exists(sync::headless::binary())) GTEST_SKIP() << "torvelle-headless is not built";
  // The API key saved below goes to the Secret Service, which is reached over the session bus.
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus for the Secret Service";
  DovecotServer server;
  AiStandIn standin(AiStandInKind::Anthropic);
  sync::headless::Child child(data_.path());
  child.mark();
  ASSERT_TRUE(ok(child, "account_add", {{"input", test::plain_account_input(server)}}));
  ASSERT_TRUE(child.wait_mail_changed(3));
  auto saved = ok(child, "ai_model_save",
                  {{"input", {{"kind", "anthropic"}, {"name", "Stand-in"}, {"baseUrl", standin.base_url()},
                              {"model", "model-x"}}}});
  ASSERT_TRUE(saved);
  // The key and the activation both refer to the model by this id, so saving the model has to come
  // first.
  const std::string model_id = (*saved)["id"];
  ASSERT_TRUE(ok(child, "ai_key_set", {{"modelId", model_id}, {"key", "sk-test-key"}}));
  ASSERT_TRUE(ok(child, "ai_model_activate", {{"id", model_id}}));
  // AI for the account, but no ticket assessment: the bill readings are the only requests.
  ASSERT_TRUE(ok(child, "account_update", {{"id", 1}, {"patch", {{"aiEnabled", true}, {"aiMode", "manual"}}}}));
  // Archive is synced too, so the bill's copy there is a second message of the same identity.
  const std::string archive = text("SELECT id FROM folders WHERE role = 'archive'");
  ASSERT_TRUE(ok(child, "folder_set", {{"id", std::stoll(archive)}, {"watch", true}, {"analyze", false}}));

  // These answers are tied to a text in the request, so the order in which the items are read does
  // not matter. The message with the PDF gets no answer on purpose.
  standin.script_answer_text_for(
      "Faktura FV/7/2025",
      R"({"is_bill": true, "issuer": "Wodociągi Miejskie", "amount": 1234.56, "currency": "PLN", "due_date": "", "number": "FV/7/2025"})");
  standin.script_answer_text_for(
      "Zaproszenie na webinar",
      R"({"is_bill": false, "issuer": "", "amount": null, "currency": "", "due_date": "", "number": ""})");
  // The amount has a space between the thousands, and the account number stands on the line below
  // its label. The local scan has to cope with both.
  const std::string telecom = mail("Telekom <faktury@telekom.example>", "Faktura FV/7/2025", "fv7@telekom", 30,
                                   "Do zapłaty: 1 234,56 zł\nNumer konta:\n61 1090 1014 0000 0712 1981 2874");
  ASSERT_TRUE(server.save_message("INBOX", telecom).ok());
  // The same bytes are saved a second time, so both messages carry one Message-ID and must share
  // one item.
  ASSERT_TRUE(server.save_message("Archive", telecom).ok());
  // Neither subject nor body names an amount. The 615,00 stands only in the PDF, so this item
  // shows that attachment text is scanned too.
  ASSERT_TRUE(server
                  .save_message("INBOX", mail_with_pdf("Biuro Saldo <saldo@saldo.example>", "Dokumenty", "doc@saldo", 20,
                                                       "W załączniku dokument.", "FV2025-9.pdf",
                                                       test::pdf_text("Razem do zaplaty: 615,00 PLN")))
                  .ok());
  // The words of a bill make the local scan list this message. Only the AI reading finds out that
  // it is none.
  ASSERT_TRUE(server
                  .save_message("INBOX", mail("Szkolenia <info@szkolenia.example>", "Zaproszenie na webinar: faktury",
                                              "web@szkolenia", 10,
                                              "Faktura elektroniczna od lipca: do zapłaty czy do zwrotu?\nRazem: 0,00 zł"))
                  .ok());
  // Has no words of a bill and must get no item. It is added by hand near the end.
  ASSERT_TRUE(server.save_message("INBOX", mail("Anna <anna@klient.example>", "Spotkanie", "meet@klient", 5,
                                                "Do jutra, Anna"))
                  .ok());

  ASSERT_TRUE(ok(child, "sync_now", Json::object()));
  // Two of the three items can be done: the telecom bill and the webinar. The third has no
  // scripted answer and stays pending.
  ASSERT_TRUE(wait_for(child, "SELECT count(*) FROM payments WHERE ai_state = 'done'", "2"))
      << text("SELECT group_concat(id || ':' || subject || ':' || ai_state || ':' || ai_tries, ' | ') FROM payments")
      << " requests " << standin.request_count();

  auto list = ok(child, "payments_list", Json::object());
  ASSERT_TRUE(list);
  // Five messages were saved. The copy in Archive adds no item and the meeting is no bill, which
  // leaves three.
  ASSERT_EQ(list->size(), 3u) << list->dump();
  // Open items without a due date first, newest first; the ignored one after them.
  EXPECT_EQ((*list)[0]["subject"], "Dokumenty");
  // 615,00 from the PDF text, in hundredths.
  EXPECT_EQ((*list)[0]["amount"], 61500);
  EXPECT_EQ((*list)[0]["aiState"], "pending");  // its reading got no scripted answer
  EXPECT_EQ((*list)[1]["subject"], "Faktura FV/7/2025");
  EXPECT_EQ((*list)[1]["source"], "ai");
  EXPECT_EQ((*list)[1]["issuer"], "Wodociągi Miejskie");
  EXPECT_EQ((*list)[1]["amount"], 123456);
  // The scripted reading has no field for the account, so this value comes from the mail's own
  // text, with the country prefix added.
  EXPECT_EQ((*list)[1]["bankAccount"], "PL61 1090 1014 0000 0712 1981 2874");
  EXPECT_EQ((*list)[2]["status"], "ignored");
  EXPECT_EQ((*list)[2]["autoIgnored"], true);
  const std::int64_t telecom_item = (*list)[1]["id"];

  // The copy in Archive finds the same item.
  const std::string archived = text("SELECT m.id FROM messages m JOIN folders f ON f.id = m.folder_id WHERE "
                                    "m.message_id = 'fv7@telekom' AND f.role = 'archive'");
  // text() gives "<null>" when the row is missing, and std::stoll below would throw on that. The
  // message lists each folder with its role, watch flag and message count.
  ASSERT_NE(archived, "<null>") << text("SELECT group_concat(f.path || ':' || coalesce(f.role, '-') || ':' || f.watch "
                                        "|| ':' || (SELECT count(*) FROM messages m WHERE m.folder_id = f.id), ' | ') "
                                        "FROM folders f");
  // Asks with the row id of the copy, not of the message in INBOX, and still gets the item made
  // for the bill.
  auto found = ok(child, "payment_for_message", {{"messageId", std::stoll(archived)}});
  ASSERT_TRUE(found);
  EXPECT_EQ((*found)["id"], telecom_item);

  // Edits: a bad amount changes nothing; a good one is kept from later readings.
  EXPECT_EQ(err(child, "payment_update",
                {{"id", telecom_item},
                 {"edit", {{"issuer", "X"}, {"amount", "abc"}, {"currency", ""}, {"due", ""}, {"docNumber", ""}}}}),
            "The amount must be a number greater than zero (e.g. 1234.56).");
  // Input is normalised before it is stored: "99,50 zł" becomes 9950, and the spaces around the
  // date are removed.
  auto edited = ok(child, "payment_update",
                   {{"id", telecom_item},
                    {"edit", {{"issuer", " Wodociągi "}, {"amount", "99,50 zł"}, {"currency", "pln"},
                              {"due", " 2030-02-28 "}, {"docNumber", "FV/7/2025"}}}});
  ASSERT_TRUE(edited);
  EXPECT_EQ((*edited)["amount"], 9950);
  EXPECT_EQ((*edited)["due"], "2030-02-28");
  EXPECT_EQ((*edited)["edited"], true);

  auto badge = ok(child, "payments_badge", Json::object());
  ASSERT_TRUE(badge);
  // The two open items are the PDF bill and the telecom bill; the ignored webinar does not count.
  // The only due date is the one just set in 2030, so nothing is overdue.
  EXPECT_EQ(*badge, (Json{{"enabled", true}, {"open", 2}, {"overdue", 0}}));
  auto paid = ok(child, "payment_set_status", {{"id", telecom_item}, {"status", "paid"}});
  ASSERT_TRUE(paid);
  EXPECT_EQ((*paid)["status"], "paid");
  // Status names are matched exactly, so the capital letter is enough for a refusal.
  EXPECT_EQ(err(child, "payment_set_status", {{"id", telecom_item}, {"status", "Paid"}}), "Unknown item state.");

  // By hand: a message that is no bill by its words, and the ignored one back to open.
  const std::string meeting = text("SELECT id FROM messages WHERE message_id = 'meet@klient'");
  // This message has no item yet, so the command makes one, although the scan had passed the
  // message over.
  auto added = ok(child, "payment_add_from_message", {{"messageId", std::stoll(meeting)}});
  ASSERT_TRUE(added);
  EXPECT_EQ((*added)["source"], "manual");
  const std::string webinar = text("SELECT id FROM messages WHERE message_id = 'web@szkolenia'");
  // Here an item exists already. It is reopened rather than doubled, and autoIgnored is cleared,
  // so the total is 3 + 1 = 4.
  auto restored = ok(child, "payment_add_from_message", {{"messageId", std::stoll(webinar)}});
  ASSERT_TRUE(restored);
  EXPECT_EQ((*restored)["status"], "open");
  EXPECT_EQ((*restored)["autoIgnored"], false);
  EXPECT_EQ(text("SELECT count(*) FROM payments"), "4");
}

// One reading hangs at the provider while the user changes the profile. The test checks that it
// leaves no trace in either database and does not keep the new profile from starting a pass of its
// own.
TEST_F(BillsHeadless, AReadingCutOffByAProfileSwitchWritesNothingAndANewPassRuns) {
  if (!std::filesystem::exists(sync::headless::binary())) GTEST_SKIP() << "torvelle-headless is not built";
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus for the Secret Service";
  DovecotServer server;
  AiStandIn standin(AiStandInKind::Anthropic);
  sync::headless::Child child(data_.path());
  child.mark();
  ASSERT_TRUE(ok(child, "account_add", {{"input", test::plain_account_input(server)}}));
  ASSERT_TRUE(child.wait_mail_changed(3));
  auto saved = ok(child, "ai_model_save",
                  {{"input", {{"kind", "anthropic"}, {"name", "Stand-in"}, {"baseUrl", standin.base_url()},
                              {"model", "model-x"}}}});
  ASSERT_TRUE(saved);
  ASSERT_TRUE(ok(child, "ai_key_set", {{"modelId", (*saved)["id"]}, {"key", "sk-test-key"}}));
  ASSERT_TRUE(ok(child, "ai_model_activate", {{"id", (*saved)["id"]}}));
  ASSERT_TRUE(ok(child, "account_update", {{"id", 1}, {"patch", {{"aiEnabled", true}, {"aiMode", "manual"}}}}));

  // The first profile's reading stalls at the provider.
  standin.script(test::AiScriptedReply::stalled());
  ASSERT_TRUE(server.save_message("INBOX", mail("Telekom <faktury@telekom.example>", "Faktura FV/8/2025", "fv8@telekom",
                                                30, "Do zapłaty: 80,00 zł"))
                  .ok());
  ASSERT_TRUE(ok(child, "sync_now", Json::object()));
  // Waits until the request has reached the provider. Switching earlier would not catch a reading
  // in progress.
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (standin.request_count() == 0 && std::chrono::steady_clock::now() < until) child.next(std::chrono::milliseconds(100));
  ASSERT_EQ(standin.request_count(), 1u);

  // A second profile whose item has the same id; its account reads nothing with AI, and a bill
  // waits for a bill scan pass.
  auto created = ok(child, "profile_create", {{"input", {{"name", "Drugi"}}}});
  ASSERT_TRUE(created);
  // The id is also the name of the profile's directory, which leads to its database file.
  const std::string second = (*created)["id"];
  const auto second_db = data_.path() / "profiles" / second / "quillmar.db";
  {
    // The second profile is filled directly through its file. The block closes this connection
    // before the profile is switched.
    auto conn = store::open_store(second_db);
    ASSERT_TRUE(conn.ok()) << error_debug(conn.error());
    const std::string now = std::to_string(std::time(nullptr));
    // Item 1 has the same id as the item being read in the first profile, so a late write to the
    // wrong database would show on it. The mark of 1 covers the first message only: the second
    // bill gets its item just when a new pass runs. The account has AI off, so that pass sends no
    // request.
    ASSERT_TRUE(conn->exec(
                        "INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, "
                        "smtp_host, smtp_port, smtp_security, ai_enabled) VALUES (1, 'Drugi', 'drugi@example.com', "
                        "'drugi', '127.0.0.1', 1, 'none', '127.0.0.1', 1, 'none', 0);"
                        "INSERT INTO folders (id, account_id, path, name, role) VALUES (1, 1, 'INBOX', 'INBOX', 'inbox');"
                        "INSERT INTO messages (id, folder_id, uid, message_id, subject, from_name, from_addr, to_addrs, "
                        "date, preview, body_text, body_html) VALUES "
                        "(1, 1, 1, 'a@drugi', 'Faktura A/1', 'A', 'a@dostawca.example', '', " + now + ", '', "
                        "'Do zapłaty: 10,00 zł', ''), "
                        "(2, 1, 2, 'b@drugi', 'Faktura B/2', 'B', 'b@dostawca.example', '', " + now + ", '', "
                        "'Do zapłaty: 20,00 zł', '');"
                        "INSERT INTO payments (id, account_id, msgid, message_id, subject, sender, issuer, amount, "
                        "currency, received_at, ai_state, created_at, updated_at) VALUES (1, 1, 'a@drugi', 1, "
                        "'Faktura A/1', 'a@dostawca.example', 'A', 1000, 'PLN', " + now + ", 'pending', 1, 1);"
                        "INSERT INTO settings (key, value) VALUES ('payments.scanned_to', '1')")
                    .ok());
  }
  auto switched = ok(child, "profile_switch", {{"id", second}});
  ASSERT_TRUE(switched);

  // The switch stopped the stalled pass and cleared the running flag: a pass asked for now runs
  // in the second profile while the first one's reading is still held.
  ASSERT_TRUE(ok(child, "payments_settings_set", {{"settings", {{"enabled", true}, {"ai", true}, {"remindDays", 2}}}}));
  // text() reads the first profile's file, so the second needs a helper of its own. The connection
  // lives only for one query.
  const auto second_text = [&](const std::string& sql) {
    auto conn = store::open_store(second_db);
    auto r = store::query_one<std::optional<std::string>>(*conn, "SELECT CAST((" + sql + ") AS TEXT)");
    return r.ok() ? r->value_or("<null>") : error_display(r.error());
  };
  // The seeded item is the first of the two. The second appears only when the pass has run, and
  // that must happen while the first request is still held.
  const auto until2 = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (second_text("SELECT count(*) FROM payments") != "2" && std::chrono::steady_clock::now() < until2)
    child.next(std::chrono::milliseconds(200));
  EXPECT_EQ(second_text("SELECT count(*) FROM payments"), "2");

  // Whatever became of the held request (stopped with its task, or answered once released),
  // nothing of it reached either profile.
  standin.release_stalls();
  // Leaves time for a late answer to be written, so that the checks below would notice it.
  child.next(std::chrono::milliseconds(1500));
  // All values are the seeded ones; a reading that went astray would have changed the state, the
  // tries, the source or the issuer.
  EXPECT_EQ(second_text("SELECT ai_state || ' ' || ai_tries || ' ' || source || ' ' || issuer FROM payments WHERE id = 1"),
            "pending 0 local A");
  // Being cut off is not a failed try: the first profile's item is still pending with 0 tries and
  // can be read later.
  EXPECT_EQ(text("SELECT ai_state || ' ' || ai_tries FROM payments"), "pending 0");
  EXPECT_EQ(standin.request_count(), 1u);
}

// Both limits on requests are checked in one run, and they are linked: the three failed requests
// of the first half use up a part of the daily limit in the second.
TEST_F(BillsHeadless, FailedReadingsEndAfterThreePassesAndTheDailyLimitLeavesTheRestUntried) {
  if (!std::filesystem::exists(sync::headless::binary())) GTEST_SKIP() << "torvelle-headless is not built";
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus for the Secret Service";
  DovecotServer server;
  AiStandIn standin(AiStandInKind::Anthropic);
  sync::headless::Child child(data_.path());
  child.mark();
  ASSERT_TRUE(ok(child, "account_add", {{"input", test::plain_account_input(server)}}));
  ASSERT_TRUE(child.wait_mail_changed(3));
  auto saved = ok(child, "ai_model_save",
                  {{"input", {{"kind", "anthropic"}, {"name", "Stand-in"}, {"baseUrl", standin.base_url()},
                              {"model", "model-x"}}}});
  ASSERT_TRUE(saved);
  ASSERT_TRUE(ok(child, "ai_key_set", {{"modelId", (*saved)["id"]}, {"key", "sk-test-key"}}));
  ASSERT_TRUE(ok(child, "ai_model_activate", {{"id", (*saved)["id"]}}));
  ASSERT_TRUE(ok(child, "account_update", {{"id", 1}, {"patch", {{"aiEnabled", true}, {"aiMode", "manual"}}}}));

  // A provider failure on three passes in a row ends the item's turn.
  for (int n = 0; n < 3; ++n) standin.script_error(500, "down");
  ASSERT_TRUE(server.save_message("INBOX", mail("Telekom <faktury@telekom.example>", "Faktura FV/1/2025", "fv1@telekom",
                                                40, "Do zapłaty: 10,00 zł"))
                  .ok());
  for (int pass = 1; pass <= 3; ++pass) {
    // A sync that ends while the last pass is still finishing asks for none: sync again.
    bool counted = false;
    // Each sync gets three seconds to bring the counter to this pass's number, and 20 attempts
    // make about a minute. The loop ends as soon as the number is seen, so no further sync is
    // requested that could start the next pass too early.
    for (int attempt = 0; attempt < 20 && !counted; ++attempt) {
      ASSERT_TRUE(ok(child, "sync_now", Json::object()));
      counted = wait_for(child, "SELECT ai_tries FROM payments", std::to_string(pass), std::chrono::seconds(3));
    }
    ASSERT_TRUE(counted) << text("SELECT ai_state || ' ' || ai_tries FROM payments");
  }
  // The third failed try changes the state from pending to failed, which takes the item out of
  // later passes.
  EXPECT_EQ(text("SELECT ai_state FROM payments"), "failed");
  ASSERT_TRUE(ok(child, "sync_now", Json::object()));
  // A request that should not happen needs time to show up, hence the pause before counting.
  child.next(std::chrono::milliseconds(1500));
  EXPECT_EQ(standin.request_count(), 3u);

  // Three requests are left of the day's six: three of five new bills are read, the other two
  // wait untried.
  ASSERT_TRUE(ok(child, "ai_limit_set", {{"dailyLimit", 6}}));
  // Each bill has its own number in the subject and in its answer, so they remain five items. The
  // dates run from 28 to 24 minutes ago, so a higher number is a newer mail.
  for (int n = 2; n <= 6; ++n) {
    const std::string number = "FV/" + std::to_string(n) + "/2025";
    // Unlike the answers tied to a text in the first test, these are handed out in turn.
    standin.script_answer_text(R"({"is_bill": true, "issuer": "Telekom", "amount": 10, "currency": "PLN", "due_date": "", "number": ")" +
                               number + R"("})");
    ASSERT_TRUE(server.save_message("INBOX", mail("Telekom <faktury@telekom.example>", "Faktura " + number,
                                                  "fv" + std::to_string(n) + "@telekom", 30 - n, "Do zapłaty: 10,00 zł"))
                    .ok());
  }
  ASSERT_TRUE(ok(child, "sync_now", Json::object()));
  // Only applied readings set the source to ai. The failed item from the first half keeps its
  // local source and does not disturb the count.
  ASSERT_TRUE(wait_for(child, "SELECT count(*) FROM payments WHERE source = 'ai'", "3"))
      << text("SELECT group_concat(subject || ' ' || ai_state || ' ' || ai_tries, ' | ') FROM payments");
  child.next(std::chrono::milliseconds(1500));
  // The limit costs an item nothing: both remain pending with no try used.
  EXPECT_EQ(text("SELECT count(*) FROM payments WHERE ai_state = 'pending' AND ai_tries = 0"), "2");
  // Three failed requests and three readings make the six, so a request that fails counts towards
  // the daily limit as well.
  EXPECT_EQ(standin.request_count(), 6u);
}

}  // namespace
}  // namespace torvelle::bills
