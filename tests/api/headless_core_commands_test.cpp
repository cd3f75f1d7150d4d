// The core mail commands through torvelle-headless against Dovecot: an INBOX of 600 messages of
// mixed MIME (equal dates across page borders, read and flagged marks set with doveadm,
// attachments), Archive and "Klienci". History loads, the message list walked by cursor with
// its filters, reading a message whose body is still on the server, flags pushed to the server,
// moves with progress and their undo, ticket moves, and a folder made on the server that a rule
// then fills. The child is switched to English first.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "store/sqlite.h"
#include "store/store.h"
#include "support/dovecot.h"
#include "support/headless_account.h"
#include "support/temp_dir.h"
#include "sync/headless_driver.h"
#include "sync/sync_corpus.h"

namespace torvelle::api {
namespace {

using namespace std::chrono_literals;
namespace headless = sync::headless;
namespace corpus = sync::corpus;

// Drives one child process through a single long test and checks its answers from two other sides:
// the profile database, read over a second connection, and the mail server, asked through doveadm.
// CoreCommands sends the commands and unwraps their answers, walk pages through message lists with
// it, and doveadm_count gives the server's own number to compare with. The sections share one
// account and one INBOX, so their order matters: later ones count on the UIDs, flags and moves
// that earlier ones left. Messages are picked by server UID and turned into database ids before a
// command gets them.
constexpr int kMessages = 600;
// 2024-01-01 00:00 UTC; the corpus dates are 10:MM +0100 of that day.
constexpr std::int64_t kDay = 1704067200;

// Numbers the requests and unwraps the answers. The child is held by reference and must outlive
// this object. The counter is raised before use, so the first request carries id 11.
class CoreCommands {
 public:
  CoreCommands(headless::Child& child) : child_(child) {}
  // The "ok" value, or a recorded failure and null.
  Json ok(const std::string& cmd, const Json& args = Json::object()) {
    // No answer and an answer without "ok" are both recorded as non-fatal failures, and the caller
    // goes on with null. Callers that need an object or a field therefore assert on the value
    // first.
    auto a = child_.call(++id_, cmd, args);
    if (!a || !a->contains("ok")) {
      ADD_FAILURE() << cmd << " " << args.dump() << ": " << (a ? a->dump() : "no answer");
      return nullptr;
    }
    return (*a)["ok"];
  }
  // The reverse of ok: an answer without "err" is the failure, and it gives an empty string, which
  // then also fails the caller's comparison with the expected text.
  std::string err(const std::string& cmd, const Json& args = Json::object()) {
    auto a = child_.call(++id_, cmd, args);
    if (!a || !a->contains("err")) {
      ADD_FAILURE() << cmd << " should fail: " << (a ? a->dump() : "no answer");
      return "";
    }
    return (*a)["err"].get<std::string>();
  }

 private:
  headless::Child& child_;
  int id_ = 10;
};

std::size_t doveadm_count(const test::DovecotServer& server, const std::string& mailbox, const std::string& query) {
  std::vector<std::string> args{"search", "-u", server.user(), "mailbox", mailbox};
  std::istringstream words(query);
  for (std::string w; words >> w;) args.push_back(w);
  auto out = server.doveadm(args);
  if (!out.ok()) return 0;
  std::size_t n = 0;
  std::istringstream lines(*out);
  for (std::string l; std::getline(lines, l);)
    if (!l.empty()) ++n;
  return n;
}

// Every row of a folder or scope walked by cursor, 100 a page.
std::vector<Json> walk(CoreCommands& c, Json args) {
  std::vector<Json> rows;
  args["limit"] = 100;
  // 600 rows take six full pages, and an empty seventh ends the loop. The limit of 20 pages stops
  // a cursor that never advances; the surplus rows then fail the size checks of the callers.
  for (int pages = 0; pages < 20; ++pages) {
    Json page = c.ok("messages_list", args);
    if (!page.is_array() || page.empty()) break;
    for (auto& r : page) rows.push_back(r);
    // The cursor is the date and id of the last row received. The date alone would not do:
    // messages with equal dates lie across page borders and would be skipped or repeated.
    args["before"] = {{"date", page.back()["date"]}, {"id", page.back()["id"]}};
  }
  return rows;
}

TEST(HeadlessCoreCommands, HistoryListReadFlagsMovesAndFolders) {
  if (!std::filesystem::exists(headless::binary())) GTEST_SKIP() << "torvelle-headless is not built";
  test::DovecotServer server;
  std::vector<std::string> raw;
  // Appended in order to a fresh INBOX, corpus message n gets UID n + 1. The checks below rely on
  // this: UID 4 is message 3, the one with faktura-3.pdf.
  for (int i = 0; i < kMessages; ++i) raw.push_back(corpus::message(i));
  ASSERT_TRUE(server.append_messages("INBOX", raw).ok());
  ASSERT_TRUE(server.create_mailbox("Archive").ok());
  ASSERT_TRUE(server.create_mailbox("Klienci").ok());
  // The newest 400 read, every tenth flagged: the oldest 200 stay unread.
  ASSERT_TRUE(server.doveadm({"flags", "add", "-u", server.user(), "\\Seen", "mailbox", "INBOX", "uid", "201:600"}).ok());
  std::string tenth;
  // Builds one UID set, "10,20,...,600", so a single doveadm call flags 60 messages.
  for (int u = 10; u <= kMessages; u += 10) tenth += (tenth.empty() ? "" : ",") + std::to_string(u);
  ASSERT_TRUE(server.doveadm({"flags", "add", "-u", server.user(), "\\Flagged", "mailbox", "INBOX", "uid", tenth}).ok());

  test::TempDir data("torvelle-headless-core-commands");
  headless::Child child(data.path());
  CoreCommands c(child);
  // The error texts below are compared word for word, so the language has to be fixed before the
  // first of them.
  c.ok("app_language_set", {{"choice", "en"}, {"lang", "en"}});
  child.mark();
  Json input = test::plain_account_input(server);
  const Json account = c.ok("account_add", {{"input", input}});
  ASSERT_TRUE(account.is_object());
  const std::int64_t account_id = account["id"];
  // Opened after account_add, when the account row exists to be updated, and written to before the
  // wait below, so that the setting is in place ahead of the first run's end.
  auto conn = store::open_store(data.path() / "quillmar.db");
  ASSERT_TRUE(conn.ok());
  // The history is loaded on request here, not by the automatic task after the first run.
  ASSERT_TRUE(conn->exec("UPDATE accounts SET auto_history = 0").ok());
  // Three announcements: one from account_add itself, then the start and the end of the run it
  // starts. Counting rows before the third could catch a sync half done.
  ASSERT_TRUE(child.wait_mail_changed(3));
  // A failed query or a missing row gives -1, which equals no count or id expected below.
  auto number = [&](const std::string& sql) { return store::query_one<std::int64_t>(*conn, sql).value_or(-1); };
  const std::int64_t inbox = number("SELECT id FROM folders WHERE path = 'INBOX'");
  const std::int64_t archive = number("SELECT id FROM folders WHERE path = 'Archive'");
  const std::string in_inbox = " FROM messages WHERE folder_id = " + std::to_string(inbox);
  // The first sync stores the newest 200, UIDs 401 to 600. One chunk of history then adds 201 to
  // 400, and loading the rest adds 1 to 200.
  ASSERT_EQ(number("SELECT count(*)" + in_inbox), 200);

  // History: one chunk, then the rest with bodies paused.
  EXPECT_EQ(c.ok("folder_load_older", {{"id", inbox}}).dump(), R"({"added":200,"more":true})");
  // Paused before the last chunk loads, so the bodies of UIDs 1 to 200 stay on the server. The
  // reading check further down needs UID 10 in that state.
  EXPECT_EQ(c.ok("bodies_set_paused", {{"paused", true}}), nullptr);
  // Drops earlier events, so a folder-progress found below belongs to the load that follows.
  child.clear_events();
  const Json all = c.ok("folder_load_all", {{"id", inbox}});
  EXPECT_EQ(all["loaded"], 200) << all.dump();
  EXPECT_EQ(all["error"], nullptr) << all.dump();
  bool progress = false;
  for (const auto& e : child.events())
    if (e["event"] == "folder-progress" && e["payload"]["folderId"] == inbox) progress = true;
  EXPECT_TRUE(progress) << "folder-progress events";
  const Json bodies = c.ok("bodies_status");
  EXPECT_EQ(bodies["paused"], true);
  EXPECT_EQ(bodies["pending"], number("SELECT count(*)" + in_inbox + " AND body_pending = 1 AND has_body = 0"));
  EXPECT_GE(bodies["pending"].get<std::int64_t>(), 200);
  ASSERT_EQ(number("SELECT count(*)" + in_inbox), kMessages);

  // The list by folder, walked by cursor: every message once, date then id descending.
  const std::vector<Json> rows = walk(c, {{"folderId", inbox}});
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(kMessages));
  std::set<std::int64_t> ids;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    ids.insert(rows[i]["id"].get<std::int64_t>());
    if (i == 0) continue;
    const auto prev = std::make_pair(rows[i - 1]["date"].get<std::int64_t>(), rows[i - 1]["id"].get<std::int64_t>());
    const auto cur = std::make_pair(rows[i]["date"].get<std::int64_t>(), rows[i]["id"].get<std::int64_t>());
    // Pairs compare by date first and by id when the dates are equal. Strictly greater also rules
    // out the same row twice in succession, as a cursor that includes its own row would give.
    EXPECT_GT(prev, cur) << i;
  }
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kMessages));

  auto filtered = [&](const Json& filter) { return walk(c, {{"folderId", inbox}, {"filter", filter}}).size(); };
  EXPECT_EQ(filtered({{"unread", true}}), doveadm_count(server, "INBOX", "unseen"));
  EXPECT_EQ(filtered({{"flagged", true}}), doveadm_count(server, "INBOX", "flagged"));
  EXPECT_EQ(filtered({{"attachments", true}}),
            static_cast<std::size_t>(number("SELECT count(*)" + in_inbox + " AND has_attachments = 1")));
  EXPECT_GE(filtered({{"attachments", true}}), 2u * kMessages / corpus::kKinds);
  // 10:20 to 10:30 +0100: minutes 10 + n % 50 in [20, 30).
  EXPECT_EQ(filtered({{"dateFrom", kDay + 9 * 3600 + 20 * 60}, {"dateTo", kDay + 9 * 3600 + 30 * 60}}), 120u);
  auto searched = [&](const std::string& q) { return walk(c, {{"folderId", inbox}, {"query", q}}).size(); };
  EXPECT_EQ(searched("nr 123"), 1u);
  std::size_t klient5 = 0;
  for (int i = 0; i < kMessages; ++i) klient5 += i % 17 == 5;
  // Of 0 to 599, the numbers 5, 22, ..., 583 leave 5 when divided by 17, so 35 messages are
  // expected.
  EXPECT_EQ(searched("klient5@"), klient5);
  EXPECT_EQ(walk(c, {{"scope", "inbox"}}).size(), static_cast<std::size_t>(kMessages));
  EXPECT_EQ(c.err("messages_list", Json::object()), "no folder or mailbox");

  // Reading a message whose body waits on the server downloads it and leaves it unread.
  const std::int64_t pending = number("SELECT id" + in_inbox + " AND uid = 10");
  ASSERT_EQ(number("SELECT has_body" + in_inbox + " AND uid = 10"), 0);
  const Json read = c.ok("message_get", {{"id", pending}, {"allowRemote", false}});
  EXPECT_EQ(read["hasBody"], true) << read.dump();
  EXPECT_NE(read["text"].get<std::string>().find("sztuk"), std::string::npos) << read.dump();
  EXPECT_EQ(read["seen"], false);
  EXPECT_NE(read["html"].get<std::string>().find("<p>Dzień dobry,"), std::string::npos) << "the HTML body, cleaned";
  const Json with_file = c.ok("message_get", {{"id", number("SELECT id" + in_inbox + " AND uid = 4")}, {"allowRemote", false}});
  ASSERT_EQ(with_file["attachments"].size(), 1u) << with_file.dump();
  EXPECT_EQ(with_file["attachments"][0]["name"], "faktura-3.pdf");
  EXPECT_EQ(number("SELECT seen" + in_inbox + " AND uid = 10"), 0);
  // The server is asked as well as the database, because a plain IMAP body fetch sets \Seen by
  // itself; the download has to leave the flag alone.
  auto flags10 = server.flags("INBOX", 10);
  ASSERT_TRUE(flags10.ok());
  EXPECT_EQ(std::count(flags10->begin(), flags10->end(), "\\Seen"), 0);

  // Flags: read on 120 unread ones, flag and label 3 on five; pushed to the server.
  Json seen_ids = Json::array(), marked_ids = Json::array();
  // UIDs 21 to 140 lie in the unread 1 to 200, so the change is a real one for each of them.
  for (int u = 21; u <= 140; ++u) seen_ids.push_back(number("SELECT id" + in_inbox + " AND uid = " + std::to_string(u)));
  for (int u = 141; u <= 145; ++u) marked_ids.push_back(number("SELECT id" + in_inbox + " AND uid = " + std::to_string(u)));
  const Json seen_answer = c.ok("messages_set_flags", {{"messageIds", seen_ids}, {"change", {{"seen", true}}}});
  ASSERT_EQ(seen_answer.size(), 120u);
  const Json first_seen = {{"messageId", seen_ids[0]}, {"ok", true}, {"labelLocal", false}, {"error", nullptr}};
  EXPECT_EQ(seen_answer[0].dump(), first_seen.dump());
  Json with_missing = marked_ids;
  // An id that does not exist fails in its own entry, the sixth, while the five before it are
  // still changed. A label out of range, tried next, refuses the whole command instead.
  with_missing.push_back(999999);
  const Json marked = c.ok("messages_set_flags", {{"messageIds", with_missing}, {"change", {{"flagged", true}, {"label", 3}}}});
  ASSERT_EQ(marked.size(), 6u);
  EXPECT_EQ(marked[0]["ok"], true);
  EXPECT_EQ(marked[5]["ok"], false);
  EXPECT_EQ(marked[5]["error"], "no such message");
  EXPECT_EQ(c.err("messages_set_flags", {{"messageIds", marked_ids}, {"change", {{"label", 6}}}}),
            "the label must be numbered 0 to 5");
  bool pushed = false;
  // The command answers before the server is sure to have the flags, so they are polled for, with
  // up to 30 seconds of pauses. A failed flags read counts as not there yet and is tried again.
  for (int i = 0; i < 300 && !pushed; ++i) {
    auto f140 = server.flags("INBOX", 140);
    auto f143 = server.flags("INBOX", 143);
    auto has = [](const Result<std::vector<std::string>>& f, const std::string& w) {
      return f.ok() && std::find(f->begin(), f->end(), w) != f->end();
    };
    pushed = has(f140, "\\Seen") && has(f143, "\\Flagged") && has(f143, "$label3");
    if (!pushed) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(pushed) << "doveadm fetch flags shows \\Seen, \\Flagged and $label3 after the push";

  // Moves: 60 with progress, their undo, 50 without progress.
  Json sixty = Json::array(), fifty = Json::array();
  for (int u = 541; u <= 600; ++u) sixty.push_back(number("SELECT id" + in_inbox + " AND uid = " + std::to_string(u)));
  // Both lists are collected before the first move, while the rows still have their INBOX UIDs.
  for (int u = 491; u <= 540; ++u) fifty.push_back(number("SELECT id" + in_inbox + " AND uid = " + std::to_string(u)));
  child.clear_events();
  const Json moved = c.ok("messages_move", {{"messageIds", sixty}, {"targetFolderId", archive}});
  ASSERT_EQ(moved.size(), 60u);
  for (std::size_t i = 0; i < 60; ++i) {
    EXPECT_EQ(moved[i]["messageId"], sixty[i]);
    EXPECT_EQ(moved[i]["ok"], true) << moved[i].dump();
    EXPECT_EQ(moved[i]["fromFolderId"], inbox);
  }
  std::vector<Json> progress_events;
  for (const auto& e : child.events())
    if (e["event"] == "move-progress") progress_events.push_back(e["payload"]);
  ASSERT_FALSE(progress_events.empty());
  EXPECT_EQ(progress_events.back()["state"], "done");
  EXPECT_EQ(progress_events.back()["total"], 60);
  EXPECT_EQ(doveadm_count(server, "Archive", "all"), 60u);
  // The moved rows are already filed under Archive in the database, with a negative uid that
  // cannot collide with a server UID, as those are positive.
  EXPECT_EQ(number("SELECT count(*) FROM messages WHERE folder_id = " + std::to_string(archive) + " AND uid < 0"), 60);

  // The undo takes the same database ids as the move, so a row keeps its id when it changes
  // folder. The target is the folder the messages came from.
  const Json undone = c.ok("messages_move_undo", {{"messageIds", sixty}, {"targetFolderId", inbox}});
  ASSERT_EQ(undone.size(), 60u);
  for (const auto& r : undone) EXPECT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(doveadm_count(server, "Archive", "all"), 0u);
  EXPECT_EQ(doveadm_count(server, "INBOX", "all"), static_cast<std::size_t>(kMessages));

  child.clear_events();
  const Json fifty_moved = c.ok("messages_move", {{"messageIds", fifty}, {"targetFolderId", archive}});
  ASSERT_EQ(fifty_moved.size(), 50u);
  for (const auto& e : child.events()) EXPECT_NE(e["event"], "move-progress") << "50 send no progress";
  EXPECT_EQ(doveadm_count(server, "Archive", "all"), 50u);

  // Ticket moves answer per ticket.
  const std::int64_t t1 = c.ok("ticket_from_message", {{"messageId", number("SELECT id" + in_inbox + " AND uid = 300")}});
  const std::int64_t t2 = c.ok("ticket_from_message", {{"messageId", number("SELECT id" + in_inbox + " AND uid = 301")}});
  const Json tickets = c.ok("tickets_move", {{"ticketIds", {t1, t2}}, {"targetFolderId", archive}});
  ASSERT_EQ(tickets.size(), 2u) << tickets.dump();
  EXPECT_EQ(tickets[0]["ticketId"], t1);
  EXPECT_EQ(tickets[1]["ticketId"], t2);
  for (const auto& t : tickets) {
    EXPECT_EQ(t["ok"], true) << t.dump();
    EXPECT_EQ(t["moved"], 1) << t.dump();
    ASSERT_EQ(t["messages"].size(), 1u);
    EXPECT_EQ(t["messages"][0]["from"], inbox);
  }
  EXPECT_EQ(doveadm_count(server, "Archive", "all"), 52u);

  // A folder made on the server, filled by a rule.
  const std::string sep(1, server.separator());
  // The name tests the encoding both ways: IMAP's modified UTF-7 has to encode the Polish letters
  // and also escape "&", its own shift character. The separator is the server's, not a fixed one.
  const std::string display = "Klienci" + sep + "Zażółć & Co";
  const std::int64_t made = c.ok("folder_create", {{"accountId", account_id}, {"path", display}});
  auto boxes = server.mailboxes();
  ASSERT_TRUE(boxes.ok());
  EXPECT_NE(std::find(boxes->begin(), boxes->end(), display), boxes->end()) << "doveadm mailbox list";
  EXPECT_EQ(store::query_one<std::string>(*conn, "SELECT mode FROM folders WHERE id = " + std::to_string(made))
                .value_or(""),
            "full");
  // Mode names are case-sensitive: "full" is the stored value, and "Full" is refused.
  EXPECT_EQ(c.err("folder_configure", {{"id", made}, {"patch", {{"mode", "Full"}}}}), "unknown folder mode: Full");
  const Json rule = c.ok("rule_add", {{"accountId", account_id},
                                      {"field", "from"},
                                      {"pattern", " Klient5@example.org "},
                                      {"priority", nullptr},
                                      {"options", {{"moveToFolderId", made}}},
                                      {"mail", nullptr}});
  // The pattern is stored trimmed and in lower case.
  EXPECT_EQ(rule["pattern"], "klient5@example.org");
  // Counted now rather than taken from the 35 above, because the earlier moves took some away: UID
  // 499 is message 498, which leaves 5 when divided by 17, and it is already in Archive.
  const std::size_t klient5_in_inbox = doveadm_count(server, "INBOX", "from klient5@example.org");
  ASSERT_GT(klient5_in_inbox, 0u);
  const Json run = c.ok("rule_apply_now", {{"id", rule["id"]}});
  ASSERT_TRUE(run.is_object());
  EXPECT_GT(run["moved"].get<std::size_t>(), 0u) << run.dump();
  // Whatever the rule matched has to be moved, and the two counts after this one must show the
  // same number gained by the new folder and lost by INBOX.
  EXPECT_EQ(run["moved"], run["matched"]) << run.dump();
  EXPECT_EQ(doveadm_count(server, display, "all"), run["moved"].get<std::size_t>());
  EXPECT_EQ(doveadm_count(server, "INBOX", "from klient5@example.org"), klient5_in_inbox - run["moved"].get<std::size_t>());
  EXPECT_EQ(c.ok("rules_list", {{"accountId", account_id}}).size(), 1u);
  child.finish();
}

}  // namespace
}  // namespace torvelle::api
