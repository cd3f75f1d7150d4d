// Profile authentication: the one decision every protected operation runs (open, unlock,
// switch, protection changes, delete). A protected profile passes with its password (Argon2id
// hash in profiles.json) or with the system verification; the routine never falls back from one
// to the other by itself. It blocks (hashing, a system dialog), so callers run it on a blocking
// thread. Holds the Profiles lock only inside profile_find; keeps no state between calls.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lib/error.h"
#include "lib/json_fwd.h"

namespace torvelle::profiles {

class Profiles;

// The `auth` argument of the profile commands; no password (or an empty one) asks the system.
struct AuthInput {
  std::optional<std::string> password;
};

// Reads the optional argument `auth` of the call's arguments: missing or null gives none; an
// object may hold `password` as a string or null; other keys are ignored; anything else fails
// with the JSON reader's message naming the key.
Result<std::optional<AuthInput>> auth_input_read(const Json& args, std::string_view key = "auth");

Status profile_authenticate(const Profiles& profiles, std::string_view id, const std::optional<AuthInput>& auth,
                            std::string_view prompt);

// The prompt texts the system dialog shows, in the UI language, with the profile's name.
std::string auth_prompt_open(std::string_view name);
std::string auth_prompt_protection(std::string_view name);
std::string auth_prompt_delete(std::string_view name);

}  // namespace torvelle::profiles
