#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

#include "lib/events.h"
#include "lib/unicode.h"
#include "platform/credential_store.h"
#include "profiles/profile_commands.h"
#include "profiles/profiles.h"

namespace torvelle::profiles {
namespace {

AppError sqlite_error(sqlite3* db, int rc) {
  const char* text = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return AppError::db(db != nullptr ? sqlite3_extended_errcode(db) : rc, text != nullptr ? text : "unknown error");
}

// One plain connection, closed when the object goes.
class PlainDb {
 public:
  ~PlainDb() {
    if (db_ != nullptr) sqlite3_close_v2(db_);
  }
  Status open(const std::filesystem::path& path) {
    int rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr);
    if (rc != SQLITE_OK) return sqlite_error(db_, rc);
    return {};
  }

  // Every row's first column as text; `param` is bound to ?1 when given.
  Result<std::vector<std::string>> column(const char* sql, std::optional<std::string_view> param = std::nullopt) {
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql, -1, &st, nullptr);
    if (rc != SQLITE_OK) return sqlite_error(db_, rc);
    if (param) sqlite3_bind_text(st, 1, param->data(), static_cast<int>(param->size()), SQLITE_TRANSIENT);
    std::vector<std::string> out;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(st, 0);
      int len = sqlite3_column_bytes(st, 0);
      out.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "", static_cast<std::size_t>(len));
    }
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) return sqlite_error(db_, rc);
    return out;
  }

  Result<bool> has_table(std::string_view name) {
    auto rows = TV_TRY(column("SELECT name FROM sqlite_master WHERE type = 'table' AND name = ?1", name));
    return !rows.empty();
  }

 private:
  sqlite3* db_ = nullptr;
};

// The tables whose row ids name secrets; the names are formatted into SQL only from this list.
struct SecretTable {
  const char* table;
  const char* query;
  const char* prefix;
};
constexpr std::array<SecretTable, 2> kSecretTables = {{
    {"accounts", "SELECT id FROM accounts ORDER BY id", "imap-"},
    {"connectors", "SELECT id FROM connectors ORDER BY id", "connector-"},
}};

Status remove_if_exists(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
  if (ec) return AppError::io_errno(ec.value(), path.string());
  return {};
}

}  // namespace

Result<std::vector<std::string>> profile_secret_entries(const std::filesystem::path& db_path,
                                                        std::string_view profile_id) {
  PlainDb db;
  TV_TRY(db.open(db_path));
  std::vector<std::string> bases;
  for (const auto& t : kSecretTables) {
    // A database from before the table existed has none of these secrets.
    if (!TV_TRY(db.has_table(t.table))) continue;
    for (const auto& id : TV_TRY(db.column(t.query))) bases.push_back(t.prefix + id);
  }
  std::vector<std::string> models = {"anthropic", "openai"};
  if (TV_TRY(db.has_table("settings"))) {
    auto value = TV_TRY(db.column("SELECT value FROM settings WHERE key = ?1", std::string_view("ai.models")));
    if (!value.empty()) {
      // An unreadable model list leaves the two built-in providers only.
      if (auto parsed = ai_models_parse(value.front()); parsed.ok())
        for (const auto& m : *parsed)
          if (std::find(models.begin(), models.end(), m.id) == models.end()) models.push_back(m.id);
    }
  }
  for (const auto& m : models) bases.push_back("ai-" + m);
  bases.push_back("mcp-token");

  std::vector<std::string> entries;
  entries.reserve(bases.size());
  for (const auto& b : bases) entries.push_back(platform::keychain_entry_name(b, profile_id));
  return entries;
}

Status profile_delete(Profiles& profiles, std::string_view id, std::string_view confirm_name,
                      const std::optional<AuthInput>& auth) {
  auto entry = TV_TRY(profile_find(profiles, id));
  if (entry.is_protected) TV_TRY(profile_authenticate(profiles, id, auth, auth_prompt_delete(entry.name)));
  entry = TV_TRY(profile_find(profiles, id));

  auto refusal = profiles.with_registry([&](const Registry& r) -> Status {
    if (r.profiles.size() < 2) return msg_error("nie można usunąć jedynego profilu", "you can't delete the only profile");
    if (r.active == id) return msg_error("najpierw przełącz się na inny profil", "switch to another profile first");
    return {};
  });
  TV_TRY(refusal);
  if (unicode::trim(confirm_name) != entry.name)
    return msg_error("aby usunąć profil, wpisz dokładnie jego nazwę", "to delete the profile, type its name exactly");

  // Also refuses an id that could reach outside the profiles folder.
  auto db_path = TV_TRY(profile_db_path(profiles, id));
  std::vector<std::string> secrets;
  std::error_code ec;
  if (std::filesystem::exists(db_path, ec)) secrets = TV_TRY(profile_secret_entries(db_path, id));
  else if (ec) return AppError::io_errno(ec.value(), db_path.string());

  if (id == kDefaultProfileId) {
    for (const char* suffix : {"", "-wal", "-shm"}) {
      auto file = db_path;
      file += suffix;
      TV_TRY(remove_if_exists(file));
    }
  } else {
    auto folder = db_path.parent_path();
    std::filesystem::remove_all(folder, ec);
    if (ec) return AppError::io_errno(ec.value(), folder.string());
  }

  const std::string service = platform::credential_service();
  auto& store = platform::credential_store();
  for (const auto& name : secrets) (void)store.remove(service, name);  // a missing entry is fine

  profiles.with_registry([&](Registry& r) {
    std::erase_if(r.profiles, [&](const ProfileMeta& p) { return p.id == id; });
  });
  TV_TRY(registry_write(profiles));
  emit_event(kProfilesListChanged, Json(nullptr));
  return {};
}

}  // namespace torvelle::profiles
