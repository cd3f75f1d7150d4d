/*
 * Saves, reads, lists and switches off the automatic reply of an account. Saving and switching off
 * meet in vacation_apply, which cleans and checks the settings, writes the row under the account
 * lock and the Store lock, and synchronises the server once that block has ended. Switching off
 * without a password takes the local path instead, which writes the row and leaves a note if the
 * server still holds the script. The saved enabled_at and the cleared vacation_replied rows are
 * what the replier later uses to decide who gets an answer.
 */
#include "invites/vacation_commands.h"

#include <nlohmann/json.hpp>
#include <tuple>

#include "i18n/i18n.h"
#include "imap/imap_settings.h"
#include "invites/vacation_server.h"
#include "lib/events.h"
#include "lib/unicode.h"
#include "runtime/clock.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "sync/sync_store.h"

namespace torvelle::invites {

namespace {

constexpr std::size_t kSubjectChars = 200;
constexpr std::size_t kBodyChars = 10000;

void emit_changed() { emit_event("vacation-changed", Json(nullptr)); }

// Has to run before validated, which parses the dates as they stand. Joining the subject's words
// with single spaces also takes line breaks out of it, so it stays one header line.
Settings normalised(const Settings& in) {
  Settings s = in;
  s.start = std::string(unicode::trim(in.start));
  s.end = std::string(unicode::trim(in.end));
  std::string subject;
  for (auto w : unicode::white_space_words(in.subject)) {
    if (!subject.empty()) subject += ' ';
    subject += w;
  }
  s.subject = std::string(unicode::cut_chars(subject, kSubjectChars));
  std::string body;
  body.reserve(in.body.size());
  for (std::size_t i = 0; i < in.body.size(); ++i) {
    // CR LF becomes LF before the cut, so a line end counts as one character towards the limit. A
    // lone CR stays.
    if (in.body[i] == '\r' && i + 1 < in.body.size() && in.body[i + 1] == '\n') continue;
    body += in.body[i];
  }
  s.body = std::string(unicode::cut_chars(body, kBodyChars));
  return s;
}

// An empty date leaves that side of the window open, and equal dates are accepted as a window of
// one day. The body may be blank while the reply is off, so an unfinished text can still be saved.
Status validated(const Settings& s) {
  auto start = parse_day(s.start);
  if (!s.start.empty() && !start) {
    return AppError::msg(i18n::trf("nieprawidłowa data: {day}", "invalid date: {day}", {i18n::arg("day", s.start)}));
  }
  auto end = parse_day(s.end);
  if (!s.end.empty() && !end) {
    return AppError::msg(i18n::trf("nieprawidłowa data: {day}", "invalid date: {day}", {i18n::arg("day", s.end)}));
  }
  if (start && end && *end < *start) {
    return AppError::msg(i18n::tr("data „do” jest wcześniejsza niż „od”", "the “to” date is before the “from” date"));
  }
  if (s.days < 1 || s.days > 30) {
    return AppError::msg(i18n::tr("liczba dni musi być od 1 do 30", "the number of days must be between 1 and 30"));
  }
  if (s.enabled && unicode::trim(s.body).empty()) {
    return AppError::msg(i18n::tr("wpisz treść autoodpowiedzi", "enter the text of the automatic reply"));
  }
  return {};
}

// Switches the reply off without the server (no password to reach it). While the server still
// holds the script the row says so, and the account's step fails with the keychain's error: a
// silent local switch-off would leave the server answering with nobody told.
Status switch_off_locally(const sync::SyncStore& store, std::int64_t account_id, const AppError& keychain) {
  // The account lock is taken before the Store lock, in the same order as in vacation_apply;
  // reversing it in one place could let two threads wait for each other.
  auto account_lock = vacation_account_lock(account_id);
  auto g = TV_TRY(store.lock());
  VacationRow row = TV_TRY(vacation_load(g.conn(), account_id));
  row.enabled = false;
  if (row.server_on) {
    row.note = i18n::trf(
        "Nie udało się wyłączyć autoodpowiedzi na serwerze ({error}). Program spróbuje ponownie przy synchronizacji.",
        "Couldn't turn off the automatic reply on the server ({error}). The app will try again when it syncs.",
        {i18n::arg("error", error_display(keychain))});
  }
  TV_TRY(vacation_store(g.conn(), account_id, row));
  // Returned after the row is stored, so the local switch-off holds even though the caller gets an
  // error.
  if (row.server_on) return keychain;
  return {};
}

}  // namespace

Json to_json(const VacationListEntry& e) {
  Json j = Json::object();
  j["accountId"] = e.account_id;
  j["email"] = e.email;
  j["mode"] = e.mode;
  j["start"] = e.start;
  j["end"] = e.end;
  j["activeNow"] = e.active_now;
  return j;
}

// Entries that have not started yet are listed too, with active_now false.
Result<std::vector<VacationListEntry>> vacation_list_enabled(store::Connection& conn, const Day& today) {
  using Row = std::tuple<std::int64_t, std::string, std::string, std::string, std::string>;
  auto rows = TV_TRY(store::query_all<Row>(conn,
                                           "SELECT v.account_id, a.email, v.mode, v.start_date, v.end_date FROM vacation v "
                                           "JOIN accounts a ON a.id = v.account_id WHERE v.enabled = 1 ORDER BY a.id"));
  std::vector<VacationListEntry> out;
  for (auto& [id, email, mode, start, end] : rows) {
    // The end date itself still counts: a reply ending on the 10th is listed on the 10th and
    // dropped on the 11th. An empty end date does not drop the entry.
    if (auto e = parse_day(end); e && *e < today) continue;
    VacationRow window;
    window.start_date = start;
    window.end_date = end;
    const bool now = active_on(window, today);
    out.push_back({id, std::move(email), std::move(mode), std::move(start), std::move(end), now});
  }
  return out;
}

// Settings that fail validation return before the store is touched. A failed synchronisation
// returns its error after the new row has been saved, so an error here does not mean that nothing
// changed.
Result<VacationView> vacation_apply(store::Store& raw_store, std::int64_t account_id, std::string_view password,
                                    const Settings& input) {
  const Settings s = normalised(input);
  TV_TRY(validated(s));
  const auto store = TV_TRY(sync::SyncStore::begin(raw_store));
  {
    auto account_lock = vacation_account_lock(account_id);
    auto g = TV_TRY(store.lock());
    TV_TRY(account_address(g.conn(), account_id));
    const VacationRow current = TV_TRY(vacation_load(g.conn(), account_id));
    // Starting from the stored row keeps what the settings do not carry, such as server_on, mode
    // and enabled_at.
    VacationRow row = current;
    row.enabled = s.enabled;
    row.start_date = s.start;
    row.end_date = s.end;
    row.subject = s.subject;
    row.body = s.body;
    row.days = s.days;
    row.known_only = s.known_only;
    // Only the change from off to on starts a new period: senders answered earlier may get a reply
    // again. Editing the text of a running reply keeps both the start time and the list of
    // answered senders.
    if (row.enabled && !current.enabled) {
      row.enabled_at = runtime::clock().unix_seconds();
      TV_TRY(store::execute(g.conn(), "DELETE FROM vacation_replied WHERE account_id = ?1", account_id));
    }
    TV_TRY(vacation_store(g.conn(), account_id, row));
  }
  const VacationRow after = TV_TRY(vacation_sync_server(store, account_id, password, today_local(), true));
  return vacation_view(after, today_local());
}

Result<VacationView> vacation_get(store::Store& store, std::int64_t account_id) {
  VacationRow row;
  {
    auto g = TV_TRY(store::store_lock(store));
    row = TV_TRY(vacation_load(g.conn(), account_id));
  }
  return vacation_view(row, today_local());
}

// The password is fetched first, so without one the call fails before any setting is stored.
Result<VacationView> vacation_set(store::Store& store, std::int64_t account_id, Settings settings) {
  const std::string password = TV_TRY(imap::keychain_password_get(account_id));
  auto view = TV_TRY(vacation_apply(store, account_id, password, settings));
  emit_changed();
  return view;
}

Status vacation_off(store::Store& raw_store, std::optional<std::int64_t> account_id) {
  // The ids are collected first, so the Store lock is free again before the loop, whose steps take
  // it themselves and may wait on the network.
  std::vector<std::int64_t> ids;
  if (account_id) {
    ids.push_back(*account_id);
  } else {
    auto g = TV_TRY(store::store_lock(raw_store));
    for (const auto& e : TV_TRY(vacation_list_enabled(g.conn(), today_local()))) ids.push_back(e.account_id);
  }
  const auto store = TV_TRY(sync::SyncStore::begin(raw_store));
  std::optional<AppError> first;
  for (std::int64_t id : ids) {
    VacationRow row;
    {
      auto g = TV_TRY(store.lock());
      row = TV_TRY(vacation_load(g.conn(), id));
    }
    auto password = imap::keychain_password_get(id);
    Status st;
    if (password.ok()) {
      // The account's own settings go back in with just the switch changed, so its dates and texts
      // are kept for the next time.
      Settings s = row.settings();
      s.enabled = false;
      auto applied = vacation_apply(raw_store, id, *password, s);
      if (!applied.ok()) st = applied.error();
    } else {
      st = switch_off_locally(store, id, password.error());
    }
    // One account's failed switch-off does not stop the loop; the first such error is kept and
    // returned after the others have had their turn.
    if (!st.ok() && !first) first = st.error();
  }
  emit_changed();
  if (first) return *first;
  return {};
}

Result<Json> vacation_active(store::Store& store) {
  std::vector<VacationListEntry> entries;
  {
    auto g = TV_TRY(store::store_lock(store));
    entries = TV_TRY(vacation_list_enabled(g.conn(), today_local()));
  }
  Json list = Json::array();
  for (const auto& e : entries) list.push_back(to_json(e));
  return list;
}

}  // namespace torvelle::invites
