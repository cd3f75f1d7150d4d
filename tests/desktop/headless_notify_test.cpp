// Notifications through torvelle-headless against a throwaway Dovecot: with level "all" new mail
// raises notification lines whose click data, handed back as activate lines, mark the message
// read on the server, move it to Archive and open it in the main window.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "store/sqlite.h"
#include "store/store.h"
#include "support/dovecot.h"
#include "support/headless_account.h"
#include "support/temp_dir.h"
#include "sync/headless_driver.h"

namespace torvelle::notify {
namespace {

using namespace std::chrono_literals;
using torvelle::test::DovecotServer;
using Child = sync::headless::Child;

// Dated now: older mail counts as backlog and raises no notification.
std::string mail(int n) {
  // UTC fields match the fixed +0000 written after them, so the date is right in whatever zone the
  // test runs.
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char date[64];
  std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S +0000", &tm);
  return "From: \"Anna Nowak\" <anna@example.org>\r\nTo: tester@example.com\r\nSubject: Pytanie " + std::to_string(n) +
         "\r\nDate: " + std::string(date) + "\r\nMessage-ID: <notify-" + std::to_string(n) +
         "@example.org>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nTreść " +
         std::to_string(n) + "\r\n";
}

Json account_input(const DovecotServer& server) {
  return test::plain_account_input(server);
}

// Lines until one satisfies `want`; the lines read on the way go to `seen`.
std::optional<Json> read_until(Child& child, const std::function<bool(const Json&)>& want,
                               std::vector<Json>* seen = nullptr, std::chrono::milliseconds timeout = 60s) {
  // One deadline covers the whole read: each wait gets what is left of it, so a stream of other
  // lines cannot stretch the timeout. Lines passed over are consumed, and a later call will not
  // see them.
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    auto line = child.next(std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()));
    if (!line) return std::nullopt;
    if (want(*line)) return line;
    if (seen) seen->push_back(*line);
  }
  return std::nullopt;
}

// A line with no event field compares as an empty name instead of throwing.
bool is_event(const Json& line, std::string_view name) { return line.value("event", "") == name; }

template <class F>
bool eventually(F&& f, std::chrono::milliseconds timeout = 30s) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    if (f()) return true;
    std::this_thread::sleep_for(50ms);
  }
  // One more try after the deadline, so a condition met during the last sleep still counts.
  return f();
}

TEST(HeadlessNotify, NewMailNotifiesAndTheButtonsActOnTheServer) {
  if (!std::filesystem::exists(sync::headless::binary())) GTEST_SKIP() << "torvelle-headless is not built";
  DovecotServer server;
  torvelle::test::TempDir data("torvelle-headless-notify");
  Child child(data.path());

  // Set before the account exists, so the level is already “all” when new mail arrives.
  ASSERT_EQ((*child.call(1, "notify_level_set", {{"level", "all"}}))["ok"], "all");
  child.mark();
  ASSERT_TRUE(child.call(2, "account_add", {{"input", account_input(server)}})->contains("ok"));
  // Lets the changes that follow from adding the account arrive before new mail is saved below.
  ASSERT_TRUE(child.wait_mail_changed(3));

  ASSERT_TRUE(server.save_message("INBOX", mail(1)).ok());
  ASSERT_TRUE(server.save_message("INBOX", mail(2)).ok());
  child.send(R"({"id": 3, "cmd": "sync_now"})");
  std::vector<Json> notes;
  for (int i = 0; i < 2; ++i) {
    std::vector<Json> other;
    auto note = read_until(child, [](const Json& l) { return l.contains("notification"); }, &other, 30s);
    // Prints the child's messages, settings and tickets before the assertion below ends the test,
    // as the database sits in a temporary directory.
    if (!note) {
      auto db = store::open_store(data.path() / "quillmar.db");
      // In SQLite a NULL operand makes the whole || chain NULL and group_concat skips it, so a
      // missing ticket_id is written as “-”. The outer coalesce covers an empty table.
      auto rows = store::query_one<std::string>(*db, "SELECT coalesce(group_concat(id || ':' || folder_id || ':' || coalesce(ticket_id, '-') || ':' || threaded || ':' || subject, ' | '), '') FROM messages");
      auto sets = store::query_one<std::string>(*db, "SELECT coalesce(group_concat(key || '=' || value, ' | '), '') FROM settings");
      auto t = store::query_one<std::string>(*db, "SELECT coalesce(group_concat(id || ':' || priority || ':' || status || ':' || coalesce(notified_at, '-'), ' | '), '') FROM tickets");
      ADD_FAILURE() << (rows.ok() ? *rows : "?") << "\n" << (sets.ok() ? *sets : "?") << "\n" << (t.ok() ? *t : "?");
    }
    ASSERT_TRUE(note) << "notification " << i << " after " << Json(other).dump();
    notes.push_back((*note)["notification"]);
  }
  for (const Json& n : notes) {
    EXPECT_EQ(n["actionType"], "quillmar-mail") << n;
    EXPECT_EQ(n["extra"]["profile"], "default") << n;
    EXPECT_TRUE(n["extra"]["message"].is_number_integer()) << n;
  }
  // Taken before any click, while both messages are still in INBOX; the flag check below goes by
  // these numbers.
  const auto uids = server.uids("INBOX");
  ASSERT_TRUE(uids.ok());
  ASSERT_EQ(uids->size(), 2u);

  // "read": \Seen reaches the server through the woken server-job task.
  const Json first = notes[0]["extra"];
  const Json second = notes[1]["extra"];
  child.mark();
  child.send(Json{{"activate", {{"action", "read"}, {"extra", first}}}}.dump());
  ASSERT_TRUE(child.wait_mail_changed(1, 30s));
  // A failed flags query counts as unseen, so polling asks again. The expected count is exactly
  // one, because the other message must stay unread.
  auto seen_on_server = [&] {
    int seen = 0;
    for (std::uint32_t uid : *uids) {
      auto flags = server.flags("INBOX", uid);
      if (flags.ok() && std::find(flags->begin(), flags->end(), "\\Seen") != flags->end()) ++seen;
    }
    return seen;
  };
  EXPECT_TRUE(eventually([&] { return seen_on_server() == 1; }));

  // "tap" with a fractional message id only shows the main window; a whole one opens the mail.
  Json fractional = second;
  fractional["message"] = 1.5;
  child.send(Json{{"activate", {{"action", "tap"}, {"extra", fractional}}}}.dump());
  // Sent straight after the fractional tap, so the first open event read below shows which click
  // raised it: it has to carry the whole message id and the reply flag.
  child.send(Json{{"activate", {{"action", "reply"}, {"extra", second}}}}.dump());
  std::vector<Json> between;
  auto open = read_until(child, [](const Json& l) { return is_event(l, "notification-open"); }, &between);
  ASSERT_TRUE(open);
  EXPECT_EQ((*open)["window"], "main");
  EXPECT_EQ((*open)["payload"]["messageId"], second["message"]);
  EXPECT_EQ((*open)["payload"]["reply"], true);
  EXPECT_EQ((*open)["payload"].begin().key(), "messageId");

  // "archive": the message moves to Archive on the server.
  child.mark();
  child.send(Json{{"activate", {{"action", "archive"}, {"extra", second}}}}.dump());
  ASSERT_TRUE(child.wait_mail_changed(1, 60s));
  // The wait above follows the child's events; the server's folders are polled separately. One
  // message in each shows that a single mail was moved, not copied or lost.
  EXPECT_TRUE(eventually([&] {
    auto archived = server.uids("Archive");
    auto inbox = server.uids("INBOX");
    return archived.ok() && archived->size() == 1 && inbox.ok() && inbox->size() == 1;
  }));

  // Click data of another profile: nothing at all, not even a notice.
  Json foreign = first;
  foreign["profile"] = "p0000abcd";
  child.send(Json{{"activate", {{"action", "archive"}, {"extra", foreign}}}}.dump());
  // An answer to a call sent after the foreign click shows that the child still runs and serves
  // commands.
  auto answer = child.call(4, "notify_level_get");
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["ok"], "all");
  auto [status, usage] = child.finish();
  // WIFEXITED rules out death by a signal before the exit code is read.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace torvelle::notify
