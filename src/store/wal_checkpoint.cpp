#include "store/wal_checkpoint.h"

#include <sqlite3.h>

#include <algorithm>
#include <string>

#include "store/sqlite.h"

namespace torvelle::store {

namespace {

// The connection's journal mode; reading it also makes a fresh connection look at the file.
Result<bool> in_wal_mode(sqlite3* db) {
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &st, nullptr);
  if (rc != SQLITE_OK) return db_error(db, rc);
  rc = sqlite3_step(st);
  const bool wal =
      rc == SQLITE_ROW && std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))) == "wal";
  sqlite3_finalize(st);
  if (rc != SQLITE_ROW) return db_error(db, rc);
  return wal;
}

}  // namespace

Result<std::shared_ptr<WalCheckpointer>> WalCheckpointer::start(sqlite3* writer) {
  if (!TV_TRY(in_wal_mode(writer))) return std::shared_ptr<WalCheckpointer>();
  const char* file = sqlite3_db_filename(writer, "main");
  if (file == nullptr || *file == '\0') return std::shared_ptr<WalCheckpointer>();
  sqlite3* own = nullptr;
  // Used by its thread only.
  int rc = sqlite3_open_v2(file, &own, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    AppError err = own ? db_error(own, rc) : AppError::db(rc, sqlite3_errstr(rc));
    sqlite3_close_v2(own);
    return err;
  }
  auto wal = in_wal_mode(own);
  if (!wal.ok() || !*wal) {
    sqlite3_close_v2(own);
    if (!wal.ok()) return std::move(wal).error();
    return std::shared_ptr<WalCheckpointer>();
  }
  return std::shared_ptr<WalCheckpointer>(new WalCheckpointer(writer, own));
}

WalCheckpointer::WalCheckpointer(sqlite3* writer, sqlite3* own) : writer_(writer), own_(own) {
  thread_ = std::thread([this] { run(); });
  sqlite3_wal_hook(writer_, &WalCheckpointer::on_commit, this);
}

WalCheckpointer::~WalCheckpointer() { stop(); }

void WalCheckpointer::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
  }
  wake_.notify_one();
  copied_.notify_all();
  thread_.join();
  // SQLite's own hook again, for whatever the writer still commits before it closes.
  sqlite3_wal_autocheckpoint(writer_, kBackgroundPages);
  sqlite3_close_v2(own_);
}

bool WalCheckpointer::log_is_long() const {
  const int pages = pages_.load();
  const int done = done_.load();
  return !stopped_.load() && pages >= kRestartPages && done < pages && pages >= no_wait_below_.load() &&
         (pages - done <= kTailPages || pages >= kForcePages);
}

void WalCheckpointer::want_pass() {
  {
    std::lock_guard lock(mutex_);
    wanted_ = true;
  }
  wake_.notify_one();
}

void WalCheckpointer::wait_until_copied(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  if (stopped_) return;
  wanted_ = true;
  wake_.notify_one();
  ++waiters_;
  if (!copied_.wait_for(lock, limit, [&] { return stopped_ || done_.load() >= pages_.load(); })) {
    no_wait_below_.store(pages_.load() + kRestartPages);
  }
  --waiters_;
}

int WalCheckpointer::on_commit(void* self, sqlite3* db, const char* name, int pages) {
  auto* c = static_cast<WalCheckpointer*>(self);
  if (pages < c->pages_.load()) {  // the log started again
    c->done_.store(0);
    c->no_wait_below_.store(0);
  }
  c->pages_.store(pages);
  const int waiting = pages - std::min(pages, c->done_.load());
  if (pages >= kInlinePages && waiting > 0) {
    int log = 0, done = 0;
    if (sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, &log, &done) == SQLITE_OK && done > 0) {
      c->done_.store(done);
      c->inline_.fetch_add(1);
      std::lock_guard lock(c->mutex_);
      c->copied_.notify_all();
    }
    return SQLITE_OK;
  }
  // Past kRestartPages every commit asks for the next pass, so the passes keep up with the writer
  // until one leaves only a short tail.
  if (waiting >= kBackgroundPages || (pages >= kRestartPages && waiting > 0)) c->want_pass();
  return SQLITE_OK;
}

void WalCheckpointer::run() {
  std::unique_lock lock(mutex_);
  while (true) {
    wake_.wait(lock, [&] { return stopped_ || wanted_; });
    if (stopped_) return;
    wanted_ = false;
    lock.unlock();
    int log = 0, done = 0;
    // Busy while the committer copies itself: its pass covers this one.
    if (sqlite3_wal_checkpoint_v2(own_, "main", SQLITE_CHECKPOINT_PASSIVE, &log, &done) == SQLITE_OK && done > 0) {
      done_.store(done);
      background_.fetch_add(1);
    }
    lock.lock();
    // What was committed while it copied is copied next, for a writer waiting for all of it.
    if (waiters_ > 0 && done_.load() < pages_.load()) wanted_ = true;
    copied_.notify_all();
  }
}

}  // namespace torvelle::store
