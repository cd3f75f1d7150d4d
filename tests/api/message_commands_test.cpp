// The message and ticket commands around their cores: the flag command's per-message answers
// and its announcement (also for an empty list, never after a refusal), and the ticket move's
// selection, which leaves Sent, Drafts, Trash, the target itself and waiting rows out and then
// needs no server at all.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "api/message_commands.h"
#include "api/ticket_detail.h"
#include "app/wiring.h"
#include "lib/app.h"
#include "lib/events.h"
#include "mail/server_jobs_wake.h"
#include "support/api_fixture.h"

namespace torvelle::api {
namespace {

// Keeps the event names in order of arrival and drops the payloads. Both ways of emitting feed one
// list, so a test cannot tell them apart. The names are copied because a string view may not
// outlive the call.
class MessageEvents : public EventSink {
 public:
  void emit(std::string_view event, const Json&) override { names.emplace_back(event); }
  void emit_to(std::string_view, std::string_view event, const Json&) override { names.emplace_back(event); }
  std::vector<std::string> names;
};

// The sink and the wake observer are set outside the fixture and point into it, so the destructor
// must detach both. Its body runs before the members are destroyed, while events_ and wakes_ still
// exist.
class MessageCommands : public test::ApiDb {
 protected:
  MessageCommands() {
    app::app_wire(app_);
    set_event_sink(&events_);
    // Setting an observer hands back the one before it, which is kept so that the destructor can
    // restore it.
    previous_ = mail::server_jobs_wake_observer([this] { ++wakes_; });
    exec("INSERT INTO folders (id, account_id, path, name) VALUES (5, 1, 'Archive', 'Archive')");
  }
  ~MessageCommands() override {
    mail::server_jobs_wake_observer(previous_);
    set_event_sink(nullptr);
  }
  MessageEvents events_;
  App app_;
  int wakes_ = 0;
  std::function<void()> previous_;
};

TEST_F(MessageCommands, FlagsAnswerPerMessageAndAnnounceEverySuccess) {
  const auto a = add_message(std::nullopt, kInbox, 100);
  unlock();
  auto change = [](const char* json) { return flag_change_from_json(Json::parse(json), "change").value(); };

  // The answers follow the order of the ids. The unknown 999 fails in its own entry and does not
  // stop the change to the first message.
  auto r = messages_set_flags(app_, store_, {a, 999}, change(R"({"seen": true})"));
  ASSERT_TRUE(r.ok()) << error_debug(r.error());
  EXPECT_EQ(r->dump(), R"([{"messageId":)" + std::to_string(a) +
                           R"(,"ok":true,"labelLocal":false,"error":null},{"messageId":999,"ok":false,)"
                           R"("labelLocal":false,"error":"no such message"}])");
  EXPECT_EQ(count("SELECT seen FROM messages WHERE id = " + std::to_string(a)), 1);
  unlock();

  r = messages_set_flags(app_, store_, {}, change("{}"));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->dump(), "[]");
  EXPECT_EQ(events_.names, (std::vector<std::string>{"mail-changed", "mail-changed"}));
  EXPECT_EQ(wakes_, 2) << "the flag pusher is woken after every success";

  // The reader lets 6 through, since value() succeeds; the range check is in the command and fails
  // the whole call instead of answering per message.
  r = messages_set_flags(app_, store_, {a}, change(R"({"label": 6})"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(error_display(r.error()), "the label must be numbered 0 to 5");
  EXPECT_EQ(events_.names.size(), 2u) << "a refusal announces nothing";
  EXPECT_EQ(wakes_, 2);
}

// Each of the six messages is left out for a different reason, so a lost exclusion would select at
// least one of them and change the answer.
TEST_F(MessageCommands, TicketMovesSelectOnlyMailWorthMoving) {
  const auto t = add_ticket("open");
  add_message(t, kSent, 100, true);
  add_message(t, kDrafts, 110, true);
  add_message(t, kTrash, 120);
  add_message(t, 5, 130);  // already in the target
  const auto waiting = add_message(t, kInbox, 140);
  const auto local = add_message(t, kInbox, 150);
  // Ids are positive, so this gives the waiting row a negative uid, distinct for each message.
  exec("UPDATE messages SET uid = -id WHERE id = " + std::to_string(waiting) + ";" +
       "UPDATE messages SET local_only = 1 WHERE id = " + std::to_string(local));
  unlock();
  // Nothing to move: no password is asked for and no server is contacted.
  auto r = tickets_move(app_, store_, {t}, 5);
  ASSERT_TRUE(r.ok()) << error_debug(r.error());
  // A ticket with nothing to move is a success with a count of 0, not an error, and it is
  // announced like any other.
  EXPECT_EQ(r->dump(), R"([{"ticketId":)" + std::to_string(t) + R"(,"ok":true,"moved":0,"error":null,"messages":[]}])");

  r = tickets_move(app_, store_, {}, 5);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->dump(), "[]");
  EXPECT_EQ(events_.names, (std::vector<std::string>{"mail-changed", "mail-changed"}));

  // A missing target fails the call as a whole, with no entry per ticket and no third event.
  r = tickets_move(app_, store_, {t}, 99);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(error_display(r.error()), "no such target folder");
  EXPECT_EQ(events_.names.size(), 2u);
}

TEST_F(MessageCommands, TicketUpdateAnnouncesOnlyAnAppliedPatch) {
  const auto t = add_ticket("open");
  unlock();
  // value() requires the reader to accept the patch, so the unknown onClose below is refused by
  // ticket_update itself.
  auto patch = [](const char* json) { return BulkPatch{tickets::ticket_patch_read(Json::parse(json)).value()}; };
  EXPECT_TRUE(ticket_update(app_, store_, t, patch(R"({"priority": 3})")).ok());
  EXPECT_EQ(count("SELECT priority FROM tickets WHERE id = " + std::to_string(t)), 3);
  EXPECT_EQ(events_.names, std::vector<std::string>{"mail-changed"});
  unlock();
  Status bad = ticket_update(app_, store_, t, patch(R"({"status": "closed", "onClose": "burn"})"));
  EXPECT_FALSE(bad.ok());
  EXPECT_EQ(events_.names.size(), 1u) << "a failed patch announces nothing";
  // The status in the patch is valid on its own, yet it is not applied when another field is
  // refused.
  EXPECT_EQ(text("SELECT status FROM tickets WHERE id = " + std::to_string(t)), "open");
}

}  // namespace
}  // namespace torvelle::api
