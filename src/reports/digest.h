// The morning digest: once a day, from a configurable local time, a summary of the active
// profile's ticket queue (urgent, overdue, awaiting a follow-up, and the ticket that has waited
// longest for a reply) is stored as the pending digest, announced with "digest-changed" and shown
// as one desktop notification. One task per process (digest_task) follows whichever profile is
// active: first pass 90 s after start, each later one 60 s after the previous ended, all of a
// pass's database work in one Store hold, the event and the notification after its release.
// Settings: digest.enabled, digest.time, digest.last, digest.pending.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "lib/error.h"
#include "lib/json_fwd.h"

namespace torvelle {
struct App;
}
namespace torvelle::store {
class Connection;
class Store;
}  // namespace torvelle::store

namespace torvelle::reports {

struct DigestLongest {
  std::int64_t ticket_id = 0;
  std::string who;
  std::string subject;
  std::int64_t since = 0;
  bool operator==(const DigestLongest&) const = default;
};

struct Digest {
  std::string date;  // local "%Y-%m-%d"
  std::int64_t urgent = 0;
  std::int64_t overdue = 0;
  std::int64_t followup = 0;
  std::optional<DigestLongest> longest;
  bool operator==(const Digest&) const = default;
};

struct DigestSettings {
  bool enabled = true;
  int minutes = 480;  // local time of day, minutes after midnight
};

Json to_json(const Digest& d);
// The stored form read back; none when it is not a readable digest (the empty text included).
std::optional<Digest> digest_parse(std::string_view text);
Json to_json(const DigestSettings& s);

// "HH:MM" (24-hour, surrounding white space ignored) as minutes after midnight; none otherwise.
std::optional<int> digest_time_parse(std::string_view text);

// digest.enabled (only "0" is off) and digest.time (08:00 when missing or unreadable).
Result<DigestSettings> digest_settings_load(store::Connection& conn);

// "since today", "since yesterday", "for {n} days" in the UI language.
std::string waiting_since_text(std::int64_t since, std::int64_t now);

struct DigestNotice {
  std::string title;
  std::string body;
};
DigestNotice digest_notice(const Digest& d, std::int64_t now);

// One pass's database work at `now`: when the digest is due, computes it and stores digest.last
// with digest.pending (when a count is above 0) in one transaction, so a failed write leaves the
// day to the next pass. The digest that became pending, or none.
Result<std::optional<Digest>> digest_pass_db(store::Connection& conn, std::int64_t now);

// One pass over the active profile (errors are dropped; the next pass tries again).
void digest_pass(App& app);
// The loop; returns when `stop` is requested.
void digest_task(App& app, std::stop_token stop);
// Starts the loop once; called by the start-up.
void digest_task_start(App& app);

// The commands.
Result<Json> digest_pending(store::Store& store);
Status digest_dismiss(store::Store& store);
Result<DigestSettings> digest_settings_get(store::Store& store);
Result<DigestSettings> digest_settings_set(store::Store& store, bool enabled, std::string time);

}  // namespace torvelle::reports
