// Invitation storage: the loader every invitation command reads through (the stored calendar text
// of mail/invite_text.h, else the message's first calendar attachment from the server, which it
// then stores), and opening an invitation in the system's calendar through the attachments cache.
// Calendar text is kept and fetched only up to kIcsMaxBytes. The Store lock is held only for the
// query and again for the store after a fetch, never across the server; the second hold is a
// store_relock at the generation of the first, so text fetched for one profile never lands in
// another's database. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/error.h"
#include "lib/json_fwd.h"

namespace torvelle::store {
class Connection;
class Store;
}  // namespace torvelle::store
namespace torvelle::profiles {
class Profiles;
}

namespace torvelle::invites {

// The cache index under which invite_open writes its file, beside the message's attachments.
inline constexpr std::size_t kInviteCacheIndex = 100'000;

struct CalendarAttachment {
  std::size_t index = 0;
  std::uint64_t size = 0;
};

struct InviteSource {
  std::optional<CalendarAttachment> calendar_attachment;
  std::string account_email;  // trimmed, lower case
  std::string account_name;
  std::int64_t account_id = 0;
  std::optional<std::string> message_id;
  std::string references;
  std::optional<std::string> ics;
  // The Store generation of the loader's first hold: later steps of a command retake the lock
  // with it, so a profile switched meanwhile fails them.
  std::uint64_t generation = 0;
};

Result<InviteSource> invite_source_load(store::Store& store, std::int64_t message_id);

// The text without its METHOD lines (any ASCII case, "METHOD:" or "METHOD;"); every other line
// byte for byte.
std::string strip_method_lines(std::string_view text);

// The stored answer of an account to an event.
struct InviteAnswer {
  std::string partstat;
  std::int64_t at = 0;
  std::int64_t sequence = 0;
  bool operator==(const InviteAnswer&) const = default;
};
Json to_json(const InviteAnswer& answer);

// "event", "wydarzenie" or the German word for it, in the UI language.
std::string event_word();

// Writes the invitation (without METHOD, so the calendar imports it rather than answering it) to
// the attachments cache and asks the shell to open it.
Status invite_open(store::Store& store, profiles::Profiles& profiles, std::int64_t message_id);

}  // namespace torvelle::invites
