#include "mcp/tools/ticket_lists.h"

#include <algorithm>
#include <array>
#include <functional>
#include <iterator>
#include <tuple>
#include <nlohmann/json.hpp>

#include "agent_tools/tool_args.h"
#include "agent_tools/tool_json.h"
#include "api/ticket_list.h"
#include "mcp/tools/dispatch.h"
#include "mcp/tools/mail_filter.h"
#include "runtime/clock.h"
#include "search/filters.h"
#include "store/sqlite.h"
#include "store/store.h"

namespace torvelle::mcp::tools {

// The agent-tool kit (argument readers, errors, JSON forms) is the tools' own vocabulary.
using namespace agent_tools;

namespace {

constexpr std::array<std::string_view, 6> kScopes = {"all", "open", "reply", "closed", "snoozed", "followup"};

// The first copy of each snoozed message that can be shown: while still snoozed only in watched,
// selectable folders of the snooze's account; as a reminder in any of its folders. Trash and
// junk never count. Both branches compare with the same `now` (?1), so a snooze ending between
// two clock readings cannot fall out of both.
std::string snoozed_id_set(bool reminders) {
  const std::string copy =
      "(SELECT min(m2.id) FROM messages m2 INDEXED BY messages_msgid JOIN folders f2 ON f2.id = m2.folder_id "
      "WHERE m2.message_id = s2.msgid AND f2.account_id = s2.account_id "
      "AND coalesce(f2.role, '') NOT IN ('trash', 'junk')";
  std::string sql = "SELECT " + copy + " AND f2.watch = 1 AND f2.selectable = 1) FROM mail_snoozes s2 WHERE s2.until > ?1";
  if (reminders) sql += " UNION SELECT " + copy + ") FROM mail_snoozes s2 WHERE s2.until IS NOT NULL AND s2.until <= ?1";
  return sql;
}

std::string snoozed_source(bool reminders) {
  return " FROM messages m JOIN folders f ON f.id = m.folder_id "
         "JOIN mail_snoozes s ON s.account_id = f.account_id AND s.msgid = m.message_id "
         "WHERE m.id IN (" +
         snoozed_id_set(reminders) + ") AND s.until IS NOT NULL";
}

Json time_or_null(const store::Statement& row, int column) {
  if (row.column_is_null(column)) return nullptr;
  return unix_to_rfc3339(row.column_int64(column));
}

}  // namespace

bool ticket_item_keep(const api::TicketListKey& item, bool unassessed_only, std::optional<std::int64_t> priority,
                      const std::optional<std::string>& status) {
  if (unassessed_only && item.priority != 0) return false;
  if (priority && item.priority != *priority) return false;
  if (status && item.status != *status) return false;
  return true;
}

Json ticket_item_tool_json(const api::TicketListItem& item) {
  Json out = tool_json_snake_case(api::to_json(item));
  priority_name_add(out);
  return out;
}

Result<Json> snoozed_message_json(std::int64_t now, const store::Statement& row) {
  const std::int64_t until = TV_TRY(row.get<std::int64_t>(10));
  Json o = Json::object();
  o["account_id"] = TV_TRY(row.get<std::int64_t>(1));
  o["date"] = time_or_null(row, 7);
  o["flagged"] = TV_TRY(row.get<std::int64_t>(9)) != 0;
  o["folder_id"] = TV_TRY(row.get<std::int64_t>(2));
  o["folder_name"] = TV_TRY(row.get<std::string>(3));
  o["from_addr"] = TV_TRY(row.get<std::string>(6));
  o["from_name"] = TV_TRY(row.get<std::string>(5));
  o["id"] = TV_TRY(row.get<std::int64_t>(0));
  o["snoozed_until"] = unix_to_rfc3339(until);
  o["state"] = now < until ? "snoozed" : "reminder";
  o["subject"] = TV_TRY(row.get<std::string>(4));
  o["ticket_id"] = row.column_is_null(12) ? Json(nullptr) : Json(TV_TRY(row.get<std::int64_t>(12)));
  o["unread"] = TV_TRY(row.get<std::int64_t>(8)) == 0;
  o["untrusted_preview"] = TV_TRY(row.get<std::string>(11));
  return o;
}

namespace {

struct IdCeilings {
  std::int64_t tickets = 0;
  std::int64_t notes = 0;
};

// The tickets a hold reads at least before it lets a waiting window command or sync step in.
constexpr std::int64_t kTicketsBeforePause = 8;

Result<IdCeilings> id_ceilings(store::Connection& conn) {
  auto [tickets, notes] = TV_TRY((store::query_one<std::tuple<std::int64_t, std::int64_t>>(
      conn, "SELECT (SELECT coalesce(max(id), 0) FROM tickets), (SELECT coalesce(max(id), 0) FROM notes)")));
  return IdCeilings{tickets, notes};
}

}  // namespace

Result<Json> list_tickets_tool(ToolHost& host, store::Store&, const Json& args) {
  return list_tickets_in_steps(host, args, TicketListSteps{});
}

Result<Json> list_tickets_in_steps(ToolHost& host, const Json& args, const TicketListSteps& steps) {
  auto guard = TV_TRY(host.store_lock());
  const std::string scope = TV_TRY(tool_arg_str(args, "scope", 20)).value_or("open");
  if (std::find(kScopes.begin(), kScopes.end(), scope) == kScopes.end()) {
    return tool_error_text("scope must be one of open, followup, reply, snoozed, closed, all");
  }
  const auto account_id = TV_TRY(tool_arg_int(args, "account_id"));
  const auto priority = TV_TRY(tool_arg_int(args, "priority"));
  if (priority && (*priority < 0 || *priority > 5)) return tool_error_text("priority must be between 0 and 5");
  const auto status = TV_TRY(tool_arg_status(args));
  const bool unassessed_only = TV_TRY(tool_arg_flag(args, "unassessed_only"));
  const auto query = TV_TRY(tool_arg_str(args, "query", 200));
  const std::int64_t limit = TV_TRY(tool_arg_int(args, "limit")).value_or(25);
  const std::int64_t offset = TV_TRY(tool_arg_int(args, "offset")).value_or(0);
  if (limit < 1 || limit > 100 || offset < 0) return tool_error_text("limit must be 1..100 and offset at least 0");

  Json filter_json = Json::object();
  filter_json["scope"] = scope;
  filter_json["accountId"] = account_id ? Json(*account_id) : Json(nullptr);
  filter_json["query"] = query ? Json(*query) : Json(nullptr);
  auto filter = search::ticket_filter_from_json(filter_json);
  if (!filter.ok()) return tool_error_text("filter: " + filter.error().text);

  // The whole scope is read to order and count it, which at thousands of tickets would keep
  // everyone else from the Store for hundreds of milliseconds: it is read in ranges of ids, and
  // between two ranges the window commands and sync steps waiting for the Store go first. A
  // switch of profile meanwhile fails the call instead of mixing two profiles' tickets.
  const std::uint64_t generation = guard.generation();
  auto next_hold = [&]() -> Status { return store::store_yield(guard); };
  auto ceilings = id_ceilings(guard.conn());
  if (!ceilings.ok()) return tool_error_display(ceilings.error());

  const api::TicketSearchText text = api::ticket_search_text(*filter);
  std::vector<std::int64_t> hits;
  if (text.searching) {
    auto gather = [&](std::int64_t ceiling, std::int64_t span, auto&& read) -> Status {
      for (std::int64_t after = 0; after < ceiling; after += span) {
        TV_TRY(next_hold());
        auto found = read(guard.conn(), after, after + span);
        if (!found.ok()) return tool_error_display(found.error());
        hits.insert(hits.end(), found->begin(), found->end());
      }
      return {};
    };
    if (text.match) {
      // The full-text index answers a prefix by merging every word it starts in one step, which
      // for a common word holds the Store for longer than all the rest of a hold: its hits are
      // read in pieces (the prefix's words a few at a time), their tickets then range by range.
      auto matched = mail_index_rowids_in_pieces(guard.conn(), text.terms, next_hold, steps.index);
      if (!matched.ok()) {
        // A switch of profile between two pieces; otherwise the index could not be read.
        if (!guard.owns_lock()) return matched.error();
        return tool_error_display(matched.error());
      }
      for (std::size_t from = 0; from < matched->size(); from += static_cast<std::size_t>(steps.messages)) {
        TV_TRY(next_hold());
        const std::size_t to = std::min(matched->size(), from + static_cast<std::size_t>(steps.messages));
        auto found = api::ticket_search_message_tickets(
            guard.conn(), std::vector<std::int64_t>(matched->begin() + static_cast<std::ptrdiff_t>(from),
                                                    matched->begin() + static_cast<std::ptrdiff_t>(to)));
        if (!found.ok()) return tool_error_display(found.error());
        hits.insert(hits.end(), found->begin(), found->end());
      }
    }
    TV_TRY(gather(ceilings->notes, steps.notes, [&](store::Connection& conn, std::int64_t a, std::int64_t b) {
      return api::ticket_search_note_hits(conn, text.like, a, b);
    }));
    std::sort(hits.begin(), hits.end());
    hits.erase(std::unique(hits.begin(), hits.end()), hits.end());
  }

  // A range stops early once a window command or a sync step waits for the Store (after a few
  // tickets of the hold, so that a user asking all the time still lets the list go on), and goes
  // on after its last ticket: the user waits for a few tickets' reading instead of a range's.
  std::int64_t read_in_hold = 0;
  const std::function<bool()> pause = steps.pause ? steps.pause : std::function<bool()>([&] {
    return ++read_in_hold >= kTicketsBeforePause && store::store_waited_for(guard);
  });
  // Room for every ticket up front: growing the vector would move the keys read so far inside a
  // hold.
  std::vector<api::TicketListKey> kept;
  kept.reserve(static_cast<std::size_t>(std::min<std::int64_t>(ceilings->tickets, 1 << 20)));
  for (std::int64_t after = 0; after < ceilings->tickets;) {
    if (after > 0) {
      TV_TRY(next_hold());
      read_in_hold = 0;
    }
    const std::int64_t upto = after + steps.tickets;
    const std::vector<std::int64_t> in_range(std::upper_bound(hits.begin(), hits.end(), after),
                                             std::upper_bound(hits.begin(), hits.end(), upto));
    auto keys = api::ticket_list_keys_until(guard.conn(), *filter, text, in_range, after, upto, pause);
    if (!keys.ok()) return tool_error_display(keys.error());
    for (auto& key : keys->items) {
      if (ticket_item_keep(key, unassessed_only, priority, status)) kept.push_back(std::move(key));
    }
    after = keys->next;
  }
  guard.unlock();
  api::ticket_list_arrange(kept, filter->scope);

  const auto total = static_cast<std::int64_t>(kept.size());
  std::vector<std::int64_t> page;
  for (std::int64_t i = offset; i < total && i < offset + limit; ++i) page.push_back(kept[i].id);
  Json tickets = Json::array();
  if (!page.empty()) {
    guard = TV_TRY(host.store_lock());
    if (guard.generation() != generation) return store::profile_locked_error();
    auto items = api::ticket_list_rows(guard.conn(), page);
    guard.unlock();
    if (!items.ok()) return tool_error_display(items.error());
    for (const auto& item : *items) tickets.push_back(ticket_item_tool_json(item));
  }
  return Json{{"offset", offset}, {"tickets", std::move(tickets)}, {"total", total}};
}

Result<Json> list_snoozed_messages_tool(ToolHost& host, store::Store&, const Json& args) {
  auto guard = TV_TRY(host.store_lock());
  const std::int64_t limit = TV_TRY(tool_arg_int(args, "limit")).value_or(50);
  if (limit < 1 || limit > 100) return tool_error_text("limit must be 1..100");
  const bool reminders = TV_TRY(tool_arg_bool(args, "reminders")).value_or(true);
  const std::int64_t now = runtime::clock().unix_seconds();
  const std::string source = snoozed_source(reminders);

  auto& conn = guard.conn();
  auto run = [&]() -> Result<Json> {
    auto count = TV_TRY(conn.prepare_cached("SELECT count(*)" + source));
    count.bind(1, now);
    std::int64_t total = 0;
    if (TV_TRY(count.step())) total = TV_TRY(count.get<std::int64_t>(0));
    auto list = TV_TRY(conn.prepare_cached(
        "SELECT m.id, f.account_id, m.folder_id, f.name, m.subject, m.from_name, m.from_addr, m.date, m.seen, "
        "m.flagged, s.until, m.preview, m.ticket_id" +
        source + " ORDER BY s.until, m.id LIMIT ?2"));
    list.bind(1, now);
    list.bind(2, limit);
    Json messages = Json::array();
    while (TV_TRY(list.step())) messages.push_back(TV_TRY(snoozed_message_json(now, list)));
    return Json{{"messages", std::move(messages)}, {"total", total}};
  };
  auto result = run();
  if (!result.ok()) return tool_db_error(result.error());
  return result;
}

}  // namespace torvelle::mcp::tools
