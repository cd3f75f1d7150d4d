#include <algorithm>
#include <array>
#include <mutex>
#include <nlohmann/json.hpp>

#include "lib/events.h"
#include "lib/unicode.h"
#include "platform/credential_store.h"
#include "profiles/profile_commands.h"
#include "profiles/profiles.h"
#include "store/sqlite.h"

namespace torvelle::profiles {
namespace {

Result<bool> has_table(store::Connection& db, std::string_view name) {
  auto row = TV_TRY(store::query_optional<std::string>(
      db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name = ?1", name));
  return row.has_value();
}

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
  // A plain open: no migrations and no pragmas on a database that is about to go.
  auto db = TV_TRY(store::Connection::open(db_path, /*create=*/false));
  std::vector<std::string> bases;
  for (const auto& t : kSecretTables) {
    // A database from before the table existed has none of these secrets.
    if (!TV_TRY(has_table(db, t.table))) continue;
    for (std::int64_t id : TV_TRY(store::query_all<std::int64_t>(db, t.query)))
      bases.push_back(t.prefix + std::to_string(id));
  }
  std::vector<std::string> models = {"anthropic", "openai"};
  if (TV_TRY(has_table(db, "settings"))) {
    auto value = TV_TRY(store::query_optional<std::string>(db, "SELECT value FROM settings WHERE key = ?1",
                                                           std::string_view("ai.models")));
    // An unreadable model list leaves the two built-in providers only.
    if (value) {
      if (auto parsed = ai_models_parse(*value); parsed.ok())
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
  // No switch may open this profile between the active-profile check below and the removal of
  // its files: it would run on a database that is being deleted under it.
  std::lock_guard switching(profiles.switch_lock);
  entry = TV_TRY(profile_find(profiles, id));

  auto refusal = profiles.with_registry([&](const Registry& r) -> Status {
    if (r.profiles.size() < 2)
      return msg_error("nie można usunąć jedynego profilu", "you can't delete the only profile");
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
  if (std::filesystem::exists(db_path, ec))
    secrets = TV_TRY(profile_secret_entries(db_path, id));
  else if (ec)
    return AppError::io_errno(ec.value(), db_path.string());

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

  profiles.with_registry(
      [&](Registry& r) { std::erase_if(r.profiles, [&](const ProfileMeta& p) { return p.id == id; }); });
  TV_TRY(registry_write(profiles));
  emit_event(kProfilesListChanged, Json(nullptr));
  return {};
}

}  // namespace torvelle::profiles
