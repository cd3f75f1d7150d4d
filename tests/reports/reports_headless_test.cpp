// The report commands from torvelle-headless against a throwaway Dovecot: customer threads in
// INBOX and our replies in Sent are synced into tickets of one company, then the report, the
// dashboard statistics and the export answer from the real start-up and command table.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <ctime>
#include <optional>

#include "store/sqlite.h"
#include "store/store.h"
#include "support/dovecot.h"
#include "support/headless_account.h"
#include "support/mail_date.h"
#include "support/temp_dir.h"
#include "sync/headless_driver.h"
#include "runtime/local_time.h"

namespace torvelle::reports::test {
namespace {

using torvelle::test::DovecotServer;

// The Message-ID built from n is the one our_reply names for the same n. Each n has its own sender
// address, all under one domain.
std::string customer_mail(int n, std::int64_t date) {
  return "From: \"Klient " + std::to_string(n) + "\" <k" + std::to_string(n) +
         "@klient.example>\r\nTo: biuro@example.com\r\nSubject: Awaria drukarki " + std::to_string(n) +
         "\r\nDate: " + torvelle::test::rfc2822_date(date) + "\r\nMessage-ID: <t" + std::to_string(n) +
         "@klient.example>\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nDrukarka nie drukuje.\r\n";
}

// In-Reply-To and References both carry the customer's Message-ID, which ties the reply to that
// thread.
std::string our_reply(int n, std::int64_t date) {
  return "From: Biuro <biuro@example.com>\r\nTo: k" + std::to_string(n) +
         "@klient.example\r\nSubject: Re: Awaria drukarki " + std::to_string(n) + "\r\nDate: " + torvelle::test::rfc2822_date(date) +
         "\r\nMessage-ID: <r" + std::to_string(n) + "@example.com>\r\nIn-Reply-To: <t" + std::to_string(n) +
         "@klient.example>\r\nReferences: <t" + std::to_string(n) +
         "@klient.example>\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nSprawdzimy.\r\n";
}

// Gives the child process a data directory of its own and reads the database in it directly
// through db(). The command helpers unwrap the answer, an object with either an ok or an err
// member, and turn a missing answer into a test failure.
class ReportsHeadless : public ::testing::Test {
 protected:
  ReportsHeadless() : data_("torvelle-reports-headless") {}
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running.
    if (!std::filesystem::exists(sync::headless::binary())) GTEST_SKIP() << "torvelle-headless is not built";
  }
  store::Connection& db() {
    // Opened on first use, and again on the first use after db_ is reset.
    if (!db_) db_.emplace(std::move(store::open_store(data_.path() / "quillmar.db")).value());
    return *db_;
  }
  std::int64_t num(const std::string& sql) {
    auto r = store::query_one<std::int64_t>(db(), sql);
    EXPECT_TRUE(r.ok()) << sql;
    // No row count is -1, so a failed query can't pass for an expected number.
    return r.ok() ? *r : -1;
  }
  std::optional<Json> call(sync::headless::Child& child, const std::string& cmd, const Json& args) {
    return child.call(++call_, cmd, args);
  }
  // An ok member holding null still counts as success, which the checks for a cancelled export
  // rely on. The null returned on failure differs only in that a test failure has been recorded.
  Json ok(sync::headless::Child& child, const std::string& cmd, const Json& args) {
    auto r = call(child, cmd, args);
    if (!r || !r->contains("ok")) {
      ADD_FAILURE() << cmd << " " << args.dump() << ": " << (r ? r->dump() : "no answer");
      return Json();
    }
    return (*r)["ok"];
  }
  std::string err(sync::headless::Child& child, const std::string& cmd, const Json& args) {
    auto r = call(child, cmd, args);
    if (!r || !r->contains("err")) {
      ADD_FAILURE() << cmd << " " << args.dump() << ": " << (r ? r->dump() : "no answer");
      return {};
    }
    return (*r)["err"].get<std::string>();
  }

  torvelle::test::TempDir data_;
  std::optional<store::Connection> db_;
  int call_ = 0;
};

TEST_F(ReportsHeadless, ReportDashboardAndExportOnSyncedTickets) {
  DovecotServer server;
  ASSERT_TRUE(server.create_mailbox("Sent").ok());
  sync::headless::Child child(data_.path(), [] { setenv("TZ", "Europe/Warsaw", 1); });
  child.mark();
  ASSERT_FALSE(ok(child, "account_add", {{"input", torvelle::test::plain_account_input(server)}}).is_null());
  ASSERT_TRUE(child.wait_mail_changed(3));
  // The company goes in before any customer mail is saved, so its domain is there when the tickets
  // are made. Setting sla_work to 0 makes times count around the clock; with working hours the
  // 1800 seconds expected below would depend on when the test runs.
  ASSERT_TRUE(db().exec("INSERT INTO companies (name, domains, created_at, updated_at) VALUES "
                        "('Klient SA', '[\"klient.example\"]', 0, 0); UPDATE accounts SET sla_work = 0")
                  .ok());

  // Customer mails are dated t0, t0 + 60 and t0 + 120, and the replies t0 + 1800 and t0 + 1860.
  // Threads 0 and 1 are thus each answered after 1800 seconds, thread 2 not at all, and no date
  // lies in the future.
  const std::int64_t t0 = std::time(nullptr) - 3 * 3600;
  for (int n = 0; n < 3; ++n) ASSERT_TRUE(server.save_message("INBOX", customer_mail(n, t0 + n * 60)).ok());
  for (int n = 0; n < 2; ++n) ASSERT_TRUE(server.save_message("Sent", our_reply(n, t0 + n * 60 + 1800)).ok());
  ok(child, "sync_now", Json::object());
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (std::chrono::steady_clock::now() < until) {
    // Each pass reads through a fresh connection. The loop ends once three tickets exist and all
    // five messages belong to one, or after two minutes.
    db_.reset();
    if (num("SELECT count(*) FROM tickets") == 3 &&
        num("SELECT count(*) FROM messages WHERE ticket_id IS NOT NULL") == 5) {
      break;
    }
    child.next(std::chrono::milliseconds(500));
  }
  ASSERT_EQ(num("SELECT count(*) FROM tickets"), 3);

  // A range of yesterday and today holds the three threads whatever the hour.
  ASSERT_TRUE(runtime::local_zone_override("Europe/Warsaw"));
  // The override lasts just long enough to find today's day number in the zone that the child gets
  // through TZ.
  const std::int64_t today = runtime::local_day_of(std::time(nullptr));
  runtime::local_zone_override("");
  // Midnight UTC of a day number formatted with gmtime gives back the same civil date, with no
  // zone shift: 20243 becomes 2025-06-04.
  auto day = [](std::int64_t d) {
    const std::time_t t = static_cast<std::time_t>(d * 86400);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", std::gmtime(&t));
    return std::string(buf);
  };
  const Json period = {{"kind", "custom"}, {"from", day(today - 1)}, {"to", day(today)}};
  const Json report = ok(child, "report_get", {{"period", period}, {"accountId", nullptr}});
  ASSERT_TRUE(report.is_object());
  EXPECT_EQ(report["current"]["newTickets"], 3);
  EXPECT_EQ(report["current"]["answered"], 2);
  // The unanswered thread stays out of both figures, leaving two values of 1800.
  EXPECT_EQ(report["current"]["firstResponseAvg"], 1800);
  EXPECT_EQ(report["current"]["firstResponseMedian"], 1800);
  EXPECT_EQ(report["workHours"], false);
  // Three different senders add up to one entry, because the company claims their shared domain.
  EXPECT_EQ(report["clients"].dump(), R"([{"name":"Klient SA","count":3}])");
  EXPECT_EQ(report["topicsSource"], "words");
  EXPECT_EQ(report["days"].size(), 2u);
  const std::int64_t account = num("SELECT id FROM accounts");
  EXPECT_EQ(ok(child, "report_get", {{"period", period}, {"accountId", account}})["accountName"], "Biuro");

  EXPECT_EQ(ok(child, "dashboard_stats", {{"days", 2}})["total"], 3);
  // Both ends of the range, 1 and 366, are accepted and give one entry per day; 0 and 367 just
  // outside it are errors.
  for (int days : {1, 30, 366}) EXPECT_EQ(ok(child, "dashboard_stats", {{"days", days}})["days"].size(), days);
  EXPECT_FALSE(err(child, "dashboard_stats", {{"days", 0}}).empty());
  EXPECT_FALSE(err(child, "dashboard_stats", {{"days", 367}}).empty());

  // The line shell answers every dialog as cancelled: nothing is written.
  EXPECT_TRUE(ok(child, "report_export", {{"period", period}, {"format", "pdf"}}).is_null());
  // The format name is case-sensitive, so this is an error and not a cancelled dialog.
  EXPECT_FALSE(err(child, "report_export", {{"period", period}, {"format", "PDF"}}).empty());
  EXPECT_TRUE(ok(child, "digest_pending", Json::object()).is_null());
  child.finish();
}

}  // namespace
}  // namespace torvelle::reports::test
