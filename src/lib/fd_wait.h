// Waiting on sockets: every blocking read and write of the network clients (IMAP, SMTP, HTTP)
// waits here for its file descriptor instead of blocking in the system call, so that a deadline
// and the task's stop token both end the wait.
//
// wait_fd polls the descriptor together with an eventfd of the calling thread. A std::stop_callback
// writes to that eventfd, so a stop request wakes the wait at once. Time comes from the deadline's
// clock: with the real clock the poll times out in real time; a fake clock (tests) registers the
// wait as a Clock::Waiter, counts it among its blocked waiters and writes the eventfd whenever its
// time moves, so a test can park a reader, advance fake time past its deadline and see TimedOut
// without any real sleep.
//
// Usage with a non-blocking socket: try the read or write; on EAGAIN call wait_fd and try again.
// Over TLS, SSL_ERROR_WANT_READ / SSL_ERROR_WANT_WRITE name the event to wait for. A non-blocking
// connect() waits for Writable, then reads SO_ERROR. Keep one Deadline for a whole unit of work
// (connect and log in) and pass it to every wait.
// Any thread may call it; one thread waits for one descriptor at a time.
#pragma once

#include <cstdint>
#include <stop_token>

#include "lib/error.h"
#include "runtime/deadline.h"

namespace torvelle {

enum class FdEvent : std::uint8_t { Readable, Writable };

// Ready when the descriptor can be read (or written) without blocking; a hang-up or a socket
// error also counts as Ready, since the next read or write reports it. TimedOut or Stopped when
// the deadline or the stop came first; a stop that is already requested wins over readiness.
// Fails with an Io error only when the wait itself cannot be done (bad descriptor, no eventfd).
Result<runtime::WaitResult> wait_fd(int fd, FdEvent event, const runtime::Deadline& deadline, std::stop_token stop);

}  // namespace torvelle
