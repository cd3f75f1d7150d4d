// libFuzzer target: the iCalendar reader, writer and the time readers on arbitrary bytes. The
// reader must never crash and stay within its limits; a tree written and read again must equal
// the first (without the control characters the writer leaves out) whenever the written text is
// itself within the reader's limits; the time and repetition readers run on every property.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "invites/ical.h"
#include "invites/ical_time.h"
#include "runtime/local_time.h"

namespace {

using namespace torvelle::invites;

void strip(IcalComponent& c) {
  for (auto& p : c.properties) {
    p.value = strip_control_chars(p.value);
    for (auto& param : p.params) {
      std::string v = strip_control_chars(param.value);
      std::erase(v, '"');
      param.value = std::move(v);
    }
  }
  for (auto& child : c.children) strip(child);
}

std::size_t depth(const IcalComponent& c) {
  std::size_t d = 0;
  for (const auto& child : c.children) d = std::max(d, depth(child));
  return d + 1;
}

std::size_t properties(const IcalComponent& c) {
  std::size_t n = c.properties.size();
  for (const auto& child : c.children) n += properties(child);
  return n;
}

// Whether the written text is one the reader takes whole.
bool within_limits(const std::string& text) {
  if (text.size() > kIcsMaxBytes) return false;
  std::size_t lines = 0, line = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t nl = text.find("\r\n", pos);
    const std::size_t len = nl - pos;
    if (text[pos] == ' ') {
      line += len - 1;
    } else {
      ++lines;
      line = len;
    }
    if (line > kIcsMaxLineBytes) return false;
    pos = nl + 2;
  }
  return lines <= kIcsMaxLines;
}

void times(const IcalComponent& c, const std::vector<IcalComponent>& calendar) {
  for (const auto& p : c.properties) {
    (void)property_moment(p, calendar);
    (void)parse_duration(p.value);
    (void)parse_date_time(p.value);
  }
  if (c.name == "VEVENT") {
    (void)event_times(c, calendar);
    (void)event_recurrence(c, calendar);
  }
  if (c.name == "VTIMEZONE") {
    for (int y : {1601, 1970, 2030, 9999}) (void)vtimezone_offset(c.children, LocalDateTime{{static_cast<std::int16_t>(y), 3, 31}, 2, 30, 0});
  }
  for (const auto& child : c.children) times(child, calendar);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool zone = torvelle::runtime::local_zone_override("Europe/Warsaw");
  (void)zone;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto first = parse_ics(text);
  if (!first) return 0;
  if (depth(*first) > kIcsMaxDepth || properties(*first) > kIcsMaxProperties) std::abort();
  times(*first, first->children);
  std::string written;
  write_component(*first, written);
  auto second = parse_ics(written);
  if (!second) {
    if (within_limits(written)) std::abort();
    return 0;
  }
  if (!within_limits(written)) return 0;
  strip(*first);
  if (!(*first == *second)) std::abort();
  return 0;
}
