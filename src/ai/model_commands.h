// The commands that save an AI model entry, set the daily request limit and show the AI
// settings. A save checks kind, server address, model identifier and name in that order, under
// the AI-settings write lock from reading the configuration to storing it, so two saves (also
// in the shared mode, whose list lives outside the profile) never drop each other's entry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/config/config.h"
#include "lib/error.h"
#include "lib/json_fwd.h"

namespace torvelle {
struct App;
namespace profiles {
class Profiles;
}
}  // namespace torvelle

namespace torvelle::ai {

inline constexpr std::size_t kModelNameMax = 60;
inline constexpr std::size_t kModelIdMax = 100;
inline constexpr std::int64_t kDailyLimitMax = 1'000'000;

struct ModelInput {
  std::optional<std::string> id;
  std::string kind;
  std::string name;
  std::string base_url;
  std::string model;
};
// An object with the five keys (id optional, the others required texts) or an array of the
// five values in the order id, kind, name, baseUrl, model.
Result<ModelInput> model_input_read(const Json& input);

// The parts of a server address that the checks need, read as a browser reads a URL: the
// scheme in lower case, and the host in lower case with IPv4 numbers in dotted decimal
// (127.1 and 0x7f.1 are 127.0.0.1) and IPv6 in brackets. None when the text is no URL.
struct UrlParts {
  std::string scheme;
  std::string host;
};
std::optional<UrlParts> url_parts(std::string_view url);

// The address as stored (trimmed, trailing "/" removed; empty allowed) or the check's message.
Result<std::string> ai_base_url_check(std::string_view kind, std::string_view base_url);
Result<std::string> ai_model_id_check(std::string_view model);
Result<std::string> ai_model_name_check(const std::vector<ModelEntry>& entries, std::string_view name,
                                        std::optional<std::string_view> exclude);

Result<Json> ai_model_save(App& app, store::Store& store, profiles::Profiles& profiles, Json input);
Result<Json> ai_limit_set(store::Store& store, std::int64_t daily_limit);
Result<Json> ai_settings_get(store::Store& store);

}  // namespace torvelle::ai
