// The scheduler task as a profile opens: a state-sync merge that was cut at the last exit is
// finished before the first account run, with no server (the account has no password, so its run
// never connects), and the windows hear of it before they hear of any run.
#include "sync_run/scheduler_task.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/events.h"
#include "lib/tasks.h"
#include "platform/credential_store.h"
#include "statesync/merge.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "support/new_store.h"
#include "support/temp_dir.h"
#include "sync/sync_state.h"
#include "sync/sync_store.h"

namespace torvelle::sync_run {
namespace {

using namespace std::chrono_literals;

// The events in their order; each "mail-changed" with the ticket's priority as it stood then,
// read on a connection of its own (an announcer may hold the Store lock).
class EventsSeen : public EventSink {
 public:
  explicit EventsSeen(const std::filesystem::path& db) : conn_(std::move(store::open_store(db)).value()) {}
  void emit(std::string_view event, const Json&) override {
    std::lock_guard lock(m_);
    std::string line(event);
    if (event == "mail-changed") {
      auto p = store::query_one<std::int64_t>(conn_, "SELECT priority FROM tickets WHERE id = 1");
      line += " " + (p.ok() ? std::to_string(*p) : std::string("?"));
    }
    lines_.push_back(std::move(line));
    cv_.notify_all();
  }
  void emit_to(std::string_view, std::string_view event, const Json& p) override { emit(event, p); }

  // The first line, waited for in real time.
  std::string first(std::chrono::seconds limit) {
    std::unique_lock lock(m_);
    cv_.wait_for(lock, limit, [&] { return !lines_.empty(); });
    return lines_.empty() ? "none" : lines_.front();
  }

 private:
  store::Connection conn_;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
};

TEST(SchedulerTask, ACutStateSyncMergeIsFinishedBeforeTheFirstAccountRun) {
  torvelle::test::TempDir dir("torvelle-scheduler-task");
  const auto path = dir.path() / "profile.db";
  auto previous = platform::set_credential_store(platform::make_memory_credential_store());
  {
    auto c = std::move(torvelle::test::open_new_store(path)).value();
    auto st = c.exec(
        "INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, smtp_host, smtp_port, "
        "smtp_security) VALUES (1, 'Pomoc', 'pomoc@firma.example', 'pomoc', '127.0.0.1', 143, 'none', '127.0.0.1', "
        "25, 'none');"
        "INSERT INTO folders (id, account_id, path, name, role) VALUES (1, 1, 'INBOX', 'INBOX', 'inbox');"
        "INSERT INTO sync_accounts (account_id, enabled, sync_tickets) VALUES (1, 1, 1);"
        "INSERT INTO tickets (id, account_id, subject, norm_subject, priority, status, category, created_at, "
        "updated_at, last_message_at) VALUES (1, 1, 'T1', 't1', 2, 'open', 'A', 1, 1, 1);"
        "INSERT INTO messages (folder_id, uid, ticket_id, threaded, message_id, subject, from_name, from_addr, "
        "to_addrs, date, preview, body_text, body_html) VALUES (1, 1, 1, 1, 'm1@x', 'T1', '', 'a@b', '', 1, '', '', "
        "'')");
    ASSERT_TRUE(st.ok()) << error_debug(st.error());
    const statesync::FolderSyncState folder{1, "Torvelle", 1, 1, "[]", "{}"};
    ASSERT_TRUE(statesync::merge_sync_records(c, 1, {}, 1000, folder).ok());
  }

  // The other computer's priority, merged in chunks of one object and cut (the profile locked)
  // at the first break where it is stored.
  auto store = std::make_shared<store::Store>();
  store::store_put(*store, std::move(store::open_store(path)).value());
  {
    statesync::SyncEntry e;
    e.type = "log";
    e.device = "dO";
    statesync::SyncRecord r{"t", "m1@x", {}, {}};
    r.fields["priority"] = statesync::WireField{4, 5000, "dO"};
    e.records.push_back(std::move(r));
    bool cut = false;
    statesync::merge_chunk_test_set(statesync::MergeChunkTest{1, 0, [&] {
                                                                if (cut) return;
                                                                {
                                                                  auto g = std::move(store::store_lock(*store)).value();
                                                                  auto n = store::query_one<std::int64_t>(
                                                                      g.conn(),
                                                                      "SELECT count(*) FROM sync_fields WHERE key = "
                                                                      "'m1@x' AND field = 'priority' AND value = '4'");
                                                                  if (!n.ok() || *n == 0) return;
                                                                }
                                                                cut = true;
                                                                (void)store::store_take(*store);
                                                              }});
    auto sstore = std::move(sync::SyncStore::begin(*store)).value();
    auto merged = statesync::merge_sync_records_chunked(sstore, 1, {e}, 2000, {1, "Torvelle", 1, 2, "[]", "{}"});
    statesync::merge_chunk_test_set({});
    ASSERT_TRUE(cut) << "the merge was never cut";
    ASSERT_FALSE(merged.ok());
  }

  // The profile opens again, and with it its scheduler.
  store::store_put(*store, std::move(store::open_store(path)).value());
  {
    auto g = std::move(store::store_lock(*store)).value();
    ASSERT_EQ(store::query_one<std::int64_t>(g.conn(), "SELECT priority FROM tickets WHERE id = 1").value(), 2);
  }
  EventsSeen events(path);
  set_event_sink(&events);
  auto state = std::make_shared<SyncState>();
  spawn_profile_task([store, state](std::stop_token stop) { sync_scheduler(store, state, stop); });
  EXPECT_EQ(events.first(60s), "mail-changed 4");
  profile_task_registry().drain_abort_and_join();
  set_event_sink(nullptr);
  platform::set_credential_store(std::move(previous));
  auto g = std::move(store::store_lock(*store)).value();
  EXPECT_EQ(store::query_one<std::int64_t>(g.conn(), "SELECT priority FROM tickets WHERE id = 1").value(), 4);
  EXPECT_EQ(store::query_one<std::int64_t>(g.conn(), "SELECT last_uid FROM sync_accounts WHERE account_id = 1").value(), 1)
      << "the reading position of the cut merge was stored";
}

}  // namespace
}  // namespace torvelle::sync_run
