/*
 * Turns the JSON items of a sync record into a bounded list of texts, cleaning Message-IDs on the
 * way.
 */
#include "lib/sync_refs.h"

#include <nlohmann/json.hpp>

#include "lib/unicode.h"

namespace torvelle {

namespace {

// Covers the C0 range, DEL and the C1 range, so a tab or a line break also disqualifies a text.
bool has_control(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    const char32_t c = unicode::next_char(s, pos);
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  }
  return false;
}

}  // namespace

std::string normalize_message_id(std::string_view id) {
  std::string_view s = unicode::trim(id);
  while (!s.empty() && s.front() == '<') s.remove_prefix(1);
  while (!s.empty() && s.back() == '>') s.remove_suffix(1);
  return std::string(unicode::trim(s));
}

std::vector<std::string> read_sync_refs(const Json& items, std::string_view kind, std::size_t limit) {
  std::vector<std::string> out;
  if (!items.is_array()) return out;
  for (const auto& item : items) {
    // The limit counts kept texts, not items read: ["", "a", "b"] with limit 1 gives "a".
    if (out.size() >= limit) break;
    if (!item.is_string()) continue;
    std::string text = kind == "t" ? normalize_message_id(item.get_ref<const std::string&>()) : item.get<std::string>();
    if (text.empty() || text.size() > 600 || has_control(text)) continue;
    out.push_back(std::move(text));
  }
  return out;
}

}  // namespace torvelle
