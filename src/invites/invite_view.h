// The invitation card: the Invitation record read from a message's calendar text (what, when,
// where, who, how it repeats, whether it was cancelled), completed with the fields that depend
// on the account that received it (its own status, its stored answer, whether it may answer),
// and the invite_get command that returns it. The answer (invite_answer.h) reads an invitation
// through the same two steps. Texts are cut to the card's limits here; nothing is stored.
// Any thread; the Store lock is taken only for the stored-answer query.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "invites/ical.h"
#include "invites/ical_time.h"
#include "invites/invite_store.h"
#include "lib/error.h"
#include "lib/json_fwd.h"

namespace torvelle::store {
class Store;
}

namespace torvelle::invites {

inline constexpr std::size_t kMaxListedAttendees = 200;

struct Invitation {
  std::string method;
  std::string uid;
  std::int64_t sequence = 0;
  std::string summary, location, description;
  std::optional<Attendee> organizer;
  std::vector<Attendee> attendees;
  std::uint64_t more_attendees = 0;
  EventTimes times;
  std::optional<Recurrence> recurrence;
  bool single_occurrence = false;
  bool cancelled = false;
  // Per user.
  std::string own_email;
  std::optional<std::string> own_partstat;
  bool can_respond = false;
  std::optional<InviteAnswer> answer;
};

Json to_json(const Invitation& invitation);
Json to_json(const Attendee& attendee);

// Every field but the per-user ones; none when the text holds no readable event.
std::optional<Invitation> invitation_from_ics(std::string_view ics);
// Fills own_email, own_partstat, can_respond and answer.
void invitation_for_user(Invitation& invitation, std::string_view own_email, std::optional<InviteAnswer> answer);

// The card of a message, or null when it holds no readable invitation.
Result<Json> invite_get(store::Store& store, std::int64_t message_id);

}  // namespace torvelle::invites
