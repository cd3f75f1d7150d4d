/*
 * Reads the arguments of the update and protection commands and applies them to a profile's
 * registry entry. Both commands follow one path: find the entry, authenticate if the change calls
 * for it, validate or hash the input, change the entry inside a short registry section, save, then
 * announce. The registry is not held between these steps, so the entry is looked up again by id
 * when it is changed. The name check serves profile creation as well.
 */
#include "profiles/profile_commands.h"

#include <nlohmann/json.hpp>

#include "i18n/i18n.h"
#include "lib/events.h"
#include "lib/json.h"
#include "lib/unicode.h"
#include "profiles/password_hash.h"
#include "profiles/profiles.h"

namespace torvelle::profiles {
namespace {

// Whether moving the auto-lock from `current` to `next` minutes locks later; 0 (never) is the
// latest of all, which the unsigned wrap of "minus one" gives.
bool locks_later(std::uint32_t current, std::uint32_t next) {
  // From 30 to 0 compares 29 with 4294967295, so it is later; from 0 to 30 is not, and neither is
  // an unchanged value.
  return static_cast<std::uint32_t>(current - 1) < static_cast<std::uint32_t>(next - 1);
}

}  // namespace

Result<ProfilePatch> profile_patch_read(const Json& args, std::string_view key) {
  const Json* object = TV_TRY(json_get_object(args, key));
  ProfilePatch patch;
  patch.name = TV_TRY(json_get_opt_string(*object, "name"));
  patch.color = TV_TRY(json_get_opt_string(*object, "color"));
  patch.emoji = TV_TRY(json_get_opt_string(*object, "emoji"));
  patch.ask_at_start = TV_TRY(json_get_opt_bool(*object, "askAtStart"));
  patch.auto_lock_minutes = TV_TRY(json_get_opt_u32(*object, "autoLockMinutes"));
  return patch;
}

// Keeps the password as one of three states, because an optional string could not tell a missing
// key from null.
Result<ProtectionInput> protection_input_read(const Json& args, std::string_view key) {
  const Json* object = TV_TRY(json_get_object(args, key));
  ProtectionInput input;
  input.is_protected = TV_TRY(json_get_bool(*object, "protected"));
  // Three states: a missing key keeps the password, null removes it, a string sets it.
  if (const Json* pw = json_find(*object, "password"); pw != nullptr) {
    if (pw->is_null()) {
      input.password = ProtectionInput::Password::Remove;
    } else {
      input.password = ProtectionInput::Password::Set;
      input.new_password = TV_TRY(json_get_string(*object, "password"));
    }
  }
  return input;
}

Result<std::string> profile_name_check(const Profiles& profiles, const std::optional<std::string>& name,
                                       std::optional<std::string_view> skip_id) {
  // A name that was not given is treated as empty and fails the length check, so a profile cannot
  // be created without one.
  std::string trimmed(unicode::trim(name ? std::string_view(*name) : std::string_view()));
  std::size_t chars = unicode::char_count(trimmed);
  if (chars == 0 || chars > kProfileNameMaxChars)
    return msg_error("nazwa profilu musi mieć od 1 do 40 znaków", "the profile name must be 1 to 40 characters");
  std::string lowered = unicode::to_lower(trimmed);
  bool taken = profiles.with_registry([&](const Registry& r) {
    for (const auto& p : r.profiles) {
      // Skipping the profile's own entry lets it keep its name or change only the letter case.
      if (skip_id && p.id == *skip_id) continue;
      if (unicode::to_lower(p.name) == lowered) return true;
    }
    return false;
  });
  if (taken) return msg_error("profil o tej nazwie już istnieje", "a profile with this name already exists");
  return trimmed;
}

Result<ProfileView> profile_update(Profiles& profiles, std::string_view id, const ProfilePatch& patch,
                                   const std::optional<AuthInput>& auth) {
  auto entry = TV_TRY(profile_find(profiles, id));
  // Only a real loosening counts: sending askAtStart as false when it is already off, or a shorter
  // auto-lock, asks for no authentication.
  bool weakens = (patch.ask_at_start && !*patch.ask_at_start && entry.ask_at_start) ||
                 (patch.auto_lock_minutes && locks_later(entry.auto_lock_minutes, *patch.auto_lock_minutes));
  if (weakens && entry.is_protected)
    TV_TRY(profile_authenticate(profiles, id, auth, auth_prompt_protection(entry.name)));

  // The name and the limit are checked before the registry is touched, so a refused patch changes
  // none of the fields.
  std::optional<std::string> name;
  if (patch.name) name = TV_TRY(profile_name_check(profiles, patch.name, id));
  if (patch.auto_lock_minutes && *patch.auto_lock_minutes > kAutoLockMaxMinutes)
    return msg_error("automatyczna blokada: najwyżej 1440 minut", "auto-lock: at most 1440 minutes");

  // False means that the entry disappeared after the first lookup, for instance during a long
  // authentication prompt.
  bool found = profiles.with_registry([&](Registry& r) {
    for (auto& p : r.profiles) {
      if (p.id != id) continue;
      if (name) p.name = *name;
      if (patch.color) p.color = *patch.color;
      if (patch.emoji) p.emoji = std::string(unicode::cut_chars(*patch.emoji, kProfileEmojiMaxChars));
      if (patch.ask_at_start) p.ask_at_start = *patch.ask_at_start;
      if (patch.auto_lock_minutes) p.auto_lock_minutes = *patch.auto_lock_minutes;
      return true;
    }
    return false;
  });
  if (!found) return no_such_profile();
  // Runs after the registry section has ended, and a failed write returns before the event is
  // sent.
  TV_TRY(registry_write(profiles));

  auto updated = TV_TRY(profile_find(profiles, id));
  auto view = profile_view(updated, profiles.active_id());
  emit_event(kProfilesListChanged, Json(nullptr));
  return view;
}

Result<ProfileView> profile_set_protection(Profiles& profiles, std::string_view id, const ProtectionInput& input,
                                           const std::optional<AuthInput>& auth) {
  auto entry = TV_TRY(profile_find(profiles, id));
  // What counts is the protection in force now, not the one requested: turning it on for an
  // unprotected profile asks for nothing.
  if (entry.is_protected) TV_TRY(profile_authenticate(profiles, id, auth, auth_prompt_protection(entry.name)));

  std::optional<std::string> new_hash;
  if (input.password == ProtectionInput::Password::Set) {
    if (unicode::char_count(input.new_password) < kMinPassword)
      return AppError::msg(i18n::trf("hasło profilu musi mieć co najmniej {MIN_PASSWORD} znaki",
                                     "the profile password must have at least {MIN_PASSWORD} characters",
                                     {i18n::arg("MIN_PASSWORD", static_cast<unsigned long long>(kMinPassword))}));
    // Hashed before the registry section, since the computation is slow and would hold up other
    // users of the lock.
    new_hash = TV_TRY(password_hash_make(input.new_password));
  }

  auto changed = profiles.with_registry([&](Registry& r) -> Status {
    for (auto& p : r.profiles) {
      if (p.id != id) continue;
      // Works on a copy, so the refusal below leaves the stored hash and flag as they were.
      std::optional<std::string> hash = p.password_hash;
      if (input.password == ProtectionInput::Password::Remove) hash.reset();
      if (input.password == ProtectionInput::Password::Set) hash = new_hash;
      // A protected profile must have some way to be unlocked. Removing the password while staying
      // protected is therefore refused where there is no system authentication; with protection
      // off, no hash is needed.
      if (input.is_protected && !hash && !profiles.system_auth().system_auth_method())
        return msg_error("na tym komputerze nie ma Touch ID ani Windows Hello: ustaw hasło profilu",
                         "this computer has no Touch ID or Windows Hello: set a profile password");
      // Turning protection off with the password kept leaves the hash in place, ready for when
      // protection is turned on again.
      p.is_protected = input.is_protected;
      p.password_hash = std::move(hash);
      return {};
    }
    return no_such_profile();
  });
  TV_TRY(changed);
  TV_TRY(registry_write(profiles));

  auto updated = TV_TRY(profile_find(profiles, id));
  auto view = profile_view(updated, profiles.active_id());
  emit_event(kProfilesListChanged, Json(nullptr));
  return view;
}

}  // namespace torvelle::profiles
