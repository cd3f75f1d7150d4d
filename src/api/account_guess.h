// The mail-server settings lookup for a new address: the domain's client-configuration XML from
// the public settings database over HTTPS, or a fixed guess built from the domain when the
// lookup is impossible or finds nothing usable. Nothing is stored; the command needs no profile.
// The request is one GET on a client made for the call: certificates always checked against
// the roots every TLS connection of the program uses, no redirects, 10 s for the whole exchange,
// at most 1 MiB of answer; the XML is read without DTD or entity expansion. Any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/error.h"
#include "lib/json.h"

namespace pugi {
class xml_document;
}

namespace torvelle::api {

inline constexpr std::string_view kIspdbBase = "https://autoconfig.thunderbird.net";
// Environment overrides for a local stand-in: the base address and the total time-out.
inline constexpr const char* kIspdbBaseEnv = "TORVELLE_ISPDB_BASE";
inline constexpr const char* kIspdbTimeoutEnv = "TORVELLE_ISPDB_TIMEOUT_MS";
inline constexpr std::size_t kIspdbAnswerMax = 1024 * 1024;

struct GuessedSettings {
  std::string username;
  std::string imap_host;
  std::uint16_t imap_port = 0;
  std::string imap_security;
  std::string smtp_host;
  std::uint16_t smtp_port = 0;
  std::string smtp_security;
  std::string source;  // "ispdb" or "guess"
};
Json to_json(const GuessedSettings& s);

struct ServerEntry {
  std::string host;
  std::uint16_t port = 0;
  std::string security;
  std::string username;
};

GuessedSettings guess_server_settings(std::string_view address, std::string_view domain);
// The first element `name` whose "type" is `type`; none when it is missing or unusable.
std::optional<ServerEntry> read_server_entry(const pugi::xml_document& doc, std::string_view name,
                                             std::string_view type, std::string_view address,
                                             std::string_view local, std::string_view domain);

// The settings from a database answer body, or none when it gives no usable IMAP server.
std::optional<GuessedSettings> settings_from_answer(std::string_view body, std::string_view address,
                                                    std::string_view local, std::string_view domain);

struct LookupConfig {
  std::string base{kIspdbBase};
  std::chrono::milliseconds timeout{10000};
};
// The configuration with the environment overrides applied.
LookupConfig lookup_config_from_env();

Result<GuessedSettings> account_guess_with(std::string_view email, const LookupConfig& config);
Result<GuessedSettings> account_guess(std::string email);

}  // namespace torvelle::api
