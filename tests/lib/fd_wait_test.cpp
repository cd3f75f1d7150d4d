/*
 * Exercises wait_fd, which blocks until a descriptor is usable, a deadline passes or a stop is
 * requested, on one end of a connected socket pair. Where the wait has to block, it runs in a
 * second thread: the test waits until the fake clock counts one waiter, then stops it, sends a
 * byte or moves the time. The result is a plain optional written by that thread, so it may be read
 * only after join.
 */
#include "lib/fd_wait.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <thread>

#include "runtime/fake_clock.h"

namespace torvelle::runtime {
namespace {

using namespace std::chrono_literals;

class SocketPair {
 public:
  SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_), 0); }
  ~SocketPair() {
    for (int fd : fds_) {
      if (fd >= 0) close(fd);
    }
  }
  int ours() const { return fds_[0]; }
  void send_byte() { ASSERT_EQ(write(fds_[1], "x", 1), 1); }
  void close_peer() {
    close(fds_[1]);
    fds_[1] = -1;
  }

 private:
  // -1 marks an end that is not open. close_peer sets it so that the destructor does not close the
  // same number twice.
  int fds_[2] = {-1, -1};
};

WaitResult wait_ok(int fd, FdEvent event, const Deadline& deadline, std::stop_token stop = {}) {
  auto r = wait_fd(fd, event, deadline, std::move(stop));
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
  // Stopped is only a filler after an error; the failed expectation above already marks the test
  // as failed, even where Stopped is the expected result.
  return r.ok() ? *r : WaitResult::Stopped;
}

TEST(FdWait, ReadyWhenTheDescriptorIsUsable) {
  SocketPair s;
  EXPECT_EQ(wait_ok(s.ours(), FdEvent::Writable, Deadline::never()), WaitResult::Ready);
  s.send_byte();
  EXPECT_EQ(wait_ok(s.ours(), FdEvent::Readable, Deadline::never()), WaitResult::Ready);
}

TEST(FdWait, HangUpCountsAsReadySoTheReadSeesIt) {
  SocketPair s;
  s.close_peer();
  // A read on a closed connection returns end of file at once, so the wait has to end as well,
  // here with no deadline to rescue it.
  EXPECT_EQ(wait_ok(s.ours(), FdEvent::Readable, Deadline::never()), WaitResult::Ready);
}

TEST(FdWait, StopWakesABlockedWait) {
  FakeClock fake;
  SocketPair s;
  std::optional<WaitResult> result;
  std::jthread reader([&](std::stop_token stop) {
    // The deadline never expires but is still tied to the fake clock, which lets the test see
    // through wait_for_waiters that the thread is waiting.
    result = wait_ok(s.ours(), FdEvent::Readable, Deadline::never(fake), stop);
  });
  ASSERT_TRUE(fake.wait_for_waiters(1));
  reader.request_stop();
  reader.join();
  EXPECT_EQ(result, WaitResult::Stopped);
  // A stopped wait must also take itself off the clock.
  EXPECT_EQ(fake.waiters(), 0u);
}

TEST(FdWait, StopAlreadyRequestedWinsOverReadiness) {
  SocketPair s;
  s.send_byte();
  std::stop_source stop;
  stop.request_stop();
  EXPECT_EQ(wait_ok(s.ours(), FdEvent::Readable, Deadline::never(), stop.get_token()), WaitResult::Stopped);
  // The thread's wake-up descriptor is left drained: the next wait is not woken by the old stop.
  EXPECT_EQ(wait_ok(s.ours(), FdEvent::Readable, Deadline::never()), WaitResult::Ready);
}

TEST(FdWait, DeadlineOnTheFakeClock) {
  FakeClock fake;
  SocketPair s;
  std::atomic<bool> done{false};
  std::optional<WaitResult> result;
  std::jthread reader([&] {
    result = wait_ok(s.ours(), FdEvent::Readable, Deadline::after(20s, fake));
    done = true;
  });
  ASSERT_TRUE(fake.wait_for_waiters(1));
  fake.advance(19s);
  EXPECT_FALSE(done);
  // 19 s + 1 s lands exactly on the 20 s deadline, which already counts as expired.
  fake.advance(1s);
  reader.join();
  EXPECT_EQ(result, WaitResult::TimedOut);
}

TEST(FdWait, DataBeforeTheFakeDeadline) {
  FakeClock fake;
  SocketPair s;
  std::optional<WaitResult> result;
  std::jthread reader([&] { result = wait_ok(s.ours(), FdEvent::Readable, Deadline::after(20s, fake)); });
  ASSERT_TRUE(fake.wait_for_waiters(1));
  fake.advance(10s);
  s.send_byte();
  reader.join();
  EXPECT_EQ(result, WaitResult::Ready);
}

TEST(FdWait, ExpiredRealDeadlineTimesOutWithoutBlocking) {
  SocketPair s;
  EXPECT_EQ(wait_ok(s.ours(), FdEvent::Readable, Deadline::after(0s)), WaitResult::TimedOut);
}

TEST(FdWait, BadDescriptorIsAnIoError) {
  // -1 can never be a descriptor and 1000000 is expected not to be open. With no deadline, waiting
  // on either instead of reporting it would hang the test.
  for (int fd : {-1, 1000000}) {
    auto r = wait_fd(fd, FdEvent::Readable, Deadline::never(), {});
    ASSERT_FALSE(r.ok()) << fd;
    EXPECT_EQ(r.error().kind(), ErrorKind::Io);
    EXPECT_EQ(r.error().detail(), "EBADF");
  }
}

}  // namespace
}  // namespace torvelle::runtime
