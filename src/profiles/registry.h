// Registry: the content of profiles.json, the installation-wide file beside the profile
// databases: the profiles with their protection settings, the active profile and the app-wide
// settings (UI language, automatic updates, AI model settings shared by all profiles).
// Reading is strict (a wrong type, a duplicate key, a missing required key or a profile id that
// could leave the profiles folder makes the whole file invalid) and accepts what older writers
// left out; writing produces the fixed member order below, pretty-printed, so a round trip keeps
// the file stable. Plain values: the shared copy lives in Profiles under its lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.h"

namespace torvelle::profiles {

// One configured AI model (the AI settings own its meaning); written id, name, kind, baseUrl,
// model. On reading id, name and kind are required, baseUrl and model default to empty.
struct ModelEntry {
  std::string id;
  std::string name;
  std::string kind;  // "anthropic" or "openai"
  std::string base_url;
  std::string model;
  bool operator==(const ModelEntry&) const = default;
};

struct SharedProvider {
  std::string base_url;
  std::string model;
  bool operator==(const SharedProvider&) const = default;
};

struct SharedAi {
  std::string provider;
  std::map<std::string, SharedProvider> providers;  // byte-wise key order
  std::vector<ModelEntry> models;
  bool operator==(const SharedAi&) const = default;
};

struct AppSettings {
  std::optional<bool> auto_update;
  std::optional<SharedAi> ai;
  std::optional<std::string> language;  // "pl", "en" or "de"
  bool operator==(const AppSettings&) const = default;
};

struct ProfileMeta {
  std::string id;
  std::string name;
  std::string color;
  std::string emoji;
  bool is_protected = false;
  std::optional<std::string> password_hash;  // PHC string; never leaves the core
  bool ask_at_start = true;
  std::uint32_t auto_lock_minutes = 0;
  std::int64_t created_at = 0;
  std::optional<std::int64_t> last_used_at;
  bool operator==(const ProfileMeta&) const = default;
};

struct Registry {
  std::uint32_t version = 1;
  std::string active;
  std::vector<ProfileMeta> profiles;  // creation order; nothing reorders
  AppSettings app;
  bool operator==(const Registry&) const = default;
};

inline constexpr std::string_view kDefaultProfileId = "default";
inline constexpr std::string_view kRegistryFileName = "profiles.json";
inline constexpr std::string_view kDamagedSuffix = ".uszkodzony-";

// The ids this program makes: "default", or "p" and 8 lower-case hexadecimal digits. Only
// these are used as folder names, so an id from a hand-edited file cannot name "", "..", a
// path with separators or another profile's folder.
bool profile_id_valid(std::string_view id);

// The first profile: id "default", named "Główny"/"Main" in the UI language now in force,
// colour "#2563eb", unprotected, asks at start, created and last used now.
ProfileMeta default_profile();

// The strict reader. The error (Msg) says why the text is not a valid profile list.
Result<Registry> registry_parse(std::string_view text);
// The writer: two-space indentation, no newline at the end. Fails (Msg with the serialiser's
// text) only for a string that is not UTF-8.
Result<std::string> registry_serialize(const Registry& registry);

// Model entries as stored in the profile setting ai.models: a JSON array of ModelEntry with
// nothing but white space after it.
Result<std::vector<ModelEntry>> ai_models_parse(std::string_view text);

// Reads profiles.json from `data_dir` for the start-up: a missing file yields the default list;
// an invalid one is renamed to "profiles.json.uszkodzony-<unix time>" and replaced by the
// default list; an empty list gains the default profile; an `active` naming no entry becomes
// the first entry's id. Publishes the shared AI settings and sets the UI language. Any read
// failure other than a missing file fails (Io) without touching the file, so a file that is
// only unreadable for a moment is never replaced. Does not write.
Result<Registry> registry_load(const std::filesystem::path& data_dir);

}  // namespace torvelle::profiles
