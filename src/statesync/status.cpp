/*
 * Reads and changes an account's row in sync_accounts and turns it, with counts from the entity
 * tables and the stored diagnostics, into the JSON the settings page gets. The commands that
 * change settings take the Store lock, write, and, except for the dismissal, build a
 * StateSyncStatus before letting go of it; the sync signal and the mail-changed event follow
 * outside the lock. Categories switched on from off go through full_reset, so the next merge
 * starts over. The hint compares what other computers sync with what is on here, using the mask
 * from sync_options_get.
 */
#include "statesync/status.h"

#include <nlohmann/json.hpp>

#include "lib/mail_changed.h"
#include "i18n/i18n.h"
#include "imap/imap_utf7.h"
#include "lib/json.h"
#include "statesync/device.h"
#include "statesync/rule_problems.h"
#include "store/settings.h"
#include "store/store.h"
#include "sync/sync_state.h"

namespace torvelle::statesync {

namespace {

AppError bad(std::string_view what) { return AppError::msg(std::string("invalid diagnostics: ") + std::string(what)); }

// Reads an array of objects with the given reader. A missing key is an error when required and an
// empty list otherwise, but a value of the wrong shape, or one bad item, fails the read in both
// cases.
template <class T, class F>
Result<std::vector<T>> list_of(const Json& o, std::string_view key, bool required, F read) {
  std::vector<T> out;
  const Json* v = json_find(o, key);
  if (!v) {
    if (required) return bad(key);
    return out;
  }
  if (!v->is_array()) return bad(key);
  for (const auto& item : *v) {
    if (!item.is_object()) return bad(key);
    out.push_back(TV_TRY(read(item)));
  }
  return out;
}

// An unset value becomes null, so its key is still present in the object.
Json opt(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }
Json opt(const std::optional<std::int64_t>& v) { return v ? Json(*v) : Json(nullptr); }

// Clears the reading position along with the initialized flag, so messages already seen are read
// again. The switches, the limit and the hint columns are left alone.
Status full_reset(store::Connection& conn, std::int64_t account_id) {
  TV_TRY(store::execute(conn,
                        "UPDATE sync_accounts SET initialized = 0, last_uid = 0, uid_kinds = '{}' WHERE account_id = ?1",
                        account_id));
  return {};
}

}  // namespace

Status sync_account_ensure(store::Connection& conn, std::int64_t account_id) {
  // Selecting from accounts means an unknown id inserts nothing and still succeeds, while OR
  // IGNORE leaves an existing row with its settings.
  TV_TRY(store::execute(conn,
                        "INSERT OR IGNORE INTO sync_accounts (account_id, limit_bytes) SELECT id, ?2 FROM accounts "
                        "WHERE id = ?1",
                        account_id, kDefaultFolderLimit));
  return {};
}

Result<std::uint8_t> sync_options_get(store::Connection& conn, std::int64_t account_id) {
  using Row = std::tuple<bool, bool, bool, bool, bool>;
  auto row = TV_TRY(store::query_optional<Row>(
      conn, "SELECT enabled, sync_tickets, sync_vip, sync_rules, sync_knowledge FROM sync_accounts WHERE account_id = ?1",
      account_id));
  if (!row) return std::uint8_t{0};
  const auto [enabled, tickets, vip, rules, knowledge] = *row;
  // The main switch hides category columns that may still be set in the row.
  if (!enabled) return std::uint8_t{0};
  std::uint8_t mask = 0;
  if (tickets) mask |= kCatTickets;
  // VIP counts only together with tickets: with sync_vip and sync_rules set but sync_tickets off,
  // the mask holds kCatRules alone.
  if (tickets && vip) mask |= kCatVip;
  if (rules) mask |= kCatRules;
  if (knowledge) mask |= kCatKnowledge;
  return mask;
}

Result<Diagnostics> diagnostics_from_json(std::string_view text) {
  const Json o = TV_TRY(json_parse_strict(text));
  if (!o.is_object()) return bad("not an object");
  Diagnostics d;
  d.at = TV_TRY(json_get_i64(o, "at"));
  d.waiting = TV_TRY(json_get_i64(o, "waiting"));
  d.dismissed = TV_TRY(json_get_i64(o, "dismissed"));
  d.waiting_folders = TV_TRY(list_of<WaitingFolder>(o, "waitingFolders", true, [](const Json& i) -> Result<WaitingFolder> {
    WaitingFolder w;
    w.path = TV_TRY(json_get_string(i, "path"));
    w.count = TV_TRY(json_get_i64(i, "count"));
    w.state = TV_TRY(json_get_string(i, "state"));
    return w;
  }));
  d.failures = TV_TRY(list_of<Failure>(o, "failures", true, [](const Json& i) -> Result<Failure> {
    Failure f;
    f.key = TV_TRY(json_get_string(i, "key"));
    f.subject = TV_TRY(json_get_string(i, "subject"));
    f.reason = TV_TRY(json_get_string(i, "reason"));
    return f;
  }));
  // The three rule members may be absent, so text without them still reads, with a count of 0 and
  // empty lists.
  if (json_find(o, "rulesSynced")) d.rules_synced = TV_TRY(json_get_i64(o, "rulesSynced"));
  d.rules_incomplete =
      TV_TRY(list_of<IncompleteRule>(o, "rulesIncomplete", false, [](const Json& i) -> Result<IncompleteRule> {
        IncompleteRule r;
        r.key = TV_TRY(json_get_string(i, "key"));
        r.rule = TV_TRY(json_get_string(i, "rule"));
        r.missing = TV_TRY(json_get_string_array(i, "missing"));
        return r;
      }));
  d.rules_rejected = TV_TRY(list_of<RuleProblem>(o, "rulesRejected", false, rule_problem_read));
  return d;
}

// The member names are those diagnostics_from_json looks for. The folder and failure arrays are
// written even when empty, because the reader requires them.
Json diagnostics_to_json(const Diagnostics& d) {
  Json o = Json::object();
  o["at"] = d.at;
  o["waiting"] = d.waiting;
  o["dismissed"] = d.dismissed;
  Json folders = Json::array();
  for (const auto& w : d.waiting_folders) {
    Json f = Json::object();
    f["path"] = w.path;
    f["count"] = w.count;
    f["state"] = w.state;
    folders.push_back(std::move(f));
  }
  o["waitingFolders"] = std::move(folders);
  Json failures = Json::array();
  for (const auto& x : d.failures) {
    Json f = Json::object();
    f["key"] = x.key;
    f["subject"] = x.subject;
    f["reason"] = x.reason;
    failures.push_back(std::move(f));
  }
  o["failures"] = std::move(failures);
  o["rulesSynced"] = d.rules_synced;
  Json incomplete = Json::array();
  for (const auto& r : d.rules_incomplete) {
    Json f = Json::object();
    f["key"] = r.key;
    f["rule"] = r.rule;
    f["missing"] = r.missing;
    incomplete.push_back(std::move(f));
  }
  o["rulesIncomplete"] = std::move(incomplete);
  o["rulesRejected"] = rule_problems_json(d.rules_rejected);
  return o;
}

Json sync_hint_to_json(const SyncHint& h) {
  Json o = Json::object();
  o["accountId"] = h.account_id;
  o["tickets"] = h.tickets;
  o["vip"] = h.vip;
  o["rules"] = h.rules;
  o["knowledge"] = h.knowledge;
  o["host"] = opt(h.host);
  o["at"] = opt(h.at);
  o["devices"] = h.devices;
  o["dismissed"] = h.dismissed;
  return o;
}

// Empty when the account has no row or when other computers sync nothing beyond what is on here. A
// dismissed hint is still returned, with its flag set, and the caller decides whether to show it.
Result<std::optional<SyncHint>> sync_hint_read(store::Connection& conn, std::int64_t account_id) {
  using Row = std::tuple<std::uint8_t, std::optional<std::string>, std::optional<std::int64_t>, std::int64_t,
                         std::uint8_t>;
  auto row = TV_TRY(store::query_optional<Row>(
      conn,
      "SELECT other_cats, other_host, other_at, other_devices, hint_dismissed FROM sync_accounts WHERE account_id = ?1",
      account_id));
  if (!row) return std::optional<SyncHint>();
  auto& [other, host, at, devices, dismissed] = *row;
  const std::uint8_t local = TV_TRY(sync_options_get(conn, account_id));
  // Bits set elsewhere but not here: other 0x07 with local 0x01 leaves 0x06. The mask also clears
  // the high bits that ~ sets when local is widened to int.
  const std::uint8_t found = other & ~local & 0x17;
  if (found == 0) return std::optional<SyncHint>();
  SyncHint h;
  h.account_id = account_id;
  h.tickets = (found & kCatTickets) != 0;
  h.vip = (found & kCatVip) != 0;
  h.rules = (found & kCatRules) != 0;
  h.knowledge = (found & kCatKnowledge) != 0;
  h.host = std::move(host);
  h.at = at;
  h.devices = devices;
  // Dismissed only if each found bit was dismissed: found 0x06 with dismissed 0x02 leaves 0x04, so
  // a category that turns up later brings the hint back.
  h.dismissed = (found & ~dismissed) == 0;
  return std::optional<SyncHint>(std::move(h));
}

Result<StateSyncStatus> statesync_status_build(store::Connection& conn, std::int64_t account_id) {
  // Makes the row the query below reads, so even a plain status request may write to the database.
  TV_TRY(sync_account_ensure(conn, account_id));
  using Row = std::tuple<bool, std::int64_t, std::optional<std::string>, std::optional<std::int64_t>,
                         std::optional<std::int64_t>, std::optional<std::int64_t>, std::optional<std::string>,
                         std::optional<std::string>, bool, bool, bool, bool>;
  // The columns, the Row type and the std::tie below share one order and have to change together.
  // Three category switches are combined with enabled, so they read as off while sync is off;
  // sync_vip is the stored value.
  auto row = TV_TRY(store::query_one<Row>(
      conn,
      "SELECT enabled, limit_bytes, folder_path, entries, size, last_sync, last_error, warning, sync_vip, "
      "enabled AND sync_tickets, enabled AND sync_rules, enabled AND sync_knowledge FROM sync_accounts "
      "WHERE account_id = ?1",
      account_id));
  StateSyncStatus s;
  s.account_id = account_id;
  std::optional<std::string> folder;
  std::tie(s.enabled, s.limit_bytes, folder, s.entries, s.size_bytes, s.last_sync, s.last_error, s.warning, s.sync_vip,
           s.sync_tickets, s.sync_rules, s.sync_knowledge) = std::move(row);
  // The path is kept in IMAP's modified UTF-7 and decoded for display.
  if (folder) s.folder = imap::imap_utf7_decode(*folder);
  s.pending_changes =
      TV_TRY(store::query_one<std::int64_t>(conn, "SELECT count(*) FROM sync_outbox WHERE account_id = ?1", account_id));
  const std::string device = TV_TRY(statesync_device_id(conn));
  // The second number counts linked tickets with at least one field written by another device; a
  // ticket with fields from both is in both numbers. The coalesce is needed because sum over no
  // rows is NULL.
  std::tie(s.tickets_linked, s.tickets_from_others) = TV_TRY((store::query_one<std::tuple<std::int64_t, std::int64_t>>(
      conn,
      "SELECT count(*), coalesce(sum(EXISTS (SELECT 1 FROM sync_fields f WHERE f.account_id = e.account_id AND "
      "f.kind = 't' AND f.key = e.key AND f.dev != ?2)), 0) FROM sync_entities e WHERE e.account_id = ?1 AND "
      "e.kind = 't' AND e.alias_of IS NULL AND e.local_id IS NOT NULL",
      account_id, device)));
  auto diag = TV_TRY(store::settings_get(conn, "statesync.diag." + std::to_string(account_id)));
  if (diag) {
    // Diagnostics that cannot be read are left out, so that old or damaged text does not make the
    // whole status fail.
    if (auto d = diagnostics_from_json(*diag); d.ok()) s.diagnostics = std::move(d).value();
  }
  // Adds two groups: rows of the given account with kind ?2, and rows under account 0, which
  // belong to no single account, with kind ?3.
  static constexpr std::string_view kLinked =
      "SELECT count(*) FROM sync_entities WHERE alias_of IS NULL AND local_id IS NOT NULL AND "
      "((account_id = ?1 AND kind = ?2) OR (account_id = 0 AND kind = ?3))";
  s.rules_linked = TV_TRY(count_linked_rules(conn, account_id));
  // The -1 stands for no account, so what counts here is the "tr" rows under account 0.
  s.ticket_rules_linked = TV_TRY(store::query_one<std::int64_t>(conn, kLinked, -1, "", "tr"));
  s.knowledge_linked = TV_TRY(store::query_one<std::int64_t>(conn, kLinked, account_id, "ka", "kp"));
  s.templates_linked = TV_TRY(store::query_one<std::int64_t>(conn, kLinked, account_id, "ra", "rp"));
  // The join leaves out links whose folder is gone, and the text test those whose folder has no
  // instructions now.
  s.folder_hints_linked = TV_TRY(store::query_one<std::int64_t>(
      conn,
      "SELECT count(*) FROM sync_entities e JOIN folders f ON f.id = e.local_id WHERE e.account_id = ?1 AND "
      "e.kind = 'fa' AND e.alias_of IS NULL AND f.ai_instructions != ''",
      account_id));
  // Folder hints with text but no folder here, at most 20. Field values are stored as JSON, so an
  // empty text is a pair of quotes, which is what the query compares with. The key is the encoded
  // folder path.
  for (auto& key : TV_TRY(store::query_all<std::string>(
           conn,
           "SELECT e.key FROM sync_entities e WHERE e.account_id = ?1 AND e.kind = 'fa' AND e.local_id IS NULL AND "
           "e.alias_of IS NULL AND EXISTS (SELECT 1 FROM sync_fields f WHERE f.account_id = e.account_id AND f.kind = "
           "'fa' AND f.key = e.key AND f.field = 'text' AND f.value != '\"\"') ORDER BY e.key LIMIT 20",
           account_id))) {
    s.folder_hints_waiting.push_back(imap::imap_utf7_decode(key));
  }
  s.found = TV_TRY(sync_hint_read(conn, account_id));
  return s;
}

Json statesync_status_to_json(const StateSyncStatus& s) {
  Json o = Json::object();
  o["accountId"] = s.account_id;
  o["enabled"] = s.enabled;
  o["limitBytes"] = s.limit_bytes;
  // The same values statesync_configure accepts as a limit.
  o["limits"] = Json(std::vector<std::int64_t>(kFolderLimits.begin(), kFolderLimits.end()));
  o["folder"] = opt(s.folder);
  o["entries"] = opt(s.entries);
  o["sizeBytes"] = opt(s.size_bytes);
  o["lastSync"] = opt(s.last_sync);
  o["lastError"] = opt(s.last_error);
  o["warning"] = opt(s.warning);
  o["pendingChanges"] = s.pending_changes;
  o["syncVip"] = s.sync_vip;
  o["syncTickets"] = s.sync_tickets;
  o["syncRules"] = s.sync_rules;
  o["rulesLinked"] = s.rules_linked;
  o["ticketRulesLinked"] = s.ticket_rules_linked;
  o["syncKnowledge"] = s.sync_knowledge;
  o["knowledgeLinked"] = s.knowledge_linked;
  o["templatesLinked"] = s.templates_linked;
  o["folderHintsLinked"] = s.folder_hints_linked;
  o["folderHintsWaiting"] = s.folder_hints_waiting;
  o["ticketsLinked"] = s.tickets_linked;
  o["ticketsFromOthers"] = s.tickets_from_others;
  o["diagnostics"] = s.diagnostics ? diagnostics_to_json(*s.diagnostics) : Json(nullptr);
  o["found"] = s.found ? sync_hint_to_json(*s.found) : Json(nullptr);
  return o;
}

Status sync_categories_set(store::Connection& conn, std::int64_t account_id, std::optional<bool> tickets,
                           std::optional<bool> rules, std::optional<bool> knowledge) {
  // With no switch given, the row stays untouched, including its last error.
  if (!tickets && !rules && !knowledge) return {};
  TV_TRY(sync_account_ensure(conn, account_id));
  // The old values are the effective ones, off while sync is off. With enabled 0 and sync_tickets
  // 1 stored, a call that turns on rules alone writes tickets 0, rules 1 and enabled 1, so tickets
  // do not come back unasked.
  const auto [old_t, old_r, old_k] = TV_TRY((store::query_one<std::tuple<bool, bool, bool>>(
      conn,
      "SELECT enabled AND sync_tickets, enabled AND sync_rules, enabled AND sync_knowledge FROM sync_accounts WHERE "
      "account_id = ?1",
      account_id)));
  const bool t = tickets.value_or(old_t);
  const bool r = rules.value_or(old_r);
  const bool k = knowledge.value_or(old_k);
  const bool enabled = t || r || k;
  // Turning a category off, or setting one that is already on, does not start over.
  const bool reset = (t && !old_t) || (r && !old_r) || (k && !old_k);
  // The CASE has no ELSE, so the warning becomes NULL when the last category goes off.
  TV_TRY(store::execute(conn,
                        "UPDATE sync_accounts SET sync_tickets = ?2, sync_rules = ?3, sync_knowledge = ?4, enabled = "
                        "?5, warning = CASE WHEN ?5 THEN warning END, last_error = NULL WHERE account_id = ?1",
                        account_id, t, r, k, enabled));
  if (reset) TV_TRY(full_reset(conn, account_id));
  return {};
}

Status sync_vip_set(store::Connection& conn, std::int64_t account_id, bool on) {
  TV_TRY(sync_account_ensure(conn, account_id));
  if (on) {
    // Read before the UPDATE below, which would hide the change from off to on; setting it again
    // when already on causes no reset.
    auto vip = TV_TRY(
        store::query_optional<bool>(conn, "SELECT sync_vip FROM sync_accounts WHERE account_id = ?1", account_id));
    if (vip && !*vip) TV_TRY(full_reset(conn, account_id));
  }
  TV_TRY(store::execute(conn, "UPDATE sync_accounts SET sync_vip = ?2 WHERE account_id = ?1", account_id, on));
  return {};
}

Result<Json> statesync_status(store::Store& store, std::int64_t account_id) {
  // Held until the JSON is built, so the counts and the row come from one state of the database.
  auto g = TV_TRY(store::store_lock(store));
  return statesync_status_to_json(TV_TRY(statesync_status_build(g.conn(), account_id)));
}

// Applies the given settings in a fixed order: limit and main switch, then categories, then VIP.
// Options left out keep their stored values.
Result<Json> statesync_configure(App& app, store::Store& store, SyncState& sync, std::int64_t account_id,
                                 std::optional<bool> enabled, std::optional<std::int64_t> limit_bytes,
                                 std::optional<bool> sync_vip, std::optional<bool> sync_tickets,
                                 std::optional<bool> sync_rules, std::optional<bool> sync_knowledge) {
  StateSyncStatus status;
  {
    auto g = TV_TRY(store::store_lock(store));
    auto& conn = g.conn();
    // Checked before the first write, so a refused limit changes nothing.
    if (limit_bytes &&
        std::find(kFolderLimits.begin(), kFolderLimits.end(), *limit_bytes) == kFolderLimits.end()) {
      return AppError::msg(i18n::tr("nieobsługiwany limit folderu synchronizacji", "unsupported sync folder limit"));
    }
    TV_TRY(sync_account_ensure(conn, account_id));
    // A new limit or switching off clears the warning, and either value of enabled clears the last
    // error.
    TV_TRY(store::execute(conn,
                          "UPDATE sync_accounts SET enabled = coalesce(?2, enabled), limit_bytes = coalesce(?3, "
                          "limit_bytes), warning = CASE WHEN ?3 IS NOT NULL OR ?2 = 0 THEN NULL ELSE warning END, "
                          "last_error = CASE WHEN ?2 IS NOT NULL THEN NULL ELSE last_error END WHERE account_id = ?1",
                          account_id, enabled, limit_bytes));
    if (enabled && *enabled) {
      // Unlike full_reset, this keeps last_uid and uid_kinds, so reading goes on from where it
      // stopped. It runs even if sync was already on.
      TV_TRY(store::execute(conn, "UPDATE sync_accounts SET initialized = 0 WHERE account_id = ?1", account_id));
      // Sync without a category would have nothing to do, so tickets are turned on when none of
      // the three is set.
      TV_TRY(store::execute(conn,
                            "UPDATE sync_accounts SET sync_tickets = 1 WHERE account_id = ?1 AND sync_tickets = 0 AND "
                            "sync_rules = 0 AND sync_knowledge = 0",
                            account_id));
    }
    // Works on the row as updated above and sets enabled again from the three switches, so when
    // one is given, its result replaces the value of enabled written before.
    TV_TRY(sync_categories_set(conn, account_id, sync_tickets, sync_rules, sync_knowledge));
    if (sync_vip) TV_TRY(sync_vip_set(conn, account_id, *sync_vip));
    status = TV_TRY(statesync_status_build(conn, account_id));
  }
  if (status.enabled) sync::sync_now_signal(sync);
  emit_mail_changed(app);
  return statesync_status_to_json(status);
}

// Turns on what the hint found and marks it dismissed. Without a hint the settings stay as they
// are, and the current status is still returned.
Result<Json> statesync_enable_found(App& app, store::Store& store, SyncState& sync, std::int64_t account_id) {
  StateSyncStatus status;
  {
    auto g = TV_TRY(store::store_lock(store));
    auto& conn = g.conn();
    auto hint = TV_TRY(sync_hint_read(conn, account_id));
    if (hint) {
      // True or not given, never false, so accepting the hint cannot turn off a category that is
      // on here.
      auto given = [](bool on) { return on ? std::optional<bool>(true) : std::nullopt; };
      TV_TRY(sync_categories_set(conn, account_id, given(hint->tickets), given(hint->rules), given(hint->knowledge)));
      // Separate because sync_categories_set does not handle VIP.
      if (hint->vip) TV_TRY(sync_vip_set(conn, account_id, true));
      TV_TRY(store::execute(conn, "UPDATE sync_accounts SET hint_dismissed = hint_dismissed | other_cats WHERE "
                                  "account_id = ?1",
                            account_id));
    }
    status = TV_TRY(statesync_status_build(conn, account_id));
  }
  if (status.enabled) sync::sync_now_signal(sync);
  emit_mail_changed(app);
  return statesync_status_to_json(status);
}

Status statesync_hint_dismiss(App& app, store::Store& store, std::int64_t account_id) {
  {
    auto g = TV_TRY(store::store_lock(store));
    // Adds the categories known now to those dismissed before, so one that appears later is not
    // covered.
    TV_TRY(store::execute(g.conn(),
                          "UPDATE sync_accounts SET hint_dismissed = hint_dismissed | other_cats WHERE account_id = ?1",
                          account_id));
  }
  emit_mail_changed(app);
  return {};
}

Result<Json> statesync_hints(store::Store& store) {
  auto g = TV_TRY(store::store_lock(store));
  auto& conn = g.conn();
  Json out = Json::array();
  // The join skips rows whose account is gone, and accounts with no categories from elsewhere need
  // no closer look.
  for (auto id : TV_TRY(store::query_all<std::int64_t>(
           conn,
           "SELECT s.account_id FROM sync_accounts s JOIN accounts a ON a.id = s.account_id WHERE s.other_cats != 0 "
           "ORDER BY s.account_id"))) {
    auto hint = TV_TRY(sync_hint_read(conn, id));
    // Dismissed hints are left out here, though the account's status still carries them under
    // "found".
    if (hint && !hint->dismissed) out.push_back(sync_hint_to_json(*hint));
  }
  return out;
}

}  // namespace torvelle::statesync
