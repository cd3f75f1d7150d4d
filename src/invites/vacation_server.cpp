#include "invites/vacation_server.h"

#include <cstdio>
#include <map>

#include "i18n/i18n.h"
#include "imap/imap_settings.h"
#include "lib/unicode.h"
#include "store/settings.h"
#include "store/sqlite.h"

namespace torvelle::invites {

namespace {

std::string known_only_note() {
  return i18n::tr("Odpowiedź tylko do osób z kartoteki wysyła program — tylko wtedy, gdy jest uruchomiony.",
                  "Replies only to people in your contacts are sent by the app — only while it is running.");
}

std::string other_active_note(std::string_view name) {
  return i18n::trf(
      "Na serwerze poczty działa już inny filtr („{name}”). Program go nie zmienia, więc autoodpowiedź wysyła program — "
      "tylko wtedy, gdy jest uruchomiony.",
      "Another filter (“{name}”) is already active on the mail server. The app doesn't change it, so the app sends the "
      "automatic reply — only while it is running.",
      {i18n::arg("name", name)});
}

std::string setup_failed_note(const AppError& e) {
  return i18n::trf(
      "Nie udało się ustawić autoodpowiedzi na serwerze ({error}), więc odpowiada program — tylko wtedy, gdy jest "
      "uruchomiony.",
      "Couldn't set up the automatic reply on the server ({error}), so the app replies — only while it is running.",
      {i18n::arg("error", error_display(e))});
}

std::string turn_off_failed_note(const AppError& e) {
  return i18n::trf(
      "Nie udało się wyłączyć autoodpowiedzi na serwerze ({error}). Program spróbuje ponownie przy synchronizacji.",
      "Couldn't turn off the automatic reply on the server ({error}). The app will try again when it syncs.",
      {i18n::arg("error", error_display(e))});
}

void log_failure(std::int64_t account_id, const AppError& e) {
  std::fprintf(stderr, "autoodpowiedź konta %lld: %s\n", static_cast<long long>(account_id), error_display(e).c_str());
}

// Only the columns this step owns: a save that came in between keeps its texts and dates.
Status store_server_state(store::Connection& conn, std::int64_t account_id, const VacationRow& row, bool clear_enabled) {
  if (clear_enabled) {
    TV_TRY(store::execute(conn,
                          "UPDATE vacation SET enabled = 0, mode = ?2, server_on = ?3, server_dates = ?4, note = ?5 "
                          "WHERE account_id = ?1",
                          account_id, row.mode, row.server_on, row.server_dates, row.note));
  } else {
    TV_TRY(store::execute(conn,
                          "UPDATE vacation SET mode = ?2, server_on = ?3, server_dates = ?4, note = ?5 "
                          "WHERE account_id = ?1",
                          account_id, row.mode, row.server_on, row.server_dates, row.note));
  }
  if (!(row.enabled && row.mode != "server")) {
    TV_TRY(store::execute(conn, "DELETE FROM vacation_queue WHERE account_id = ?1", account_id));
  }
  return {};
}

}  // namespace

std::unique_lock<std::mutex> vacation_account_lock(std::int64_t account_id) {
  static std::mutex table_mutex;
  static std::map<std::int64_t, std::mutex> locks;
  std::mutex* m = nullptr;
  {
    std::lock_guard g(table_mutex);
    m = &locks[account_id];  // std::map keeps its nodes where they are
  }
  return std::unique_lock(*m);
}

Result<std::string> account_address(store::Connection& conn, std::int64_t account_id) {
  auto email = TV_TRY(store::query_optional<std::string>(conn, "SELECT lower(trim(email)) FROM accounts WHERE id = ?1",
                                                          account_id));
  if (!email) return AppError::msg(i18n::tr("nie ma takiego konta", "no such account"));
  return *email;
}

std::uint16_t sieve_port_from(const std::optional<std::string>& setting) {
  if (!setting) return 4190;
  std::string_view s = *setting;
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.size() > 5) return 4190;
  unsigned value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return 4190;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value > 65535 ? 4190 : static_cast<std::uint16_t>(value);
}

std::string no_vacation_note() {
  return i18n::tr("Serwer poczty nie ma autoodpowiedzi, więc odpowiada program — tylko wtedy, gdy jest uruchomiony.",
                  "The mail server has no automatic replies, so the app replies — only while it is running.");
}

Result<VacationRow> vacation_sync_server(const sync::SyncStore& store, std::int64_t account_id, std::string_view password,
                                         const Day& today, bool force, const SieveTimeouts& timeouts) {
  auto account_lock = vacation_account_lock(account_id);
  VacationRow loaded;
  SieveConnection conn;
  std::string address;
  {
    auto g = TV_TRY(store.lock());
    loaded = TV_TRY(vacation_load(g.conn(), account_id));
    auto imap = TV_TRY(imap::account_imap_settings_get(g.conn(), account_id));
    auto port = TV_TRY(store::settings_get(g.conn(), "vacation.sieve_port"));
    address = TV_TRY(account_address(g.conn(), account_id));
    conn.host = imap.imap_host;
    conn.port = sieve_port_from(port);
    conn.tls = imap.imap_security != "none";
    conn.username = imap.username;
  }

  VacationRow row = loaded;
  bool period_over = false;
  if (row.enabled) {
    if (auto end = parse_day(row.end_date); end && *end < today) {
      row.enabled = false;
      period_over = true;
    }
  }
  auto remove = [&] { return managesieve_apply(conn, password, std::nullopt, today, timeouts); };

  if (row.enabled) {
    if (row.known_only || (!force && row.mode != "server")) {
      if (row.server_on) {
        auto removed = remove();
        if (removed.ok()) {
          row.server_on = false;
        } else {
          log_failure(account_id, removed.error());
        }
      }
      const bool was_app = loaded.mode == "app";
      row.mode = "app";
      row.server_dates = false;
      if (row.known_only) {
        row.note = known_only_note();
      } else if (!was_app && row.note.empty()) {
        row.note = no_vacation_note();
      }
    } else {
      const bool wanted = row.server_dates || active_on(row, today);
      if (force || wanted != row.server_on) {
        auto outcome = managesieve_apply(conn, password, SieveInstall{row, {address}}, today, timeouts);
        if (outcome.ok()) {
          switch (outcome->kind) {
            case SieveOutcome::Kind::Installed:
              row.mode = "server";
              row.server_on = true;
              row.server_dates = outcome->dated;
              row.note.clear();
              break;
            case SieveOutcome::Kind::Inactive:
              row.mode = "server";
              row.server_on = false;
              row.server_dates = false;
              row.note.clear();
              break;
            case SieveOutcome::Kind::NoVacation:
              row.mode = "app";
              row.server_on = false;
              row.note = no_vacation_note();
              break;
            case SieveOutcome::Kind::OtherActive:
              row.mode = "app";
              row.server_on = false;
              row.note = other_active_note(outcome->name);
              break;
          }
        } else if (force) {
          row.mode = "app";
          row.server_on = false;
          row.note = setup_failed_note(outcome.error());
        } else {
          log_failure(account_id, outcome.error());
        }
      }
    }
  } else {
    if (row.server_on) {
      auto removed = remove();
      if (removed.ok()) {
        row.server_on = false;
        row.note.clear();
      } else {
        row.note = turn_off_failed_note(removed.error());
      }
    } else {
      row.note.clear();
    }
    row.mode.clear();
    row.server_dates = false;
  }

  if (row == loaded) return row;
  auto g = TV_TRY(store.lock());
  TV_TRY(store_server_state(g.conn(), account_id, row, period_over));
  return row;
}

}  // namespace torvelle::invites
