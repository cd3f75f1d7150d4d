/*
 * Decides whether a caller may act on a profile. auth_input_read turns the call's JSON into an
 * optional password, and profile_authenticate looks the profile up and settles on one path: no
 * check for an unprotected profile, the stored hash for a given password, the system verification
 * otherwise. Success is an empty Status; a refusal carries a message in the UI language.
 */
#include "profiles/auth.h"

#include <nlohmann/json.hpp>

#include "i18n/i18n.h"
#include "lib/json.h"
#include "profiles/password_hash.h"
#include "profiles/profiles.h"

namespace torvelle::profiles {

Result<std::optional<AuthInput>> auth_input_read(const Json& args, std::string_view key) {
  const Json* object = TV_TRY(json_get_opt_object(args, key));
  // An object without a password still yields an AuthInput, with password unset;
  // profile_authenticate treats both results alike.
  if (object == nullptr) return std::optional<AuthInput>();
  AuthInput input;
  input.password = TV_TRY(json_get_opt_string(*object, "password"));
  return std::optional<AuthInput>(std::move(input));
}

Status profile_authenticate(const Profiles& profiles, std::string_view id, const std::optional<AuthInput>& auth,
                            std::string_view prompt) {
  auto entry = TV_TRY(profile_find(profiles, id));
  if (!entry.is_protected) return {};

  // An empty password counts as none, so "password": "" goes on to the system verification below
  // instead of failing against the hash.
  if (auth && auth->password && !auth->password->empty()) {
    if (!entry.password_hash)
      return msg_error("ten profil nie ma hasła: użyj uwierzytelnienia systemu",
                       "this profile has no password: use system authentication");
    // An empty stored hash matches no password; it is tested first, so the verifier is never given
    // one.
    if (entry.password_hash->empty() || !password_hash_verify(*auth->password, *entry.password_hash))
      return msg_error("nieprawidłowe hasło profilu", "incorrect profile password");
    return {};
  }

  auto result = profiles.system_auth().system_auth_verify(prompt);
  switch (result.kind) {
    case platform::SystemAuthResult::Kind::Verified:
      return {};
    case platform::SystemAuthResult::Kind::Unavailable:
      // Without a stored hash there is nothing left to try; with one, the caller can repeat the
      // call with the password.
      if (!entry.password_hash)
        return msg_error("brak sposobu uwierzytelnienia na tym komputerze", "no way to authenticate on this computer");
      return msg_error("uwierzytelnienie systemu jest niedostępne: podaj hasło profilu",
                       "system authentication is unavailable: enter the profile password");
    case platform::SystemAuthResult::Kind::Failed:
      return AppError::msg(i18n::trf("nie potwierdzono tożsamości: {message}", "identity not confirmed: {message}",
                                     {i18n::arg("message", result.message)}));
  }
  return {};
}

std::string auth_prompt_open(std::string_view name) {
  return i18n::trf("otworzyć profil „{}” w Torvelle", "open the profile “{}” in Torvelle", {name});
}

std::string auth_prompt_protection(std::string_view name) {
  return i18n::trf("zmienić ochronę profilu „{}”", "change the protection of the profile “{}”", {name});
}

std::string auth_prompt_delete(std::string_view name) {
  return i18n::trf("usunąć profil „{}”", "delete the profile “{}”", {name});
}

}  // namespace torvelle::profiles
