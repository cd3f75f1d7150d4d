/*
 * Turns calendar text into the JSON card of an invitation. invitation_from_ics parses the text,
 * picks the main event and fills the fields that do not depend on the reader; invitation_for_user
 * must run after it, because it searches the parsed attendees for the account. invite_get joins
 * the two with the stored answer, looked up by account and UID, and passes the result to to_json.
 * A message without a readable invitation gives JSON null, not an error.
 */
#include "invites/invite_view.h"

#include <nlohmann/json.hpp>
#include <tuple>

#include "lib/unicode.h"
#include "store/sqlite.h"
#include "store/store.h"

namespace torvelle::invites {

namespace {

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// A missing property and an empty one both come out as an empty string, so the card's texts are
// never null.
std::string cut(std::optional<std::string> text, std::size_t chars) {
  if (!text) return {};
  return std::string(unicode::cut_chars(*text, chars));
}

template <class T>
Json optional_json(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

}  // namespace

Json to_json(const Attendee& a) {
  Json j = Json::object();
  j["name"] = a.name;
  j["email"] = a.email;
  j["partstat"] = a.partstat;
  j["role"] = a.role;
  return j;
}

// Absent optional values are written as null instead of being left out, so a card has the same
// keys whatever the invitation holds.
Json to_json(const Invitation& inv) {
  Json j = Json::object();
  j["method"] = inv.method;
  j["uid"] = inv.uid;
  j["sequence"] = inv.sequence;
  j["summary"] = inv.summary;
  j["location"] = inv.location;
  j["description"] = inv.description;
  j["organizer"] = inv.organizer ? to_json(*inv.organizer) : Json(nullptr);
  Json attendees = Json::array();
  for (const auto& a : inv.attendees) attendees.push_back(to_json(a));
  j["attendees"] = std::move(attendees);
  j["moreAttendees"] = inv.more_attendees;
  j["start"] = optional_json(inv.times.start);
  j["end"] = optional_json(inv.times.end);
  j["allDay"] = inv.times.all_day;
  j["startDate"] = optional_json(inv.times.start_date);
  j["endDate"] = optional_json(inv.times.end_date);
  j["tzGuessed"] = inv.times.tz_guessed;
  if (inv.recurrence) {
    const Recurrence& r = *inv.recurrence;
    Json o = Json::object();
    o["freq"] = r.freq;
    o["interval"] = r.interval;
    o["count"] = optional_json(r.count);
    o["until"] = optional_json(r.until);
    o["untilDate"] = optional_json(r.until_date);
    o["byDay"] = r.by_day;
    o["byMonthDay"] = r.by_month_day;
    o["byMonth"] = r.by_month;
    o["rule"] = r.rule;
    j["recurrence"] = std::move(o);
  } else {
    j["recurrence"] = nullptr;
  }
  j["singleOccurrence"] = inv.single_occurrence;
  j["cancelled"] = inv.cancelled;
  j["ownEmail"] = inv.own_email;
  j["ownPartstat"] = optional_json(inv.own_partstat);
  j["canRespond"] = inv.can_respond;
  j["answer"] = inv.answer ? to_json(*inv.answer) : Json(nullptr);
  return j;
}

std::optional<Invitation> invitation_from_ics(std::string_view ics) {
  auto root = parse_ics(ics);
  if (!root) return std::nullopt;
  // A bare VEVENT is wrapped so that the code below finds it among the children of a calendar. The
  // wrapper has no properties, so the method stays empty and can_respond ends up false.
  if (root->name == "VEVENT") root = IcalComponent{"VCALENDAR", {}, {std::move(*root)}};
  const IcalComponent& cal = *root;
  const IcalComponent* event = main_event(cal.children);
  if (!event) return std::nullopt;
  const auto& props = event->properties;

  Invitation inv;
  inv.method = ascii_upper(text_property(cal.properties, "METHOD").value_or(""));
  inv.times = event_times(*event, cal.children);
  // This cleaned and cut UID, not the raw one, is what invite_get uses to look up the stored
  // answer.
  if (const IcalProperty* uid = find_property(props, "UID"))
    inv.uid = std::string(unicode::cut_chars(strip_control_chars(unicode::trim(uid->value)), 1'000));
  // A missing, unreadable, zero or negative SEQUENCE leaves the default 0.
  if (const IcalProperty* seq = find_property(props, "SEQUENCE"))
    if (auto v = parse_i64(unicode::trim(seq->value)); v && *v > 0) inv.sequence = *v;
  inv.summary = cut(text_property(props, "SUMMARY"), 500);
  inv.location = cut(text_property(props, "LOCATION"), 500);
  inv.description = cut(text_property(props, "DESCRIPTION"), 4'000);
  if (const IcalProperty* org = find_property(props, "ORGANIZER")) inv.organizer = attendee_from_property(*org);
  EventRecurrence rec = event_recurrence(*event, cal.children);
  inv.recurrence = std::move(rec.recurrence);
  inv.single_occurrence = rec.single_occurrence;
  // Either sign is enough: the CANCEL method, or a STATUS of CANCELLED in any ASCII case, which is
  // looked at only when the method did not settle it.
  inv.cancelled = inv.method == "CANCEL";
  if (!inv.cancelled) {
    auto status = text_property(props, "STATUS");
    inv.cancelled = status && ascii_upper(*status) == "CANCELLED";
  }
  for (const auto& p : props) {
    if (p.name != "ATTENDEE") continue;
    auto a = attendee_from_property(p);
    if (!a) continue;
    // Unreadable attendees were skipped above and are not counted. With 250 readable ones, 200 are
    // listed and more_attendees is 50.
    if (inv.attendees.size() < kMaxListedAttendees)
      inv.attendees.push_back(std::move(*a));
    else
      ++inv.more_attendees;
  }
  return inv;
}

// Addresses are compared byte for byte, so own_email must come in the trimmed, lower-case form
// that invite_source_load produces. The first matching attendee gives the status.
void invitation_for_user(Invitation& inv, std::string_view own_email, std::optional<InviteAnswer> answer) {
  inv.own_email = std::string(own_email);
  inv.own_partstat.reset();
  for (const auto& a : inv.attendees) {
    if (a.email == inv.own_email) {
      inv.own_partstat = a.partstat;
      break;
    }
  }
  inv.answer = std::move(answer);
  // An empty UID could not identify the event, an organizer without an "@" has no address to reply
  // to, and own_partstat is set only when the account was found among the attendees. A PUBLISH or
  // a missing METHOD already fails the first test.
  inv.can_respond = inv.method == "REQUEST" && !inv.cancelled && inv.organizer && !inv.uid.empty() &&
                    inv.organizer->email.find('@') != std::string::npos && inv.organizer->email != inv.own_email &&
                    inv.own_partstat.has_value();
}

Result<Json> invite_get(store::Store& store, std::int64_t message_id) {
  InviteSource src = TV_TRY(invite_source_load(store, message_id));
  if (!src.ics) return Json(nullptr);
  auto inv = invitation_from_ics(*src.ics);
  if (!inv) return Json(nullptr);
  std::optional<InviteAnswer> answer;
  // Without a UID there is no key for a stored answer, so the lock is not taken at all.
  if (!inv->uid.empty()) {
    // src.account_id is meaningful only in the database it was read from, hence the loader's
    // generation.
    auto g = TV_TRY(store::store_relock(store, src.generation));
    auto row = TV_TRY((store::query_optional<std::tuple<std::string, std::int64_t, std::int64_t>>(
        g.conn(), "SELECT partstat, answered_at, sequence FROM invite_answers WHERE account_id = ?1 AND uid = ?2",
        src.account_id, inv->uid)));
    if (row) answer = InviteAnswer{std::get<0>(*row), std::get<1>(*row), std::get<2>(*row)};
  }
  invitation_for_user(*inv, src.account_email, std::move(answer));
  return to_json(*inv);
}

}  // namespace torvelle::invites
