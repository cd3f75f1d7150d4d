// The report, dashboard and digest commands as the command table binds them, and how their
// structured argument (the report period) is read. Included by the command table and the
// tests only: it pulls in the JSON library.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/commands_bind.h"
#include "reports/dashboard.h"
#include "reports/digest.h"
#include "reports/export.h"
#include "reports/period.h"
#include "reports/report.h"

namespace torvelle {

template <>
struct CommandArg<reports::PeriodInput> {
  static JsonResult<reports::PeriodInput> read(const Json& args, std::string_view key) {
    return command_arg_structured<reports::PeriodInput>(
        args, key, [](const Json& a, std::string_view k) { return reports::period_input_from_json(*json_find(a, k)); });
  }
};

}  // namespace torvelle

namespace torvelle::reports {

// The report of `period` for one account or all, as its JSON record. The Store lock is held for
// the whole computation; the JSON is written after its release.
Result<Json> report_get(store::Store& store, PeriodInput period, std::optional<std::int64_t> account_id);

}  // namespace torvelle::reports
