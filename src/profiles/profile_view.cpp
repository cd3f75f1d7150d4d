/*
 * Turns profile records into the reduced shape for display and then into JSON. Both queries go
 * through profile_view, which copies the display fields and replaces the password hash with a
 * yes/no flag, so the hash cannot reach any JSON built here. Optional values come out as JSON
 * null, which keeps every key present.
 */
#include "profiles/profile_view.h"

#include <nlohmann/json.hpp>

#include "profiles/profiles.h"

namespace torvelle::profiles {

ProfileView profile_view(const ProfileMeta& meta, std::string_view active_id) {
  ProfileView v;
  v.id = meta.id;
  v.name = meta.name;
  v.color = meta.color;
  v.emoji = meta.emoji;
  v.is_protected = meta.is_protected;
  v.has_password = meta.password_hash.has_value();
  v.ask_at_start = meta.ask_at_start;
  v.auto_lock_minutes = meta.auto_lock_minutes;
  v.created_at = meta.created_at;
  v.last_used_at = meta.last_used_at;
  v.active = meta.id == active_id;
  return v;
}

Json to_json(const ProfileView& v) {
  Json j = Json::object();
  j["id"] = v.id;
  j["name"] = v.name;
  j["color"] = v.color;
  j["emoji"] = v.emoji;
  j["protected"] = v.is_protected;
  j["hasPassword"] = v.has_password;
  j["askAtStart"] = v.ask_at_start;
  j["autoLockMinutes"] = v.auto_lock_minutes;
  j["createdAt"] = v.created_at;
  j["lastUsedAt"] = v.last_used_at ? Json(*v.last_used_at) : Json(nullptr);
  j["active"] = v.active;
  return j;
}

Json to_json(const CurrentProfile& c) {
  Json j = Json::object();
  j["profile"] = to_json(c.profile);
  j["locked"] = c.locked;
  j["systemAuth"] = c.system_auth ? Json(*c.system_auth) : Json(nullptr);
  return j;
}

Json to_json(const std::vector<ProfileView>& views) {
  Json j = Json::array();
  for (const auto& v : views) j.push_back(to_json(v));
  return j;
}

std::vector<ProfileView> profile_list(const Profiles& profiles) {
  // One snapshot supplies both the entries and the active id, so the marked profile belongs to the
  // same state as the list, even if a switch happens meanwhile.
  Registry copy = profiles.snapshot();
  std::vector<ProfileView> views;
  views.reserve(copy.profiles.size());
  for (const auto& p : copy.profiles) views.push_back(profile_view(p, copy.active));
  return views;
}

Result<CurrentProfile> profile_current(const Profiles& profiles) {
  // The id is read once and serves both the lookup and the view, so a successful result has its
  // profile marked active even when another thread switches in between.
  std::string active = profiles.active_id();
  auto entry = TV_TRY(profile_find(profiles, active));
  CurrentProfile c;
  c.profile = profile_view(entry, active);
  c.system_auth = profiles.system_auth().system_auth_method();
  c.locked = profiles.locked.load();
  return c;
}

}  // namespace torvelle::profiles
