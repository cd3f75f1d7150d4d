/*
 * Applies a partial change to one account's settings. A patch parsed from JSON carries the fields
 * that were sent, and account_patch_apply writes them through account_column_set inside one
 * transaction, then updates what depends on them: mail waiting for triage and reply deadlines. A
 * refused value returns before the commit, so fields written earlier in the same call are not
 * committed either. account_update holds the store lock for that part only; afterwards it wakes
 * the sync if an interval was sent, and announces the change.
 */
#include "api/account_update.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

#include "lib/mail_changed.h"
#include "i18n/i18n.h"
#include "lib/app.h"
#include "lib/unicode.h"
#include "progress/progress.h"
#include "runtime/clock.h"
#include "tickets/sla/sla_settings.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "sync/sync_state.h"
#include "tickets/working_time.h"

namespace torvelle::api {

namespace {

// The names account_column_set may put into SQL. sla_at is absent because account_patch_apply
// writes it with its own statement. The array size must follow the list: a larger one would leave
// empty names at the end, and an empty column name would then pass the check.
constexpr std::array<std::string_view, 23> kColumns = {
    "name",         "signature",      "instructions",   "categories",        "sla",          "ai_enabled",
    "ai_model",     "save_sent",      "sync_days",      "ticket_days",       "ai_mode",      "ai_skip_read_elsewhere",
    "ai_apply",     "on_close",       "on_close_folder", "keep_local_copy",  "delete_mode",  "auto_history",
    "history_note_seen", "include_sent", "followup_days", "followup_workdays", "sync_interval"};

// Intervals in seconds, so 900 is a quarter of an hour. A value such as 45 is refused, not rounded
// to a neighbour.
constexpr std::array<std::int64_t, 8> kIntervals = {0, 30, 60, 120, 300, 900, 1800, 3600};

std::int64_t b(bool v) { return v ? 1 : 0; }

}  // namespace

// A missing key leaves its field empty, and account_patch_apply leaves the column of an empty
// field alone. The first conversion error ends the parsing, so no half-read patch is returned.
Result<AccountPatch> account_patch_from_json(const Json& o) {
  AccountPatch p;
  p.name = TV_TRY(Result<std::optional<std::string>>(json_get_opt<std::string>(o, "name")));
  p.signature = TV_TRY(Result<std::optional<std::string>>(json_get_opt<std::string>(o, "signature")));
  p.instructions = TV_TRY(Result<std::optional<std::string>>(json_get_opt<std::string>(o, "instructions")));
  p.categories =
      TV_TRY(Result<std::optional<std::vector<std::string>>>(json_get_opt<std::vector<std::string>>(o, "categories")));
  if (const Json* sla = json_find(o, "sla"); sla && !sla->is_null()) p.sla = TV_TRY(sla::sla_times_from_json(*sla));
  auto opt_bool = [&](std::string_view k) { return Result<std::optional<bool>>(json_get_opt<bool>(o, k)); };
  auto opt_int = [&](std::string_view k) {
    return Result<std::optional<std::int64_t>>(json_get_opt<std::int64_t>(o, k));
  };
  auto opt_text = [&](std::string_view k) { return Result<std::optional<std::string>>(json_get_opt<std::string>(o, k)); };
  p.ai_enabled = TV_TRY(opt_bool("aiEnabled"));
  p.ai_model = TV_TRY(opt_text("aiModel"));
  p.save_sent = TV_TRY(opt_bool("saveSent"));
  p.sync_days = TV_TRY(opt_int("syncDays"));
  p.ticket_days = TV_TRY(opt_int("ticketDays"));
  p.ai_mode = TV_TRY(opt_text("aiMode"));
  p.ai_skip_read_elsewhere = TV_TRY(opt_bool("aiSkipReadElsewhere"));
  p.ai_apply = TV_TRY(opt_text("aiApply"));
  p.on_close = TV_TRY(opt_text("onClose"));
  // This field has three states, hence the separate test for the key: absent leaves the stored
  // folder, null clears it, and a number sets it. Without the test, absent and null would look the
  // same.
  if (json_find(o, "onCloseFolderId")) p.on_close_folder_id = TV_TRY(opt_int("onCloseFolderId"));
  p.keep_local_copy = TV_TRY(opt_bool("keepLocalCopy"));
  p.delete_mode = TV_TRY(opt_text("deleteMode"));
  p.auto_history = TV_TRY(opt_bool("autoHistory"));
  p.history_note_seen = TV_TRY(opt_bool("historyNoteSeen"));
  p.include_sent = TV_TRY(opt_bool("includeSent"));
  p.followup_days = TV_TRY(opt_int("followupDays"));
  p.followup_workdays = TV_TRY(opt_bool("followupWorkdays"));
  p.sync_interval = TV_TRY(opt_int("syncInterval"));
  return p;
}

// SQL can't bind a column name, so it is joined into the statement text, and the list check must
// come before that. The value itself is bound as a parameter.
Status account_column_set(store::Connection& conn, std::int64_t account_id, std::string_view column,
                          const ColumnValue& value) {
  if (std::find(kColumns.begin(), kColumns.end(), column) == kColumns.end()) {
    return AppError::msg("account column not allowed: " + std::string(column));
  }
  const std::string sql = "UPDATE accounts SET " + std::string(column) + " = ?2 WHERE id = ?1";
  auto st = TV_TRY(conn.prepare_cached(sql));
  st.bind(1, account_id);
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        // A nullptr in the variant stands for SQL NULL and is bound as an empty optional.
        if constexpr (std::is_same_v<V, std::nullptr_t>) {
          st.bind(2, std::nullopt);
        } else {
          st.bind(2, v);
        }
      },
      value);
  TV_TRY(st.run());
  return {};
}

// Callers pass the JSON key, so the message speaks of aiMode and not of the column ai_mode.
Status allowed_value_check(std::string_view value, std::initializer_list<std::string_view> allowed,
                           std::string_view key) {
  if (std::find(allowed.begin(), allowed.end(), value) != allowed.end()) return {};
  return AppError::msg(i18n::trf("nieznana wartość {}: {}", "unknown value for {what}: {value}",
                                 {i18n::arg("what", key), i18n::arg("value", value)}));
}

// Gives no value for an unknown folder, which account_patch_apply refuses just like a folder of
// another account.
Result<std::optional<std::int64_t>> folder_account_get(store::Connection& conn, std::int64_t folder_id) {
  return store::query_optional<std::int64_t>(conn, "SELECT account_id FROM folders WHERE id = ?1", folder_id);
}

Result<bool> account_patch_apply(store::Connection& conn, std::int64_t id, const AccountPatch& p) {
  // Checks and writes are mixed below, so a bad sync interval is found only after the name may
  // have been written. The transaction has to open before the first write to hold them together.
  auto tx = TV_TRY(store::begin_transaction(conn));
  auto set = [&](std::string_view column, ColumnValue v) { return account_column_set(conn, id, column, v); };
  if (p.name) TV_TRY(set("name", std::string(unicode::trim(*p.name))));
  if (p.signature) TV_TRY(set("signature", *p.signature));
  if (p.instructions) TV_TRY(set("instructions", *p.instructions));
  // Stored as JSON text, the form categories_json in account_rows.cpp parses back.
  if (p.categories) TV_TRY(set("categories", Json(*p.categories).dump()));
  if (p.sla) {
    // The reply clock multiplies minutes by 60 in 64 bits; a value beyond a year would overflow
    // it, and every other writer of reply times refuses it. 0 and below mean no deadline.
    for (const auto& [key, minutes] : *p.sla) {
      if (minutes > tickets::kMaxSlaMinutes) {
        return msg_error("Czas odpowiedzi musi być dodatni i nie dłuższy niż rok.",
                         "Response times must be positive and at most a year.");
      }
    }
    Json sla = Json::object();
    for (const auto& [key, minutes] : *p.sla) sla[key] = minutes;  // the map is in key order
    TV_TRY(set("sla", sla.dump()));
  }
  // The triage update near the end reads this column and ai_mode back from the row, so it has to
  // stay after both writes.
  if (p.ai_enabled) TV_TRY(set("ai_enabled", b(*p.ai_enabled)));
  if (p.ai_model) TV_TRY(set("ai_model", *p.ai_model));
  if (p.save_sent) TV_TRY(set("save_sent", b(*p.save_sent)));
  // Day counts are pulled into range instead of refused: 0 becomes 1 here and 5000 becomes 3650.
  // ticket_days may be 0.
  if (p.sync_days) TV_TRY(set("sync_days", std::clamp<std::int64_t>(*p.sync_days, 1, 3650)));
  if (p.ticket_days) TV_TRY(set("ticket_days", std::clamp<std::int64_t>(*p.ticket_days, 0, 3650)));
  if (p.ai_mode) {
    TV_TRY(allowed_value_check(*p.ai_mode, {"auto", "manual"}, "aiMode"));
    TV_TRY(set("ai_mode", *p.ai_mode));
  }
  if (p.ai_skip_read_elsewhere) TV_TRY(set("ai_skip_read_elsewhere", b(*p.ai_skip_read_elsewhere)));
  if (p.ai_apply) {
    TV_TRY(allowed_value_check(*p.ai_apply, {"direct", "review"}, "aiApply"));
    TV_TRY(set("ai_apply", *p.ai_apply));
  }
  if (p.on_close) {
    TV_TRY(allowed_value_check(*p.on_close, {"nothing", "move", "delete"}, "onClose"));
    TV_TRY(set("on_close", *p.on_close));
  }
  if (p.on_close_folder_id) {
    // The outer optional says that the key was sent, the inner one whether it names a folder.
    if (const auto folder = *p.on_close_folder_id) {
      const auto owner = TV_TRY(folder_account_get(conn, *folder));
      // The owner is compared with the account being changed, so closing a ticket can't be set to
      // use another account's folder.
      if (!owner || *owner != id) {
        return msg_error("folder docelowy musi należeć do tego konta", "the target folder must belong to this account");
      }
      TV_TRY(set("on_close_folder", *folder));
    } else {
      TV_TRY(set("on_close_folder", nullptr));
    }
  }
  if (p.keep_local_copy) TV_TRY(set("keep_local_copy", b(*p.keep_local_copy)));
  if (p.delete_mode) {
    TV_TRY(allowed_value_check(*p.delete_mode, {"trash", "permanent"}, "deleteMode"));
    TV_TRY(set("delete_mode", *p.delete_mode));
  }
  if (p.auto_history) {
    TV_TRY(set("auto_history", b(*p.auto_history)));
    if (*p.auto_history) progress::auto_history_note_set(id, std::nullopt);
  }
  if (p.history_note_seen) TV_TRY(set("history_note_seen", b(*p.history_note_seen)));
  if (p.include_sent) TV_TRY(set("include_sent", b(*p.include_sent)));
  // Limited to 0 to 60 days, so 90 is stored as 60.
  if (p.followup_days) TV_TRY(set("followup_days", std::clamp<std::int64_t>(*p.followup_days, 0, 60)));
  if (p.followup_workdays) TV_TRY(set("followup_workdays", b(*p.followup_workdays)));
  if (p.sync_interval) {
    if (std::find(kIntervals.begin(), kIntervals.end(), *p.sync_interval) == kIntervals.end()) {
      return AppError::msg(i18n::trf("nieobsługiwany odstęp synchronizacji: {} s", "unsupported sync interval: {v} s",
                                     {i18n::arg("v", *p.sync_interval)}));
    }
    TV_TRY(set("sync_interval", *p.sync_interval));
  }

  // Mail waiting for the AI's triage only waits while automatic analysis is on.
  TV_TRY(store::execute(conn,
                        "UPDATE messages SET no_ticket = 'policy' WHERE no_ticket = 'triage' AND folder_id IN "
                        "(SELECT id FROM folders WHERE account_id = ?1) AND NOT EXISTS (SELECT 1 FROM accounts "
                        "WHERE id = ?1 AND ai_enabled = 1 AND ai_mode = 'auto')",
                        id));
  // The recompute comes last, when the new times and sla_at are already in the row, and in the
  // same transaction, so times and deadlines are committed together.
  if (p.sla) {
    TV_TRY(store::execute(conn, "UPDATE accounts SET sla_at = ?2 WHERE id = ?1", id, runtime::clock().unix_seconds()));
    TV_TRY(sla::sla_recompute_account(conn, id));
  }
  TV_TRY(tx.commit());
  // True whenever an interval was sent, even one equal to the stored value.
  return p.sync_interval.has_value();
}

Status account_update(App& app, store::Store& store, std::int64_t id, AccountPatch patch) {
  bool interval_changed = false;
  {
    // The lock ends with this block, so the sync signal and the change event go out after the
    // commit and without the lock held.
    auto g = TV_TRY(store::store_lock(store));
    interval_changed = TV_TRY(account_patch_apply(g.conn(), id, patch));
  }
  // app.sync may be null; the interval is then saved without a signal.
  if (interval_changed && app.sync) sync::sync_now_signal(*app.sync);
  emit_mail_changed(app);
  return {};
}

}  // namespace torvelle::api
