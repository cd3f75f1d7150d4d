/*
 * Checks the "To pay" list against a real store: settings, single items, lookups from a message,
 * the badge, the list order, edits and adding by hand. The fixture's helpers write rows straight
 * into the tables, the tests then call the payments functions, and the outcome is read from the
 * return value, the tables and the events sent to the shell. Functions that take the store are
 * called without a lock held here, while those that take a connection get one from a lock the test
 * or helper holds. A change that succeeds sends one "mail-changed" event and a refused one sends
 * none, so the tests count these events.
 */
#include "bills/payments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "i18n/i18n.h"
#include "store/settings.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "support/desktop_app.h"
#include "runtime/local_time.h"

namespace torvelle::bills {
namespace {

// Fixture for the tests below. It pins the local zone for the lifetime of each test, because "due
// before today" depends on the local day. Helpers that return a value use EXPECT and not ASSERT,
// since a fatal gtest assertion can only be used in a function returning void.
class Payments : public torvelle::test::DesktopApp {
 protected:
  Payments() { runtime::local_zone_override("Europe/Warsaw"); }
  ~Payments() override { runtime::local_zone_override(""); }

  // Stores a message and returns its row id. Each call takes a fresh uid, so several messages can
  // share one Message-ID and stand for copies in different folders. An empty msgid stands for a
  // message without a Message-ID.
  std::int64_t mail(std::optional<std::string> msgid, std::int64_t folder = kInbox) {
    auto g = store::store_lock(*app_.store);
    EXPECT_TRUE(g.ok());
    auto r = store::execute(g->conn(),
                            "INSERT INTO messages (folder_id, uid, message_id, subject, from_name, from_addr, to_addrs, "
                            "date, preview, body_text, body_html) VALUES (?1, ?2, ?3, 'Faktura', 'Dostawca', "
                            "'faktury@dostawca.example', '', 0, '', '', '')",
                            folder, next_uid_++, msgid);
    EXPECT_TRUE(r.ok());
    // Read while the lock is still held, so that no other insert on this connection can come
    // between.
    return g->conn().last_insert_rowid();
  }
  // Values for one payments row, with defaults for all but the msgid. The tests fill it with
  // designated initialisers, which must follow the order of declaration, so moving a field breaks
  // the callers.
  struct Bill {
    std::string msgid;
    std::optional<std::int64_t> message = std::nullopt;
    std::string sender = "faktury@dostawca.example";
    std::string bank = "";
    std::int64_t received = 1'700'000'000;
    std::string status = "open";
    std::optional<std::string> due = std::nullopt;
    std::int64_t account = 1;
  };
  // Inserts the row directly, without the checks of the payments functions. Each row starts with
  // amount 12345, auto_ignored 1 and updated_at 1, values that show later whether a call has
  // touched it.
  std::int64_t bill(const Bill& b) {
    auto g = store::store_lock(*app_.store);
    EXPECT_TRUE(g.ok());
    auto r = store::execute(g->conn(),
                            "INSERT INTO payments (account_id, msgid, message_id, subject, sender, amount, currency, "
                            "due, bank_account, received_at, status, auto_ignored, created_at, updated_at) VALUES "
                            "(?1, ?2, ?3, 'Faktura', ?4, 12345, 'PLN', ?5, ?6, ?7, ?8, 1, 1, 1)",
                            b.account, b.msgid, b.message, b.sender, b.due, b.bank, b.received, b.status);
    EXPECT_TRUE(r.ok());
    return g->conn().last_insert_rowid();
  }
  // Loads an item under its own lock. On failure it records the error and returns a blank item, so
  // the caller's expectations still run.
  PaymentItem load(std::int64_t id) {
    auto g = store::store_lock(*app_.store);
    auto item = payment_load(g->conn(), id);
    EXPECT_TRUE(item.ok());
    return item.ok() ? *item : PaymentItem{};
  }
  // An empty value deletes the row, which stands for a setting that was never stored; an empty
  // string is stored as such.
  void set(std::string_view key, std::optional<std::string> value) {
    auto g = store::store_lock(*app_.store);
    if (value) {
      EXPECT_TRUE(store::settings_set(g->conn(), key, *value).ok());
    } else {
      EXPECT_TRUE(store::execute(g->conn(), "DELETE FROM settings WHERE key = ?1", key).ok());
    }
  }
  // Counts the events since the start of the test, so the expected numbers add up from step to
  // step.
  std::size_t mail_changed() {
    std::size_t n = 0;
    for (const auto& e : shell_.events_copy()) n += e.name == "mail-changed";
    return n;
  }
};

TEST_F(Payments, StoredSettingsReadAsTheirDefaultsWhenDamaged) {
  struct Case {
    std::optional<std::string> enabled, ai, days;
    bool want_enabled, want_ai;
    std::int64_t want_days;
  };
  // Only an exact "0" switches a flag off; "00", " 0" and "off" leave it on. The days must be a
  // whole number from 0 to 14, otherwise the default 2 applies. A plus sign and a leading zero are
  // accepted, and "014" is decimal 14, not octal 12.
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, true, true, 2},
      {"0", "0", "0", false, false, 0},
      {"off", "", "15", true, true, 2},
      {"1", " 0", "-1", true, true, 2},
      {"00", "0", "1.5", true, false, 2},
      {"1", "1", "+", true, true, 2},
      {"1", "1", "", true, true, 2},
      {"1", "1", "+7", true, true, 7},
      {"1", "1", "014", true, true, 14},
      {"1", "1", "99999999999999999999", true, true, 2},
  };
  // All three keys are written or deleted in each round, so nothing carries over from the row
  // before.
  for (const Case& c : cases) {
    set("payments.enabled", c.enabled);
    set("payments.ai", c.ai);
    set("payments.remind_days", c.days);
    auto s = payments_settings_get(*app_.store);
    ASSERT_TRUE(s.ok());
    // Comparing the JSON text covers the three fields at once and shows both sides when they
    // differ.
    EXPECT_EQ(to_json(*s).dump(), to_json(PaySettings{c.want_enabled, c.want_ai, c.want_days}).dump())
        << c.days.value_or("(none)");
  }
}

TEST_F(Payments, SavingChecksTheReminderDaysFirstAndAnnouncesTheChange) {
  auto saved = payments_settings_set(app_, *app_.store, PaySettings{false, false, 14});
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(to_json(*saved).dump(), R"({"enabled":false,"ai":false,"remindDays":14})");
  EXPECT_EQ(mail_changed(), 1u);
  // The nearest values outside the range on either side.
  for (std::int64_t days : {15, -1}) {
    auto bad = payments_settings_set(app_, *app_.store, PaySettings{true, true, days});
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(error_display(bad.error()), "Reminder: 0 to 14 days before the due date.");
  }
  // The refused calls asked for both flags to be on, so finding them still off shows that the days
  // are checked before anything is written.
  EXPECT_EQ(to_json(*payments_settings_get(*app_.store)).dump(), R"({"enabled":false,"ai":false,"remindDays":14})");
  EXPECT_EQ(mail_changed(), 1u);

  i18n::set_ui_language(i18n::kPolish);
  auto pl = payments_settings_set(app_, *app_.store, PaySettings{true, true, 20});
  ASSERT_FALSE(pl.ok());
  EXPECT_EQ(error_display(pl.error()), "Przypomnienie: od 0 do 14 dni przed terminem.");
  i18n::set_ui_language(i18n::kGerman);
  auto de = payments_settings_set(app_, *app_.store, PaySettings{true, true, 20});
  ASSERT_FALSE(de.ok());
  EXPECT_EQ(error_display(de.error()), "Erinnerung: 0 bis 14 Tage vor dem Fälligkeitsdatum.");

  // An unknown key is ignored. A missing field, a number in place of a flag and a fractional day
  // count are refused, whereas a damaged stored value falls back to its default.
  auto args = Json::parse(R"({"settings":{"enabled":true,"ai":false,"remindDays":3,"other":1}})");
  auto read = pay_settings_arg(args, "settings");
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(to_json(*read).dump(), R"({"enabled":true,"ai":false,"remindDays":3})");
  for (const char* bad : {R"({"settings":{"enabled":true,"ai":false}})", R"({"settings":{"enabled":1,"ai":false,"remindDays":3}})",
                          R"({"settings":{"enabled":true,"ai":false,"remindDays":1.5}})"}) {
    EXPECT_FALSE(pay_settings_arg(Json::parse(bad), "settings").ok()) << bad;
  }
}

// The bank rule: a bill names the sender's last earlier account when its own account is new.
TEST_F(Payments, ABillWithANewAccountNamesTheSendersLastOne) {
  // Spaces do not count when accounts are compared: the first two bills hold the same account in
  // different spacing, so the second reports no change. The bill without an account has nothing to
  // compare and reports none either. The last two bills have another sender, which keeps the two
  // histories apart.
  const auto first = bill({.msgid = "a@x", .bank = "PL61 1090 1014 0000 0712 1981 2874", .received = 100});
  const auto spaced = bill({.msgid = "b@x", .bank = "PL6110901014 0000071219812874", .received = 200});
  const auto moved = bill({.msgid = "c@x", .bank = "PL27 1140 2004 0000 3002 0135 5387", .received = 300});
  const auto none = bill({.msgid = "d@x", .received = 400});
  // Received in the same second: the smaller id is the earlier one.
  const auto same_a = bill({.msgid = "e@x", .sender = "b@firma.example", .bank = "DE89 3704 0044 0532 0130 00",
                            .received = 500});
  const auto same_b = bill({.msgid = "f@x", .sender = "b@firma.example", .bank = "GB29 NWBK 6016 1331 9268 19",
                            .received = 500});
  EXPECT_EQ(load(first).bank_changed_from, std::nullopt);
  EXPECT_EQ(load(spaced).bank_changed_from, std::nullopt);
  // The account named is that of the latest earlier bill, in the spacing stored there, and not
  // that of the first one.
  EXPECT_EQ(load(moved).bank_changed_from, "PL6110901014 0000071219812874");
  EXPECT_EQ(load(none).bank_changed_from, std::nullopt);
  // The other bill of this second has the larger id and so counts as later, leaving nothing
  // earlier to compare with.
  EXPECT_EQ(load(same_a).bank_changed_from, std::nullopt);
  EXPECT_EQ(load(same_b).bank_changed_from, "DE89 3704 0044 0532 0130 00");
}

TEST_F(Payments, AnItemFollowsAnotherCopyOfItsMessageWhenItsOwnRowIsGone) {
  const auto original = mail("<inv-1@x>");
  const auto item = bill({.msgid = "<inv-1@x>", .message = original});
  EXPECT_EQ(load(item).message_id, original);
  EXPECT_EQ(load(item).folder_id, kInbox);
  // The copy has the same Message-ID in another folder, and that is what the item is found by once
  // the row it points to is deleted.
  const auto copy = mail("<inv-1@x>", kArchive);
  exec("DELETE FROM messages WHERE id = " + std::to_string(original));
  EXPECT_EQ(load(item).message_id, copy);
  EXPECT_EQ(load(item).folder_id, kArchive);
  exec("DELETE FROM messages WHERE id = " + std::to_string(copy));
  const PaymentItem gone = load(item);
  // With the last copy gone the item still loads, but without a message or folder to open.
  EXPECT_EQ(gone.message_id, std::nullopt);
  EXPECT_EQ(gone.folder_id, std::nullopt);
  EXPECT_EQ(to_json(gone)["messageId"], Json(nullptr));

  // Taken after the last load() and exec(), because load() locks the store itself.
  auto g = store::store_lock(*app_.store);
  auto missing = payment_load(g->conn(), 999);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(error_display(missing.error()), "No such item on the “To pay” list.");
  // The Message-ID is looked up within one account: account 2 does not find the item of account 1.
  // Finding nothing is a success with an empty value, not an error.
  EXPECT_EQ(*payment_id_by_msgid(g->conn(), 1, "<inv-1@x>"), item);
  EXPECT_EQ(*payment_id_by_msgid(g->conn(), 2, "<inv-1@x>"), std::nullopt);
}

TEST_F(Payments, SettingTheStateTakesOnlyTheThreeStatesAndClearsTheAutomaticIgnore) {
  const auto id = bill({.msgid = "a@x", .status = "ignored"});
  // Sets a known time that differs from the row's updated_at of 1, so the stamp written by a
  // successful change can be checked exactly.
  clock_.set_unix_seconds(1'750'000'500);
  // State names are matched exactly, including case.
  for (const char* bad : {"Paid", "", "closed"}) {
    auto r = payment_set_status(app_, *app_.store, id, bad);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(error_display(r.error()), "Unknown item state.") << bad;
  }
  // One query checks the three columns together: a refused state leaves the status, the automatic
  // flag and the time stamp as they were.
  EXPECT_EQ(count("SELECT count(*) FROM payments WHERE status = 'ignored' AND auto_ignored = 1 AND updated_at = 1"), 1);
  EXPECT_EQ(mail_changed(), 0u);
  // The repeated "paid" is deliberate: setting the state an item already has still succeeds and
  // sends an event, which makes four in total. Choosing "ignored" by hand clears the automatic
  // flag as well.
  for (const char* state : {"paid", "paid", "open", "ignored"}) {
    auto r = payment_set_status(app_, *app_.store, id, state);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->status, state);
    EXPECT_FALSE(r->auto_ignored);
  }
  EXPECT_EQ(count("SELECT updated_at FROM payments"), 1'750'000'500);
  EXPECT_EQ(mail_changed(), 4u);
  auto missing = payment_set_status(app_, *app_.store, 999, "paid");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(error_display(missing.error()), "No such item on the “To pay” list.");
  // The unknown id adds no event to the four.
  EXPECT_EQ(mail_changed(), 4u);
}

TEST_F(Payments, EveryCopyOfAMessageFindsItsItem) {
  const auto original = mail("<inv-2@x>");
  const auto copy = mail("<inv-2@x>", kArchive);
  const auto bare = mail(std::nullopt);
  // A Message-ID of blanks counts as none, so this message is known by "id:" and its row number,
  // just like the one without any.
  const auto blank = mail("  ");
  const auto other = mail("<other@x>");
  const auto item = bill({.msgid = "<inv-2@x>", .message = original});
  const auto by_number = bill({.msgid = "id:" + std::to_string(bare), .message = bare});
  const auto by_blank = bill({.msgid = "id:" + std::to_string(blank), .message = blank});
  // Returns the id of the item found for a message. The call answers JSON null when there is none,
  // which becomes an empty optional here.
  auto found = [&](std::int64_t message) -> std::optional<std::int64_t> {
    auto r = payment_for_message(*app_.store, message);
    EXPECT_TRUE(r.ok());
    return r.ok() && !r->is_null() ? std::optional<std::int64_t>((*r)["id"].get<std::int64_t>()) : std::nullopt;
  };
  EXPECT_EQ(found(original), item);
  // The item stores the original's row id, so the copy can only be matched through the shared
  // Message-ID.
  EXPECT_EQ(found(copy), item);
  EXPECT_EQ(found(bare), by_number);
  EXPECT_EQ(found(blank), by_blank);
  EXPECT_EQ(found(other), std::nullopt);
  // A message that does not exist gives null, the same answer as for a message without an item.
  EXPECT_EQ(found(9999), std::nullopt);
}

TEST_F(Payments, TheBadgeCountsOpenItemsAndThoseDueBeforeToday) {
  // Noon keeps the local date well away from midnight.
  clock_.set_unix_seconds(runtime::local_info(1'749'297'600).first);  // 2025-06-07 12:00 in Warsaw
  auto badge = [&] {
    auto r = payments_badge(*app_.store);
    EXPECT_TRUE(r.ok());
    return r.ok() ? r->dump() : std::string();
  };
  EXPECT_EQ(badge(), R"({"enabled":true,"open":0,"overdue":0})");
  bill({.msgid = "yesterday", .due = "2025-06-06"});
  bill({.msgid = "today", .due = "2025-06-07"});
  bill({.msgid = "none"});
  bill({.msgid = "paid", .status = "paid", .due = "2025-01-01"});
  bill({.msgid = "ignored", .status = "ignored", .due = "2025-01-01"});
  set("payments.enabled", "0");
  // Open are "yesterday", "today" and "none", which makes 3. Only "yesterday" is overdue: a bill
  // due today is not late yet, and paid or ignored bills do not count however old their date. The
  // counts are given even when the list is switched off.
  EXPECT_EQ(badge(), R"({"enabled":false,"open":3,"overdue":1})");
}

TEST_F(Payments, TheListPutsOpenItemsFirstByDueDate) {
  // This bill has the earliest due date of all and must still come after the open ones.
  const auto paid_recent = bill({.msgid = "p", .received = 900, .status = "paid", .due = "2025-01-01"});
  const auto no_due = bill({.msgid = "n", .received = 800});
  const auto november = bill({.msgid = "nov", .received = 100, .due = "2025-11-02"});
  const auto march = bill({.msgid = "mar", .received = 50, .due = "2025-03-09"});
  const auto march_later = bill({.msgid = "mar2", .received = 60, .due = "2025-03-09"});
  const auto ignored_old = bill({.msgid = "i", .received = 10, .status = "ignored"});
  const auto ignored_tie = bill({.msgid = "i2", .received = 10, .status = "ignored"});
  auto list = payments_list(*app_.store);
  ASSERT_TRUE(list.ok());
  std::vector<std::int64_t> ids;
  for (const auto& p : *list) ids.push_back(p["id"].get<std::int64_t>());
  // Open items come first, by due date, with the undated one last among them. The two due on 9
  // March are ordered by the later receipt, 60 before 50. Then follow the closed ones, the paid
  // bill received at 900 before the ignored ones received at 10, where the larger id goes first.
  EXPECT_EQ(ids, (std::vector<std::int64_t>{march_later, march, november, no_due, paid_recent, ignored_tie, ignored_old}));
  const Json first = list->front();
  std::vector<std::string> keys;
  for (const auto& [k, v] : first.items()) keys.push_back(k);
  // Pins the number of fields in a list entry, so adding or dropping one in the JSON has to be
  // matched here.
  EXPECT_EQ(keys.size(), 19u);
  // In hundredths, so this is 123.45.
  EXPECT_EQ(first["amount"], 12345);
  EXPECT_EQ(first["due"], "2025-03-09");
}

TEST_F(Payments, AnEditIsCheckedInOrderAndTidied) {
  const auto id = bill({.msgid = "a@x", .bank = "PL61 1090 1014 0000 0712 1981 2874"});
  // Edits the item created above unless another id is given; 0 stands for "no other id".
  auto edit = [&](PaymentEdit e, std::int64_t target = 0) {
    return payment_update(app_, *app_.store, target ? target : id, std::move(e));
  };
  struct Bad {
    PaymentEdit edit;
    const char* message;
  };
  // The fields are issuer, amount, currency, due date and document number. The first row is wrong
  // in three of them and must name the amount; the third has a valid amount and must name the
  // currency before the date. A due date has to be in year-month-day order and exist, so 30
  // February is refused.
  const Bad bad[] = {
      {{"", "0", "xx", "nope", ""}, "The amount must be a number greater than zero (e.g. 1234.56)."},
      {{"", "-5", "", "", ""}, "The amount must be a number greater than zero (e.g. 1234.56)."},
      {{"", "12", "EURO", "nope", ""}, "The currency is a three-letter code, e.g. PLN, EUR, USD."},
      {{"", "12", "P1N", "", ""}, "The currency is a three-letter code, e.g. PLN, EUR, USD."},
      {{"", "12", "eur", "2025-02-30", ""}, "The due date must be a date (YYYY-MM-DD)."},
      {{"", "12", "eur", "30.05.2025", ""}, "The due date must be a date (YYYY-MM-DD)."},
  };
  for (const Bad& b : bad) {
    auto r = edit(b.edit);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(error_display(r.error()), b.message);
  }
  // Several refused edits carried the valid amount 12, so the old 12345 shows that no part of a
  // refused edit is saved.
  EXPECT_EQ(count("SELECT count(*) FROM payments WHERE edited = 0 AND amount = 12345"), 1);
  EXPECT_EQ(mail_changed(), 0u);

  const std::string long_issuer = "Dostawca\n\tEnergii " + std::string(150, 'x');
  // The "zł" typed with the amount does not decide the currency: the currency field says EUR, and
  // that is stored.
  auto r = edit({long_issuer, "1 234,56 zł", " eur ", " 2024-02-29 ", "  FV/12/2024  "});
  ASSERT_TRUE(r.ok());
  // Line break and tab shrink to one space, then the text is cut to 120 characters: "Dostawca
  // Energii " takes 17, which leaves 103 of the 150 x.
  EXPECT_EQ(r->issuer, ("Dostawca Energii " + std::string(150, 'x')).substr(0, 120));
  EXPECT_EQ(r->amount, 123456);
  EXPECT_EQ(r->currency, "EUR");
  EXPECT_EQ(r->due, "2024-02-29");
  EXPECT_EQ(r->doc_number, "FV/12/2024");
  EXPECT_TRUE(r->edited);
  // The edit has no field for the bank account or the state, so both must survive it.
  EXPECT_EQ(r->bank_account, "PL61 1090 1014 0000 0712 1981 2874");
  EXPECT_EQ(r->status, "open");

  // Blank fields erase what was stored instead of keeping it. The document number is cut from 70
  // to 60 characters.
  auto cleared = edit({"", "  ", "", "", std::string(70, 'n')});
  ASSERT_TRUE(cleared.ok());
  EXPECT_EQ(cleared->amount, std::nullopt);
  EXPECT_EQ(cleared->currency, "");
  EXPECT_EQ(cleared->due, std::nullopt);
  EXPECT_EQ(cleared->doc_number, std::string(60, 'n'));
  EXPECT_EQ(edit({"", "2025-6-3", "", "2025-6-3", ""}).ok(), false);  // a date is not an amount
  auto short_date = edit({"", "", "", "2025-6-3", ""});
  ASSERT_TRUE(short_date.ok());
  // A one-digit month and day are accepted and stored padded, which keeps stored dates in order
  // when compared as text.
  EXPECT_EQ(short_date->due, "2025-06-03");
  // One event for each of the three edits that succeeded.
  EXPECT_EQ(mail_changed(), 3u);

  auto missing = edit({"", "12", "", "", ""}, 999);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(error_display(missing.error()), "No such item on the “To pay” list.");

  // An unknown key is ignored, but all five fields must be present and be strings: the amount
  // arrives as typed and is parsed later, so the number 1 is refused.
  auto args = Json::parse(R"({"edit":{"issuer":"a","amount":"1","currency":"","due":"","docNumber":"","x":1}})");
  EXPECT_TRUE(payment_edit_arg(args, "edit").ok());
  EXPECT_FALSE(payment_edit_arg(Json::parse(R"({"edit":{"issuer":"a","amount":1,"currency":"","due":"","docNumber":""}})"),
                                "edit")
                   .ok());
  EXPECT_FALSE(payment_edit_arg(Json::parse(R"({"edit":{"issuer":"a","amount":"1","currency":"","due":""}})"), "edit").ok());
}

TEST_F(Payments, AddingByHandReturnsTheMessagesOneItem) {
  // With AI on for the account, the new item is expected to wait for a reading, shown as
  // "pending".
  exec("UPDATE accounts SET ai_enabled = 1");
  set("payments.enabled", "0");  // adding by hand works with the list off
  const std::int64_t m = mail("<a@x>");
  // The subject has no invoice wording, so the number and the amount have to come from the body.
  exec("UPDATE messages SET subject = 'Spotkanie', body_text = 'Faktura nr A-1\nDo zapłaty: 10,00 zł' WHERE id = " +
       std::to_string(m));
  auto first = payment_add_from_message(app_, *app_.store, m);
  ASSERT_TRUE(first.ok()) << error_debug(first.error());
  EXPECT_EQ(first->source, "manual");
  EXPECT_EQ(first->ai_state, "pending");
  EXPECT_EQ(first->amount, 1000);
  EXPECT_EQ(first->doc_number, "A-1");
  EXPECT_EQ(mail_changed(), 1u);

  // Again: the same item, unchanged, whatever the message says now.
  exec("UPDATE messages SET body_text = 'Do zapłaty: 99,00 zł' WHERE id = " + std::to_string(m));
  auto again = payment_add_from_message(app_, *app_.store, m);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->id, first->id);
  // The body now says 99,00, so the old 1000 shows that the message was not read a second time.
  EXPECT_EQ(again->amount, 1000);

  // An ignored item opens again; a paid one stays paid.
  exec("UPDATE payments SET status = 'ignored', auto_ignored = 1");
  auto reopened = payment_add_from_message(app_, *app_.store, m);
  ASSERT_TRUE(reopened.ok());
  EXPECT_EQ(reopened->status, "open");
  EXPECT_FALSE(reopened->auto_ignored);
  exec("UPDATE payments SET status = 'paid'");
  EXPECT_EQ(payment_add_from_message(app_, *app_.store, m)->status, "paid");

  // Another message of the sender with the same number is added all the same; with AI off for
  // the account it waits for no reading. A message without a Message-ID is known by its number.
  exec("UPDATE accounts SET ai_enabled = 0");
  // The first item is open again when the second message with the same number A-1 arrives, so an
  // open item does not stop the new one either.
  exec("UPDATE payments SET status = 'open'");
  const std::int64_t twin = mail(std::nullopt);
  exec("UPDATE messages SET body_text = 'Faktura nr A-1' WHERE id = " + std::to_string(twin));
  auto second = payment_add_from_message(app_, *app_.store, twin);
  ASSERT_TRUE(second.ok());
  EXPECT_NE(second->id, first->id);
  EXPECT_EQ(second->ai_state, "");
  // The stored key is "id:" and the message's row id, and payment_for_message must arrive at the
  // same key to find the item.
  EXPECT_EQ(count("SELECT count(*) FROM payments WHERE msgid = 'id:" + std::to_string(twin) + "'"), 1);
  auto found = payment_for_message(*app_.store, twin);
  ASSERT_TRUE(found.ok());
  EXPECT_EQ((*found)["id"], second->id);

  auto missing = payment_add_from_message(app_, *app_.store, 9999);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(error_display(missing.error()), "no such message");
}

}  // namespace
}  // namespace torvelle::bills
