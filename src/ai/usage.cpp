/*
 * Keeps the daily counters of AI use as JSON text in settings rows. An answer's tokens go from
 * ai_usage_record, which takes the Store lock, to usage_add, which reads today's record, adds to
 * it and passes it to ai_usage_day_write, where old days are pruned as well. Read, add and write
 * share one hold of the lock, so two recordings cannot overwrite each other's sums.
 */
#include "ai/usage.h"

#include <ctime>
#include <nlohmann/json.hpp>

#include "ai/provider/provider.h"
#include "lib/json.h"
#include "runtime/clock.h"
#include "store/settings.h"
#include "store/store.h"

namespace torvelle::ai {

namespace {

// The date at the end runs from year to day, so text order equals date order; the pruning DELETE
// relies on this when it compares keys with <.
std::string usage_key(std::string_view day) { return "ai.usage." + std::string(day); }

bool read_count(const Json& v, std::uint64_t& out) {
  if (v.is_number_unsigned()) {
    out = v.get<std::uint64_t>();
    return true;
  }
  if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    if (i < 0) return false;
    out = static_cast<std::uint64_t>(i);
    return true;
  }
  return false;
}

// The read form: an object with the five members in any order (others skipped), or an array of
// the five values in order. json_parse_strict already refuses a member given twice.
std::optional<UsageDay> usage_day_parse(std::string_view text) {
  auto parsed = json_parse_strict(text);
  if (!parsed.ok()) return std::nullopt;
  const Json& v = *parsed;
  UsageDay d;
  if (v.is_array()) {
    if (v.size() != 5 || !v[0].is_string()) return std::nullopt;
    d.day = v[0].get<std::string>();
    if (!read_count(v[1], d.requests) || !read_count(v[2], d.input) || !read_count(v[3], d.cached) ||
        !read_count(v[4], d.output))
      return std::nullopt;
    return d;
  }
  if (!v.is_object()) return std::nullopt;
  const Json* day = json_find(v, "day");
  if (!day || !day->is_string()) return std::nullopt;
  d.day = day->get<std::string>();
  // All four counts are required: one missing or malformed member drops the whole record, and
  // ai_usage_day_read then starts from zeros.
  const std::pair<const char*, std::uint64_t*> counts[] = {
      {"requests", &d.requests}, {"input", &d.input}, {"cached", &d.cached}, {"output", &d.output}};
  for (const auto& [name, field] : counts) {
    const Json* m = json_find(v, name);
    if (!m || !read_count(*m, *field)) return std::nullopt;
  }
  return d;
}

}  // namespace

std::string local_day(std::int64_t unix_seconds) {
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  // An empty date used as the cut-off gives the bare key prefix, which sorts below every day's
  // key, so the DELETE then removes nothing.
  if (!localtime_r(&t, &tm)) return {};
  char buf[32];
  const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return std::string(buf, n);
}

std::string ai_usage_today() { return local_day(runtime::clock().unix_seconds()); }

std::string usage_day_json(const UsageDay& r) {
  Json j = Json::object();
  j["day"] = r.day;
  j["requests"] = r.requests;
  j["input"] = r.input;
  j["cached"] = r.cached;
  j["output"] = r.output;
  // The replace handler substitutes U+FFFD for invalid UTF-8, where the default handler would
  // throw.
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Result<UsageDay> ai_usage_day_read(store::Connection& conn, std::string_view day) {
  auto stored = TV_TRY(store::settings_get(conn, usage_key(day)));
  if (stored)
    if (auto parsed = usage_day_parse(*stored)) return *parsed;
  UsageDay zero;
  zero.day = std::string(day);
  return zero;
}

Status ai_usage_day_write(store::Connection& conn, const UsageDay& record) {
  TV_TRY(store::settings_set(conn, usage_key(record.day), usage_day_json(record)));
  // If today is day 100, the cut-off is day 65: its row stays because the comparison is strict,
  // and day 64 goes.
  const std::string cutoff = local_day(runtime::clock().unix_seconds() - std::int64_t{kUsageKeepDays} * 86400);
  TV_TRY(store::execute(conn, "DELETE FROM settings WHERE key LIKE 'ai.usage.%' AND key < ?1", usage_key(cutoff)));
  return {};
}

namespace {

// The tokens count on the day the answer is recorded, so a request running past midnight adds to
// the new day. The requests count is written back as read.
AiResult<void> usage_add(store::Connection& conn, const AiCompletion& completion) {
  auto record = ai_usage_day_read(conn, ai_usage_today());
  if (!record.ok()) return AiError::provider(error_display(record.error()));
  record->input += completion.input;
  record->cached += completion.cached;
  record->output += completion.output;
  if (auto w = ai_usage_day_write(conn, *record); !w.ok()) return AiError::provider(error_display(w.error()));
  return {};
}

}  // namespace

AiResult<void> ai_usage_record(store::Store& store, const AiCompletion& completion) {
  auto guard = store::store_lock(store);
  if (!guard.ok()) return AiError::provider(error_display(guard.error()));
  return usage_add(guard->conn(), completion);
}

AiResult<void> ai_usage_record(store::Store& store, const AiCompletion& completion, std::uint64_t generation) {
  auto guard = store::store_relock(store, generation);
  if (!guard.ok()) return AiError::provider(error_display(guard.error()));
  return usage_add(guard->conn(), completion);
}

}  // namespace torvelle::ai
