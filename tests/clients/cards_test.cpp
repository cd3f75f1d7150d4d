// The sender card and its actions, and the company detail in its two JSON forms, over the seed.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "clients/clients_seed.h"
#include "clients/company_detail.h"
#include "clients/sender_card.h"
#include "i18n/i18n.h"
#include "runtime/fake_clock.h"
#include "support/temp_dir.h"

namespace torvelle::clients {
namespace {

using namespace test::seed;

// Builds a seeded database in a temporary directory, pins the clock to kNow and switches messages
// to English before a test body runs. GoogleTest constructs a new fixture per test, so contacts
// added or marked in one test don't reach the next. The card tests go from a message id to an
// address and from there to a card, while the add and VIP tests call the actions and then read the
// stored row back with SQL. The company tests build JSON from the same connection and compare
// keys, order and values.
class CardsTest : public ::testing::Test {
 protected:
  // The language and clock are set before the seed is loaded, and the extra rows go in last
  // because they rely on the seeded tables and folders.
  CardsTest() : dir_("torvelle-cards"), scoped_(clock_) {
    i18n::set_ui_language(i18n::kEnglish);
    clock_.set_unix_seconds(kNow);
    conn_ = test::clients_seeded_db(dir_ / "quillmar.db");
    // These rows supply edge cases: contact 20 is in the directory (added 1) without a company,
    // contact 21 is only recorded (added 0), and the messages carry blank names, padded or blank
    // addresses, domains without a dot and unparsable recipients.
    Status st = conn_.exec(R"sql(
      INSERT INTO clients (id, email, name, domain, company_id, added) VALUES
        (20, 'nocomp@beta.pl', 'No Company', 'beta.pl', NULL, 1),
        (21, 'rec@beta.pl', '', 'beta.pl', NULL, 0);
      INSERT INTO messages (id, folder_id, uid, subject, from_name, from_addr, to_addrs, date, outgoing, preview,
        body_text, body_html) VALUES
        (30, 1, 30, 's', '', 'nocomp@beta.pl', 'obsluga@nasza.pl', 1, 0, '', '', ''),
        (31, 1, 31, 's', '  ', ' REC@beta.pl', 'obsluga@nasza.pl', 1, 0, '', '', ''),
        (32, 6, 32, 's', 'X', 'x@nodot', 'obsluga@nasza.pl', 1, 1, '', '', ''),
        (33, 6, 33, 's', 'X', 'x@y.pl', 'bad entry, also bad', 1, 1, '', '', ''),
        (34, 1, 34, 's', 'X', '  ', 'obsluga@nasza.pl', 1, 0, '', '', ''),
        (35, 1, 35, 's', '', 'new@nodot', 'obsluga@nasza.pl', 1, 0, '', '', ''),
        (36, 2, 36, 's', 'Us', 'obsluga@nasza.pl', 'bad, "Pani Ewa" <Ewa@Omega.PL>', 1, 0, '', '', '');
    )sql");
    // ASSERT_ macros return from the function, which a constructor can't do, so a failed insert is
    // reported here and the test body still runs.
    EXPECT_TRUE(st.ok()) << error_debug(st.error());
  }
  // Leaves the language at Polish whatever it was before, so the constructor's English doesn't
  // carry over into later tests.
  ~CardsTest() override { i18n::set_ui_language(i18n::kPolish); }

  // Resolves the address first and builds the card from it. A failure at either step comes back as
  // its display text, so one string comparison covers both cards and errors.
  std::string card(std::int64_t message_id) {
    auto a = card_address_for_message(conn_, message_id);
    if (!a.ok()) return error_display(a.error());
    auto c = sender_card_build(conn_, *a);
    return c.ok() ? sender_card_json(*c).dump() : error_display(c.error());
  }
  // Reads one value as a string; numeric queries append || '' in SQL to turn the number into text.
  // A failed query returns its message, which then shows up in the comparison.
  std::string text(const std::string& sql) {
    auto r = store::query_one<std::string>(conn_, sql);
    return r.ok() ? *r : error_display(r.error());
  }

  // Declaration order matters: clock_ must exist before scoped_ takes it, and since members are
  // destroyed in reverse, conn_ goes before the directory that holds its file.
  torvelle::test::TempDir dir_;
  runtime::FakeClock clock_;
  runtime::ScopedClock scoped_;
  store::Connection conn_;
};

// Compares whole dumps, so key order counts as well as values. The name comes from the message,
// not the contact: contact 20 is stored as 'No Company', but message 30 has an empty from_name and
// its card shows the address instead.
TEST_F(CardsTest, WhoTheCardIsAbout) {
  struct Case {
    std::int64_t message;
    std::string want;
  } cases[] = {
      // Received: the sender, trimmed and lower-cased; a directory contact shows its own company.
      {1, R"({"email":"anna@alfa.pl","name":"Anna Nowak","recipient":false,"contactId":1,"inDirectory":true,)"
          R"("vip":false,"companyId":1,"companyName":"Alfa","suggestDomain":null})"},
      // Sent: the first recipient.
      {2, R"({"email":"anna@alfa.pl","name":"Anna Nowak","recipient":true,"contactId":1,"inDirectory":true,)"
          R"("vip":false,"companyId":1,"companyName":"Alfa","suggestDomain":null})"},
      // A draft to a free-mail contact: no company, nothing to suggest.
      {11, R"({"email":"jan@gmail.com","name":"Jan","recipient":true,"contactId":4,"inDirectory":true,"vip":false,)"
           R"("companyId":null,"companyName":null,"suggestDomain":null})"},
      // A recorded sender, not in the directory, of an unowned domain.
      {13, R"({"email":"ola@epsilon.pl","name":"Ola","recipient":false,"contactId":5,"inDirectory":false,"vip":false,)"
           R"("companyId":null,"companyName":null,"suggestDomain":"epsilon.pl"})"},
      // No contact; a subdomain of a listed domain belongs to no company.
      {10, R"({"email":"x@sub.alfa.pl","name":"X","recipient":false,"contactId":null,"inDirectory":false,)"
           R"("vip":false,"companyId":null,"companyName":null,"suggestDomain":"sub.alfa.pl"})"},
      // A role-less folder: the sender.
      {8, R"({"email":"anna@alfa.pl","name":"Anna Nowak","recipient":false,"contactId":1,"inDirectory":true,)"
          R"("vip":false,"companyId":1,"companyName":"Alfa","suggestDomain":null})"},
      // A directory contact without company: no lookup by domain, the domain is suggested.
      {30, R"({"email":"nocomp@beta.pl","name":"nocomp@beta.pl","recipient":false,"contactId":20,"inDirectory":true,)"
           R"("vip":false,"companyId":null,"companyName":null,"suggestDomain":"beta.pl"})"},
      // A recorded sender of an owned domain shows that company.
      {31, R"({"email":"rec@beta.pl","name":"rec@beta.pl","recipient":false,"contactId":21,"inDirectory":false,)"
           R"("vip":false,"companyId":2,"companyName":"beta Group","suggestDomain":null})"},
      // Outgoing in a role-less folder: the recipient; an unparsable first entry is skipped.
      {36, R"({"email":"ewa@omega.pl","name":"Pani Ewa","recipient":true,"contactId":null,"inDirectory":false,)"
           R"("vip":false,"companyId":null,"companyName":null,"suggestDomain":"omega.pl"})"},
      {35, R"({"email":"new@nodot","name":"new@nodot","recipient":false,"contactId":null,"inDirectory":false,)"
           R"("vip":false,"companyId":null,"companyName":null,"suggestDomain":null})"},
      {33, "the message has no valid recipient"},
      {34, "the message has no sender address"},
      {999, "no such message"},
  };
  // EXPECT_EQ lets the remaining cases run after a mismatch, and the message id tells which row
  // failed.
  for (const auto& c : cases) EXPECT_EQ(card(c.message), c.want) << "message " << c.message;
}

TEST_F(CardsTest, SenderAddPutsTheAddressIntoTheDirectory) {
  // A recorded sender whose name repeats its address takes the card's name.
  ASSERT_TRUE(sender_add_tx(conn_, 13).ok());
  // "Ola1" is the name Ola followed by added = 1.
  EXPECT_EQ(text("SELECT name || added FROM clients WHERE id = 5"), "Ola1");
  // A company-less contact of an owned domain is attached to it; its blank name stays blank-filled.
  auto rec = sender_add_tx(conn_, 31);
  ASSERT_TRUE(rec.ok());
  EXPECT_TRUE(rec->in_directory);
  EXPECT_EQ(rec->company_id, kBeta);
  EXPECT_EQ(text("SELECT name || company_id FROM clients WHERE id = 21"), "rec@beta.pl2");
  // A contact with its own name and company keeps both.
  ASSERT_TRUE(sender_add_tx(conn_, 1).ok());
  EXPECT_EQ(text("SELECT name || company_id FROM clients WHERE id = 1"), "Anna Nowak1");
  // No contact yet: created, added, with the card's name and the domain's company.
  auto created = sender_add_tx(conn_, 36);
  ASSERT_TRUE(created.ok());
  EXPECT_TRUE(created->in_directory);
  // In SQL, joining NULL with || makes the whole result NULL, so coalesce turns the missing
  // company into "-".
  EXPECT_EQ(text("SELECT name || '|' || added || '|' || coalesce(company_id, '-') FROM clients WHERE email = 'ewa@omega.pl'"),
            "Pani Ewa|1|-");
  // An address the register refuses: nothing written.
  const std::string before = text("SELECT count(*) || '' FROM clients");
  auto refused = sender_add_tx(conn_, 35);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(error_display(refused.error()), "new@nodot isn't an email address");
  EXPECT_EQ(text("SELECT count(*) || '' FROM clients"), before);
}

TEST_F(CardsTest, SenderSetVip) {
  // Clearing the mark for an address without a contact succeeds but creates no row; only setting
  // it to true does.
  auto none = sender_set_vip_tx(conn_, 10, false);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->contact_id.has_value());
  EXPECT_EQ(text("SELECT count(*) || '' FROM clients WHERE email = 'x@sub.alfa.pl'"), "0");
  auto made = sender_set_vip_tx(conn_, 10, true);
  ASSERT_TRUE(made.ok());
  EXPECT_TRUE(made->vip && made->in_directory && made->contact_id);
  // "X11" is the name X, then vip = 1, then added = 1: marking a stranger also puts them into the
  // directory.
  EXPECT_EQ(text("SELECT name || vip || added FROM clients WHERE email = 'x@sub.alfa.pl'"), "X11");
  auto cleared = sender_set_vip_tx(conn_, 2, false);  // a Sent message: the recipient's mark
  ASSERT_TRUE(cleared.ok());
  ASSERT_TRUE(sender_set_vip_tx(conn_, 2, true).ok());
  EXPECT_EQ(text("SELECT vip || '' FROM clients WHERE id = 1"), "1");
  EXPECT_EQ(text("SELECT count(*) || '' FROM clients WHERE email = 'obsluga@nasza.pl'"), "0");  // never our own
}

TEST_F(CardsTest, CompanyDetailInBothForms) {
  // Gives these fields non-default values so that both forms must carry them. This direct UPDATE
  // doesn't touch updated_at, which stays 100 in both dumps.
  ASSERT_TRUE(conn_.exec("UPDATE companies SET phone = '+48 1', tax_id = 'PL1', default_priority = 2 WHERE id = 3").ok());
  auto d = company_load(conn_, kGamma);
  ASSERT_TRUE(d.ok()) << error_display(d.error());
  // Must be fatal, since indexing a const JSON array past its end below would be undefined.
  ASSERT_EQ(d->tickets.size(), 2u);
  const Json record = company_detail_record_json(*d);
  // Collects keys in iteration order. They aren't alphabetical here, so Json keeps insertion order
  // and this list pins the order in which the record is written.
  std::vector<std::string> keys;
  for (auto it = record.begin(); it != record.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "domains", "folderId", "folderPath", "phone", "address", "taxId",
                                            "website", "notes", "defaultPriority", "sla", "openTickets", "totalTickets",
                                            "contactCount", "lastContactAt", "createdAt", "updatedAt", "ignored",
                                            "contacts", "tickets"}));
  Json head = record;
  head.erase("tickets");
  EXPECT_EQ(head.dump(),
            R"({"id":3,"name":"Gamma","domains":[],"folderId":7,"folderPath":"Klienci/Gamma","phone":"+48 1",)"
            R"("address":"","taxId":"PL1","website":"","notes":"","defaultPriority":2,"sla":null,"openTickets":2,)"
            R"("totalTickets":2,"contactCount":1,"lastContactAt":700,"createdAt":100,"updatedAt":100,"ignored":false,)"
            R"("contacts":[{"id":6,"email":"marta@gamma.pl","name":"Marta","domain":"gamma.pl","companyId":3,)"
            R"("companyName":"Gamma","role":"","phone":"","notes":"","defaultPriority":null,"vip":false,"openTickets":1,)"
            R"("totalTickets":1,"lastContactAt":700,"ignored":false}]})");
  EXPECT_EQ(record["tickets"][0]["id"], 4);  // equal priority: the newest last message first
  // An unset deadline is an explicit null and an empty list is [], so neither key is dropped.
  EXPECT_EQ(record["tickets"][0]["replyDeadline"], nullptr);
  EXPECT_EQ(record["tickets"][0]["external"], Json::array());

  const Json value = company_detail_to_json(*d);
  Json value_head = value;
  value_head.erase("tickets");
  // This form uses snake_case keys in alphabetical order. Only created_at becomes a UTC string
  // here: 100 seconds is 00:01:40, while updated_at and last_contact_at stay plain seconds.
  EXPECT_EQ(value_head.dump(),
            R"({"address":"","contact_count":1,"contacts":[{"company_id":3,"company_name":"Gamma",)"
            R"("default_priority":null,"domain":"gamma.pl","email":"marta@gamma.pl","id":6,"ignored":false,)"
            R"("last_contact_at":700,"name":"Marta","notes":"","open_tickets":1,"phone":"","role":"",)"
            R"("total_tickets":1,"vip":false}],"created_at":"1970-01-01T00:01:40Z","default_priority":2,"domains":[],)"
            R"("folder_id":7,"folder_path":"Klienci/Gamma","id":3,"ignored":false,"last_contact_at":700,"name":"Gamma",)"
            R"("notes":"","open_tickets":2,"phone":"+48 1","sla":null,"tax_id":"PL1","total_tickets":2,"updated_at":100,)"
            R"("website":""})");
  const Json& ticket = value["tickets"][0];
  // 700 seconds after the epoch is 11 minutes 40 seconds.
  EXPECT_EQ(ticket["last_message_at"], "1970-01-01T00:11:40Z");
  std::string previous;
  for (auto it = ticket.begin(); it != ticket.end(); ++it) {
    // The empty starting string sorts before the first key, and the strict comparison also rules
    // out duplicates.
    EXPECT_LT(previous, it.key());
    previous = it.key();
  }
  EXPECT_EQ(error_display(company_load(conn_, 999).error()), "no such company");
}

TEST_F(CardsTest, ToolShapeCutsContactsAtTwenty) {
  // Replaces the contacts of company 6 with n new ones and returns the tool's JSON, so it can be
  // called again with another count. It uses EXPECT_ because ASSERT_ can't return from a lambda
  // that yields a value.
  auto contacts_of = [&](int n) {
    EXPECT_TRUE(conn_.exec("DELETE FROM clients WHERE company_id = 6").ok());
    for (int i = 0; i < n; ++i) {
      auto st = conn_.prepare("INSERT INTO clients (email, name, domain, company_id) VALUES (?1, ?2, 'e.pl', 6)");
      // Starting at 100 keeps the numbers three digits long, so p100 to p124 sort the same as text
      // and as numbers, and p100 comes first.
      const std::string n = std::to_string(100 + i);
      st->bind_all(std::string("p").append(n).append("@e.pl"), std::string("P").append(n));
      EXPECT_TRUE(st->run().ok());
    }
    return companies_list_json(conn_, kEmpty);
  };
  auto many = contacts_of(25);
  ASSERT_TRUE(many.ok());
  EXPECT_FALSE(many->contains("tickets"));
  ASSERT_EQ((*many)["contacts"].size(), 20u);
  // The database assigns the id, so it is copied from the result; the check is about which keys
  // appear and in what order.
  EXPECT_EQ((*many)["contacts"][0].dump(), R"({"email":"p100@e.pl","id":)" + (*many)["contacts"][0]["id"].dump() +
                                               R"(,"name":"P100"})");
  // 25 contacts less the 20 shown leaves 5.
  EXPECT_EQ((*many)["more_contacts"], 5);
  // Exactly 20 is the boundary: all are listed and the more_contacts key is absent rather than 0.
  auto twenty = contacts_of(20);
  EXPECT_EQ((*twenty)["contacts"].size(), 20u);
  EXPECT_FALSE(twenty->contains("more_contacts"));
  auto missing = companies_list_json(conn_, 999);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(error_display(missing.error()), "no such company");
}

}  // namespace
}  // namespace torvelle::clients
