/*
 * Turns status words and priority numbers into display text and appends lines to a ticket's
 * history. Labels are picked at the moment of the call, so callers should not keep them across a
 * change of UI language.
 */
#include "tickets/ticket_status.h"

#include <array>

#include "i18n/i18n.h"
#include "runtime/clock.h"
#include "store/sqlite.h"

namespace torvelle::tickets {

namespace {

struct Label {
  std::string_view pl;
  std::string_view en;
};

// The index is the stored priority itself, so the order is fixed and the size must match the 0 to
// 5 range of clamp_priority.
constexpr std::array<Label, 6> kPriorities = {{
    {"Do oceny", "To assess"},
    {"Krytyczny", "Critical"},
    {"Wysoki", "High"},
    {"Normalny", "Normal"},
    {"Niski", "Low"},
    {"Bez znaczenia", "Unimportant"},
}};

}  // namespace

bool is_ticket_status(std::string_view s) {
  return s == kStatusNew || s == kStatusOpen || s == kStatusWaiting || s == kStatusClosed;
}

std::string ticket_status_label(std::string_view s) {
  if (s == kStatusNew) return i18n::tr("Nowe", "New");
  if (s == kStatusOpen) return i18n::tr("W toku", "In progress");
  if (s == kStatusWaiting) return i18n::tr("Czeka na klienta", "Waiting on customer");
  if (s == kStatusClosed) return i18n::tr("Zamknięte", "Closed");
  return "?";
}

// Clamping keeps the index inside the table: 7 reads as 5, "Unimportant", and -1 as 0, "To
// assess".
std::string priority_label(int priority) {
  const auto& l = kPriorities[static_cast<std::size_t>(clamp_priority(priority))];
  return i18n::tr(l.pl, l.en);
}

std::string_view priority_name_pl(int priority) {
  return kPriorities[static_cast<std::size_t>(clamp_priority(priority))].pl;
}

// The time comes from the runtime clock, not from the caller.
Status record_ticket_event(store::Connection& conn, std::int64_t ticket_id, std::string_view actor,
                           std::string_view what) {
  TV_TRY(store::execute(conn, "INSERT INTO ticket_events (ticket_id, at, actor, what) VALUES (?1, ?2, ?3, ?4)",
                        ticket_id, runtime::clock().unix_seconds(), actor, what));
  return {};
}

}  // namespace torvelle::tickets
