/*
 * Turns database rows into connector and link records, opens a connector for outside calls, and
 * keeps the registry of pairs with an operation in progress. Opening runs from the stored row
 * through its JSON configuration and the keychain secret to a checked variant; a Zeltra connector
 * then also gets its task map from the database. That map is fed by the link update, which
 * remembers a customer number for each ticket. Row functions work on the caller's connection,
 * while the registry is shared by the whole process and guarded by its own mutex.
 */
#include "connectors/records.h"

#include <algorithm>
#include <mutex>
#include <nlohmann/json.hpp>

#include "i18n/i18n.h"
#include "lib/json.h"
#include "platform/credential_store.h"
#include "runtime/clock.h"
#include "store/sqlite.h"
#include "store/store.h"

namespace torvelle::connectors {

namespace {

std::mutex g_slots_mutex;
// Holds one entry for each claimed pair, and is read or changed only under g_slots_mutex.
std::vector<std::pair<std::int64_t, std::int64_t>> g_slots;

// The profile id is read on each call, so the same connector id in two profiles leads to separate
// entries, and the entry follows whichever profile is current at that moment.
std::string secret_entry(std::int64_t id) {
  return platform::keychain_entry_name("connector-" + std::to_string(id), store::current_profile_id());
}

using ConnectorTuple = std::tuple<std::int64_t, std::string, std::string, std::optional<std::int64_t>, std::string,
                                  bool, bool>;

// The tie assigns by position, so its order must match the column order of both connector SELECTs.
// Swapping kind and name would still compile, as both are strings.
ConnectorRow row_from(ConnectorTuple t) {
  ConnectorRow r;
  std::tie(r.id, r.kind, r.name, r.account_id, r.config, r.enabled, r.auto_complete) = std::move(t);
  return r;
}

using LinkTuple = std::tuple<std::int64_t, std::int64_t, std::string, std::string, std::string,
                             std::optional<std::string>, std::string, bool, std::optional<std::int64_t>,
                             std::optional<std::string>>;

TicketLink link_from(LinkTuple t) {
  TicketLink l;
  std::tie(l.ticket_id, l.connector_id, l.connector_name, l.connector_kind, l.external_id, l.url, l.status, l.done,
           l.last_checked, l.last_error) = std::move(t);
  return l;
}

// The column order is the one link_from unpacks. The text ends in a blank because callers append
// their WHERE directly. The inner join also drops a link whose connector row is gone.
constexpr std::string_view kLinkBase =
    "SELECT l.ticket_id, l.connector_id, c.name, c.kind, l.external_id, l.url, l.status, l.done, l.last_checked, "
    "l.last_error FROM ticket_links l JOIN connectors c ON c.id = l.connector_id ";

// A signed decimal 64-bit integer: one optional sign, digits only.
std::optional<std::int64_t> record_decimal_i64(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  unsigned long long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const unsigned d = static_cast<unsigned>(c - '0');
    // Tests before multiplying, so v never passes 2^63. With v at 922337203685477580 a digit 8
    // gives exactly 2^63 and passes; for a digit 9 the bound drops to 922337203685477579 and the
    // text is refused.
    if (v > (9223372036854775808ULL - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  // The loop lets 2^63 through for the sake of the lowest negative value; without a minus sign it
  // doesn't fit.
  if (!neg && v > 9223372036854775807ULL) return std::nullopt;
  // Negating while still unsigned wraps instead of overflowing, so 2^63 becomes the smallest
  // 64-bit integer.
  return neg ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v);
}

}  // namespace

std::string zeltra_status_label(std::string_view code) {
  if (code.empty()) return "?";
  if (code == "WPR") return "Wprowadzone";
  if (code == "AKT") return "W toku";
  if (code == "ZAK") return "Zakończone";
  return std::string(code);
}

Json ticket_link_json(const TicketLink& l) {
  Json j = Json::object();
  j["ticketId"] = l.ticket_id;
  j["connectorId"] = l.connector_id;
  j["connectorName"] = l.connector_name;
  j["connectorKind"] = l.connector_kind;
  j["externalId"] = l.external_id;
  j["url"] = l.url ? Json(*l.url) : Json(nullptr);
  j["status"] = l.status;
  j["done"] = l.done;
  j["lastChecked"] = l.last_checked ? Json(*l.last_checked) : Json(nullptr);
  j["lastError"] = l.last_error ? Json(*l.last_error) : Json(nullptr);
  return j;
}

std::string ticket_link_to_json(const TicketLink& link) {
  // Compact output. The replace handler puts the replacement character where text isn't valid
  // UTF-8; the default handler would throw.
  return ticket_link_json(link).dump(-1, ' ', false, Json::error_handler_t::replace);
}

Result<ConnectorRow> connector_get(store::Connection& conn, std::int64_t id) {
  auto row = TV_TRY(store::query_optional<ConnectorTuple>(
      conn, "SELECT id, kind, name, account_id, config, enabled, auto_complete FROM connectors WHERE id = ?1", id));
  if (!row) return AppError::msg("nie ma takiego łącznika");
  return row_from(std::move(*row));
}

Result<std::vector<ConnectorRow>> connector_rows_load(store::Connection& conn) {
  auto rows = TV_TRY(store::query_all<ConnectorTuple>(
      conn, "SELECT id, kind, name, account_id, config, enabled, auto_complete FROM connectors ORDER BY id"));
  std::vector<ConnectorRow> out;
  out.reserve(rows.size());
  for (auto& t : rows) out.push_back(row_from(std::move(t)));
  return out;
}

Result<std::optional<std::string>> connector_secret_get(std::int64_t id) {
  auto r = platform::credential_store().read(platform::credential_service(), secret_entry(id));
  if (!r.ok()) {
    // A missing entry is an empty result, so the caller can word its own message; any other
    // keychain failure is passed on as an error.
    if (r.error().is_keyring_no_entry()) return std::optional<std::string>();
    return std::move(r).error();
  }
  return std::optional<std::string>(std::move(r).value());
}

Status connector_secret_set(std::int64_t id, std::string_view secret) {
  return platform::credential_store().write(platform::credential_service(), secret_entry(id), secret);
}

Status connector_secret_delete(std::int64_t id) {
  auto st = platform::credential_store().remove(platform::credential_service(), secret_entry(id));
  if (!st.ok() && !st.error().is_keyring_no_entry()) return st;
  return {};
}

// The configuration is checked before the secret, so a bad setting is reported first. The task map
// is left empty here and filled by connector_open.
Result<ZeltraConnector> zeltra_config_validate(const ZeltraConfig& config, const std::optional<std::string>& secret) {
  TV_TRY(zeltra_config_check(config));
  if (!secret || secret->empty())
    return AppError::msg("Brak hasła do Zeltra w pęku kluczy. Wpisz je w ustawieniach wtyczki i zapisz.");
  return ZeltraConnector{config, *secret, {}};
}

// Each kind goes through parsing, then validation, then the secret check, and the first failure is
// returned. An empty secret counts as missing. No database is touched, so a Zeltra connector comes
// out without its task map.
Result<Connector> connector_build(std::string_view kind, const Json& config, const std::optional<std::string>& secret) {
  if (kind == "zeltra") {
    auto c = zeltra_config_from_json(config);
    if (!c.ok()) return config_invalid_error(c.error().text());
    return Connector(TV_TRY(zeltra_config_validate(*c, secret)));
  }
  if (kind == "rest") {
    auto c = rest_config_from_json(config);
    if (!c.ok()) return config_invalid_error(c.error().text());
    TV_TRY(rest_config_validate(*c));
    // With auth kind "none" a missing secret is accepted and passed on as it is.
    if (c->auth.kind != "none" && (!secret || secret->empty()))
      return msg_error("Brak sekretu (token albo hasło) w pęku kluczy. Wpisz go w ustawieniach łącznika i zapisz.",
                       "No secret (token or password) in the keychain. Enter it in the connector settings and save.");
    return Connector(RestConnector{std::move(*c), secret, false});
  }
  if (kind == "jira") {
    auto c = jira_config_from_json(config);
    if (!c.ok()) return config_invalid_error(c.error().text());
    TV_TRY(jira_config_validate(*c));
    if (!secret || secret->empty())
      return msg_error("Brak tokenu API w pęku kluczy. Wpisz go w ustawieniach łącznika i zapisz.",
                       "No API token in the keychain. Enter it in the connector settings and save.");
    return Connector(JiraConnector{std::move(*c), *secret});
  }
  return unknown_kind_error();
}

Result<Connector> connector_open(store::Store& store, const ConnectorRow& row) {
  Json config;
  try {
    config = Json::parse(row.config);
  } catch (...) {
    return AppError::msg("konfiguracja łącznika w bazie jest uszkodzona");
  }
  // The keychain is read and the connector built before any Store lock is taken, so a slow
  // keychain doesn't hold up other database work.
  auto secret = TV_TRY(connector_secret_get(row.id));
  auto connector = TV_TRY(connector_build(row.kind, config, secret));
  if (auto* z = std::get_if<ZeltraConnector>(&connector)) {
    // Only Zeltra needs the database here. The guard lives to the end of this block, which covers
    // the whole map query.
    auto g = TV_TRY(store::store_lock(store));
    z->task_map = TV_TRY(connector_task_map_load(g.conn(), row.id));
  }
  return connector;
}

// The key comes from the link row and not from the map row, whose external_id is stored empty by
// ticket_link_update. Both rows must exist for an entry to appear.
Result<std::map<std::string, std::int64_t>> connector_task_map_load(store::Connection& conn, std::int64_t id) {
  auto rows = TV_TRY((store::query_all<std::tuple<std::string, std::string>>(
      conn,
      "SELECT l.external_id, m.parent FROM connector_maps m JOIN ticket_links l ON l.ticket_id = m.local_id AND "
      "l.connector_id = m.connector_id WHERE m.connector_id = ?1 AND m.kind = 'task'",
      id)));
  std::map<std::string, std::int64_t> out;
  for (const auto& [external, parent] : rows)
    if (auto n = record_decimal_i64(parent)) out[external] = *n;
  return out;
}

Result<TicketLink> ticket_link_get(store::Connection& conn, std::int64_t ticket_id, std::int64_t connector_id) {
  auto row = TV_TRY(store::query_optional<LinkTuple>(
      conn, std::string(kLinkBase) + "WHERE l.ticket_id = ?1 AND l.connector_id = ?2", ticket_id, connector_id));
  if (!row) return msg_error("to zgłoszenie nie jest połączone z tym systemem", "this ticket isn't linked to this system");
  return link_from(std::move(*row));
}

Result<std::vector<TicketLink>> ticket_external_links_load(store::Connection& conn, std::int64_t ticket_id) {
  auto rows = TV_TRY(store::query_all<LinkTuple>(
      conn, std::string(kLinkBase) + "WHERE l.ticket_id = ?1 ORDER BY l.connector_id", ticket_id));
  std::vector<TicketLink> out;
  out.reserve(rows.size());
  for (auto& t : rows) out.push_back(link_from(std::move(t)));
  return out;
}

// Writes a successfully read task state into the link. The status column gets the label, not the
// code, so AKT is stored as "W toku". Trailing slashes and blanks of the base are cut and one
// slash added: "base// " becomes "base/".
Status ticket_link_update(store::Connection& conn, std::int64_t ticket_id, std::int64_t connector_id,
                          std::string_view base_address, const ZeltraTaskRow& task, bool done) {
  std::string base(base_address);
  while (!base.empty() && (base.back() == '/' || base.back() == ' ')) base.pop_back();
  const std::string url = base + "/";
  // An empty task number keeps the stored one. Clearing last_error also lifts the retry wait that
  // the background pass applies to failed links.
  TV_TRY(store::execute(conn,
                        "UPDATE ticket_links SET external_id = CASE WHEN ?3 != '' THEN ?3 ELSE external_id END, "
                        "url = coalesce(?4, url), status = ?5, done = ?6, last_checked = ?7, last_error = NULL "
                        "WHERE ticket_id = ?1 AND connector_id = ?2",
                        ticket_id, connector_id, task.id_bzad, url, zeltra_status_label(task.status), done ? 1 : 0,
                        runtime::clock().unix_seconds()));
  // Zero is the default for no customer, so a reply without one leaves the number remembered
  // earlier in place.
  if (task.id_bkth > 0)
    TV_TRY(connector_map_put(conn, connector_id, "task", ticket_id, "", std::to_string(task.id_bkth)));
  return {};
}

// Keeps one row per connector, kind and local id. A second call overwrites external_id and parent,
// even with empty texts, so pass both values each time.
Status connector_map_put(store::Connection& conn, std::int64_t connector_id, std::string_view kind,
                         std::int64_t local_id, std::string_view external_id, std::string_view parent) {
  TV_TRY(store::execute(conn,
                        "INSERT INTO connector_maps (connector_id, kind, local_id, external_id, parent, updated_at) "
                        "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT (connector_id, kind, local_id) DO UPDATE SET "
                        "external_id = excluded.external_id, parent = excluded.parent, updated_at = excluded.updated_at",
                        connector_id, kind, local_id, external_id, parent, runtime::clock().unix_seconds()));
  return {};
}

void TaskOpGuard::release() {
  // Makes a second release harmless, and must stay ahead of the mutex: a moved-from guard can be
  // destroyed while this thread already holds it, as happens in task_op_try_lock.
  if (!held_) return;
  held_ = false;
  std::lock_guard lock(g_slots_mutex);
  g_slots.erase(std::remove(g_slots.begin(), g_slots.end(), pair_), g_slots.end());
}

// Returns at once instead of waiting. The search and the insert share one lock, so two threads
// can't both claim the same pair.
std::optional<TaskOpGuard> task_op_try_lock(std::int64_t ticket_id, std::int64_t connector_id) {
  const std::pair<std::int64_t, std::int64_t> pair{ticket_id, connector_id};
  std::lock_guard lock(g_slots_mutex);
  if (std::find(g_slots.begin(), g_slots.end(), pair) != g_slots.end()) return std::nullopt;
  g_slots.push_back(pair);
  // The temporary guard is moved into the optional and destroyed before the lock is let go. The
  // move cleared its held_, so its destructor neither frees the slot nor locks the mutex again.
  return TaskOpGuard(pair);
}

AppError task_op_busy_error() {
  return msg_error("na tym zadaniu trwa już inna operacja, spróbuj za chwilę",
                   "another operation is running on this task, try again in a moment");
}

AppError read_file_error_text(std::string_view system_text) {
  return AppError::msg(i18n::tr("Nie udało się odczytać pliku", "Couldn't read the file") + ": " +
                       std::string(system_text));
}

}  // namespace torvelle::connectors
