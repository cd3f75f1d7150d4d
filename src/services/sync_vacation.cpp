/*
 * Reads an account's stored vacation settings; the server step hands the settings it was given
 * back unchanged, and the reply step succeeds without sending.
 */
#include "services/sync_vacation.h"

#include <tuple>

#include "store/sqlite.h"

namespace torvelle::services {

Result<VacationSettings> vacation_load(store::Connection& conn, std::int64_t account_id) {
  auto row = TV_TRY((store::query_optional<std::tuple<bool, std::string, bool>>(
      conn, "SELECT enabled, mode, server_on FROM vacation WHERE account_id = ?1", account_id)));
  // An account without a row gets the defaults, disabled with an empty mode, so a missing row is
  // no error.
  if (!row) return VacationSettings{};
  return VacationSettings{std::get<0>(*row), std::get<1>(*row), std::get<2>(*row)};
}

Result<VacationSettings> vacation_sync_server(const sync::SyncStore&, std::int64_t, std::string_view,
                                              const VacationSettings& settings, std::string_view) {
  return settings;
}

Status run_autoreply(const sync::SyncStore&, std::int64_t, std::string_view, std::int64_t) { return {}; }

}  // namespace torvelle::services
