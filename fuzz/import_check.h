// What every VIP-import fuzz target checks of a reader's result besides crashes, sanitizer
// reports and time: at most 5,000 items, each a valid address, no address twice, every name
// valid UTF-8 of at most 200 characters.
#pragma once

#include <set>
#include <string>

#include "clients/vip_import/import_scan.h"
#include "lib/unicode.h"

namespace torvelle::fuzz {

inline void check_import_scan(const clients::ImportScan& scan) {
  if (scan.items.size() > clients::kMaxImportItems) __builtin_trap();
  std::set<std::string> seen;
  for (const auto& item : scan.items) {
    if (!clients::is_valid_email_address(item.email)) __builtin_trap();
    if (!seen.insert(item.email).second) __builtin_trap();
    if (item.name && (!unicode::is_valid_utf8(*item.name) || unicode::char_count(*item.name) > clients::kImportNameChars))
      __builtin_trap();
  }
}

}  // namespace torvelle::fuzz
