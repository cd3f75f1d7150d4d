// The visible texts of an exported report, shared by the PDF and the CSV: dates, periods and
// times as the UI language writes them, the account label, the topics title, the time-basis
// note and the eight metric rows both formats show. Labels are chosen anew at every call from
// the UI language (0 Polish, 1 English, 2 German through the translation table, anything else
// Polish). Pure functions of the record, the UI language and the local zone; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "reports/report.h"

namespace torvelle::reports {

// A label by its English and Polish forms.
std::string report_label(std::string_view english, std::string_view polish);

// "%Y-%m-%d" as "%m/%d/%Y" (English) or "%d.%m.%Y"; an unreadable text unchanged.
std::string report_date_text(std::string_view day);
// One date when from and to are the same bytes, else "{from} – {to}".
std::string report_period_text(const PeriodFigures& f);
// The instant in the local zone, "%m/%d/%Y %H:%M" or "%d.%m.%Y %H:%M"; empty beyond the dates
// the calendar can write.
std::string report_datetime_text(std::int64_t unix_seconds);
// "All accounts" without an account name, else the name as stored (even empty).
std::string report_account_label(const Report& r);
std::string report_topics_title(std::string_view source);
std::string report_time_basis_note(bool work_hours);

struct CountValue {
  std::int64_t value = 0;
};
struct DurationValue {
  std::optional<std::int64_t> seconds;
};
struct RatioValue {
  std::int64_t on_time = 0;
  std::int64_t measured = 0;
};
using MetricValue = std::variant<CountValue, DurationValue, RatioValue>;

enum class Trend : std::uint8_t { LowerIsBetter = 0, HigherIsBetter = 1, Neutral = 2 };

struct MetricRow {
  std::string label;
  MetricValue current;
  MetricValue previous;
  Trend trend = Trend::Neutral;
};

std::vector<MetricRow> report_metric_rows(const Report& r);

// round(on_time / measured * 100), halves away from zero; none when nothing was measured.
std::optional<std::int64_t> ratio_percent(const RatioValue& v);

}  // namespace torvelle::reports
