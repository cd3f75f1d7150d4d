// The iCalendar reader and writer of invitations: calendar text from mail becomes a tree of
// components, properties and parameters, and a tree becomes folded iCalendar lines again.
// Calendar text comes from strangers, so the reader never fails and never does unbounded work:
// malformed lines are skipped, and fixed limits (512 KiB of input, 20,000 unfolded lines of at
// most 16,384 bytes, 2,000 property lines, 8 open components) end a parse with what was read so
// far. Values are kept exactly as written (not trimmed, not unescaped); names are upper-cased in
// the ASCII range. The tree is built in the one pass over the lines.
// Pure functions on values the caller owns; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/invite_text.h"

namespace torvelle::invites {

// The longest calendar text read at all, the same limit as the stored text of invitations.
using mail::kIcsMaxBytes;
inline constexpr std::size_t kIcsMaxLines = 20'000;
inline constexpr std::size_t kIcsMaxLineBytes = 16'384;
inline constexpr std::size_t kIcsMaxProperties = 2'000;
inline constexpr std::size_t kIcsMaxDepth = 8;

struct IcalParam {
  std::string name;   // upper case as read; set_param stores what it is given
  std::string value;  // quotes removed, several values joined by ","
  bool operator==(const IcalParam&) const = default;
};

struct IcalProperty {
  std::string name;
  std::vector<IcalParam> params;
  std::string value;  // raw: after the first colon that follows the parameters
  bool operator==(const IcalProperty&) const = default;
};

struct IcalComponent {
  std::string name;
  std::vector<IcalProperty> properties;
  std::vector<IcalComponent> children;  // in the order they were closed
  bool operator==(const IcalComponent&) const = default;
};

// A participant of an ATTENDEE or ORGANIZER line.
struct Attendee {
  std::string name;      // CN, trimmed
  std::string email;     // lower case, without "mailto:"
  std::string partstat;  // upper case; "NEEDS-ACTION" when the line has none
  std::string role;      // upper case; "REQ-PARTICIPANT" when the line has none
  bool operator==(const Attendee&) const = default;
};

// The root component (the first one begun) with everything nested in it; none for a text over
// kIcsMaxBytes or without an accepted BEGIN line.
std::optional<IcalComponent> parse_ics(std::string_view text);

// The event an invitation is about among a calendar's children: the first VEVENT without
// RECURRENCE-ID, else the first VEVENT.
const IcalComponent* main_event(const std::vector<IcalComponent>& components);

// The first property of that exact name, or null.
const IcalProperty* find_property(const std::vector<IcalProperty>& properties, std::string_view name);
// The first parameter whose name equals `name` in any ASCII case, or null.
const IcalParam* find_param(const IcalProperty& property, std::string_view name);

// The first property of that exact name, unescaped (\n and \N a line feed, a backslash before
// anything else that character, a final backslash dropped) and trimmed; none when absent or
// empty.
std::optional<std::string> text_property(const std::vector<IcalProperty>& properties, std::string_view name);
std::string unescape_text(std::string_view value);

std::optional<Attendee> attendee_from_property(const IcalProperty& property);

// Edits of the reply builder.
void drop_rsvp_params(IcalProperty& property);
IcalProperty attendee_property(std::string_view value);
// Removes every parameter of that name (any ASCII case), then appends one with `name` as given.
void set_param(IcalProperty& property, std::string_view name, std::string_view value);

// Appends the component as folded iCalendar lines ending in CR LF. Characters below U+0020 and
// from U+007F to U+009F are left out of values, double quotes out of parameter values; a
// parameter value with ",", ":" or ";" is quoted.
void write_component(const IcalComponent& component, std::string& out);
// One content line folded at 75 octets (never inside a character) and ended with CR LF.
std::string fold_line(std::string_view line);

// The text without the characters write_component leaves out of values.
std::string strip_control_chars(std::string_view text);

}  // namespace torvelle::invites
