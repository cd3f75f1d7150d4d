/*
 * Sets, clears and acknowledges snoozes, and offers preset times for them. A message is first
 * resolved to its account and Message-ID, since that pair and not the row id keys its snooze; a
 * ticket's snooze is held on the ticket itself. Each command reads the clock once and uses that
 * value for its tests and its writes. Acknowledging touches only a snooze that is already due, so
 * a late acknowledgement cannot cancel one that was moved to a later time.
 */
#include "tickets/snooze_commands.h"

#include <nlohmann/json.hpp>
#include <tuple>

#include "lib/mail_changed.h"
#include "i18n/i18n.h"
#include "mail/snooze.h"
#include "runtime/clock.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "tickets/reply_clock.h"

namespace torvelle::tickets {
namespace {

// Accepts 1 to 600 bytes that are not all white space and hold no control character, so the ""
// that message_msgid_load gives for a missing Message-ID is refused here.
bool msgid_usable(std::string_view id) {
  if (id.size() < 1 || id.size() > 600) return false;
  if (id.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos) return false;
  // Control characters: C0 and DEL as bytes, C1 (U+0080..U+009F) as their UTF-8 form C2 80..C2 9F.
  for (std::size_t i = 0; i < id.size(); ++i) {
    // Plain char may be signed; without the cast, UTF-8 bytes from 0x80 up could be negative and
    // fail the "< 32" test.
    const auto c = static_cast<unsigned char>(id[i]);
    if (c < 32 || c == 127) return false;
    // C2 also begins ordinary characters, so the next byte decides: C2 85 is refused, C2 A0
    // passes.
    if (c == 0xC2 && i + 1 < id.size()) {
      const auto n = static_cast<unsigned char>(id[i + 1]);
      if (n >= 0x80 && n <= 0x9F) return false;
    }
  }
  return true;
}

Json item(std::int64_t id, const std::optional<std::string>& error) {
  Json o = Json::object();
  o["messageId"] = id;
  o["ok"] = !error.has_value();
  o["error"] = error ? Json(*error) : Json(nullptr);
  return o;
}

}  // namespace

Result<std::optional<std::pair<std::int64_t, std::string>>> message_msgid_load(store::Connection& conn,
                                                                               std::int64_t message_id) {
  using Row = std::tuple<std::int64_t, std::string>;
  // The coalesce keeps two cases apart: no row means the message is gone, while a row with ""
  // means it exists without a Message-ID.
  const auto row = TV_TRY(store::query_optional<Row>(
      conn,
      "SELECT f.account_id, coalesce(m.message_id, '') FROM messages m JOIN folders f ON f.id = m.folder_id "
      "WHERE m.id = ?1",
      message_id));
  if (!row) return std::optional<std::pair<std::int64_t, std::string>>();
  return std::optional<std::pair<std::int64_t, std::string>>(std::in_place, std::get<0>(*row), std::get<1>(*row));
}

Result<Json> messages_snooze(App& app, store::Store& store, std::vector<std::int64_t> message_ids,
                             std::optional<std::int64_t> until) {
  Json out = Json::array();
  {
    auto g = TV_TRY(store::store_lock(store));
    auto& conn = g.conn();
    const std::int64_t now = runtime::clock().unix_seconds();
    // The current second itself is refused and kSnoozeMax is accepted. Without `until` the call
    // clears, so there is no time to test.
    if (until && !(now < *until && *until <= kSnoozeMax)) {
      return msg_error("Wybierz czas w przyszłości.", "Pick a time in the future.");
    }
    // A missing message or an unusable Message-ID only marks its own entry and the loop goes on; a
    // database error ends the whole command.
    for (const std::int64_t id : message_ids) {
      const auto found = TV_TRY(message_msgid_load(conn, id));
      if (!found) {
        out.push_back(item(id, i18n::tr("nie ma takiej wiadomości", "no such message")));
        continue;
      }
      if (!msgid_usable(found->second)) {
        out.push_back(item(id, i18n::tr("Tej wiadomości nie da się odłożyć: nie ma identyfikatora Message-ID.",
                                        "This message can't be snoozed: it has no Message-ID.")));
        continue;
      }
      // The conflict branch overwrites the account's row for this Message-ID, so snoozing twice
      // moves the time. Resetting notified makes the reminder due again even when the same time is
      // chosen.
      TV_TRY(store::execute(conn,
                            "INSERT INTO mail_snoozes (account_id, msgid, until, updated_at) VALUES (?1, ?2, ?3, ?4) "
                            "ON CONFLICT(account_id, msgid) DO UPDATE SET until = excluded.until, "
                            "updated_at = excluded.updated_at, notified = NULL",
                            found->first, found->second, until, now));
      out.push_back(item(id, std::nullopt));
    }
  }
  emit_mail_changed(app);
  return out;
}

Result<bool> message_snooze_ack(App& app, store::Store& store, std::int64_t message_id) {
  int changed = 0;
  {
    auto g = TV_TRY(store::store_lock(store));
    auto& conn = g.conn();
    const std::int64_t now = runtime::clock().unix_seconds();
    const auto found = TV_TRY(message_msgid_load(conn, message_id));
    if (!found) return false;
    // ?3 is both the new updated_at and the limit: with now at 1000, a snooze until 1000 is
    // cleared and one until 1001 stays. A row already cleared is not counted, so a second
    // acknowledgement returns false.
    changed = TV_TRY(store::execute(conn,
                                    "UPDATE mail_snoozes SET until = NULL, updated_at = ?3 WHERE account_id = ?1 "
                                    "AND msgid = ?2 AND until IS NOT NULL AND until <= ?3",
                                    found->first, found->second, now));
  }
  if (changed > 0) emit_mail_changed(app);
  return changed > 0;
}

Result<bool> ticket_snooze_ack(App& app, store::Store& store, std::int64_t ticket_id) {
  int changed = 0;
  {
    auto g = TV_TRY(store::store_lock(store));
    auto& conn = g.conn();
    const std::int64_t now = runtime::clock().unix_seconds();
    // EXISTS gives one row in every case, so an unknown ticket reads as 0 and not as a failed
    // query.
    const auto due = TV_TRY(store::query_one<std::int64_t>(
        conn, "SELECT EXISTS (SELECT 1 FROM tickets WHERE id = ?1 AND snoozed_until IS NOT NULL AND snoozed_until <= ?2)",
        ticket_id, now));
    // The clock is brought up to date while the snooze's end is still known: once it is cleared,
    // the stored pause would read as ending now and the snoozed time would count as elapsed.
    if (due != 0) TV_TRY(recompute_reply_clock(conn, ticket_id));
    // Same condition and same `now` as the test above, so a snooze is cleared only after its clock
    // was recomputed.
    changed = TV_TRY(store::execute(
        conn, "UPDATE tickets SET snoozed_until = NULL WHERE id = ?1 AND snoozed_until IS NOT NULL AND snoozed_until <= ?2",
        ticket_id, now));
  }
  if (changed > 0) emit_mail_changed(app);
  return changed > 0;
}

Json snooze_options() {
  static constexpr std::pair<mail::SnoozePreset, std::string_view> kPresets[] = {
      {mail::SnoozePreset::Later, "later"},
      {mail::SnoozePreset::Evening, "evening"},
      {mail::SnoozePreset::Tomorrow, "tomorrow"},
      {mail::SnoozePreset::Monday, "monday"},
  };
  const std::int64_t now = runtime::clock().unix_seconds();
  Json out = Json::array();
  for (const auto& [preset, name] : kPresets) {
    const mail::SnoozeUntil at = mail::snooze_until_preset(preset, now);
    // A preset that has no usable time now is left out of the list, so callers must not rely on a
    // fixed length or position.
    if (!at.available) continue;
    Json o = Json::object();
    o["preset"] = name;
    o["until"] = at.until;
    out.push_back(std::move(o));
  }
  return out;
}

}  // namespace torvelle::tickets
