#include "tickets/sla/sla_settings.h"

#include <nlohmann/json.hpp>
#include <span>
#include <vector>

#include "lib/mail_changed.h"
#include "i18n/i18n.h"
#include "lib/json.h"
#include "runtime/clock.h"
#include "tickets/sla/sla_times.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "tickets/reply_clock.h"

namespace torvelle::sla {
namespace {

// The member reader's own wording for a value that is neither the object nor the array form.
AppError not_an_object(const Json& value, std::string_view key) {
  Json holder = Json::object();
  holder[std::string(key)] = value;
  auto obj = json_get_object(holder, key);
  return obj.ok() ? AppError::msg(std::string(key)) : obj.error().to_error();
}

AppError wrong_count(std::string_view key, std::size_t want, std::size_t found) {
  return AppError::msg(i18n::trf("klucz \"{}\": oczekiwano tablicy {} wartości; otrzymano {}",
                                 "key \"{}\": expected an array of {} values, found {}", {key, want, found}));
}

// A Json object cannot hold a key twice (the strict parser refuses repeats before we get here),
// so "every key present" is all the object form needs; other keys are ignored.
Status take_members(const Json& value, std::string_view key, std::span<const std::string_view> keys,
                    std::span<const Json*> out) {
  if (value.is_array()) {
    if (value.size() != keys.size()) return wrong_count(key, keys.size(), value.size());
    for (std::size_t i = 0; i < keys.size(); ++i) out[i] = &value[i];
    return {};
  }
  if (!value.is_object()) return not_an_object(value, key);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    out[i] = json_find(value, keys[i]);
    if (!out[i]) return json_get<Json>(value, keys[i]).error().to_error();
  }
  return {};
}

}  // namespace

Result<Hours> work_hours_from_json(const Json& value) {
  static constexpr std::string_view kKeys[] = {"days", "from", "to"};
  const Json* f[3] = {};
  TV_TRY(take_members(value, "hours", kKeys, f));
  Hours h;
  h.days = TV_TRY(json_as<std::vector<std::uint8_t>>(*f[0], kKeys[0]));
  h.from = TV_TRY(json_as<std::int64_t>(*f[1], kKeys[1]));
  h.to = TV_TRY(json_as<std::int64_t>(*f[2], kKeys[2]));
  return h;
}

Result<Settings> sla_settings_from_json(const Json& value) {
  static constexpr std::string_view kKeys[] = {"on", "first", "next", "workHours", "hours", "notify"};
  const Json* f[6] = {};
  TV_TRY(take_members(value, "settings", kKeys, f));
  Settings s;
  s.on = TV_TRY(json_as<bool>(*f[0], kKeys[0]));
  s.first = TV_TRY(sla_times_from_json(*f[1], kKeys[1]));
  s.next = TV_TRY(sla_times_from_json(*f[2], kKeys[2]));
  s.work_hours = TV_TRY(json_as<bool>(*f[3], kKeys[3]));
  s.hours = TV_TRY(work_hours_from_json(*f[4]));
  s.notify = TV_TRY(json_as<bool>(*f[5], kKeys[5]));
  return s;
}

namespace {

Json hours_json(const Hours& h) {
  Json days = Json::array();
  for (auto d : h.days) days.push_back(d);
  Json o = Json::object();
  o["days"] = std::move(days);
  o["from"] = h.from;
  o["to"] = h.to;
  return o;
}

// std::map walks its keys in byte order, which is the stored order.
Json times_json(const tickets::SlaTimes& times) {
  Json o = Json::object();
  for (const auto& [key, minutes] : times) o[key] = minutes;
  return o;
}

}  // namespace

std::string work_hours_to_json(const Hours& hours) { return hours_json(hours).dump(); }

std::string sla_times_to_json(const tickets::SlaTimes& times) { return times_json(times).dump(); }

Json sla_settings_to_json_fields(const Settings& s) {
  Json o = Json::object();
  o["on"] = s.on;
  o["first"] = times_json(s.first);
  o["next"] = times_json(s.next);
  o["workHours"] = s.work_hours;
  o["hours"] = hours_json(s.hours);
  o["notify"] = s.notify;
  return o;
}

std::string sla_settings_to_json_text(const Settings& s) { return sla_settings_to_json_fields(s).dump(); }

Json sla_settings_to_json(const Settings& s) {
  // Inserted in name order: first, hours (days, from, to), next, notify, on, workHours.
  Json o = Json::object();
  o["first"] = times_json(s.first);
  o["hours"] = hours_json(s.hours);
  o["next"] = times_json(s.next);
  o["notify"] = s.notify;
  o["on"] = s.on;
  o["workHours"] = s.work_hours;
  return o;
}

Result<int> sla_settings_save(store::Connection& conn, std::int64_t account_id, const Settings& s,
                              std::optional<std::int64_t> changed_at) {
  return store::execute(conn,
                        "UPDATE accounts SET sla_on = ?2, sla = ?3, sla_next = ?4, sla_work = ?5, work_hours = ?6, "
                        "sla_notify = ?7, sla_at = coalesce(?8, sla_at) WHERE id = ?1",
                        account_id, s.on ? 1 : 0, sla_times_to_json(s.first), sla_times_to_json(s.next),
                        s.work_hours ? 1 : 0, work_hours_to_json(s.hours), s.notify ? 1 : 0, changed_at);
}

Status sla_recompute_account(store::Connection& conn, std::int64_t account_id) {
  // The ids are read in full first: recomputing writes the tickets the query would still walk.
  const auto ids = TV_TRY(store::query_all<std::int64_t>(
      conn, "SELECT id FROM tickets WHERE account_id = ?1 AND (status != 'closed' OR reply_start IS NOT NULL)",
      account_id));
  for (const std::int64_t id : ids) TV_TRY(tickets::recompute_reply_clock(conn, id));
  return {};
}

Result<Json> sla_settings_get(store::Store& store, std::int64_t account_id) {
  auto g = TV_TRY(store::store_lock(store));
  return sla_settings_to_json_fields(TV_TRY(tickets::sla_settings_load(g.conn(), account_id)));
}

Result<Json> sla_settings_set(App& app, store::Store& store, std::int64_t account_id, Settings settings) {
  Settings stored;
  {
    auto g = TV_TRY(store::store_lock(store));
    auto& conn = g.conn();
    stored = TV_TRY(tickets::sla_settings_validate(std::move(settings)));
    TV_TRY(tickets::sla_settings_load(conn, account_id));
    // Settings, sla_at and the recomputed clocks land together or not at all: a half-done
    // recompute must not leave new settings that state sync would already send.
    auto tx = TV_TRY(store::begin_immediate(conn));
    TV_TRY(sla_settings_save(conn, account_id, stored, runtime::clock().unix_seconds()));
    TV_TRY(sla_recompute_account(conn, account_id));
    TV_TRY(tx.commit());
  }
  emit_mail_changed(app);
  return sla_settings_to_json_fields(stored);
}

}  // namespace torvelle::sla
