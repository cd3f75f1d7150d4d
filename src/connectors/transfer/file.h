// The connector settings file: one JSON object (format marker, version 1, kind, name, account
// hint, auto-complete and the normalised configuration) that carries a connector between
// installations and never a secret. Every file in and out goes through connector_file_parse,
// whose secret scan refuses keys named like secrets, Bearer tokens, sign-in details in addresses
// and the published token shapes of common services, so a pasted token cannot travel.
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/error.h"
#include "lib/json_fwd.h"

namespace torvelle::connectors {

inline constexpr std::string_view kFileFormat = "torvelle-connector";
inline constexpr std::size_t kFileSizeLimit = 262144;

struct ExportFile {
  std::string format = std::string(kFileFormat);
  std::uint32_t version = 1;
  std::string kind;
  std::string name;
  std::string account_hint;
  bool auto_complete = false;
  Json config;
};

Result<ExportFile> connector_file_parse(std::string_view text);
// The place ("config.create.body", "config.doneValues[2]") of the first value that looks like a
// secret, or none.
std::optional<std::string> secret_scan(const Json& value, std::string_view place);

Json export_file_json(const ExportFile& file);
// The written form: two-space indentation, members in file order, no final line break.
std::string connector_file_write(const ExportFile& file);
// [label, value] rows of what an import creates and what is still to be entered (Polish).
Json import_summary_build(const ExportFile& file);
// "wtyczka-<stem>.json"
std::string connector_file_name(std::string_view name);

AppError file_too_large_error();

}  // namespace torvelle::connectors
