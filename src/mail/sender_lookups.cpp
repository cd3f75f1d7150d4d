// The sender lookups: free-mail domains, domain entries and the company behind a domain.
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "mail/sender_lookups.h"

#include "lib/json.h"
#include "lib/unicode.h"

namespace torvelle::mail {

namespace {

// Public free-mail services: a sender from one of these says nothing about the sender's firm.
constexpr std::array<std::string_view, 23> kPublicMailDomains = {
    "wp.pl",      "o2.pl",       "op.pl",      "vp.pl",          "onet.pl",
    "onet.eu",    "interia.pl",  "interia.eu", "gazeta.pl",      "tlen.pl",
    "poczta.fm",  "gmail.com",   "yahoo.com",  "googlemail.com", "outlook.com",
    "hotmail.com", "live.com",   "icloud.com", "me.com",         "aol.com",
    "gmx.com",    "proton.me",   "protonmail.com",
};

std::string_view drop_leading_at(std::string_view s) {
  while (!s.empty() && s.front() == '@') s.remove_prefix(1);
  return s;
}

// A stored list that is not a JSON array of texts reads as no list at all.
std::optional<std::vector<std::string>> domains_array(std::string_view text) {
  auto parsed = json_parse_strict(text);
  if (!parsed.ok() || !parsed->is_array()) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(parsed->size());
  for (const auto& v : *parsed) {
    if (!v.is_string()) return std::nullopt;
    out.push_back(v.get<std::string>());
  }
  return out;
}

// Intake asks for the owner of every new message's domain, and a scan parses every company's list:
// with a few thousand companies that scan would dominate intake. So each connection keeps the
// map from listed domain to its lowest company number, rebuilt when the companies change: temporary
// triggers on the connection mark its own changes, PRAGMA data_version those of other connections.
// While a transaction holds uncommitted company changes the map is not kept (a rollback to a
// savepoint cannot be seen), and the lookup scans as before.
struct DomainMap {
  bool valid = false;
  bool dirty = false;            // company changes pending in a transaction
  sqlite3_int64 dirty_at = 0;    // the file's change counter when they were made
  std::int64_t other_version = -1;
  bool triggers_confirmed = false;  // its triggers exist outside any transaction
  std::unordered_map<std::string, std::int64_t> owner;
};

std::mutex g_maps_mutex;
std::unordered_map<sqlite3*, DomainMap*> g_maps;  // dropped with the connection's function

sqlite3_int64 file_change_counter(sqlite3* db) {
  unsigned int v = 0;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_DATA_VERSION, &v) != SQLITE_OK) return -1;
  return v;
}

void companies_changed(sqlite3_context* ctx, int, sqlite3_value**) {
  auto* map = static_cast<DomainMap*>(sqlite3_user_data(ctx));
  sqlite3* db = sqlite3_context_db_handle(ctx);
  map->valid = false;
  map->dirty = true;
  map->dirty_at = file_change_counter(db);
}

void domain_map_destroy(void* p) {
  auto* map = static_cast<DomainMap*>(p);
  {
    std::lock_guard lock(g_maps_mutex);
    for (auto it = g_maps.begin(); it != g_maps.end();) it = it->second == map ? g_maps.erase(it) : std::next(it);
  }
  delete map;
}

constexpr std::string_view kDomainTriggers =
    "CREATE TEMP TRIGGER IF NOT EXISTS torvelle_companies_insert AFTER INSERT ON main.companies "
    "BEGIN SELECT torvelle_companies_changed(); END;"
    "CREATE TEMP TRIGGER IF NOT EXISTS torvelle_companies_update AFTER UPDATE OF domains ON main.companies "
    "BEGIN SELECT torvelle_companies_changed(); END;"
    "CREATE TEMP TRIGGER IF NOT EXISTS torvelle_companies_delete AFTER DELETE ON main.companies "
    "BEGIN SELECT torvelle_companies_changed(); END;";

// The connection's map, set up on first use; none when SQLite refuses the setup. Triggers made
// inside a transaction go with its rollback, so until they are seen outside one they are looked
// for on every call, and a map whose triggers went missing is dropped.
DomainMap* domain_map_for(store::Connection& conn) {
  sqlite3* db = conn.raw();
  DomainMap* map = nullptr;
  {
    std::lock_guard lock(g_maps_mutex);
    if (auto it = g_maps.find(db); it != g_maps.end()) map = it->second;
  }
  if (!map) {
    map = new DomainMap();
    if (sqlite3_create_function_v2(db, "torvelle_companies_changed", 0, SQLITE_UTF8, map, companies_changed, nullptr,
                                   nullptr, domain_map_destroy) != SQLITE_OK) {
      delete map;
      return nullptr;
    }
    std::lock_guard lock(g_maps_mutex);
    g_maps[db] = map;
  }
  if (map->triggers_confirmed) return map;
  auto present = store::query_one<std::int64_t>(
      conn, "SELECT count(*) FROM temp.sqlite_master WHERE type = 'trigger' AND name LIKE 'torvelle_companies_%'");
  if (!present.ok()) return nullptr;
  if (*present != 3) {
    map->valid = false;
    if (!conn.exec(kDomainTriggers).ok()) return nullptr;
  }
  if (sqlite3_get_autocommit(db)) map->triggers_confirmed = true;
  return map;
}

using unicode::ascii_lower;

Result<std::optional<std::int64_t>> owner_by_scan(store::Connection& conn, const std::string& wanted) {
  auto st = TV_TRY(conn.prepare_cached("SELECT id, domains FROM companies ORDER BY id"));
  while (TV_TRY(st.step())) {
    const auto id = TV_TRY(st.get<std::int64_t>(0));
    const auto text = TV_TRY(st.get<std::string>(1));
    auto list = domains_array(text);
    if (!list) continue;
    for (const auto& entry : *list) {
      if (unicode::ascii_iequals(drop_leading_at(unicode::trim(entry)), wanted)) {
        st.reset();
        return std::optional<std::int64_t>(id);
      }
    }
  }
  return std::optional<std::int64_t>();
}

Status domain_map_rebuild(store::Connection& conn, DomainMap& map) {
  map.owner.clear();
  map.valid = false;
  auto st = TV_TRY(conn.prepare_cached("SELECT id, domains FROM companies ORDER BY id"));
  while (TV_TRY(st.step())) {
    const auto id = TV_TRY(st.get<std::int64_t>(0));
    const auto text = TV_TRY(st.get<std::string>(1));
    auto list = domains_array(text);
    if (!list) continue;
    for (const auto& entry : *list) map.owner.emplace(ascii_lower(drop_leading_at(unicode::trim(entry))), id);
  }
  map.valid = true;
  return {};
}

}  // namespace

const std::vector<std::string_view>& public_mail_domains() {
  static const std::vector<std::string_view> list(kPublicMailDomains.begin(), kPublicMailDomains.end());
  return list;
}

bool is_public_mail_domain(std::string_view domain) {
  const std::string d = unicode::to_lower(unicode::trim(domain));
  return std::find(kPublicMailDomains.begin(), kPublicMailDomains.end(), d) != kPublicMailDomains.end();
}

std::optional<std::string> domain_normalize(std::string_view entry) {
  std::string out = unicode::to_lower(drop_leading_at(unicode::trim(entry)));
  if (out.empty()) return std::nullopt;
  return out;
}

std::vector<std::string> company_domains_read(std::string_view text) {
  return domains_array(text).value_or(std::vector<std::string>{});
}

Result<std::optional<std::int64_t>> company_for_address(store::Connection& conn, std::string_view domain) {
  const std::string wanted = unicode::to_lower(drop_leading_at(unicode::trim(domain)));
  if (wanted.empty() || is_public_mail_domain(wanted)) return std::optional<std::int64_t>();
  DomainMap* map = domain_map_for(conn);
  if (!map) return owner_by_scan(conn, wanted);
  if (map->dirty &&
      (sqlite3_get_autocommit(conn.raw()) || file_change_counter(conn.raw()) != map->dirty_at)) {
    map->dirty = false;  // the transaction that changed companies has ended
  }
  if (map->dirty) return owner_by_scan(conn, wanted);
  const auto other = TV_TRY(store::query_one<std::int64_t>(conn, "PRAGMA data_version"));
  if (!map->valid || other != map->other_version) {
    TV_TRY(domain_map_rebuild(conn, *map));
    map->other_version = other;
  }
  if (auto it = map->owner.find(wanted); it != map->owner.end()) return std::optional<std::int64_t>(it->second);
  return std::optional<std::int64_t>();
}

}  // namespace torvelle::mail
