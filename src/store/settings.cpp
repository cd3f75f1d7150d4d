/*
 * Reads and writes single rows of the settings table and describes the keys that live in it. The
 * two SQL functions work on whatever key text they are given and do not consult the key table, so
 * an unlisted key is stored all the same. The table is constant data that other modules read whole
 * through known_setting_keys or search through setting_key_find. A new key therefore needs its own
 * entry here to be found by them.
 */
#include "store/settings.h"

#include <array>

namespace torvelle::store {

Result<std::optional<std::string>> settings_get(Connection& conn, std::string_view key) {
  return query_optional<std::string>(conn, "SELECT value FROM settings WHERE key = ?1", key);
}

// A failed statement returns its error to the caller, who also decides whether the surrounding
// transaction is kept.
Status settings_set(Connection& conn, std::string_view key, std::string_view value) {
  // The parameter ?2 appears twice but is bound once, so the insert and the update cannot store
  // different values. ON CONFLICT(key) needs a unique index or primary key on that column.
  TV_TRY(execute(conn, "INSERT INTO settings (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = ?2",
                 key, value));
  return {};
}

namespace {

constexpr std::string_view kAiConfig = "AI providers and configuration";
constexpr std::string_view kAiAnalysis = "AI ticket analysis";
constexpr std::string_view kOutbox = "outbox and sending";
constexpr std::string_view kDigest = "reports, dashboard and digest";
constexpr std::string_view kForward = "composing and ticket intake";
constexpr std::string_view kSyncCore = "mail synchronisation and core commands";
constexpr std::string_view kInspection = "message inspection";
constexpr std::string_view kMcp = "MCP server";
constexpr std::string_view kReceipts = "composing, replies and receipts";
constexpr std::string_view kDesktop = "desktop services";
constexpr std::string_view kBills = "AI text services and bills";
constexpr std::string_view kSearch = "search and attachments";
constexpr std::string_view kTickets = "ticket intake, rules and SLA";
constexpr std::string_view kStateSync = "state sync";
constexpr std::string_view kAiText = "AI text services";
constexpr std::string_view kVacation = "invitations and vacation replies";
constexpr std::string_view kNavigation = "search and navigation";

// The flag marks a prefix entry. Each such key ends in a dot, so that "ai.usage." cannot match a
// neighbour such as "ai.usages".
constexpr std::array kKeys = {
    SettingKey{"ai.mode", false, kAiConfig},
    SettingKey{"ai.provider", false, kAiConfig},
    SettingKey{"ai.models", false, kAiConfig},
    SettingKey{"ai.daily_limit", false, kAiConfig},
    SettingKey{"ai.usage.", true, kAiConfig},
    SettingKey{"ai.reply_similar", false, kAiAnalysis},
    SettingKey{"compose.autosave", false, kOutbox},
    SettingKey{"compose.undo_seconds", false, kOutbox},
    SettingKey{"digest.enabled", false, kDigest},
    SettingKey{"digest.time", false, kDigest},
    SettingKey{"digest.last", false, kDigest},
    SettingKey{"digest.pending", false, kDigest},
    SettingKey{"forward.enabled", false, kForward},
    SettingKey{"forward.domains", false, kForward},
    SettingKey{"forward.colleagues", false, kForward},
    SettingKey{"history.bodies_paused", false, kSyncCore},
    SettingKey{"storage.body_limit", false, kSyncCore},
    SettingKey{"mail.autoread", false, kInspection},
    SettingKey{"mcp.enabled", false, kMcp},
    SettingKey{"mcp.level", false, kMcp},
    SettingKey{"mcp.port", false, kMcp},
    SettingKey{"mdn.policy", false, kReceipts},
    SettingKey{"mdn.request", false, kReceipts},
    SettingKey{"notify.level", false, kDesktop},
    SettingKey{"payments.enabled", false, kBills},
    SettingKey{"payments.ai", false, kBills},
    SettingKey{"payments.remind_days", false, kBills},
    SettingKey{"payments.scanned_to", false, kBills},
    SettingKey{"search.attachments", false, kSearch},
    SettingKey{"search.backfill", false, kSearch},
    SettingKey{"sla.ready", false, kTickets},
    SettingKey{"statesync.device", false, kStateSync},
    SettingKey{"statesync.hlc", false, kStateSync},
    SettingKey{"statesync.name", false, kStateSync},
    SettingKey{"statesync.diag.", true, kStateSync},
    SettingKey{"statesync.merging.", true, kStateSync},
    SettingKey{"statesync.rules_rejected.", true, kStateSync},
    SettingKey{"tickets.resolved_hint", false, kTickets},
    SettingKey{"tickets.status_hint", false, kAiText},
    SettingKey{"vacation.sieve_port", false, kVacation},
    // Front-end sidebar preferences (ui_pref_set).
    SettingKey{"ui.sidebar.", true, kNavigation},
};

}  // namespace

std::span<const SettingKey> known_setting_keys() { return kKeys; }

// The result points into the constant table, so it stays valid for the whole run and must not be
// freed.
const SettingKey* setting_key_find(std::string_view key) {
  const SettingKey* best = nullptr;
  for (const SettingKey& k : kKeys) {
    if (!k.prefix) {
      // An exact entry wins at once, even over a prefix entry matched earlier in the loop.
      if (k.key == key) return &k;
    } else if (key.size() > k.key.size() && key.starts_with(k.key)) {
      // The key must be longer than the prefix: "ui.sidebar.width" finds "ui.sidebar.", while
      // "ui.sidebar." alone finds nothing. Comparing lengths makes the result independent of table
      // order should prefixes ever nest.
      if (best == nullptr || k.key.size() > best->key.size()) best = &k;
    }
  }
  return best;
}

}  // namespace torvelle::store
