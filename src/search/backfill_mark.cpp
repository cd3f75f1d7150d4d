/*
 * Reads the stored backfill position leniently, with 0 for text it can't use, and counts the
 * messages up to it in one query.
 */
#include "search/backfill_mark.h"

#include <charconv>

#include "store/settings.h"

namespace torvelle::search {

Result<std::int64_t> search_backfill_mark(store::Connection& conn) {
  auto value = TV_TRY(store::settings_get(conn, "search.backfill"));
  if (!value) return std::int64_t{0};
  std::string_view text = *value;
  // std::from_chars takes a minus but no plus, so one plus is dropped here; "+-5" keeps its plus
  // and so reads as 0.
  if (text.size() > 1 && text[0] == '+' && text[1] != '-') text.remove_prefix(1);
  std::int64_t out = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::int64_t{0};
  return out;
}

Result<std::int64_t> index_coverage_check(store::Connection& conn) {
  const std::int64_t mark = TV_TRY(search_backfill_mark(conn));
  if (mark <= 0) return std::int64_t{0};
  return store::query_one<std::int64_t>(conn, "SELECT count(*) FROM messages WHERE id <= ?1", mark);
}

}  // namespace torvelle::search
