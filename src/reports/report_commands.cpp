/*
 * Serves the report command by collecting the report under the store lock and returning it as
 * JSON, or its error.
 */
#include "reports/commands.h"

#include "runtime/clock.h"
#include "store/store.h"

namespace torvelle::reports {

Result<Json> report_get(store::Store& store, PeriodInput period, std::optional<std::int64_t> account_id) {
  // The lambda limits the lock's lifetime, so it is released before the JSON is built.
  Result<Report> report = [&]() -> Result<Report> {
    auto g = TV_TRY(store::store_lock(store));
    return collect_report(g.conn(), period, account_id, runtime::clock().unix_seconds());
  }();
  if (!report.ok()) return std::move(report).error();
  return to_json(report.value());
}

}  // namespace torvelle::reports
