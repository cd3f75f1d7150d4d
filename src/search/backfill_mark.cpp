#include "search/backfill_mark.h"

#include <charconv>

#include "store/settings.h"

namespace torvelle::search {

Result<std::int64_t> search_backfill_mark(store::Connection& conn) {
  auto value = TV_TRY(store::settings_get(conn, "search.backfill"));
  if (!value) return std::int64_t{0};
  std::string_view text = *value;
  if (text.size() > 1 && text[0] == '+' && text[1] != '-') text.remove_prefix(1);
  std::int64_t out = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::int64_t{0};
  return out;
}

}  // namespace torvelle::search
