#include "lib/fd_wait.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace torvelle {
namespace {

// One eventfd per thread, made on the first wait and kept, so a wait costs no extra descriptors.
// It is left drained after every wait.
class WakeFd {
 public:
  WakeFd() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)), error_(fd_ < 0 ? errno : 0) {}
  ~WakeFd() {
    if (fd_ >= 0) close(fd_);
  }
  WakeFd(const WakeFd&) = delete;
  WakeFd& operator=(const WakeFd&) = delete;

  int fd() const { return fd_; }
  int error() const { return error_; }

  static void signal(int fd) {
    std::uint64_t one = 1;
    // Fails only when the counter is full, and then it is signalled anyway.
    [[maybe_unused]] ssize_t n = write(fd, &one, sizeof one);
  }
  void drain() const {
    std::uint64_t value;
    [[maybe_unused]] ssize_t n = read(fd_, &value, sizeof value);
  }

 private:
  int fd_;
  int error_;
};

class FdClockWaiter final : public runtime::Clock::Waiter {
 public:
  explicit FdClockWaiter(int fd) : fd_(fd) {}
  void time_moved() override { WakeFd::signal(fd_); }

 private:
  int fd_;
};

// Registration on the deadline's clock for the span of one wait.
class ClockRegistration {
 public:
  ClockRegistration(runtime::Clock& c, runtime::Clock::Waiter& w)
      : clock_(c), waiter_(w), signalled_(c.add_waiter(w)) {}
  ~ClockRegistration() { clock_.remove_waiter(waiter_); }
  ClockRegistration(const ClockRegistration&) = delete;
  ClockRegistration& operator=(const ClockRegistration&) = delete;
  bool signalled() const { return signalled_; }

 private:
  runtime::Clock& clock_;
  runtime::Clock::Waiter& waiter_;
  bool signalled_;
};

int poll_timeout_ms(const runtime::Deadline& deadline, runtime::Clock::Instant now, bool clock_signals) {
  if (clock_signals || deadline.is_never()) return -1;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline.instant() - now).count();
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

Result<runtime::WaitResult> poll_loop(int fd, short events, const runtime::Deadline& deadline,
                                      const std::stop_token& stop, const WakeFd& wake, bool clock_signals) {
  runtime::Clock& c = deadline.clock();
  for (;;) {
    if (stop.stop_requested()) return runtime::WaitResult::Stopped;
    runtime::Clock::Instant now = c.monotonic();
    if (!deadline.is_never() && now >= deadline.instant()) return runtime::WaitResult::TimedOut;
    pollfd fds[2] = {{fd, events, 0}, {wake.fd(), POLLIN, 0}};
    int n = poll(fds, 2, poll_timeout_ms(deadline, now, clock_signals));
    if (n < 0) {
      if (errno == EINTR) continue;
      return AppError::io_errno(errno, "poll");
    }
    if (fds[0].revents & POLLNVAL) return AppError::io_errno(EBADF, "poll");
    if (fds[1].revents) wake.drain();
    if (stop.stop_requested()) return runtime::WaitResult::Stopped;
    if (fds[0].revents) return runtime::WaitResult::Ready;
    // A real time-out, a fake clock's move or a spurious wake: the loop checks the time again.
  }
}

}  // namespace

Result<runtime::WaitResult> wait_fd(int fd, FdEvent event, const runtime::Deadline& deadline, std::stop_token stop) {
  // poll() skips negative descriptors silently; the wait would only end by its deadline.
  if (fd < 0) return AppError::io_errno(EBADF, "poll");
  thread_local WakeFd wake;
  if (wake.fd() < 0) return AppError::io_errno(wake.error(), "eventfd");
  short events = event == FdEvent::Readable ? POLLIN : POLLOUT;
  Result<runtime::WaitResult> result = runtime::WaitResult::Stopped;
  {
    FdClockWaiter clock_waiter(wake.fd());
    ClockRegistration registration(deadline.clock(), clock_waiter);
    int wake_fd = wake.fd();
    std::stop_callback on_stop(stop, [wake_fd] { WakeFd::signal(wake_fd); });
    result = poll_loop(fd, events, deadline, stop, wake, registration.signalled());
  }
  // Neither the stop callback nor the clock can signal any more; leave the eventfd empty for the
  // next wait on this thread.
  wake.drain();
  return result;
}

}  // namespace torvelle
