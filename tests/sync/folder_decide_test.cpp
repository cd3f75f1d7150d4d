/*
 * Checks the decisions behind folder sync without a mail server: whether a STATUS answer lets a
 * folder be skipped, which UIDs a first fetch keeps, how the highest known UID moves on, and when
 * a full scan is due. These cases pass plain values to one function at a time and compare the
 * result, with attention to missing values and the 32-bit limit. The last test uses a database to
 * read the stored rows back and to show that a store handle stops working once the profile has
 * been locked.
 */
#include <gtest/gtest.h>

#include "sync/folder_sync.h"
#include "sync_fixture.h"

namespace torvelle::sync {
namespace {

// A folder fully in step with same_status(): 50 messages, next UID 101, validity 7. The variants
// below change one field each, so a failing case points at one rule.
FolderSyncRow synced_row() {
  FolderSyncRow r;
  r.uidvalidity = 7;
  r.last_uid = 100;
  r.oldest_uid = 1;
  r.status_messages = 50;
  r.status_uidnext = 101;
  r.flags_at = 10000;
  return r;
}

StatusAnswer same_status() { return {50, 101, 7, std::nullopt}; }

// A folder counts as unchanged only if MESSAGES, UIDNEXT and UIDVALIDITY are all known and equal
// and something was fetched before. A HIGHESTMODSEQ that is new or has moved also makes it
// changed, but one that is no longer reported does not.
TEST(FolderStatusDecide, Table) {
  struct Case {
    const char* name;
    FolderSyncRow row;
    StatusAnswer status;
    std::int64_t now;
    bool unchanged, flags_due, modseq_changed;
  };
  auto row = synced_row();
  auto never_fetched = row;
  // An oldest_uid of 0 marks a folder that was never fetched, which must not be skipped even when
  // the STATUS numbers agree.
  never_fetched.oldest_uid = 0;
  auto no_status = row;
  no_status.status_messages.reset();
  auto with_modseq = row;
  with_modseq.highest_modseq = 900;
  auto no_flags = row;
  no_flags.flags_at.reset();
  StatusAnswer more = same_status();
  more.messages = 51;
  StatusAnswer next = same_status();
  next.uid_next = 102;
  StatusAnswer validity = same_status();
  validity.uid_validity = 8;
  StatusAnswer no_uidnext = same_status();
  no_uidnext.uid_next.reset();
  StatusAnswer modseq = same_status();
  modseq.highest_modseq = 900;
  StatusAnswer modseq_up = same_status();
  modseq_up.highest_modseq = 901;

  // flags_at is 10000, so 10899 and 10900 sit on either side of the 900 second limit, and the
  // limit itself counts as due. The other rows use 10001, where a stored flag scan is one second
  // old and cannot be due.
  const Case cases[] = {
      {"same answer, flags 899 s old: skipped", row, same_status(), 10899, true, false, false},
      {"same answer, flags 900 s old: examined", row, same_status(), 10900, true, true, false},
      {"flags never scanned", no_flags, same_status(), 10001, true, true, false},
      {"never fetched", never_fetched, same_status(), 10001, false, false, false},
      {"MESSAGES changed", row, more, 10001, false, false, false},
      {"UIDNEXT changed", row, next, 10001, false, false, false},
      {"UIDVALIDITY changed", row, validity, 10001, false, false, false},
      {"no UIDNEXT in the answer", row, no_uidnext, 10001, false, false, false},
      {"no stored MESSAGES", no_status, same_status(), 10001, false, false, false},
      {"first HIGHESTMODSEQ", row, modseq, 10001, false, false, true},
      {"same HIGHESTMODSEQ", with_modseq, modseq, 10001, true, false, false},
      {"HIGHESTMODSEQ moved", with_modseq, modseq_up, 10001, false, false, true},
      {"server stopped reporting HIGHESTMODSEQ", with_modseq, same_status(), 10001, true, false, false},
  };
  for (const Case& c : cases) {
    auto d = folder_status_decide(c.row, c.status, c.now);
    EXPECT_EQ(d.unchanged, c.unchanged) << c.name;
    EXPECT_EQ(d.flags_due, c.flags_due) << c.name;
    EXPECT_EQ(d.modseq_changed, c.modseq_changed) << c.name;
  }
}

// Of UIDs 1 to 250 the newest 200 are kept, 51 to 250, in rising order. last_uid is UIDNEXT - 1 =
// 299 and not 250, so the next fetch starts at 300. With 400 messages in the folder and 200 kept,
// history is not done.
TEST(FirstFetchPlan, KeepsTheNewest200AndSetsTheBounds) {
  std::vector<std::uint32_t> uids;
  for (std::uint32_t u = 250; u >= 1; --u) uids.push_back(u);  // any order
  auto p = first_fetch_plan(uids, 300, 400);
  ASSERT_EQ(p.kept.size(), 200u);
  EXPECT_EQ(p.kept.front(), 51u);
  EXPECT_EQ(p.kept.back(), 250u);
  EXPECT_EQ(p.oldest_uid, 51u);
  EXPECT_EQ(p.last_uid, 299u);
  EXPECT_FALSE(p.history_done);

  // Without UIDNEXT the highest kept UID serves as last_uid; all 3 messages were kept, so no
  // history is left.
  p = first_fetch_plan({3, 1, 2}, std::nullopt, 3);
  EXPECT_EQ(p.kept, (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_EQ(p.last_uid, 3u);
  EXPECT_TRUE(p.history_done);
}

// With nothing to keep, the bounds come from UIDNEXT: 57 gives oldest 57 and last 56. A UIDNEXT of
// 0 is treated like a missing one and gives 1 and 0. History is done only if the folder holds no
// messages at all.
TEST(FirstFetchPlan, AnEmptyWindow) {
  struct Case {
    std::optional<std::uint32_t> uidnext;
    std::uint32_t messages;
    std::uint32_t oldest, last;
    bool done;
  };
  for (Case c : {Case{57, 0, 57, 56, true}, Case{57, 3, 57, 56, false}, Case{0, 0, 1, 0, true},
                 Case{std::nullopt, 0, 1, 0, true}}) {
    auto p = first_fetch_plan({}, c.uidnext, c.messages);
    EXPECT_TRUE(p.kept.empty());
    EXPECT_EQ(p.oldest_uid, c.oldest);
    EXPECT_EQ(p.last_uid, c.last);
    EXPECT_EQ(p.history_done, c.done);
  }
}

TEST(UidArithmetic, NeverWrapsAtTheHighestUid) {
  constexpr std::uint32_t kMax = 4294967295u;
  EXPECT_EQ(uid_after(41), 42u);
  // There is no UID after the highest one, so the result is empty instead of wrapping to 0.
  EXPECT_EQ(uid_after(kMax), std::nullopt);
  EXPECT_EQ(incremental_last_uid(kMax, {}, 0), kMax);
  EXPECT_EQ(incremental_last_uid(10, {}, 0), 10u);
  EXPECT_EQ(incremental_last_uid(10, {12, 15}, std::nullopt), 15u);
  // UIDNEXT - 1 = 39 wins over the highest fetched UID, 12, but the next line shows that a lower
  // UIDNEXT never moves the mark back from 50.
  EXPECT_EQ(incremental_last_uid(10, {12}, 40), 39u);
  EXPECT_EQ(incremental_last_uid(50, {}, 40), 50u);
  EXPECT_TRUE(full_scan_due(false, kMax, 5, 10));  // the sum is not taken modulo 2^32
  // 10 + 2 matches the 12 in the third argument, so no scan is due; with 11 on the next line the
  // sum is one too many and a scan is. When the count is missing, only the first argument can ask
  // for one.
  EXPECT_FALSE(full_scan_due(false, 10, 12, 2));
  EXPECT_TRUE(full_scan_due(false, 10, 11, 2));
  EXPECT_FALSE(full_scan_due(false, std::nullopt, 0, 5));
  EXPECT_TRUE(full_scan_due(true, std::nullopt, 0, 0));
}

TEST(SinceDate, UtcCalendarDateWithEnglishMonths) {
  // The 30 days added to the time are taken off again by the second argument, which lands on the
  // start of 5 March.
  EXPECT_EQ(since_date(1741132800 + 30 * 86400, 30), "05-Mar-2025");  // 2025-03-05T00:00:00Z
  // 86399 is the last second of that UTC day, so a date worked out in local time could show the
  // 6th.
  EXPECT_EQ(since_date(1741132800 + 86399, 0), "05-Mar-2025");
  EXPECT_EQ(since_date(1704067200, 1), "31-Dec-2023");
}

TEST(FolderSyncRows, WindowRowAndLocalUids) {
  fixture::SyncDb db;
  db.add_account(1);
  auto f = db.add_folder(1, "INBOX");
  // Both values are above 2^31 and last_uid is the highest 32-bit number, so they must be read as
  // unsigned.
  db.exec("UPDATE folders SET uidvalidity = 3000000000, last_uid = 4294967295, status_uidnext = 12 WHERE id = 1");
  db.exec("UPDATE accounts SET sync_days = 7, ticket_days = 3");
  for (std::int64_t u : {-4, 5, 9, 12, 20}) db.add_message(f, u);
  {
    // The block releases this lock before the SyncStore calls below use the database.
    auto g = db.lock();
    auto w = sync_window_get(g.conn(), 1);
    ASSERT_TRUE(w.ok());
    EXPECT_EQ(w->sync_days, 7);
    EXPECT_EQ(w->ticket_days, 3);
    EXPECT_TRUE(w->first_sync);
    auto r = folder_sync_row_get(g.conn(), f);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->uidvalidity, 3000000000u);
    EXPECT_EQ(r->last_uid, 4294967295u);
    EXPECT_EQ(r->status_uidnext, 12u);
    EXPECT_FALSE(r->status_messages);
    EXPECT_FALSE(folder_sync_row_get(g.conn(), 999).ok());
    EXPECT_FALSE(sync_window_get(g.conn(), 999).ok());
  }
  const std::uint64_t gen = SyncStore::begin(db.store())->generation();
  auto local = local_uids_in_range(SyncStore(db.store(), gen), f, {12, 6});
  ASSERT_TRUE(local.ok());
  // The list only sets the bounds, in any order: 12 and 6 span 6 to 12, so 9 is found although it
  // was not asked for, while 5, 20 and the negative UID stay out.
  EXPECT_EQ(*local, (std::set<std::uint32_t>{9, 12}));
  EXPECT_TRUE(local_uids_in_range(SyncStore(db.store(), gen), f, {})->empty());
  db.lock_profile();
  // An empty list needs no query, so it succeeds even while the profile is locked.
  EXPECT_TRUE(local_uids_in_range(SyncStore(db.store(), gen), f, {}).ok());
  EXPECT_FALSE(local_uids_in_range(SyncStore(db.store(), gen), f, {1}).ok());
  db.unlock_profile();
  // Back with another connection: a relock at the old generation refuses.
  EXPECT_FALSE(local_uids_in_range(SyncStore(db.store(), gen), f, {1}).ok());
}

}  // namespace
}  // namespace torvelle::sync
