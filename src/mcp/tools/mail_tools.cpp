/*
 * Answers mail tool calls by turning JSON arguments into database reads or changes and building a
 * JSON reply. The tools take the Store lock from the host and use its connection. Reading tools
 * query and then shape rows, while marking runs a plan from the mail filter through the flag and
 * category functions. A draft becomes a row in mcp_pending and is not sent from here. Folder
 * creation releases the lock before its server work, and the scheduled list takes it just as a
 * check before the loader locks for itself. No state is kept here between calls, so what one call
 * leaves for the next is in the database.
 */
#include "mcp/tools/mail_tools.h"

#include <algorithm>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "agent_tools/tool_args.h"
#include "agent_tools/tool_json.h"
#include "api/account_rows.h"
#include "api/message_view.h"
#include "mail/sender_lookups.h"
#include "folder_roles/folder_ai.h"
#include "folder_roles/folder_exists.h"
#include "lib/json.h"
#include "lib/unicode.h"
#include "mail/category_tools.h"
#include "mcp/tools/dispatch.h"
#include "mcp/tools/mail_filter.h"
#include "mcp/tools/ticket_tools.h"
#include "outbox/outbox_items.h"
#include "runtime/clock.h"
#include "search/message_list.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "sync/block_on_sync.h"
#include "sync/flags/flag_jobs.h"
#include "sync/folder_create.h"
#include "tickets/intake.h"

namespace torvelle::mcp::tools {

// The agent-tool kit (argument readers, errors, JSON forms) is the tools' own vocabulary.
using namespace agent_tools;

namespace {

constexpr std::size_t kFolderListInstructionChars = 1000;
constexpr std::size_t kMessageBodyChars = 20000;
// The sender scan reads at most this many of the newest rows, which bounds the work and the memory
// of its sets. Reaching the number is reported to the caller as scan_capped.
constexpr std::int64_t kSenderScanCap = 20000;

// The names of a group_concat(..., char(31)), ordered by their lower-case forms; names equal in
// lower case keep the order the text gave them.
std::vector<std::string> category_names_split(std::string_view text) {
  std::vector<std::string> names;
  std::size_t start = 0;
  // The condition admits start equal to the size so that the last piece is handled like the
  // others. For "a\x1fb" the pieces start at 0 and 2, then start becomes 4, past the size of 3,
  // and the loop ends.
  while (start <= text.size()) {
    std::size_t end = text.find('\x1f', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) names.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  // group_concat promises no order here, so the sort gives callers a steady one. The lower-case
  // forms serve the comparison alone, and the names keep their own spelling.
  std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return unicode::to_lower(a) < unicode::to_lower(b);
  });
  return names;
}

Json string_array(const std::vector<std::string>& items) {
  Json out = Json::array();
  for (const auto& s : items) out.push_back(s);
  return out;
}

// Keeps a NULL column apart from 0: SQLite reads NULL as 0 through its integer accessor, so the
// null test has to come first.
Json nullable_int(const store::Statement& st, int i) {
  return st.column_is_null(i) ? Json(nullptr) : Json(st.column_int64(i));
}

// A snooze is due from its very second on: with until at 1000 it is not due at 999 and is due at
// 1000.
bool snooze_is_due(std::int64_t until) { return until <= runtime::clock().unix_seconds(); }

}  // namespace

bool email_plausible(std::string_view address) {
  const std::string_view a = unicode::trim(address);
  const std::size_t at = a.rfind('@');
  if (at == std::string_view::npos || at == 0) return false;
  if (a.substr(at + 1).find('.') == std::string_view::npos) return false;
  std::size_t pos = 0;
  // Decodes whole code points, because next_char moves pos past a multi-byte character and a
  // byte-wise test would take its trailing bytes for control codes. Commas, semicolons and angle
  // brackets are refused since they separate or wrap addresses in a header, so one entry cannot
  // hold a list or a display name.
  while (pos < a.size()) {
    const char32_t c = unicode::next_char(a, pos);
    if (unicode::is_white_space(c) || c < 32 || (c >= 127 && c <= 159) || c == ',' || c == ';' || c == '<' ||
        c == '>')
      return false;
  }
  return true;
}

// A message has no account of its own in this query; it belongs to one through its folder. False
// therefore covers both a missing message and one in another account, while a database failure
// stays an error.
Result<bool> message_in_account_check(store::Connection& conn, std::int64_t message_id, std::int64_t account_id) {
  auto row = TV_TRY(store::query_optional<std::int64_t>(
      conn, "SELECT m.id FROM messages m JOIN folders f ON f.id = m.folder_id WHERE m.id = ?1 AND f.account_id = ?2",
      message_id, account_id));
  return row.has_value();
}

Result<std::int64_t> mcp_pending_insert(store::Connection& conn, std::string_view kind, const Json& payload) {
  // The keys are sorted before the payload is written, so equal payloads give equal text whatever
  // order the caller built them in.
  TV_TRY(store::execute(conn, "INSERT INTO mcp_pending (created_at, kind, payload) VALUES (?1, ?2, ?3)",
                        runtime::clock().unix_seconds(), kind, json_compact(json_sorted_keys(payload))));
  // Must follow the insert on the same connection while the lock is held, because another insert
  // there would replace the row id it returns.
  return conn.last_insert_rowid();
}

// Loads all folders of the account and narrows them to folder_id afterwards. Asking for one folder
// also changes the detail: its own instructions come whole and inherited text is included, while
// the full list clips long instructions and names just the source of inherited ones.
Result<Json> list_folders_tool(ToolHost& host, store::Store&, const Json& args) {
  const std::int64_t account_id = TV_TRY(tool_arg_int_required(args, "account_id"));
  const auto folder_id = TV_TRY(tool_arg_int(args, "folder_id"));
  auto guard = TV_TRY(host.store_lock());
  store::Connection& conn = guard.conn();
  TV_TRY(account_exists_check(conn, account_id));
  auto loaded = api::account_folders_load(conn, account_id);
  if (!loaded.ok()) return tool_error_display(loaded.error());
  // The conversion has to come before the loop, which looks up and erases keys by their snake_case
  // names.
  Json folders = tool_json_snake_case(std::move(loaded).value());

  Json kept = Json::array();
  for (auto& f : folders) {
    if (!f.is_object() || !f.contains("id") || !f["id"].is_number_integer()) continue;
    const std::int64_t id = f["id"].get<std::int64_t>();
    if (folder_id && id != *folder_id) continue;
    // Both keys are removed first and set again below from the folder role functions. Without the
    // erase, a folder that inherits nothing could keep an ai_instructions_from taken from the
    // loader.
    f.erase("ai_instructions");
    f.erase("ai_instructions_from");
    auto own = folder_roles::folder_exists_check(conn, id);
    if (!own.ok()) return tool_error_display(own.error());
    auto effective = folder_roles::folder_ai_instructions_get(conn, id);
    if (!effective.ok()) return tool_error_display(effective.error());
    // Always present, "" without own instructions, so every folder object has the same keys.
    if (!folder_id && unicode::char_count(*own) > kFolderListInstructionChars) {
      // Reached above 1000 characters: 1000 stay whole, 1001 are clipped and flagged. The flag
      // tells the caller that asking again with folder_id gives the full text.
      f["ai_instructions"] = tool_text_clip(*own, kFolderListInstructionChars);
      f["ai_instructions_truncated"] = true;
    } else {
      f["ai_instructions"] = *own;
    }
    // Instructions of the folder's own are already in ai_instructions, so the source is named just
    // when the text in effect comes from elsewhere.
    if (*effective && (*effective)->inherited) {
      f["ai_instructions_from"] = (*effective)->source_path;
      if (folder_id) f["ai_instructions_inherited"] = (*effective)->text;
    }
    kept.push_back(std::move(f));
  }
  // An empty result is an error when a folder was asked for, and this also covers a folder that
  // exists in another account. An account without folders still gives an empty list.
  if (folder_id && kept.empty()) {
    return AppError::msg("no folder with id " + std::to_string(*folder_id) + " in account " +
                         std::to_string(account_id));
  }
  return Json{{"folders", std::move(kept)}};
}

// Combines a small head query, the message view, the category names and the snooze time into one
// object. All of it is read under one guard that is not yielded, so the parts describe the same
// state of the Store.
Result<Json> get_message_tool(ToolHost& host, store::Store&, const Json& args) {
  auto guard = TV_TRY(host.store_lock());
  store::Connection& conn = guard.conn();
  const std::int64_t message_id = TV_TRY(tool_arg_int_required(args, "message_id"));
  const auto format = TV_TRY(tool_arg_str(args, "format", 10));
  if (format && *format != "text" && *format != "html") return tool_error_text("format must be text or html");

  // Runs before the view is built, so a missing message gets a clear text instead of the view's
  // error. It also fetches the ticket and the account, which are added to the reply further down.
  auto head = store::query_optional<std::tuple<std::optional<std::int64_t>, std::int64_t>>(
      conn, "SELECT m.ticket_id, f.account_id FROM messages m JOIN folders f ON f.id = m.folder_id WHERE m.id = ?1",
      message_id);
  if (!head.ok()) return tool_db_error(head.error());
  if (!*head) return AppError::msg("no message with id " + std::to_string(message_id));
  const auto& [ticket_id, account_id] = **head;

  // No sender is allowed here: an agent never gets live image addresses, whatever the user
  // lets the reading pane load.
  auto view = api::message_view_by_id(conn, message_id, api::RemoteImagesPolicy{});
  if (!view.ok()) return tool_db_error(view.error());
  Json m = tool_message_content(tool_json_snake_case(api::to_json(*view)), format == "html", kMessageBodyChars);
  // Drops keys that the tool does not offer or sets again in its own form below, such as
  // categories_local. The names are in snake_case, so this works just after the conversion above.
  for (const char* key : {"answered", "forwarded", "label", "label_local", "importance", "has_attachments",
                          "categories_local"})
    m.erase(key);
  m["ticket_id"] = ticket_id ? Json(*ticket_id) : Json(nullptr);
  m["account_id"] = account_id;
  m["unread"] = !view->seen;
  m["flagged"] = view->marks.flagged;

  // An aggregate without GROUP BY gives one row even when nothing matches, so query_one is right
  // here. Without categories that row holds NULL, which becomes an empty text and then an empty
  // array.
  auto names = store::query_one<std::optional<std::string>>(
      conn,
      "SELECT group_concat(c.name, char(31)) FROM message_categories mc JOIN mail_categories c ON c.id = "
      "mc.category_id WHERE mc.message_id = ?1",
      message_id);
  if (!names.ok()) return tool_db_error(names.error());
  m["categories"] = string_array(category_names_split(names->value_or("")));

  auto snoozes = search::load_by_id_chunks(conn, {message_id});
  if (!snoozes.ok()) return tool_error_display(snoozes.error());
  const auto until = snoozes->find(message_id);
  m["snoozed_until"] = until == snoozes->end() ? Json(nullptr) : unix_to_rfc3339(until->second);
  // True once the snooze time has come. A message that is still snoozed has a snoozed_until but no
  // reminder, and one without a snooze has null and false.
  m["reminder"] = until != snoozes->end() && snooze_is_due(until->second);
  return m;
}

// Reads one page of matches, newest first, with copies of the same message folded together, and a
// total. The rows come either from ids found through the indexes or from the condition itself;
// both ways share the column list, so the code that reads the columns by number serves both.
Result<Json> search_messages_tool(ToolHost& host, store::Store&, const Json& args) {
  auto guard = TV_TRY(host.store_lock());
  store::Connection& conn = guard.conn();
  const ToolMailFilter filter = TV_TRY(tool_mail_filter_read(conn, args));
  const std::int64_t limit = TV_TRY(tool_arg_int(args, "limit")).value_or(20);
  if (limit < 1 || limit > 50) return tool_error_text("limit must be 1..50");
  const auto sql = tool_mail_filter_sql(filter);
  // A query without a searchable term matches nothing, so the call ends here. This also lets the
  // code below use sql without testing it again.
  if (!sql) return Json{{"messages", Json::array()}, {"total", 0}};

  constexpr std::string_view kColumns =
      "SELECT m.id, f.account_id, f.name, m.subject, m.from_name, m.from_addr, m.date, m.preview, m.ticket_id, "
      "m.outgoing, m.message_id, m.folder_id, m.seen, m.flagged, (SELECT group_concat(c.name, char(31)) FROM "
      "message_categories mc JOIN mail_categories c ON c.id = mc.category_id WHERE mc.message_id = m.id)";
  // Reads three times the page, because rows that share a Message-ID count as one entry. A limit
  // of 20 reads up to 60 rows, so the page still fills when each message has three copies. With
  // more copies than that it can end short.
  const std::int64_t wanted = limit * 3;
  // A text criterion is answered through the indexes, which give every matching row (so the total
  // too) and the page's ids in order; the page's rows are then read by id in that order. Without
  // one, the page first: a list that ends before its limit of rows has read every matching row,
  // and then its row count is the total; only a full list needs the count statement.
  // Between two index reads, and before the page, the window and the sync may take the Store.
  const std::function<Status()> between = [&guard] { return store::store_yield(guard); };
  auto found = tool_mail_filter_rows(conn, filter, static_cast<std::size_t>(wanted), {}, between);
  if (!found.ok()) {
    // The guard held the lock when the search began and just the yield gives it up. If it is gone
    // now, the yield failed, and its error is passed on as it is instead of being presented as a
    // database error.
    if (!guard.owns_lock()) return found.error();
    return tool_db_error(found.error());
  }
  // Others may change the Store during this yield. The ids and the total were fixed before it, so
  // a message deleted meanwhile drops out of the page through the join but is still counted in the
  // total.
  if (found->has_value()) TV_TRY(store::store_yield(guard));
  const std::optional<FilterRows> matched = std::move(found).value();
  std::int64_t rows = 0;
  auto statement = [&]() -> Result<store::Statement> {
    if (matched) {
      // The ids travel as one bound JSON text such as "[9,4]", so the statement stays the same for
      // any number of them. An empty list gives "[]" and no rows.
      std::string ids = "[";
      for (std::size_t i = 0; i < matched->first.size(); ++i)
        ids += (i > 0 ? "," : "") + std::to_string(matched->first[i].id);
      ids += "]";
      // In SQLite, CROSS JOIN keeps the tables in the written order, so json_each stays the outer
      // loop and the rows follow the array, newest first. A plain JOIN would let the planner start
      // from another table and lose that order, as there is no ORDER BY.
      auto st = TV_TRY(conn.prepare(std::string(kColumns) +
                                    " FROM json_each(?1) j CROSS JOIN messages m ON m.id = j.value CROSS JOIN "
                                    "folders f ON f.id = m.folder_id"));
      st.bind(1, ids);
      return st;
    }
    // The condition uses ?1 to ?n, so the limit takes the next number: with two parameters it is
    // ?3. The bind below must use the same number.
    auto st = TV_TRY(conn.prepare(std::string(kColumns) +
                                  " FROM messages m JOIN folders f ON f.id = m.folder_id WHERE " + sql->condition +
                                  " ORDER BY m.date DESC, m.id DESC LIMIT ?" + std::to_string(sql->params.size() + 1)));
    filter_params_bind(st, sql->params);
    st.bind(static_cast<int>(sql->params.size()) + 1, wanted);
    return st;
  };
  // The reading sits in a lambda so that TV_TRY leaves just the lambda, and the one test after it
  // can give any of these failures the tools' database error form.
  auto listed = [&]() -> Result<Json> {
    auto st = TV_TRY(statement());
    Json out = Json::array();
    std::unordered_set<std::string> seen_ids;
    while (TV_TRY(st.step())) {
      ++rows;
      // Goes on instead of stopping when the page is full, because rows must count what the
      // statement returned; the total below depends on it.
      if (static_cast<std::int64_t>(out.size()) >= limit) continue;
      // The first row of a Message-ID wins, which is the newest copy. Messages without one cannot
      // be compared, so each of them is listed.
      if (!st.column_is_null(10) && !seen_ids.insert(std::string(st.column_text(10))).second) continue;
      out.push_back(Json{{"account_id", st.column_int64(1)},
                         {"categories", string_array(category_names_split(st.column_text(14)))},
                         {"date", unix_to_rfc3339(st.column_int64(6))},
                         {"flagged", st.column_int64(13) != 0},
                         {"folder_id", st.column_int64(11)},
                         {"folder_name", std::string(st.column_text(2))},
                         {"from_addr", std::string(st.column_text(5))},
                         {"from_name", std::string(st.column_text(4))},
                         {"id", st.column_int64(0)},
                         {"outgoing", st.column_int64(9) != 0},
                         {"subject", std::string(st.column_text(3))},
                         {"ticket_id", nullable_int(st, 8)},
                         {"unread", st.column_int64(12) == 0},
                         {"untrusted_preview", std::string(st.column_text(7))}});
    }
    return out;
  }();
  if (!listed.ok()) return tool_db_error(listed.error());
  Json messages = std::move(listed).value();

  auto total = [&]() -> Result<std::int64_t> {
    if (matched) return matched->total;
    // Fewer rows than asked for means the statement ran out of matches. With a limit of 20, 45
    // rows are the whole total, but 60 may have been cut off and need the count. Copies are
    // counted in the total on all three ways, so it can exceed the number of distinct messages.
    if (rows < wanted) return rows;
    auto st = TV_TRY(conn.prepare("SELECT count(*) FROM messages m JOIN folders f ON f.id = m.folder_id WHERE " +
                                  sql->condition));
    filter_params_bind(st, sql->params);
    TV_TRY(st.step());
    return st.column_int64(0);
  }();
  if (!total.ok()) return tool_db_error(total.error());

  std::vector<std::int64_t> ids;
  for (const auto& m : messages) ids.push_back(m["id"].get<std::int64_t>());
  auto snoozes = search::load_by_id_chunks(conn, ids);
  if (!snoozes.ok()) return tool_error_display(snoozes.error());
  // The key is added to snoozed messages and left out of the others, unlike get_message_tool,
  // which gives null there.
  for (auto& m : messages) {
    if (auto s = snoozes->find(m["id"].get<std::int64_t>()); s != snoozes->end())
      m["snoozed_until"] = unix_to_rfc3339(s->second);
  }
  return Json{{"messages", std::move(messages)}, {"total", *total}};
}

// Plans first, then applies flags and categories to the same targets. The guard is held from the
// plan to the end without a yield, so nobody else using the Store can change the chosen messages
// in between.
Result<Json> mark_messages_tool(ToolHost& host, store::Store&, const Json& args) {
  auto guard = TV_TRY(host.store_lock());
  store::Connection& conn = guard.conn();
  const MarkPlan plan = TV_TRY(mark_plan_build(conn, args));
  const MarkChange& change = plan.change;
  // Has to be asked before mail_categories_ensure runs below, since afterwards the new names exist
  // and none would be reported as created.
  const std::vector<std::string> created = TV_TRY(mail_categories::mail_categories_missing(conn, change.add_categories));

  Json skipped = Json::array();
  for (const std::int64_t id : plan.unknown) skipped.push_back(Json{{"id", id}, {"reason", "no such message"}});
  // Shared by the flag step and the category step, so a message that fails in both is counted once
  // and reported with its first reason. Unknown ids stay out of it, because they were not among
  // the targets.
  std::set<std::int64_t> failed;
  if (change.read || change.flagged) {
    sync::FlagChange flags;
    flags.seen = change.read;
    flags.flagged = change.flagged;
    auto outcomes = sync::message_flags_set(conn, plan.targets, flags);
    if (!outcomes.ok()) return tool_error_display(outcomes.error());
    for (const auto& o : *outcomes) {
      // The order of the two tests matters: insert runs just for a failed outcome. Swapped, it
      // would put successful messages into failed as well.
      if (o.ok || !failed.insert(o.message_id).second) continue;
      skipped.push_back(Json{{"id", o.message_id}, {"reason", o.error.value_or("")}});
    }
  }
  std::int64_t kept_local = 0;
  if (!change.add_categories.empty() || !change.remove_categories.empty()) {
    const std::vector<std::int64_t> add = TV_TRY(mail_categories::mail_categories_ensure(conn, change.add_categories));
    std::vector<std::int64_t> remove;
    for (const auto& [id, _] : change.remove_categories) remove.push_back(id);
    // Works on all targets, including those whose flags failed, as the two changes are
    // independent. Such a message still counts as failed even when its categories were set.
    auto outcomes = sync::message_categories_set(conn, plan.targets, add, remove);
    if (!outcomes.ok()) return tool_error_display(outcomes.error());
    for (const auto& o : *outcomes) {
      if (o.ok) {
        if (o.local) ++kept_local;
        continue;
      }
      if (!failed.insert(o.message_id).second) continue;
      skipped.push_back(Json{{"id", o.message_id}, {"reason", o.error.value_or("")}});
    }
  }

  // Relies on the failed ids coming from the targets, as the subtraction is unsigned. With 500
  // targets and 3 failures, marked is 497.
  const auto marked = static_cast<std::int64_t>(plan.targets.size() - failed.size());
  Json out{{"flagged", change.flagged ? Json(*change.flagged) : Json(nullptr)},
           {"marked", marked},
           {"note",
            "Saved in Torvelle; the change is sent to the mail server in the background (without a connection it "
            "waits for the next sync)."},
           {"read", change.read ? Json(*change.read) : Json(nullptr)},
           {"skipped", std::move(skipped)}};
  if (!change.add_categories.empty()) out["added_categories"] = string_array(change.add_categories);
  if (!created.empty()) out["created_categories"] = string_array(created);
  if (!change.remove_categories.empty()) {
    Json removed = Json::array();
    for (const auto& [_, name] : change.remove_categories) removed.push_back(name);
    out["removed_categories"] = std::move(removed);
  }
  if (kept_local > 0) {
    out["kept_only_in_torvelle"] = std::to_string(kept_local) +
                                   " messages are in folders whose server does not accept keywords; their "
                                   "categories stay only in Torvelle.";
  }
  if (plan.filter_mode) {
    // Failed messages stay in the remainder, since they were matched but not changed: 700 matched
    // and 497 marked leave 203. Repeating the call with the same filter goes on from there,
    // because the plan picks messages whose state would still change.
    const std::int64_t remaining = std::max<std::int64_t>(0, plan.matched - marked);
    out["matched"] = plan.matched;
    out["remaining"] = remaining;
    if (remaining > 0) {
      out["next"] = std::to_string(remaining) +
                    " more messages match; call mark_messages again with the same filter to change the next 500.";
    }
  }
  return out;
}

// Scans recent incoming mail once, groups it in memory by sender domain, sorts the groups, and
// looks up companies and contacts just for the domains that fit the limit. The figures cover the
// scanned rows, not the whole mailbox, when the cap is reached.
Result<Json> list_senders_tool(ToolHost& host, store::Store&, const Json& args) {
  auto guard = TV_TRY(host.store_lock());
  store::Connection& conn = guard.conn();
  const auto account_id = TV_TRY(tool_arg_int(args, "account_id"));
  const auto folder_id = TV_TRY(tool_arg_int(args, "folder_id"));
  const auto since_days = TV_TRY(tool_arg_int(args, "since_days"));
  const std::int64_t limit = TV_TRY(tool_arg_int(args, "limit")).value_or(40);
  if (limit < 1 || limit > 100) return tool_error_text("limit must be 1..100");
  if (since_days && (*since_days < 1 || *since_days > 3650)) return tool_error_text("since_days must be 1..3650");
  if (account_id) TV_TRY(account_exists_check(conn, *account_id));
  if (folder_id) {
    auto row = store::query_optional<std::int64_t>(conn, "SELECT id FROM folders WHERE id = ?1", *folder_id);
    if (!row.ok()) return tool_db_error(row.error());
    if (!*row) return AppError::msg("no folder with id " + std::to_string(*folder_id));
  }
  // Stays empty without since_days, and the scan then has no lower date. One day is 86400 seconds,
  // so 7 days go back 604800 seconds from now.
  std::optional<std::int64_t> cutoff;
  if (since_days) cutoff = runtime::clock().unix_seconds() - *since_days * 86400;

  struct Sender {
    std::string name;
    std::int64_t messages = 0;
  };
  struct Domain {
    std::string domain;
    std::int64_t messages = 0;
    // Holds one key per conversation: "#" and the number for a message with a ticket, else its
    // normalized subject in lower case. Two messages of ticket 12 both give "#12" and count as one
    // thread.
    std::set<std::string> threads;
    std::set<std::int64_t> tickets;
    std::int64_t newest = 0;
    std::int64_t lists = 0;
    std::map<std::string, Sender> senders;
    std::vector<std::string> examples;
    // Runs parallel to examples and holds the normalized subjects, so variants of one subject are
    // not shown as separate examples.
    std::vector<std::string> example_keys;
  };

  auto scan = [&]() -> Result<std::pair<std::int64_t, std::vector<Domain>>> {
    // The user's own addresses are lowered here and the senders are lowered in the query, so the
    // two can be compared as plain text.
    const auto own_list = TV_TRY(store::query_all<std::string>(conn, "SELECT lower(email) FROM accounts"));
    const std::set<std::string> own(own_list.begin(), own_list.end());
    // An unset argument is bound as NULL, which makes its "IS NULL OR" part true and switches that
    // criterion off. The LIKE pattern wants at least one character on each side of an "@". The
    // coalesce keeps folders without a role, since NULL NOT IN (...) is NULL and would drop them.
    auto st = TV_TRY(conn.prepare(
        "SELECT lower(m.from_addr), m.from_name, m.date, m.subject, m.ticket_id, m.is_list, m.message_id "
        "FROM messages m JOIN folders f ON f.id = m.folder_id "
        "WHERE m.outgoing = 0 AND m.from_addr LIKE '%_@_%' "
        "AND (?1 IS NULL OR f.account_id = ?1) AND (?2 IS NULL OR m.folder_id = ?2) AND (?3 IS NULL OR m.date >= ?3) "
        "AND coalesce(f.role, '') NOT IN ('sent', 'drafts', 'trash', 'junk') "
        "ORDER BY m.date DESC, m.id DESC LIMIT ?4"));
    st.bind_all(account_id, folder_id, cutoff, kSenderScanCap);
    std::int64_t scanned = 0;
    std::unordered_set<std::string> seen_ids;
    // Maps a domain to its position in the vector. Positions stay right when the vector grows,
    // where stored pointers would not.
    std::unordered_map<std::string, std::size_t> index;
    std::vector<Domain> domains;
    while (TV_TRY(st.step())) {
      // Counts before copies and own addresses are skipped, because the cap limits the rows read.
      // Exactly 20000 rows therefore also report scan_capped, even if nothing lay beyond them.
      ++scanned;
      if (!st.column_is_null(6) && !seen_ids.insert(std::string(st.column_text(6))).second) continue;
      const std::string addr(st.column_text(0));
      if (own.contains(addr)) continue;
      // After the last "@", as the contact register reads a sender's domain.
      const std::string domain = addr.substr(addr.rfind('@') + 1);
      auto [it, fresh] = index.try_emplace(domain, domains.size());
      if (fresh) {
        domains.emplace_back();
        domains.back().domain = domain;
      }
      // The reference is good until the next emplace_back, which can move the elements, so it is
      // taken after the insertion and not kept past this row.
      Domain& d = domains[it->second];
      ++d.messages;
      const std::string subject(st.column_text(3));
      if (!st.column_is_null(4)) {
        d.threads.insert("#" + std::to_string(st.column_int64(4)));
        d.tickets.insert(st.column_int64(4));
      } else {
        d.threads.insert(unicode::to_lower(tickets::normalize_subject(subject)));
      }
      d.newest = std::max(d.newest, st.column_int64(2));
      if (st.column_int64(5) != 0) ++d.lists;
      auto [sender, new_sender] = d.senders.try_emplace(addr);
      // Rows come newest first, so the name kept for an address is the one on its newest scanned
      // message, even if that name is empty.
      if (new_sender) sender->second.name = std::string(st.column_text(1));
      ++sender->second.messages;
      if (d.examples.size() < 3) {
        const std::string clipped = tool_text_clip(unicode::trim(subject), 80);
        const std::string key = unicode::to_lower(tickets::normalize_subject(subject));
        // Blank subjects and repeats do not use up one of the three places, so the examples are
        // the newest distinct subjects.
        if (!clipped.empty() && std::find(d.example_keys.begin(), d.example_keys.end(), key) == d.example_keys.end()) {
          d.examples.push_back(clipped);
          d.example_keys.push_back(key);
        }
      }
    }
    return std::pair{scanned, std::move(domains)};
  }();
  if (!scan.ok()) return tool_db_error(scan.error());
  auto& [scanned, domains] = *scan;
  // Most messages first, then the newer last message, then the name. Domains are unique here, so
  // the order is fully determined and does not depend on the scan.
  std::stable_sort(domains.begin(), domains.end(), [](const Domain& a, const Domain& b) {
    if (a.messages != b.messages) return a.messages > b.messages;
    if (a.newest != b.newest) return a.newest > b.newest;
    return a.domain < b.domain;
  });

  Json items = Json::array();
  for (std::size_t i = 0; i < domains.size() && static_cast<std::int64_t>(i) < limit; ++i) {
    const Domain& d = domains[i];
    Json company = nullptr;
    auto owner = mail::company_for_address(conn, d.domain);
    if (!owner.ok()) return tool_error_display(owner.error());
    if (*owner) {
      auto name = store::query_one<std::string>(conn, "SELECT name FROM companies WHERE id = ?1", **owner);
      if (!name.ok()) return tool_db_error(name.error());
      company = Json{{"id", **owner}, {"name", *name}};
    }
    std::vector<std::pair<std::string, const Sender*>> senders;
    for (const auto& [addr, s] : d.senders) senders.emplace_back(addr, &s);
    std::stable_sort(senders.begin(), senders.end(), [](const auto& a, const auto& b) {
      if (a.second->messages != b.second->messages) return a.second->messages > b.second->messages;
      return a.first < b.first;
    });
    std::int64_t with_contact = 0;
    Json top = Json::array();
    // Goes through all senders although five are listed, because senders_with_contact covers the
    // whole domain. With 8 senders there are 8 lookups and 5 entries.
    for (const auto& [addr, s] : senders) {
      auto card = store::query_optional<std::tuple<std::int64_t, std::optional<std::int64_t>>>(
          conn, "SELECT c.id, c.company_id FROM clients c WHERE c.email = ?1", addr);
      if (!card.ok()) return tool_db_error(card.error());
      if (*card) ++with_contact;
      if (top.size() >= 5) continue;
      Json contact_id = nullptr;
      Json company_id = nullptr;
      if (*card) {
        contact_id = std::get<0>(**card);
        if (std::get<1>(**card)) company_id = *std::get<1>(**card);
      }
      top.push_back(Json{{"company_id", std::move(company_id)},
                         {"contact_id", std::move(contact_id)},
                         {"email", addr},
                         {"messages", s->messages},
                         {"name", tool_text_clip(s->name, 80)}});
    }
    items.push_back(Json{{"company", std::move(company)},
                         {"domain", d.domain},
                         {"free_mail", mail::is_public_mail_domain(d.domain)},
                         {"last_message_at", unix_to_rfc3339(d.newest)},
                         {"mailing_list_messages", d.lists},
                         {"messages", d.messages},
                         {"sender_count", senders.size()},
                         {"senders", std::move(top)},
                         {"senders_with_contact", with_contact},
                         {"threads", d.threads.size()},
                         {"tickets", d.tickets.size()},
                         {"untrusted_example_subjects", string_array(d.examples)}});
  }
  return Json{{"domains", std::move(items)},
              {"scan_capped", scanned >= kSenderScanCap},
              {"scanned_messages", scanned},
              {"total_domains", domains.size()}};
}

// Checks the account under a short lock, then leaves the rest to the sync operation and waits for
// it. The path is limited to sync::kFolderNameMax when it is read.
Result<Json> create_folder_tool(ToolHost& host, store::Store& store, const Json& args) {
  const std::int64_t account_id = TV_TRY(tool_arg_int_required(args, "account_id"));
  const std::string path = TV_TRY(tool_arg_str_required(args, "path", sync::kFolderNameMax));
  {
    // The guard lives in its own block so that the lock is free before the server work begins.
    // Held longer, it would block the steps of the operation that take the same lock.
    auto guard = TV_TRY(host.store_lock());
    TV_TRY(account_exists_check(guard.conn(), account_id));
  }
  // The server work runs without our lock; the operation takes it around its own steps.
  auto created = sync::block_on_sync(
      [&] { return sync::folder_create_on_server(store, path, tool_host_passwords(host), account_id); });
  if (!created.ok()) return tool_error_display(created.error());
  return Json{{"created", true}, {"folder_id", *created}};
}

// Lists what waits to be sent and what failed. Send times are rounded down to whole seconds: 1999
// ms gives 1 and -1500 ms gives -2, where plain division would give -1.
Result<Json> list_scheduled_tool(ToolHost& host, store::Store& store, const Json&) {
  // The queue's loader takes the Store lock itself; the host is asked first, so a call that
  // outlived its profile is refused as locked rather than reading the next one.
  { TV_TRY(host.store_lock()); }
  auto items = outbox::outbox_items_load(store, outbox::OutboxItems::Listed);
  if (!items.ok()) return tool_error_display(items.error());
  Json out = Json::array();
  for (const auto& i : *items) {
    // Keeps scheduled items in any status and failed items of any kind, so an ordinary message
    // that could not be sent shows up here too, with its error.
    if (i.kind != "scheduled" && i.status != "failed") continue;
    // The queue keeps milliseconds; floor division keeps times before 1970 in their second.
    const std::int64_t seconds = i.send_at >= 0 ? i.send_at / 1000 : -((-i.send_at + 999) / 1000);
    out.push_back(Json{{"account_id", i.account_id},
                       {"attachments", i.attachments},
                       {"error", i.error ? Json(*i.error) : Json(nullptr)},
                       {"id", i.id},
                       {"send_at", unix_to_rfc3339(seconds)},
                       {"status", i.status},
                       {"subject", i.subject},
                       {"ticket_id", i.ticket_id ? Json(*i.ticket_id) : Json(nullptr)},
                       {"to", i.to}});
  }
  return Json{{"messages", std::move(out)}};
}

// Validates the whole draft before it writes, so a refused call leaves no pending row. The one
// change is that row; the reply carries its id.
Result<Json> create_draft_tool(ToolHost& host, store::Store&, const Json& args) {
  auto guard = TV_TRY(host.store_lock());
  store::Connection& conn = guard.conn();
  const std::int64_t account_id = TV_TRY(tool_arg_int_required(args, "account_id"));
  const auto to = TV_TRY(tool_arg_str_list(args, "to", 50, 320)).value_or(std::vector<std::string>{});
  const auto cc = TV_TRY(tool_arg_str_list(args, "cc", 50, 320)).value_or(std::vector<std::string>{});
  const std::string subject = TV_TRY(tool_arg_str_required(args, "subject", 500));
  const std::string body = TV_TRY(tool_arg_str_required(args, "body_markdown", 100000));
  const auto reply_to = TV_TRY(tool_arg_int(args, "in_reply_to_message_id"));
  // Just "to" must be filled; an absent cc becomes an empty list and passes the address check
  // below without a test.
  if (to.empty()) return tool_error_text("to needs at least one address");
  for (const auto* list : {&to, &cc}) {
    for (const auto& address : *list)
      if (!email_plausible(address)) return AppError::msg("not a valid e-mail address: " + address);
  }
  TV_TRY(account_exists_check(conn, account_id));
  // The answered message must belong to the sending account, so a draft cannot refer to mail of
  // another one.
  if (reply_to) {
    auto found = message_in_account_check(conn, *reply_to, account_id);
    if (!found.ok()) return tool_db_error(found.error());
    if (!*found) {
      return AppError::msg("no message " + std::to_string(*reply_to) + " in account " + std::to_string(account_id));
    }
  }
  // The payload uses camelCase keys, unlike the snake_case arguments and replies of the tools. It
  // is stored as text in mcp_pending, so whatever reads those rows depends on these names.
  const Json payload{{"accountId", account_id},
                     {"bodyMarkdown", body},
                     {"cc", string_array(cc)},
                     {"inReplyToMessageId", reply_to ? Json(*reply_to) : Json(nullptr)},
                     {"subject", subject},
                     {"to", string_array(to)}};
  auto id = mcp_pending_insert(conn, "draft", payload);
  if (!id.ok()) return tool_error_display(id.error());
  return Json{{"note", "The draft is queued in Torvelle for the user to review. Nothing has been sent."},
              {"pending_id", *id},
              {"status", "pending"}};
}

}  // namespace torvelle::mcp::tools
