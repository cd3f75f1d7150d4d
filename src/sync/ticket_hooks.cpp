/*
 * Finds open tickets whose newest incoming message still has to be judged, and writes their mood,
 * resolved hint and priority raise. hook_candidates makes the choice by comparing tickets.mood_msg
 * with that message's id, and hook_apply does the writing for one ticket. The two public functions
 * share both helpers: one handles a batch on the caller's connection, the other first collects ids
 * and then works through them under a series of short locks.
 */
#include "sync/ticket_hooks.h"

#include <limits>
#include <tuple>
#include <vector>

#include "tickets/ticket_mood.h"
#include "runtime/clock.h"
#include "store/settings.h"
#include "store/sqlite.h"
#include "tickets/resolved.h"
#include "tickets/ticket_rules.h"

namespace torvelle::sync {

namespace {

constexpr std::int64_t kRaiseWindow = 259200;  // three days

// (ticket, ai_enabled, newest customer message, its has_body, its date)
using HookRow = std::tuple<std::int64_t, bool, std::int64_t, bool, std::int64_t>;

// The candidates among the tickets with ids in (after, upto].
Result<std::vector<HookRow>> hook_candidates(store::Connection& conn, std::optional<std::int64_t> account_id,
                                             std::int64_t after, std::int64_t upto, std::int64_t limit) {
  // If the newest incoming message is 40, a mood_msg of 40 rules the ticket out, and so does -40
  // while the body is missing; once has_body is 1, -40 lets it in again. The inner join drops
  // tickets without incoming mail, and equal dates are decided by the higher id.
  return store::query_all<HookRow>(
      conn,
      "SELECT t.id, coalesce(a.ai_enabled, 0), m.id, m.has_body, m.date FROM tickets t "
      "JOIN accounts a ON a.id = t.account_id "
      "JOIN messages m ON m.id = (SELECT x.id FROM messages x WHERE x.ticket_id = t.id AND x.outgoing = 0 "
      "ORDER BY x.date DESC, x.id DESC LIMIT 1) "
      "WHERE t.status != 'closed' AND (?1 IS NULL OR t.account_id = ?1) AND t.id > ?2 AND t.id <= ?3 "
      "AND coalesce(t.mood_msg, 0) != m.id AND NOT (m.has_body = 0 AND coalesce(t.mood_msg, 0) = -m.id) "
      "LIMIT ?4",
      account_id, after, upto, limit);
}

Result<bool> resolved_hint_on(store::Connection& conn) {
  const auto hint_setting = TV_TRY(store::settings_get(conn, "tickets.resolved_hint"));
  // A missing setting counts as on; only a stored "0" turns the hint off.
  return !(hint_setting && *hint_setting == "0");
}

Status hook_apply(store::Connection& conn, const HookRow& row, std::int64_t now, bool hint_on) {
  const auto& [ticket, ai_enabled, message, has_body, date] = row;
  const tickets::MoodGuess guess = TV_TRY(tickets::mood_detect(conn, ticket));
  TV_TRY(tickets::ticket_mood_set(conn, ticket, guess.mood, guess.reason, "guess"));
  if (hint_on) {
    auto incoming = TV_TRY(tickets::ticket_last_incoming_text(conn, ticket));
    if (incoming) {
      auto [resolved_at, source] = TV_TRY((store::query_one<std::tuple<std::optional<std::int64_t>, std::string>>(
          conn, "SELECT resolved_at, resolved_source FROM tickets WHERE id = ?1", ticket)));
      // A hint from another source stands as long as it belongs to the same message date: one set
      // for 500 is kept while the last message is dated 500, and judged anew when a message dated
      // 600 arrives. Hints from the rule are judged again each time.
      if (!resolved_at || *resolved_at != incoming->date || source == "rule") {
        if (auto reason = tickets::classify_resolved(incoming->text)) {
          TV_TRY(tickets::ticket_resolved_set(conn, ticket, incoming->date, *reason, "rule"));
        } else if (resolved_at) {
          // The text no longer reads as resolved, so the earlier hint is cleared.
          TV_TRY(tickets::ticket_resolved_set(conn, ticket, std::nullopt, "", ""));
        }
      }
    }
  }
  // Written after ticket_mood_set so that the negated id is the value that stays, for example -40
  // for message 40.
  if (!has_body) TV_TRY(store::execute(conn, "UPDATE tickets SET mood_msg = ?2 WHERE id = ?1", ticket, -message));
  // A message exactly 259200 seconds old still raises the priority; an older one does not.
  if (!ai_enabled && date >= now - kRaiseWindow) TV_TRY(tickets::ticket_mood_raise(conn, ticket, "mood"));
  return {};
}

}  // namespace

Result<std::int64_t> post_sync_ticket_hooks(store::Connection& conn, std::optional<std::int64_t> account_id) {
  auto rows = TV_TRY(
      hook_candidates(conn, account_id, 0, std::numeric_limits<std::int64_t>::max(), kTicketHookLimit));
  const std::int64_t now = runtime::clock().unix_seconds();
  const bool hint_on = TV_TRY(resolved_hint_on(conn));
  for (const HookRow& row : rows) TV_TRY(hook_apply(conn, row, now, hint_on));
  return static_cast<std::int64_t>(rows.size());
}

Result<std::int64_t> post_sync_ticket_hooks_steps(const store::StoreLocker& lock, std::optional<std::int64_t> account_id,
                                                  std::chrono::milliseconds budget) {
  // Only ids are kept from this search, since the other columns could be out of date by the time a
  // later lock is taken.
  const std::vector<std::int64_t> found = TV_TRY(tickets::ticket_candidates_in_steps(
      lock, kTicketHookLimit,
      [&](store::Connection& conn, std::int64_t after, std::int64_t upto,
          std::int64_t left) -> Result<std::vector<std::int64_t>> {
        std::vector<std::int64_t> ids;
        for (const HookRow& row : TV_TRY(hook_candidates(conn, account_id, after, upto, left)))
          ids.push_back(std::get<0>(row));
        return ids;
      }));
  std::int64_t handled = 0;
  for (std::size_t next = 0; next < found.size();) {
    auto g = TV_TRY(lock());
    store::Connection& conn = g.conn();
    // The time and the setting are read afresh under each lock, as the setting may change between
    // steps.
    const std::int64_t now = runtime::clock().unix_seconds();
    const bool hint_on = TV_TRY(resolved_hint_on(conn));
    const auto started = std::chrono::steady_clock::now();
    do {
      const std::int64_t id = found[next++];
      // The range (id - 1, id] holds a single ticket: 17 asks for ids above 16 and up to 17. No
      // row means that it was closed or judged in the meantime, and it is not counted.
      for (const HookRow& row : TV_TRY(hook_candidates(conn, account_id, id - 1, id, 1))) {
        TV_TRY(hook_apply(conn, row, now, hint_on));
        ++handled;
      }
    } while (next < found.size() && std::chrono::steady_clock::now() - started < budget);
  }
  return handled;
}

}  // namespace torvelle::sync
