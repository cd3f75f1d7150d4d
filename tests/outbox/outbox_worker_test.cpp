// The worker on the fake clock with a real SMTP server: it sleeps no longer than 30 s while an
// item waits, sends nothing before the item's millisecond, sends it at that millisecond, and an
// item found due after the wall clock jumped ahead goes out late with its notification.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "outbox/queue.h"
#include "outbox/worker.h"
#include "outbox_fixture.h"
#include "runtime/fake_clock.h"
#include "runtime/task.h"

namespace torvelle::outbox::test {
namespace {

using namespace std::chrono_literals;

class OutboxWorkerClock : public OutboxFixture {
 protected:
  void SetUp() override {
    OutboxFixture::SetUp();
    const auto wall = std::chrono::system_clock::now();
    fake = std::make_unique<runtime::FakeClock>(std::chrono::time_point_cast<std::chrono::seconds>(wall));
    scoped = std::make_unique<runtime::ScopedClock>(*fake);
    outbox_notices_clear();
    add_original();
  }
  void TearDown() override {
    worker.abort();
    worker.join();
    scoped.reset();
    fake.reset();
    OutboxFixture::TearDown();
  }
  void start() {
    worker = runtime::spawn([this](std::stop_token stop) { outbox_worker(app, stop); });
  }
  std::vector<OutboxNotice> notices_within(std::chrono::milliseconds real) {
    for (auto end = std::chrono::steady_clock::now() + real; std::chrono::steady_clock::now() < end;) {
      auto n = outbox_notices_copy();
      if (!n.empty()) return n;
      std::this_thread::sleep_for(20ms);
    }
    return {};
  }
  bool sent_within(std::size_t n, std::chrono::milliseconds real) {
    for (auto end = std::chrono::steady_clock::now() + real; std::chrono::steady_clock::now() < end;) {
      if (smtp->messages().size() >= n) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  std::unique_ptr<runtime::FakeClock> fake;
  std::unique_ptr<runtime::ScopedClock> scoped;
  runtime::TaskHandle worker;
};

TEST_F(OutboxWorkerClock, AnItemTwoHoursAheadGoesOutAtItsMillisecondAndNotBefore) {
  const std::int64_t at = now_ms() + 2 * 3600 * 1000;
  auto item = outbox_queue_into(*app.store, root(), reply_input(), at);
  ASSERT_TRUE(item) << error_display(item.error());
  start();
  std::int64_t waited = 0;
  const std::int64_t total = at - now_ms();
  while (waited + 30000 < total) {
    ASSERT_TRUE(fake->wait_for_waiters(1));
    fake->advance(30s);
    waited += 30000;
  }
  ASSERT_TRUE(fake->wait_for_waiters(1));
  fake->advance(std::chrono::milliseconds(total - waited - 1));
  ASSERT_TRUE(fake->wait_for_waiters(1));
  EXPECT_FALSE(sent_within(1, 200ms)) << "one millisecond before its time";
  EXPECT_TRUE(smtp->messages().empty());
  fake->advance(1ms);
  ASSERT_TRUE(sent_within(1, 20s));
  auto notices = notices_within(20s);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_TRUE(notices[0].sent);
  EXPECT_FALSE(notices[0].late);
}

TEST_F(OutboxWorkerClock, AfterAWallJumpAnOverdueItemGoesOutLate) {
  auto item = outbox_queue_into(*app.store, root(), reply_input(), now_ms() + 3600 * 1000);
  ASSERT_TRUE(item);
  start();
  ASSERT_TRUE(fake->wait_for_waiters(1));
  fake->set_wall(fake->wall() + 3h);
  fake->advance(30s);
  ASSERT_TRUE(sent_within(1, 20s));
  auto notices = notices_within(20s);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_TRUE(notices[0].sent);
  EXPECT_TRUE(notices[0].late);
}

TEST_F(OutboxWorkerClock, AWakeUpMakesTheWorkerLookAtOnce) {
  start();
  ASSERT_TRUE(fake->wait_for_waiters(1));
  exec_undo("0");
  auto item = outbox_queue_into(*app.store, root(), reply_input(), std::nullopt);
  ASSERT_TRUE(item);
  ASSERT_TRUE(sent_within(1, 20s)) << "queueing wakes the sleeping worker";
}

}  // namespace
}  // namespace torvelle::outbox::test
