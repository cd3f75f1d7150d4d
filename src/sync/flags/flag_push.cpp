/*
 * Drains an account's flag jobs by copying them into memory grouped by folder, flag and value,
 * then sending one group at a time. Each folder is selected before its groups go out, because UIDs
 * count only within the selected folder and the select also brings the permanent flags that decide
 * about keywords. flag_store_items turns a flag and value into command text, and the way the
 * commands end picks settle_group or mark_failed. Since the queue can change while commands run,
 * the in-memory jobs are matched against the table again when they are settled.
 */
#include "sync/flags/flag_push.h"

#include <algorithm>
#include <map>
#include <tuple>
#include <utility>

#include "imap/imap_select.h"
#include "store/sqlite.h"
#include "sync/flags/flag_jobs.h"

namespace torvelle::sync {

namespace {

// Holds only what differs within a group; folder, flag and value are the map keys. The uid goes
// into the command, the message_id finds the rows to settle afterwards.
struct Job {
  std::int64_t message_id = 0;
  std::uint32_t uid = 0;
};

using FolderKey = std::pair<std::int64_t, std::string>;  // id, path
using GroupKey = std::pair<std::string, std::int64_t>;   // flag, value
using Groups = std::map<FolderKey, std::map<GroupKey, std::vector<Job>>>;

// Only s is folded, so the prefix must be given in lower case: "$KZR.a" matches "$kzr.".
bool ascii_iprefix(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// Only our own category keywords go to the server, and only in a form that cannot break the
// command line it is written into.
bool category_keyword_valid(std::string_view k) {
  if (k.size() < 5 || !ascii_iprefix(k, "$kzr.")) return false;
  // Spaces, parentheses, quotes and line breaks fall outside this set. A space, for one, would
  // turn a single keyword into two inside the flag list.
  return std::all_of(k.begin(), k.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '$' || c == '.' ||
           c == '_' || c == '-';
  });
}

// SILENT asks the server not to send the new flags back. A '+' sign with "\Seen" gives
// "+FLAGS.SILENT (\Seen)".
std::string item(char sign, std::string_view flags) {
  std::string out(1, sign);
  out += "FLAGS.SILENT (";
  out += flags;
  out += ')';
  return out;
}

// Times how long the Store lock is held, for the push's figures.
class TimedLock {
 public:
  // The guard is handed over already taken, so time spent waiting for the lock is not counted.
  TimedLock(store::StoreGuard guard, FlagPushStats* stats)
      : guard_(std::move(guard)), stats_(stats), start_(std::chrono::steady_clock::now()) {}
  // Clearing the source's stats leaves one object to report the hold, and copying start_ keeps the
  // time from before the move.
  TimedLock(TimedLock&& o) noexcept
      : guard_(std::move(o.guard_)), stats_(std::exchange(o.stats_, nullptr)), start_(o.start_) {}
  TimedLock& operator=(TimedLock&&) = delete;
  // This body runs before guard_ is destroyed, so the shared figure is updated while the guard is
  // still held. Holds of 2, 5 and 3 ms leave 5 ms.
  ~TimedLock() {
    if (stats_)
      stats_->longest_lock_hold = std::max(stats_->longest_lock_hold, std::chrono::steady_clock::now() - start_);
  }
  store::Connection& conn() const { return guard_.conn(); }

 private:
  store::StoreGuard guard_;
  FlagPushStats* stats_;
  std::chrono::steady_clock::time_point start_;
};

Result<TimedLock> lock(const SyncStore& store, FlagPushStats* stats) { return TimedLock(TV_TRY(store.lock()), stats); }

// Deletes the jobs whose message, flag and value still match what was sent; a job whose value
// changed meanwhile is a newer change and stays. With `fallback_label`, labels the server will
// not keep become local where the message still carries that label; with `fallback_category`
// the same for a category keyword.
Status settle_group(store::Connection& conn, const GroupKey& group, const std::vector<Job>& jobs, bool fallback_label,
                    bool fallback_category) {
  const auto& [flag, value] = group;
  // One transaction covers the group, so no job disappears without its message having been marked
  // local where that is due.
  auto tx = TV_TRY(store::begin_transaction(conn));
  const bool is_kw = flag.rfind("kw:", 0) == 0;
  const std::string keyword = is_kw ? flag.substr(3) : std::string();
  for (const Job& j : jobs) {
    // Value 0 removes a label, which leaves nothing to keep locally. If label 2 was sent and the
    // user has since chosen 4, this update matches no row and the delete below leaves the job with
    // value 4 queued.
    if (fallback_label && flag == "label" && value > 0) {
      TV_TRY(store::execute(conn, "UPDATE messages SET label_local = 1 WHERE id = ?1 AND label = ?2", j.message_id,
                            value));
    }
    if (fallback_category && is_kw && value > 0) {
      // The job knows only the keyword, so the category id is looked up through mail_categories.
      TV_TRY(store::execute(conn,
                            "UPDATE message_categories SET local = 1 WHERE message_id = ?1 AND category_id IN "
                            "(SELECT id FROM mail_categories WHERE keyword = ?2)",
                            j.message_id, keyword));
    }
    TV_TRY(store::execute(conn, "DELETE FROM flag_jobs WHERE message_id = ?1 AND flag = ?2 AND value = ?3",
                          j.message_id, flag, value));
  }
  TV_TRY(tx.commit());
  return {};
}

// The whole group is marked, even if some of its chunks went through. Sending those again does no
// harm, because adding or removing a flag twice ends in the same state.
Status mark_failed(store::Connection& conn, const std::string& flag, const std::vector<Job>& jobs,
                   const std::string& error) {
  auto tx = TV_TRY(store::begin_transaction(conn));
  for (const Job& j : jobs) {
    TV_TRY(store::execute(
        conn, "UPDATE flag_jobs SET attempts = attempts + 1, error = ?3 WHERE message_id = ?1 AND flag = ?2",
        j.message_id, flag, error));
  }
  TV_TRY(tx.commit());
  return {};
}

// Separates a final answer from a passing one: only an IMAP NO or BAD that is not of the passing
// kind counts. Connection errors and the like return false, which makes push_flag_jobs stop and
// keep the jobs.
bool is_refusal(const AppError& e) {
  return e.kind() == ErrorKind::Imap && (e.imap_kind() == ImapErrorKind::No || e.imap_kind() == ImapErrorKind::Bad) &&
         !imap::imap_refusal_is_passing(e);
}

// Builds the space-separated text that permanent_flags_allow later splits; an empty list becomes
// "", which it reads as Allowed.
std::string join(const std::vector<std::string>& atoms) {
  std::string out;
  for (const std::string& a : atoms) {
    if (!out.empty()) out += ' ';
    out += a;
  }
  return out;
}

}  // namespace

std::vector<StoreItem> flag_store_items(std::string_view flag, std::int64_t value) {
  // Zero removes the flag and other values add it. Labels do not use this sign, as their value is
  // a label number.
  const char sign = value == 0 ? '-' : '+';
  if (flag == "seen") return {{item(sign, "\\Seen"), ""}};
  if (flag == "flagged") return {{item(sign, "\\Flagged"), ""}};
  if (flag == "answered") return {{item(sign, "\\Answered"), ""}};
  if (flag == "forwarded") return {{item(sign, "$Forwarded"), "$Forwarded"}};
  if (flag == "mdnsent") return {{item(sign, "$MDNSent"), "$MDNSent"}};
  if (flag == "label") {
    if (value >= 1 && value <= 5) {
      std::string others;
      for (int n = 1; n <= 5; ++n) {
        if (n == value) continue;
        if (!others.empty()) others += ' ';
        others += "$label" + std::to_string(n);
      }
      // The old labels must go in a command of their own, as one item either adds or removes.
      // Label 3 first removes 1, 2, 4 and 5, then adds $label3, so the message ends with a single
      // label.
      return {{item('-', others), "$label1"}, {item('+', "$label" + std::to_string(value)), "$label1"}};
    }
    if (value <= 0) return {{item('-', "$label1 $label2 $label3 $label4 $label5"), "$label1"}};
    return {};
  }
  if (flag.rfind("kw:", 0) == 0) {
    std::string_view keyword = flag.substr(3);
    if (!category_keyword_valid(keyword)) return {};
    return {{item(sign, keyword), std::string(keyword)}};
  }
  // With no items the push sends nothing and sees no failure, so settle_group deletes the jobs
  // instead of leaving them queued for good.
  return {};
}

Result<int> push_flag_jobs(std::int64_t account_id, const SyncStore& store, imap::ImapSession& session,
                           FlagPushStats* stats) {
  Groups groups;
  {
    auto g = TV_TRY(lock(store, stats));
    TV_TRY(store::execute(g.conn(),
                          "DELETE FROM flag_jobs WHERE message_id IN (SELECT m.id FROM messages m JOIN folders f "
                          "ON f.id = m.folder_id WHERE f.account_id = ?1 AND m.local_only = 1)",
                          account_id));
    // Jobs of messages without a positive uid are not read, since no UID STORE could address them;
    // they stay queued.
    auto st = TV_TRY(g.conn().prepare(
        "SELECT f.id, f.path, m.id, m.uid, j.flag, j.value FROM flag_jobs j JOIN messages m ON m.id = j.message_id "
        "JOIN folders f ON f.id = m.folder_id WHERE f.account_id = ?1 AND m.uid > 0 AND m.local_only = 0 "
        "ORDER BY f.id, j.flag, j.value"));
    st.bind(1, account_id);
    while (TV_TRY(st.step())) {
      FolderKey folder{st.column_int64(0), std::string(st.column_text(1))};
      GroupKey group{std::string(st.column_text(4)), st.column_int64(5)};
      groups[std::move(folder)][std::move(group)].push_back(
          {st.column_int64(2), static_cast<std::uint32_t>(st.column_int64(3))});
    }
  }
  if (groups.empty()) return 0;

  int settled = 0;
  for (const auto& [folder, folder_groups] : groups) {
    if (stats) ++stats->selects;
    auto selected = imap::imap_select(session, folder.second);
    if (!selected.ok()) {
      // A passing failure ends the push here with the jobs of this and later folders untouched,
      // attempts included.
      if (!is_refusal(selected.error())) return std::move(selected).error();
      // The server will not open this folder (it is gone, or never was): its jobs cannot be
      // carried out and are dropped; the other folders still go out.
      auto g = TV_TRY(lock(store, stats));
      auto tx = TV_TRY(store::begin_transaction(g.conn()));
      for (const auto& [group, jobs] : folder_groups)
        for (const Job& j : jobs)
          TV_TRY(store::execute(g.conn(), "DELETE FROM flag_jobs WHERE message_id = ?1 AND flag = ?2", j.message_id,
                                group.first));
      TV_TRY(tx.commit());
      continue;
    }
    // A select without a permanent flags list gives "", which means Allowed, and not an empty
    // optional, which would mean Unknown. So `permanent` always has a value when it is
    // dereferenced below.
    const std::optional<std::string> permanent =
        selected->permanent_flags ? join(*selected->permanent_flags) : std::string();
    {
      // Storing the list lets message_flags_set and message_categories_set tell at once, on the
      // next change, whether a keyword will be kept.
      auto g = TV_TRY(lock(store, stats));
      TV_TRY(
          store::execute(g.conn(), "UPDATE folders SET permanent_flags = ?2 WHERE id = ?1", folder.first, *permanent));
    }

    for (const auto& [group, jobs] : folder_groups) {
      std::vector<std::uint32_t> uids;
      uids.reserve(jobs.size());
      for (const Job& j : jobs) uids.push_back(j.uid);
      std::sort(uids.begin(), uids.end());

      bool refused = false;
      std::optional<AppError> failure;
      for (const StoreItem& it : flag_store_items(group.first, group.second)) {
        // Both items of a label carry $label1, so a refusing folder stops the group before either
        // command is sent.
        if (!it.keyword.empty() && permanent_flags_allow(permanent, it.keyword) == KeywordAnswer::Refused) {
          refused = true;
          break;
        }
        // With 2500 UIDs the ranges are 0 to 1000, 1000 to 2000 and 2000 to 2500, so three
        // commands per item and six for setting a label. The first failure ends this loop and,
        // below, the item loop.
        for (std::size_t at = 0; at < uids.size() && !failure; at += kFlagStoreChunk) {
          std::size_t end = std::min(uids.size(), at + kFlagStoreChunk);
          std::vector<std::uint32_t> chunk(uids.begin() + static_cast<std::ptrdiff_t>(at),
                                           uids.begin() + static_cast<std::ptrdiff_t>(end));
          if (stats) ++stats->store_commands;
          Status st = imap::imap_uid_store(session, imap::imap_uid_set(std::move(chunk)), it.text);
          if (!st.ok()) failure = std::move(st).error();
        }
        if (failure) break;
      }

      if (!failure) {
        auto g = TV_TRY(lock(store, stats));
        // Both fallbacks can be passed together because settle_group applies the one that fits the
        // flag.
        TV_TRY(settle_group(g.conn(), group, jobs, refused, refused));
        settled += static_cast<int>(jobs.size());
      } else if (is_refusal(*failure)) {
        // The same command would meet the same answer next time, so the jobs are deleted and the
        // push goes on with the next group.
        auto g = TV_TRY(lock(store, stats));
        TV_TRY(settle_group(g.conn(), group, jobs, false, true));
        settled += static_cast<int>(jobs.size());
      } else {
        const std::string text = error_display(*failure);
        auto g = TV_TRY(lock(store, stats));
        TV_TRY(mark_failed(g.conn(), group.first, jobs, text));
        // Groups settled earlier stay settled, though their count is not returned; those not yet
        // reached wait for the next push.
        return std::move(*failure);
      }
    }
  }
  return settled;
}

}  // namespace torvelle::sync
