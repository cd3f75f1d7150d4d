// The company overview's figures at a fixed "now", over the shared seed plus one measured company.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "clients/clients_seed.h"
#include "clients/company_view/company_stats.h"
#include "i18n/i18n.h"
#include "support/temp_dir.h"

namespace torvelle::clients {
namespace {

using namespace test::seed;

constexpr std::int64_t kDay = 86400;

class OverviewTest : public ::testing::Test {
 protected:
  // The language is fixed because one test compares an error text. The SQL is closed and reopened
  // around each computed time, so all dates are offsets from kNow and the figures don't depend on
  // the real clock.
  OverviewTest() : dir_("torvelle-overview") {
    i18n::set_ui_language(i18n::kEnglish);
    conn_ = test::clients_seeded_db(dir_ / "quillmar.db");
    const std::string n = std::to_string(kNow);
    // Of the eight tickets of company 10, 101 and 102 are closed, which leaves open at 6. Mood
    // labels vary in case and padding on purpose: 'Calm', 'calm ' and 'calm' add up to calm 3.
    // 'angry' is not a counted label, and the 'upset' on 105 is 31 days old, so upset stays 0.
    Status st = conn_.exec(R"sql(
      INSERT INTO companies (id, name, domains, created_at, updated_at) VALUES (10, 'Stat', '[]', 0, 0),
        (11, 'Only a domain', '["epsilon.pl"]', 0, 0);
      INSERT INTO tickets (id, account_id, company_id, subject, norm_subject, status, created_at, updated_at,
        last_message_at, last_incoming_at, mood, mood_reason) VALUES
        (100, 1, 10, 's', 's', 'new', 0, 0, 0, )sql" + std::to_string(kNow - 10) + R"sql(, 'Calm', 'r100'),
        (101, 1, 10, 's', 's', 'closed', 0, )sql" + std::to_string(kNow - 100) + R"sql(, 0, )sql" + std::to_string(kNow - 20) + R"sql(, 'calm ', ''),
        (102, 1, 10, 's', 's', 'closed', 0, 0, 0, NULL, '', ''),
        (103, 1, 10, 's', 's', 'open', 0, 0, 0, )sql" + std::to_string(kNow - 30) + R"sql(, 'calm', ''),
        (104, 1, 10, 's', 's', 'open', 0, 0, 0, )sql" + std::to_string(kNow - 5) + R"sql(, 'angry', 'r104'),
        (105, 1, 10, 's', 's', 'open', 0, 0, 0, )sql" + std::to_string(kNow - 31 * kDay) + R"sql(, 'upset', ''),
        (106, 1, 10, 's', 's', 'open', 0, 0, 0, )sql" + std::to_string(kNow - 5) + R"sql(, 'worried', 'r106'),
        (107, 1, 10, 's', 's', 'open', 0, 0, 0, NULL, '', '');
      UPDATE tickets SET closed_at = NULL WHERE id = 101;
      UPDATE tickets SET closed_at = )sql" + std::to_string(kNow - 40 * kDay) + R"sql( WHERE id = 102;
    )sql");
    EXPECT_TRUE(st.ok()) << error_debug(st.error());
    // ticket, folder, date offset from now, outgoing
    struct M {
      // ago is seconds before kNow, so a larger number means an older message. The first reply to
      // 104 comes 2000 - 1985 = 15 s after the first incoming message.
      std::int64_t ticket, folder, ago, outgoing;
    } messages[] = {
        {103, kInbox, 1000, 0}, {103, kSent, 990, 0},                            // 10 s, a reply filed in Sent
        {104, kInbox, 2000, 0}, {104, kDrafts, 1999, 1}, {104, kArchive, 1985, 1},  // 15 s; the draft is no reply
        {104, kSent, 2100, 1},                                                    // before the first: never the reply
        {105, kInbox, 91 * kDay, 0}, {105, kSent, kDay, 1},                       // first message too old
        {106, kTrash, 500, 0}, {106, kSent, 400, 1},                              // incoming only in Trash
        {107, kInbox, 300, 0},                                                    // no reply yet
    };
    int uid = 1000;
    for (const auto& m : messages) {
      auto ins = conn_.prepare(
          "INSERT INTO messages (folder_id, uid, ticket_id, subject, from_name, from_addr, to_addrs, date, outgoing, "
          "preview, body_text, body_html) VALUES (?1, ?2, ?3, 's', 'K', 'k@stat.pl', 'obsluga@nasza.pl', ?4, ?5, '', "
          "'', '')");
      // Values are bound in the order ?1 to ?5, and the rising uid keeps two rows in one folder
      // from sharing a number.
      ins->bind_all(m.folder, ++uid, m.ticket, kNow - m.ago, m.outgoing);
      EXPECT_TRUE(ins->run().ok());
    }
  }
  // The language is a process-wide setting, so it is put back for tests that run later.
  ~OverviewTest() override { i18n::set_ui_language(i18n::kPolish); }

  torvelle::test::TempDir dir_;
  store::Connection conn_;
};

TEST_F(OverviewTest, FiguresAtAFixedNow) {
  auto o = company_stats(conn_, 10, kNow);
  ASSERT_TRUE(o.ok()) << error_display(o.error());
  Json stats = company_overview_json(*o)["stats"];
  // Only 103 and 104 count as answered: (10 + 15) / 2 = 12.5, reported as 12. closedRecent is 1
  // because 101, without a closed_at, was updated 100 s ago, while 102 closed 40 days ago. 104 and
  // 106 tie as the latest incoming at 5 s, but 'angry' is skipped, so 106 supplies the last mood.
  EXPECT_EQ(stats.dump(),
            R"({"open":6,"closedRecent":1,"avgFirstResponse":12,"answered":2,"mood":{"calm":3,"worried":1,"upset":0},)"
            R"("lastMood":"worried","lastMoodReason":"r106","lastMoodTicket":106})");
  // Newest first, trash left out, at most ten.
  ASSERT_EQ(o->recent.size(), 10u);
  EXPECT_EQ(o->recent[0].date, kNow - 300);
  for (const auto& m : o->recent) EXPECT_NE(m.date, kNow - 500);
}

TEST_F(OverviewTest, EmptyAndDomainOnlyCompanies) {
  auto empty = company_stats(conn_, kEmpty, kNow);
  ASSERT_TRUE(empty.ok());
  // With nothing answered the average is null, not 0, so it can't be mistaken for an instant
  // reply.
  EXPECT_EQ(company_overview_json(*empty).dump(),
            R"({"stats":{"open":0,"closedRecent":0,"avgFirstResponse":null,"answered":0,"mood":{"calm":0,"worried":0,)"
            R"("upset":0},"lastMood":null,"lastMoodReason":"","lastMoodTicket":null},"recent":[]})");
  auto domain_only = company_stats(conn_, 11, kNow);
  ASSERT_TRUE(domain_only.ok());
  // Company 11 has no tickets; the message is found by the domain epsilon.pl alone, which is why
  // its ticketId is null.
  ASSERT_EQ(domain_only->recent.size(), 1u);  // the draft to ola@epsilon.pl
  EXPECT_EQ(recent_message_json(domain_only->recent[0]).dump(),
            R"({"id":11,"ticketId":null,"date":1700,"fromName":"Obsługa","fromAddr":"obsluga@nasza.pl",)"
            R"("subject":"Szkic","direction":"from_us"})");
  // An unknown id is an error, unlike a company that exists but has no mail.
  EXPECT_EQ(error_display(company_stats(conn_, 999, kNow).error()), "no such company");
}

}  // namespace
}  // namespace torvelle::clients
