/*
 * Checks how a click on a desktop notification turns into an action and what carrying that action
 * out leaves behind. notification_action_decide turns the action name and the click data into a
 * kind, a message id and a reply flag; notification_action_run then applies such a value to the
 * store and the shell. The tests feed the two separately and read the outcome from the database
 * and from what shell_ recorded: events, log lines and shown notices. The last test goes through
 * the registered listener instead, the way a real click arrives.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "i18n/i18n.h"
#include "support/desktop_app.h"
#include "desktop/notify_actions.h"
#include "mail/server_jobs_wake.h"

namespace torvelle::notify_actions {
namespace {

using Kind = NotificationActionKind;

// Counts wake-ups of the server jobs through an observer shared beyond this object. The lambda
// captures this, so the destructor has to put the former observer back before wakes_ goes away.
class NotifyActionsTest : public test::DesktopApp {
 protected:
  NotifyActionsTest() {
    previous_ = mail::server_jobs_wake_observer([this] { ++wakes_; });
  }
  ~NotifyActionsTest() override { mail::server_jobs_wake_observer(previous_); }

  // An event aimed at a window reads as "window:name", an untargeted one as the bare name.
  // Comparing with "mail-changed" therefore also pins that the event carried no window.
  std::vector<std::string> event_names() {
    std::vector<std::string> names;
    for (const auto& e : shell_.events_copy()) names.push_back(e.window.empty() ? e.name : e.window + ":" + e.name);
    return names;
  }

  std::function<void()> previous_;
  int wakes_ = 0;
};

// Builds the click data of a mail notification; message is free-form Json so that tests can pass a
// wrong type or an out-of-range number.
Json click(std::string_view profile, Json message) {
  Json extra = Json::object();
  extra["profile"] = profile;
  extra["message"] = std::move(message);
  return extra;
}

TEST_F(NotifyActionsTest, DecisionFollowsActionAndClickData) {
  struct Case {
    std::string action;
    Json extra;
    NotificationAction want;
  };
  const Json valid = click("default", 42);
  const NotificationAction focus{Kind::Focus, 0, false};
  const NotificationAction nothing{};
  // With unusable click data or another profile, tap and reply fall back to Focus, while read and
  // archive do nothing. The id must be an integer that fits a signed 64-bit value: 42.5, "42" and
  // 2^63 (one above the maximum) are refused. Action names match by exact case, so "Read" is
  // unknown.
  const Case cases[] = {
      {"tap", valid, {Kind::Open, 42, false}},
      {"reply", valid, {Kind::Open, 42, true}},
      {"read", valid, {Kind::MarkRead, 42, false}},
      {"archive", valid, {Kind::Archive, 42, false}},
      {"default", valid, nothing},
      {"Read", valid, nothing},
      {"tap", Json(nullptr), focus},
      {"tap", click("default", 42.5), focus},
      {"tap", click("default", "42"), focus},
      {"reply", click("default", Json(std::uint64_t{1} << 63)), focus},
      {"read", click("default", 42.5), nothing},
      {"archive", Json::object({{"message", 42}}), nothing},
      {"tap", click("p0000abcd", 42), focus},
      {"read", click("p0000abcd", 42), nothing},
      {"archive", click("p0000abcd", 42), nothing},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(notification_action_decide(app_, c.action, c.extra), c.want) << c.action << " " << c.extra.dump();
  }
}

// The click data is valid here, so the lock alone causes the fallback.
TEST_F(NotifyActionsTest, ALockedProfileOnlyBringsTheWindowUp) {
  lock_profile();
  const Json valid = click("default", 42);
  EXPECT_EQ(notification_action_decide(app_, "tap", valid).kind, Kind::Focus);
  EXPECT_EQ(notification_action_decide(app_, "reply", valid).kind, Kind::Focus);
  EXPECT_EQ(notification_action_decide(app_, "read", valid).kind, Kind::Nothing);
  EXPECT_EQ(notification_action_decide(app_, "archive", valid).kind, Kind::Nothing);
}

TEST_F(NotifyActionsTest, OpenSendsNotificationOpenToTheMainWindowInKeyOrder) {
  const auto ticket = add_ticket("open", 2);
  const auto in_ticket = add_message(kInbox, ticket);
  const auto bare = add_message(kInbox);
  notification_action_run(app_, {Kind::Open, in_ticket, true});
  notification_action_run(app_, {Kind::Open, bare, false});
  notification_action_run(app_, {Kind::Open, 9999, false});  // deleted meanwhile: the window only
  const auto events = shell_.events_copy();
  // The third run names an id with no message, so three runs leave two events but three show_main
  // entries in the log.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].window, "main");
  EXPECT_EQ(events[0].name, "notification-open");
  // Compared as text, so a changed key order fails as well. A message without a ticket sends
  // ticketId as null instead of dropping the key.
  EXPECT_EQ(events[0].payload.dump(), R"({"messageId":)" + std::to_string(in_ticket) + R"(,"folderId":1,"ticketId":)" +
                                          std::to_string(ticket) + R"(,"reply":true})");
  EXPECT_EQ(events[1].payload.dump(),
            R"({"messageId":)" + std::to_string(bare) + R"(,"folderId":1,"ticketId":null,"reply":false})");
  EXPECT_EQ(shell_.log_copy(), (std::vector<std::string>{"show_main", "show_main", "show_main"}));
}

TEST_F(NotifyActionsTest, ReadMarksSeenQueuesItAndWakesTheServerJobs) {
  const auto id = add_message(kInbox);
  notification_action_run(app_, {Kind::MarkRead, id, false});
  EXPECT_EQ(count("SELECT seen FROM messages WHERE id = " + std::to_string(id)), 1);
  EXPECT_EQ(count("SELECT count(*) FROM flag_jobs WHERE message_id = " + std::to_string(id)), 1);
  EXPECT_EQ(wakes_, 1);
  EXPECT_TRUE(shell_.notes.shown.empty());
  EXPECT_EQ(event_names(), (std::vector<std::string>{"mail-changed"}));
}

TEST_F(NotifyActionsTest, FailuresShowTheNoticeAndStillAnnounceMailChanged) {
  struct Case {
    std::string name;
    NotificationAction action;
    std::string body;
  };
  // Account 2 gets an inbox and no other folder, which makes archiving from folder 10 fail for
  // want of an archive.
  exec("INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, smtp_host, "
       "smtp_port, smtp_security) VALUES (2, 'B', 'b@x.example', 'b', '127.0.0.1', 1, 'tls', '127.0.0.1', 1, 'tls');"
       "INSERT INTO folders (id, account_id, path, name, role) VALUES (10, 2, 'INBOX', 'INBOX', 'inbox')");
  const auto no_archive = add_message(10);
  const Case cases[] = {
      {"read a deleted message", {Kind::MarkRead, 9999, false}, "no such message"},
      {"archive a deleted message", {Kind::Archive, 9999, false}, "no such message"},
      {"archive without an Archive folder", {Kind::Archive, no_archive, false}, "This account has no Archive folder."},
  };
  for (const Case& c : cases) {
    // Both records are emptied for each case, as the checks below expect exactly one notice and
    // one event.
    shell_.notes.shown.clear();
    shell_.events.clear();
    notification_action_run(app_, c.action);
    ASSERT_EQ(shell_.notes.shown.size(), 1u) << c.name;
    EXPECT_EQ(shell_.notes.shown[0].title, "The action couldn't be completed") << c.name;
    EXPECT_EQ(shell_.notes.shown[0].body, c.body) << c.name;
    EXPECT_TRUE(shell_.notes.shown[0].action_type.empty());
    EXPECT_EQ(event_names(), (std::vector<std::string>{"mail-changed"})) << c.name;
  }
  // Checked after the loop, so it covers all three failures: none of them woke the server jobs.
  EXPECT_EQ(wakes_, 0);
}

TEST_F(NotifyActionsTest, ArchivingAMessageAlreadyInArchiveMovesNothing) {
  const auto id = add_message(kArchive);
  notification_action_run(app_, {Kind::Archive, id, false});
  EXPECT_TRUE(shell_.notes.shown.empty());
  EXPECT_EQ(count("SELECT folder_id FROM messages WHERE id = " + std::to_string(id)), kArchive);
  EXPECT_EQ(event_names(), (std::vector<std::string>{"mail-changed"}));
}

TEST_F(NotifyActionsTest, RegisteredListenerIgnoresForeignClicksEntirely) {
  notification_actions_register(app_);
  // Stops the test here if nothing was registered, before the listener is called below.
  ASSERT_TRUE(shell_.notes.listener);
  ASSERT_EQ(shell_.notes.types.count("quillmar-mail"), 1u);
  const auto id = add_message(kInbox);
  // The id belongs to a real message in the inbox, so acting on it despite the foreign profile
  // would show up as seen = 1 or as an event. The third click has the right profile but an unknown
  // action.
  shell_.notes.listener("read", click("p0000abcd", id));
  shell_.notes.listener("archive", click("p0000abcd", id));
  shell_.notes.listener("whatever", click("default", id));
  // Nothing was spawned, so nothing can arrive later either.
  EXPECT_TRUE(shell_.events_copy().empty());
  EXPECT_EQ(count("SELECT seen FROM messages WHERE id = " + std::to_string(id)), 0);
}

}  // namespace
}  // namespace torvelle::notify_actions
