// WalCheckpointer: copies a profile database's write-ahead log back into the database file on a
// thread and a connection of its own, so that commits made under the Store lock never pay for it.
// SQLite's own checkpoint runs inside the commit that takes the log past 1,000 pages: during a
// sync that was the longest Store hold (copying 4 MiB into the database file and syncing both
// files, tens of milliseconds on a slow disk) and a fifth of the run's wall time.
//
// It takes the place of SQLite's commit hook on the writing connection:
// - past kBackgroundPages not yet copied, the hook wakes the thread, which copies what it finds
//   without waiting for anyone (a passive checkpoint) while the writer goes on;
// - the log only starts again from its beginning at a transaction that begins after everything in
//   it was copied, which a writer that comes straight back for more never leaves room for. Past
//   kRestartPages the thread copies pass after pass, and such a writer calls wait_until_copied()
//   before its next step, outside its lock, so the log starts again while nobody waits for the
//   Store: once a pass left no more than kTailPages behind it (the wait is one short pass), or at
//   kForcePages whatever is left. Waiting at 2,000 pages for all of it stopped the writer for a
//   whole pass each time, about 35 ms in every 2,000 pages: 153 waits and 5.3 s of a 15 to 19 s
//   in-process run of 20,000 messages in bench/sync_incremental; the tail wait at 2,000 pages
//   made that 86 and 2.3 s, at 4,000 pages (a log of 16 to 32 MiB) 53 and 1.1 s, and at 8,000
//   pages (32 to 64 MiB) 20 to 25 waits and 0.52 to 0.58 s against 42 to 45 and 0.91 to 1.11 s,
//   the run 6.1 to 6.7 s against 6.7 to 7.7 s, the longest hold 17 to 25 ms;
// - past kInlinePages (a reader on another connection keeps the thread from finishing, say) the
//   committer copies the rest itself, as SQLite would, so the log stays bounded whatever happens.
// Checkpoints in WAL mode are crash-safe: a process killed in the middle leaves the log in place,
// and the next open of the database replays it. Durability is unchanged: each checkpoint syncs the
// log before it copies and the database before the log may start again.
//
// Owned by the Connection it serves, which stops it before it closes; a writer holding a copy
// across its wait finds it stopped and returns at once. The hook runs on the writer's thread
// inside its commit; every other member may be called from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "lib/error.h"

struct sqlite3;

namespace torvelle::store {

class WalCheckpointer {
 public:
  static constexpr int kBackgroundPages = 1000;
  static constexpr int kRestartPages = 8000;
  static constexpr int kTailPages = 400;
  static constexpr int kForcePages = 16000;
  static constexpr int kInlinePages = 24000;

  // Opens the second connection on the writer's main database file, starts the thread and
  // installs the hook. None for a database that is not in WAL mode (its commits grow no log).
  static Result<std::shared_ptr<WalCheckpointer>> start(sqlite3* writer);
  ~WalCheckpointer();
  WalCheckpointer(const WalCheckpointer&) = delete;
  WalCheckpointer& operator=(const WalCheckpointer&) = delete;

  // Gives the writer its own hook back, ends the thread and closes the second connection; called
  // by the owner before the writer closes. Waiters return.
  void stop();

  // Whether a writer about to begin another step should call wait_until_copied() first.
  bool log_is_long() const;
  // Has the thread copy the whole log and waits until it has, or `limit` passed, or stop(). A
  // wait that runs out is not repeated until the log has grown by kRestartPages more.
  void wait_until_copied(std::chrono::milliseconds limit);

  // Checkpoints that copied pages: by the thread, and by a committer that found the log at
  // kInlinePages.
  std::uint64_t background_passes() const { return background_.load(); }
  std::uint64_t inline_passes() const { return inline_.load(); }

 private:
  WalCheckpointer(sqlite3* writer, sqlite3* own);
  static int on_commit(void* self, sqlite3* db, const char* name, int pages);
  void run();
  void want_pass();

  sqlite3* writer_;
  sqlite3* own_;
  std::mutex mutex_;
  std::condition_variable wake_;    // the thread's
  std::condition_variable copied_;  // waiters'
  bool wanted_ = false;             // under mutex_
  std::atomic<bool> stopped_{false};  // written under mutex_
  int waiters_ = 0;                 // under mutex_
  // The log's length after the last commit, and how much of it the last checkpoint of either
  // kind copied (0 once the log started again).
  std::atomic<int> pages_{0};
  std::atomic<int> done_{0};
  std::atomic<int> no_wait_below_{0};  // after a wait that ran out
  std::atomic<std::uint64_t> background_{0};
  std::atomic<std::uint64_t> inline_{0};
  std::thread thread_;
};

}  // namespace torvelle::store
