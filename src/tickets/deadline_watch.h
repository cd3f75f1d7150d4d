// The reply-deadline watcher: one task for the whole process that follows whichever profile is
// active. Its first pass runs at once, each later one 60 seconds after the previous pass ended.
// A pass raises reply_warned (1 due soon, 2 overdue) on the tickets whose running clock reached a
// new level, and tells the user once per level and clock interval; on a profile that never had
// one it first computes every reply clock and records the levels already reached without a
// word (sla.ready). The database part runs under the Store lock; the event follows its release,
// and the notices go to the shell's notification backend on the main thread, only while the
// profile the pass worked on is still the active, unlocked one.
#pragma once

#include <cstdint>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "lib/error.h"

namespace torvelle {
struct App;
}
namespace torvelle::store {
class Connection;
}

namespace torvelle::tickets {

inline constexpr int kDeadlineSoon = 1;
inline constexpr int kDeadlineOver = 2;

// (ticket id, level) of every running clock whose level now lies above its reply_warned, in the
// order the database gives the rows.
Result<std::vector<std::pair<std::int64_t, int>>> reply_deadline_levels(store::Connection& conn, std::int64_t now);

struct DeadlineNotice {
  std::string title;
  std::string body;
  bool operator==(const DeadlineNotice&) const = default;
};

struct DeadlinePass {
  std::size_t handled = 0;  // tickets whose reply_warned was raised
  std::vector<DeadlineNotice> notices;
};

// The database part of one pass: the first computation when sla.ready is missing, the raised
// levels and the notices to show (grouped from four on, none when notify.level is "off").
Result<DeadlinePass> deadline_watch_db(store::Connection& conn, std::int64_t now);
// One pass on the active profile.
void deadline_watch_pass(App& app);
// Passes until `stop` is requested.
void reply_deadline_watcher(App& app, std::stop_token stop);
// Starts reply_deadline_watcher as a process task (the setup sequence, once).
void sla_watch_loop_start(App& app);

}  // namespace torvelle::tickets
