// The queue commands on a real profile database: take-back returns the input and the copies,
// delete removes the copies, the status guards keep an item being sent untouched, reschedule
// turns an undo item into a scheduled one, the undo delay and the send-later presets (across the
// Warsaw clock changes).
#include "outbox/outbox_commands.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "outbox/queue.h"
#include "outbox_fixture.h"
#include "runtime/local_time.h"

namespace torvelle::outbox::test {
namespace {

namespace fs = std::filesystem;

// Each test starts with the customer's original message in place and two source files on disk,
// ready for a reply with attachments.
class OutboxCommands : public OutboxFixture {
 protected:
  void SetUp() override {
    OutboxFixture::SetUp();
    add_original();
    // Both files are called umowa.pdf, so copies stored side by side under that name would
    // collide. Each holds its own relative path as content, 11 bytes for a/umowa.pdf, which is the
    // size the take-back test expects.
    for (const char* name : {"a/umowa.pdf", "b/umowa.pdf"}) {
      fs::create_directories((dir.path() / name).parent_path());
      std::ofstream(dir.path() / name) << name;
    }
  }
  SendInput with_files() const {
    SendInput in = reply_input();
    in.attachments = {(dir.path() / "a/umowa.pdf").string(), (dir.path() / "b/umowa.pdf").string()};
    return in;
  }
};

TEST_F(OutboxCommands, QueueingCopiesTheFilesAndTakeBackReturnsThem) {
  // A send time one hour ahead, in milliseconds, makes the item scheduled; with std::nullopt and
  // an undo delay set, the kind is undo instead.
  auto item = outbox_queue(app, *app.store, with_files(), now_ms() + 3600000);
  ASSERT_TRUE(item) << error_display(item.error());
  EXPECT_EQ(item->kind, "scheduled");
  EXPECT_EQ(item->attachments, 2);
  // Each copy sits in a numbered subfolder, 0 and 1, which keeps the two equal names apart.
  const fs::path folder = outbox_item_dir(root(), item->id);
  EXPECT_TRUE(fs::exists(folder / "0" / "umowa.pdf"));
  EXPECT_TRUE(fs::exists(folder / "1" / "umowa.pdf"));
  auto back = outbox_take_back(*app.store, item->id);
  ASSERT_TRUE(back) << error_display(back.error());
  EXPECT_EQ((*back)["input"]["to"], "Klient <klient@example.com>");
  ASSERT_EQ((*back)["files"].size(), 2u);
  // The path names the queue's copy, not the source under a/, so the editor depends on this folder
  // outliving the queue row.
  EXPECT_EQ((*back)["files"][0]["path"], (folder / "0" / "umowa.pdf").string());
  EXPECT_EQ((*back)["files"][0]["size"], 11);
  EXPECT_TRUE(fs::exists(folder)) << "the copies stay for the editor";
  // The first take-back used up the row, so a second one has to fail instead of handing the same
  // message out twice.
  auto again = outbox_take_back(*app.store, item->id);
  ASSERT_FALSE(again);
  EXPECT_EQ(error_display(again.error()), "this message is no longer in the queue (it was sent or deleted)");
}

TEST_F(OutboxCommands, AFileThatCannotBeCopiedLeavesNothing) {
  SendInput in = reply_input();
  in.attachments = {(dir.path() / "missing.pdf").string()};
  auto item = outbox_queue(app, *app.store, in, std::nullopt);
  ASSERT_FALSE(item);
  // rfind from position 0 can match only at the start, so this compares the prefix and accepts
  // whatever reason follows it.
  EXPECT_EQ(error_display(item.error()).rfind("can't read attachment “missing.pdf”", 0), 0u)
      << error_display(item.error());
  // A row left here would stand for a message whose attachment was never stored.
  EXPECT_EQ(int_of("SELECT count(*) FROM outbox"), 0);
}

TEST_F(OutboxCommands, ItemsBeingSentAreNeverChanged) {
  auto item = outbox_queue(app, *app.store, with_files(), now_ms() + 3600000);
  ASSERT_TRUE(item);
  // Setting the status by SQL holds the item in the sending state without a real SMTP session.
  exec("UPDATE outbox SET status = 'sending'");
  const std::int64_t id = item->id;
  const std::string busy = "this message is no longer in the queue or is being sent right now";
  // The new time is 10 seconds ahead, so the refusal comes from the item's status and not from its
  // send time.
  EXPECT_EQ(error_display(outbox_reschedule(app, *app.store, id, now_ms() + 10000).error()), busy);
  EXPECT_EQ(error_display(outbox_send_now(*app.store, id).error()), busy);
  EXPECT_EQ(error_display(outbox_delete(app, *app.store, id).error()),
            "this message can no longer be canceled (it is being sent or is gone)");
  EXPECT_EQ(error_display(outbox_take_back(*app.store, id).error()), "too late: the message is already being sent");
  EXPECT_EQ(text_of("SELECT status FROM outbox"), "sending");
  auto status = outbox_status(*app.store);
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)["items"].size(), 1u);
}

TEST_F(OutboxCommands, RescheduleMakesAnUndoItemScheduledAndDeleteRemovesTheCopies) {
  exec_undo("30");
  auto item = outbox_queue(app, *app.store, with_files(), std::nullopt);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->kind, "undo");
  // The current moment is refused, and so is one millisecond past kLastSendAt; the limit itself is
  // accepted below.
  EXPECT_FALSE(outbox_reschedule(app, *app.store, item->id, now_ms()));
  EXPECT_FALSE(outbox_reschedule(app, *app.store, item->id, kLastSendAt + 1));
  // A failed item can be rescheduled too, and the move has to return it to waiting and clear the
  // old error.
  exec("UPDATE outbox SET status = 'failed', error = 'x'");
  auto moved = outbox_reschedule(app, *app.store, item->id, kLastSendAt);
  ASSERT_TRUE(moved) << error_display(moved.error());
  EXPECT_EQ(moved->kind, "scheduled");
  EXPECT_EQ(moved->status, "waiting");
  EXPECT_FALSE(moved->error);
  // Delete clears both the row and the folder, unlike take-back, which keeps the files.
  ASSERT_TRUE(outbox_delete(app, *app.store, item->id));
  EXPECT_FALSE(fs::exists(outbox_item_dir(root(), item->id)));
  EXPECT_EQ(int_of("SELECT count(*) FROM outbox"), 0);
}

TEST_F(OutboxCommands, TheUndoDelayTakesOnlyItsFiveValues) {
  EXPECT_EQ(error_display(outbox_undo_set(*app.store, 15).error()), "unsupported undo time");
  auto set = outbox_undo_set(*app.store, 20);
  ASSERT_TRUE(set);
  EXPECT_EQ(*set, 20);
  EXPECT_EQ(*outbox_undo_get(*app.store), 20);
  // Writing 15 straight into the settings bypasses the setter's check, so the getter has to cope
  // with an unsupported value by itself; it answers 10.
  exec_undo("15");
  EXPECT_EQ(*outbox_undo_get(*app.store), 10);
}

TEST(OutboxLaterOptions, PresetsAcrossTheWarsawClockChanges) {
  ASSERT_TRUE(runtime::local_zone_override("Europe/Warsaw"));
  // The presets follow the wall clock, not a fixed number of hours. Saturday 12:00 to Sunday 08:00
  // is normally 20 hours, but 1743314400 - 1743246000 is 68400 seconds (19 hours) when the clocks
  // go forward, and 1761462000 - 1761386400 is 75600 seconds (21 hours) when they go back.
  struct Case {
    const char* name;
    std::int64_t now;      // Unix seconds
    std::int64_t morning;  // tomorrow 08:00 local
    std::int64_t noon;     // tomorrow 13:00 local
    std::int64_t monday;   // next Monday 08:00 local
  } cases[] = {
      // Saturday 29 March 2025, 12:00 CET: tomorrow is the day the clocks go forward.
      {"BeforeSpringForward", 1743246000, 1743314400, 1743332400, 1743400800},
      // Sunday 30 March 2025, 12:00 CEST: Monday is the next day.
      {"OnASunday", 1743328800, 1743400800, 1743418800, 1743400800},
      // Monday 31 March 2025, 09:00 CEST: Monday is a week on.
      {"OnAMonday", 1743404400, 1743487200, 1743505200, 1744005600},
      // Saturday 25 October 2025, 12:00 CEST: tomorrow the clocks go back.
      {"BeforeFallBack", 1761386400, 1761462000, 1761480000, 1761548400},
  };
  for (const auto& c : cases) {
    Json o = outbox_later_options_at(c.now);
    // The size is asserted before the entries are indexed. It stays three on a Sunday, when
    // tomorrow morning and Monday are the same moment, 1743400800.
    ASSERT_EQ(o.size(), 3u);
    EXPECT_EQ(o[0]["preset"], "tomorrowMorning");
    // The table is in seconds and the presets are in milliseconds, hence the factor of 1000.
    EXPECT_EQ(o[0]["at"], c.morning * 1000) << c.name;
    EXPECT_EQ(o[1]["at"], c.noon * 1000) << c.name;
    EXPECT_EQ(o[2]["preset"], "monday");
    // On a Monday the preset skips today: 1744005600 - 1743404400 is 601200 seconds, a week less
    // the hour between 09:00 and 08:00.
    EXPECT_EQ(o[2]["at"], c.monday * 1000) << c.name;
  }
  runtime::local_zone_override("");
}

}  // namespace
}  // namespace torvelle::outbox::test
