// What the agent tools change, seen by the program: torvelle-headless syncs customer mail from a
// throwaway Dovecot; with the program stopped, the tools make a ticket of one message, raise its
// priority, add a note, and mark the inbox read with a new category (the server-job pass carries
// the marks to Dovecot); then the program, started again on the same profile, shows the agent in
// the ticket's history and the marks in its message list.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "mcp/tools/dispatch.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "support/dovecot.h"
#include "support/headless_account.h"
#include "support/temp_dir.h"
#include "support/tool_host.h"
#include "sync/headless_driver.h"
#include "sync/server_jobs.h"

namespace torvelle::mcp::tools {
namespace {

// Number of mails saved on the server, and the count expected again at each later stage: rows
// stored, messages marked, lines found by doveadm and entries on the final page. It stays below
// the page limit of 100 used at the end, so one page holds them all.
constexpr int kMails = 8;

// Builds mail n with a sender, subject and Message-ID of its own, so that no two count as the same
// mail. The date lies 60 + n minutes back: mail 0 is an hour old, mail 7 is 67 minutes old. gmtime
// matches the fixed +0000 zone.
std::string headless_customer_mail(int n) {
  const std::time_t t = std::time(nullptr) - (60 + n) * 60;
  char date[64];
  std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S +0000", std::gmtime(&t));
  return "From: Klient <k" + std::to_string(n) + "@klient.example>\r\nTo: biuro@example.com\r\nSubject: Sprawa " +
         std::to_string(n) + "\r\nDate: " + date + "\r\nMessage-ID: <h" + std::to_string(n) +
         "@klient.example>\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nDzień dobry.\r\n";
}

// Counts newline characters, so a last line without one would not count; doveadm search ends the
// line of each hit.
std::size_t lines(const std::string& out) { return static_cast<std::size_t>(std::count(out.begin(), out.end(), '\n')); }

TEST(HeadlessTools, TheProgramShowsWhatTheAgentChanged) {
  if (!std::filesystem::exists(sync::headless::binary())) GTEST_SKIP() << "torvelle-headless is not built";
  test::DovecotServer server;
  for (int n = 0; n < kMails; ++n) ASSERT_TRUE(server.save_message("INBOX", headless_customer_mail(n)).ok());
  test::TempDir data("torvelle-mcp-headless-tools");
  const auto db_path = data.path() / "quillmar.db";
  int id = 0;
  {
    // The first run gets a block of its own, so the child is finished and gone before the tools
    // open the same database.
    sync::headless::Child child(data.path());
    auto r = child.call(++id, "account_add", {{"input", test::plain_account_input(server)}});
    ASSERT_TRUE(r && r->contains("ok")) << (r ? r->dump() : "no answer");
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    std::int64_t stored = 0;
    while (std::chrono::steady_clock::now() < until && stored < kMails) {
      child.next(std::chrono::milliseconds(500));
      // A new connection each round: while the database cannot be opened, stored keeps its last
      // value and the loop tries again until the two minutes are over.
      auto db = store::open_store(db_path);
      if (db.ok()) stored = store::query_one<std::int64_t>(*db, "SELECT count(*) FROM messages").value_or(0);
    }
    ASSERT_EQ(stored, kMails);
    child.finish();
  }

  std::int64_t ticket = 0;
  std::int64_t inbox = 0;
  {
    // Ticket and inbox ids are declared outside this block because the second run of the program
    // asks for them.
    store::Store store;
    auto conn = store::open_store(db_path);
    ASSERT_TRUE(conn.ok());
    inbox = store::query_one<std::int64_t>(*conn, "SELECT id FROM folders WHERE role = 'inbox'").value_or(0);
    const std::int64_t message =
        store::query_one<std::int64_t>(*conn, "SELECT min(id) FROM messages WHERE ticket_id IS NULL").value_or(0);
    store::store_put(store, std::move(conn).value());
    test::RecordingToolHost host(store);
    host.passwords = [&](std::int64_t) -> Result<std::string> { return server.password(); };
    // A failed tool is recorded with its message and gives null, so the test goes on. The result
    // of tool_find is dereferenced unchecked: the name must exist.
    auto tool = [&](std::string_view name, const Json& args) {
      auto r = tool_dispatch(host, *tool_find(name), args);
      EXPECT_TRUE(r.ok()) << name << ": " << (r.ok() ? "" : r.error().message);
      return r.ok() ? r.value() : Json(nullptr);
    };
    ticket = tool("create_ticket_from_message", {{"message_id", message}})["ticket_id"].get<std::int64_t>();
    tool("update_ticket", {{"ticket_id", ticket}, {"priority", 1}});
    tool("add_note", {{"ticket_id", ticket}, {"text", "Klient czeka na telefon."}});
    const Json marked =
        tool("mark_messages", {{"read", true}, {"add_categories", "Pilne"}, {"filter", {{"folder_role", "inbox"}}}});
    // The filter names just the folder role, so the message already turned into a ticket is marked
    // too.
    EXPECT_EQ(marked["marked"], kMails);
    sync::ServerJobHooks hooks;
    hooks.passwords = tool_host_passwords(host);
    hooks.mail_changed = [] {};
    // The marks wait as jobs in the database; this pass must run before doveadm is asked below.
    sync::server_job_pass(store, hooks);
    // Takes the connection back out of the Store before the program starts again on the same file.
    store::store_take(store);
  }
  auto seen = server.doveadm({"search", "-u", server.user(), "mailbox", "INBOX", "SEEN"});
  ASSERT_TRUE(seen.ok());
  EXPECT_EQ(lines(*seen), static_cast<std::size_t>(kMails));
  // The keyword holds the category's name in lower case: "Pilne" is searched as "$kzr._pilne".
  auto pilne = server.doveadm({"search", "-u", server.user(), "mailbox", "INBOX", "KEYWORD", "$kzr._pilne"});
  ASSERT_TRUE(pilne.ok());
  EXPECT_EQ(lines(*pilne), static_cast<std::size_t>(kMails));

  sync::headless::Child child(data.path());
  // Counterpart of tool for the program's own commands. It goes on counting with the same id, so
  // the second run repeats no request number.
  auto ok = [&](const std::string& cmd, const Json& args) -> Json {
    auto r = child.call(++id, cmd, args);
    EXPECT_TRUE(r && r->contains("ok")) << cmd << ": " << (r ? r->dump() : "no answer");
    return r && r->contains("ok") ? (*r)["ok"] : Json(nullptr);
  };
  const Json detail = ok("ticket_get", {{"id", ticket}, {"allowRemote", false}});
  ASSERT_TRUE(detail.is_object());
  EXPECT_EQ(detail["priority"], 1);
  EXPECT_EQ(detail["assessedBy"], "mcp");
  std::vector<std::string> actors;
  for (const auto& e : detail["events"]) actors.push_back(e["actor"]);
  // all_of is true for an empty list, so the history must be shown to have entries first.
  EXPECT_FALSE(actors.empty());
  EXPECT_TRUE(std::all_of(actors.begin(), actors.end(), [](const std::string& a) { return a == "mcp"; }))
      << detail["events"].dump();
  ASSERT_EQ(detail["notes"].size(), 1u);
  EXPECT_EQ(detail["notes"][0]["author"], "mcp");

  const Json page = ok("messages_list", {{"folderId", inbox}, {"limit", 100}});
  ASSERT_TRUE(page.is_array());
  EXPECT_EQ(page.size(), static_cast<std::size_t>(kMails));
  for (const auto& m : page) {
    EXPECT_EQ(m["seen"], true) << m.dump();
    EXPECT_EQ(m["categories"].size(), 1u) << m.dump();
  }
  child.finish();
}

}  // namespace
}  // namespace torvelle::mcp::tools
