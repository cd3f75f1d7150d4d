// The address-book readers of the VIP import: pasted or exported text (addresses anywhere, names
// only from "Name <address>"), vCard files, and property-list trees. Each run feeds one collector
// that lower-cases the address, drops repeats (the first occurrence and its name stand), cleans the
// name and stops listing at kMaxImportItems, so whatever the input, a run yields at most that many
// items, each valid by is_valid_email_address and none twice.
// Plain functions of their input: no database, no failure, callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "lib/json_fwd.h"

namespace torvelle::clients {

struct PropertyList;

inline constexpr std::size_t kMaxImportItems = 5000;
inline constexpr std::size_t kImportNameChars = 200;
inline constexpr std::size_t kPropertyListWalkLevels = 64;

struct VipItem {
  std::string email;
  std::optional<std::string> name;
};

struct ImportScan {
  std::vector<VipItem> items;
  std::uint64_t invalid = 0;
  bool truncated = false;
  // The addresses met so far (trimmed, lower-cased), listed or not; it decides repeats.
  std::unordered_set<std::string> met;
};

// {"email", "name"} with a missing name as null.
Json vip_item_json(const VipItem& item);

// Byte lengths; local part and domain split at the last "@"; the last label letters only.
bool is_valid_email_address(std::string_view text);
// Trimmed, outer quote marks gone, control characters gone, white space runs as one blank, at
// most 200 characters; possibly empty.
std::string clean_import_name(std::string_view text);
// Records one address (trimmed, lower-cased) with its optional name; the caller has checked it.
void import_collect_address(ImportScan& run, std::string_view address, std::optional<std::string_view> name);

ImportScan scan_text_addresses(std::string_view text);
ImportScan read_vcard_addresses(std::string_view text);
ImportScan walk_property_list(const PropertyList& list);

}  // namespace torvelle::clients
