// Recipient suggestions for the editor's address fields: contacts (not ignored, with an "@" in
// their address) whose name, address, a word of the name or company name matches what is typed,
// ignoring case and Latin diacritics; prefix matches first, then VIPs, then recent incoming mail.
// Reads only; the caller holds the Store lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.h"
#include "lib/json_fwd.h"
#include "store/sqlite.h"

namespace torvelle::clients {

struct RecipientSuggestion {
  std::string name;
  std::string email;
  std::optional<std::string> company;
  bool vip = false;
};

inline constexpr std::size_t kRecipientSuggestionsMax = 8;

// At most 8, ranked; an empty list for a blank query (nothing read).
Result<std::vector<RecipientSuggestion>> recipients_suggest_read(store::Connection& conn, std::string_view query);
// [{"name","email","company","vip"}, ...] in list order.
Json recipient_suggestions_json(const std::vector<RecipientSuggestion>& list);

}  // namespace torvelle::clients
