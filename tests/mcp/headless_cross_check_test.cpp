// The tools against the program: torvelle-headless syncs customer threads and our replies from a
// throwaway Dovecot into tickets (a "domain" rule makes tickets of the customers' mail); then,
// with the program stopped, list_tickets and get_stats on the same profile give what its
// tickets_list and stats answered, in tool form.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>

#include "agent_tools/tool_json.h"
#include "lib/json.h"
#include "mcp/tools/dispatch.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "support/dovecot.h"
#include "support/headless_account.h"
#include "support/temp_dir.h"
#include "support/tool_host.h"
#include "sync/headless_driver.h"

namespace torvelle::mcp::tools {

// The agent-tool kit (argument readers, errors, JSON forms) is the tools' own vocabulary.
using namespace agent_tools;
namespace {

// Here the program's own answers serve as the expected values for the tools. Small builders write
// the mails, dated relative to the current time; the test feeds them to a real server, drives the
// child process by commands and polls its database until the threads have settled. It then keeps
// three answers, ends the child and opens the same database in this process for the tools. The
// order matters: the answers are comparable only if nothing changes the profile between the two
// readings.
std::string date_now(int minutes_ago) {
  const std::time_t t = std::time(nullptr) - minutes_ago * 60;
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S +0000", std::gmtime(&t));
  return buf;
}

// The number keeps sender, subject and Message-ID distinct, so each mail starts its own thread.
// Number 3 comes from k3, has the id t3 and is dated 63 minutes ago.
std::string customer_mail(int n) {
  return "From: \"Klient " + std::to_string(n) + "\" <k" + std::to_string(n) +
         "@klient.example>\r\nTo: biuro@example.com\r\nSubject: Sprawa " + std::to_string(n) + "\r\nDate: " +
         date_now(60 + n) + "\r\nMessage-ID: <t" + std::to_string(n) +
         "@klient.example>\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nDzień dobry, sprawa " +
         std::to_string(n) + ".\r\n";
}

// In-Reply-To and References name the customer's Message-ID, which links reply 2 to mail t2. At 30
// minutes old, each reply is later than the mail it answers.
std::string our_reply(int n) {
  return "From: Biuro <biuro@example.com>\r\nTo: k" + std::to_string(n) + "@klient.example\r\nSubject: Re: Sprawa " +
         std::to_string(n) + "\r\nDate: " + date_now(30) + "\r\nMessage-ID: <r" + std::to_string(n) +
         "@example.com>\r\nIn-Reply-To: <t" + std::to_string(n) + "@klient.example>\r\nReferences: <t" +
         std::to_string(n) + "@klient.example>\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nOdpowiedź.\r\n";
}

// The reply clock's seconds left run on between the program's answer and the tool's.
Json without_seconds_left(Json tickets) {
  // The parameter is a copy, so the answers being compared keep the field. A ticket without a
  // reply deadline passes through unchanged.
  for (auto& t : tickets)
    if (t.contains("reply_deadline") && t["reply_deadline"].is_object()) t["reply_deadline"].erase("left");
  return tickets;
}

TEST(HeadlessCrossCheck, ToolsAnswerWhatTheProgramAnswered) {
  // Without the built program there is nothing to compare with, so the test is skipped, not
  // failed.
  if (!std::filesystem::exists(sync::headless::binary())) GTEST_SKIP() << "torvelle-headless is not built";
  test::DovecotServer server;
  // The replies are saved into this mailbox later, so it has to exist first.
  ASSERT_TRUE(server.create_mailbox("Sent").ok());
  test::TempDir data("torvelle-mcp-cross");
  int id = 0;
  Json program_all, program_open, program_stats;
  {
    sync::headless::Child child(data.path());
    // A failed command is recorded and gives null, so the test goes on and the later type checks
    // stop it if an answer is missing.
    auto ok = [&](const std::string& cmd, const Json& args) -> Json {
      auto r = child.call(++id, cmd, args);
      EXPECT_TRUE(r && r->contains("ok")) << cmd << ": " << (r ? r->dump() : "no answer");
      return r && r->contains("ok") ? (*r)["ok"] : Json(nullptr);
    };
    child.mark();
    const Json account = ok("account_add", {{"input", test::plain_account_input(server)}});
    ASSERT_TRUE(child.wait_mail_changed(3));
    // The rule is added before the customers' mail is delivered, so it is in force when the sync
    // brings that mail in.
    ok("rule_add", {{"accountId", 1},
                    {"field", "domain"},
                    {"pattern", "klient.example"},
                    {"priority", nullptr},
                    {"options", {{"createTicket", true}}},
                    {"mail", nullptr}});
    for (int n = 0; n < 12; ++n) ASSERT_TRUE(server.save_message("INBOX", customer_mail(n)).ok());
    for (int n = 0; n < 4; ++n) ASSERT_TRUE(server.save_message("Sent", our_reply(n)).ok());
    ok("sync_now", Json::object());
    // The work runs in the background, so the test polls for up to two minutes instead of sleeping
    // for a fixed time.
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    std::int64_t tickets = 0;
    while (std::chrono::steady_clock::now() < until && tickets < 12) {
      child.next(std::chrono::milliseconds(500));
      auto db = store::open_store(data.path() / "quillmar.db");
      // The program is using the file at the same time, so a failed opening only means another
      // try.
      if (!db.ok()) continue;
      tickets = store::query_one<std::int64_t>(*db, "SELECT count(*) FROM tickets t WHERE (SELECT count(*) FROM "
                                                    "messages m WHERE m.ticket_id = t.id) >= 1")
                    .value_or(0);
      const auto threaded =
          store::query_one<std::int64_t>(*db, "SELECT count(*) FROM messages WHERE threaded = 1").value_or(0);
      // Twelve mails and four replies make 16 messages. Twelve tickets can exist before the
      // replies have joined them, so the count is reset to keep the loop going until all 16 are
      // threaded.
      if (threaded < 16) tickets = 0;
    }
    ASSERT_EQ(tickets, 12);
    program_all = ok("tickets_list", {{"filter", {{"scope", "all"}}}});
    program_open = ok("tickets_list", {{"filter", {{"scope", "open"}}}});
    program_stats = ok("stats", Json::object());
    // The program ends here, before this process opens the profile for the tools.
    child.finish();
  }
  ASSERT_TRUE(program_all.is_array());
  ASSERT_EQ(program_all.size(), 12u);

  store::Store store;
  auto conn = store::open_store(data.path() / "quillmar.db");
  ASSERT_TRUE(conn.ok());
  store::store_put(store, std::move(conn).value());
  // Read level is enough, as both tools called below only read.
  test::RecordingToolHost host(store, ToolLevel::Read);
  auto tool = [&](std::string_view name, const Json& args) {
    auto r = tool_dispatch(host, *tool_find(name), args);
    EXPECT_TRUE(r.ok()) << name << ": " << (r.ok() ? "" : r.error().message);
    return r.ok() ? r.value() : Json(nullptr);
  };
  for (const auto& [program, scope] : {std::pair{program_all, "all"}, std::pair{program_open, "open"}}) {
    // The program's answer is brought into tool form with the shared helpers: snake_case keys, an
    // added priority name and sorted keys. Comparing compact text then covers each field and the
    // order of the tickets.
    Json want = Json::array();
    for (const auto& item : program) {
      Json t = tool_json_snake_case(item);
      priority_name_add(t);
      want.push_back(json_sorted_keys(std::move(t)));
    }
    // The limit is far above the twelve tickets, so no ticket is cut off.
    const Json got = tool(("list_tickets"), Json{{"scope", scope}, {"limit", 100}});
    EXPECT_EQ(got.at("total"), program.size()) << scope;
    EXPECT_EQ(json_compact(without_seconds_left(got.at("tickets"))), json_compact(without_seconds_left(want)))
        << scope;
  }
  const Json stats = tool("get_stats", Json::object());
  ASSERT_TRUE(program_stats.is_object());
  // The program gives the open tickets as an array and the tool as an object keyed by name;
  // position p in the array belongs to kPriorityNames[p].
  for (std::size_t p = 0; p < kPriorityNames.size(); ++p) {
    EXPECT_EQ(stats.at("open_by_priority").at(std::string(kPriorityNames[p])), program_stats.at("open")[p]);
  }
  EXPECT_EQ(stats.at("overdue"), program_stats.at("overdue"));
  EXPECT_EQ(stats.at("accounts"), program_stats.at("accounts"));
  // Checked against the fixed number too, because two equal answers could both be wrong.
  EXPECT_EQ(stats.at("accounts"), 1);
  EXPECT_EQ(stats.at("syncing"), false);
  store::store_take(store);
}

}  // namespace
}  // namespace torvelle::mcp::tools
