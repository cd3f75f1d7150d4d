// EXAMINE, the UID FETCH family and the flags of a fetch answer.
#include "imap/imap_fetch.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "i18n/i18n.h"
#include "imap/imap_common.h"

namespace torvelle::imap {
namespace {

using detail::iequals;
using detail::istarts_with;

// UIDs are unsigned 32-bit numbers, so 4294967295 as an upper end excludes no UID. parse_uid_set
// puts it where the caller wrote "*".
constexpr std::uint32_t kMaxUid = std::numeric_limits<std::uint32_t>::max();

// ---- UID sets given by the caller ----

struct UidRange {
  // Both ends are inclusive. parse_uid_set stores the smaller one here whatever order the caller
  // used, and in_ranges relies on lo <= hi.
  std::uint32_t lo = 0;
  std::uint32_t hi = 0;
};

// The whole text must be one decimal number. For an unsigned type from_chars takes no sign or
// leading space, and stopping before the end, as in "12a", gives no value. Overflow gives none
// either: "4294967295" is accepted, "4294967296" is not.
std::optional<std::uint32_t> parse_u32(std::string_view s) {
  std::uint32_t v = 0;
  if (s.empty()) return std::nullopt;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// "*" stands for the highest UID in use, which may lie below the range's other end: then the
// server answers with that message although its UID is not in the range the caller meant. So "*"
// is read as "no upper limit", and a bare "*" (the highest message, whatever its UID) as any UID.
std::optional<std::vector<UidRange>> parse_uid_set(std::string_view set) {
  std::vector<UidRange> ranges;
  if (set.empty()) return std::nullopt;
  std::size_t start = 0;
  // The "<=" makes a trailing comma an error: for "1," the second round starts at 2, which is the
  // size, and its empty element fails in bound. With "<" the set would pass and go to the server
  // with the comma.
  while (start <= set.size()) {
    std::size_t comma = set.find(',', start);
    std::string_view element = set.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    std::size_t colon = element.find(':');
    std::string_view a = element.substr(0, colon);
    // Without a colon both ends are the same text, so "7" becomes 7..7. In "1:2:3" the second part
    // is "2:3", which parse_u32 refuses.
    std::string_view b = colon == std::string_view::npos ? a : element.substr(colon + 1);
    auto bound = [](std::string_view s) -> std::optional<std::uint32_t> {
      if (s == "*") return kMaxUid;
      auto v = parse_u32(s);
      // IMAP UIDs start at 1, so a zero makes the whole set invalid.
      if (!v || *v == 0) return std::nullopt;
      return v;
    };
    auto x = bound(a), y = bound(b);
    if (!x || !y) return std::nullopt;
    // The text is compared, not x and y: "4294967295" gives the same number as "*" but means that
    // one UID.
    if (a == "*" && b == "*") {
      ranges.push_back({1, kMaxUid});
    } else {
      // IMAP lets the ends come in either order: "9:3" is stored as 3..9 and "*:5" as
      // 5..4294967295.
      ranges.push_back({std::min(*x, *y), std::max(*x, *y)});
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return ranges;
}

bool in_ranges(const std::vector<UidRange>& ranges, std::uint32_t uid) {
  return std::any_of(ranges.begin(), ranges.end(), [&](const UidRange& r) { return uid >= r.lo && uid <= r.hi; });
}

// Reports a bad argument from the caller. Both uses return it before a command is sent, so nothing
// has happened on the session by then.
AppError invalid_argument(std::string_view what) {
  return AppError::imap(ImapErrorKind::Validate, "invalid " + std::string(what) + " for a fetch");
}

// ---- answers ----

// The item list of a "* n FETCH (...)" answer, or null for any other response.
std::vector<ImapValue>* fetch_items(ImapResponse& r) {
  // The size test must come first because data[1] and data[2] are read after it. In "* 12 FETCH
  // (UID 7)" the three elements are the number, the word and the list.
  if (r.status != ImapStatus::None || r.data.size() < 3 || !r.number() || !iequals(r.data[1].text, "FETCH") ||
      !r.data[2].is_list())
    return nullptr;
  // This points into r, so callers can move texts out of the list, but the pointer must not
  // outlive the callback that received r.
  return &r.data[2].list;
}

std::optional<std::uint32_t> item_uid(const std::vector<ImapValue>& items) {
  // Names and values alternate. Testing i + 1 < size() ignores a last name without a value and,
  // unlike size() - 1, does not wrap around for an empty list.
  for (std::size_t i = 0; i + 1 < items.size(); i += 2)
    if (items[i].is_atom("UID")) return items[i + 1].as_u32();
  return std::nullopt;
}

// A fetch whose answers are each handed to `take` as they arrive, with the answer's UID; answers
// without a UID, or with one that was not asked for, are consumed and dropped.
template <class Take>
Status run_fetch(ImapSession& session, const std::string& command, const std::vector<std::uint32_t>& sorted_uids,
                 Take take) {
  TV_TRY(imap_command(session, command, [&](ImapResponse& r) {
    std::vector<ImapValue>* items = fetch_items(r);
    if (!items) return false;
    auto uid = item_uid(*items);
    // binary_search needs ascending UIDs, which the callers get from sorted_unique. A second
    // answer for the same UID calls take again, so each take decides whether that adds an entry or
    // replaces one.
    if (uid && std::binary_search(sorted_uids.begin(), sorted_uids.end(), *uid)) take(*uid, *items);
    return true;
  }));
  return {};
}

// std::unique removes only neighbouring repeats, hence the sort before it: {9, 3, 9} becomes {3,
// 3, 9}-style order first and ends as a list of distinct values, here {3, 9}.
std::vector<std::uint32_t> sorted_unique(std::vector<std::uint32_t> uids) {
  std::sort(uids.begin(), uids.end());
  uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
  return uids;
}

// The list must not be empty, because UID FETCH without a set is not a valid command. The callers
// return early in that case.
std::string fetch_command(const std::vector<std::uint32_t>& uids, std::string_view items) {
  return "UID FETCH " + imap_uid_set(uids) + ' ' + std::string(items);
}

// ---- INTERNALDATE ----

std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // is the last day of its year. For 1970-01-01 y becomes 1969.
  y -= m <= 2;
  // An era is 400 years, or 146097 days. Subtracting 399 from a negative year makes the division
  // round down instead of towards zero.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Days since 1 March, using the 153 days that each run of five months from March has. 1 January
  // is month 10 in this count: (153 * 10 + 2) / 5 + 1 - 1 = 306.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the number of days from 0000-03-01 to 1970-01-01. For that date era is 4, yoe 369
  // and doe 135080, so 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// "dd-Mon-yyyy hh:mm:ss +zzzz"; the day may be one digit or padded with a space (" 5-Jan-2024").
std::optional<std::int64_t> parse_internal_date(std::string_view s) {
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::size_t p = 0;
  // Reads min to max digits at p and moves p past them. The callers ask for at most four digits,
  // so v cannot overflow. A failed read may already have moved p, which does no harm because
  // parsing ends there.
  auto digits = [&](std::size_t min, std::size_t max) -> std::optional<unsigned> {
    std::size_t start = p;
    unsigned v = 0;
    while (p < s.size() && p - start < max && s[p] >= '0' && s[p] <= '9') v = v * 10 + static_cast<unsigned>(s[p++] - '0');
    if (p - start < min) return std::nullopt;
    return v;
  };
  auto expect = [&](char c) {
    if (p >= s.size() || s[p] != c) return false;
    ++p;
    return true;
  };
  if (p < s.size() && s[p] == ' ') ++p;
  auto day = digits(1, 2);
  // The order matters: expect has moved p past the dash before the length is tested, so the test
  // covers the three month letters.
  if (!day || !expect('-') || p + 3 > s.size()) return std::nullopt;
  unsigned month = 0;
  for (unsigned i = 0; i < 12; ++i)
    if (iequals(s.substr(p, 3), kMonths[i])) month = i + 1;
  if (month == 0) return std::nullopt;
  p += 3;
  if (!expect('-')) return std::nullopt;
  auto year = digits(4, 4);
  if (!year || !expect(' ')) return std::nullopt;
  auto hh = digits(2, 2);
  if (!hh || !expect(':')) return std::nullopt;
  auto mm = digits(2, 2);
  if (!mm || !expect(':')) return std::nullopt;
  auto ss = digits(2, 2);
  if (!ss || !expect(' ') || p >= s.size() || (s[p] != '+' && s[p] != '-')) return std::nullopt;
  int sign = s[p++] == '-' ? -1 : 1;
  auto zone = digits(4, 4);
  if (!zone || p != s.size()) return std::nullopt;
  static constexpr unsigned kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // A second of 60 is let through for leap seconds and counts as the first second of the next
  // minute. The last two zone digits are minutes, so "+0175" is refused.
  if (*day < 1 || *day > kDays[month - 1] || *hh > 23 || *mm > 59 || *ss > 60 || *zone % 100 > 59) return std::nullopt;
  // The zone was read as one number: "+0130" is 130, which splits into 1 hour and 30 minutes, or
  // 5400 seconds.
  std::int64_t offset = sign * static_cast<std::int64_t>((*zone / 100) * 3600 + (*zone % 100) * 60);
  std::int64_t t = days_from_civil(*year, month, *day) * 86400 + *hh * 3600 + *mm * 60 + *ss;
  // Local time is ahead of UTC by the offset, so it is subtracted. " 5-Jan-2024 10:00:00 +0200" is
  // day 19727, local second 1704448800, and gives 1704441600, which is 08:00 UTC.
  return t - offset;
}

// ---- flags ----

// "$label" followed by an optional sign and digits; none for anything else or a huge number.
std::optional<std::int64_t> label_number(std::string_view keyword) {
  if (!istarts_with(keyword, "$label")) return std::nullopt;
  std::string_view rest = keyword.substr(6);
  bool negative = false;
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  // Eighteen digits stay below the int64_t limit of about 9.2 * 10^18, so the loop needs no
  // overflow check. A bare "$label" or "$label+" ends here too.
  if (rest.empty() || rest.size() > 18) return std::nullopt;
  std::int64_t v = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return negative ? -v : v;
}

}  // namespace

// Each flag runs through a chain of tests and stops at the first match; one that matches none is
// ignored, not reported as an error. If the list holds several FLAGS items, their flags add up in
// one result.
MessageFlags fetch_flags_read(const std::vector<ImapValue>& items) {
  MessageFlags f;
  for (std::size_t i = 0; i + 1 < items.size(); i += 2) {
    if (!items[i].is_atom("FLAGS") || !items[i + 1].is_list()) continue;
    for (const ImapValue& v : items[i + 1].list) {
      if (!v.is_text()) continue;
      const std::string& flag = v.text;
      if (iequals(flag, "\\Seen")) {
        f.seen = true;
      } else if (iequals(flag, "\\Answered")) {
        f.answered = true;
      } else if (iequals(flag, "\\Flagged")) {
        f.flagged = true;
      } else if (iequals(flag, "\\Deleted") || iequals(flag, "\\Draft") || iequals(flag, "\\Recent") || flag == "\\*") {
      } else if (iequals(flag, "$MDNSent")) {
        f.mdn_sent = true;
      } else if (iequals(flag, "$Forwarded")) {
        f.forwarded = true;
      } else if (istarts_with(flag, "$kzr.")) {
        // Lower-casing comes before the search, so "$kzr.A" and "$kzr.a" are stored once.
        std::string lower = detail::ascii_lowered(flag);
        if (std::find(f.keywords.begin(), f.keywords.end(), lower) == f.keywords.end()) f.keywords.push_back(lower);
      } else if (auto n = label_number(flag); n && *n >= 1 && *n <= 5) {
        // Zero means no label yet, so it has to be tested apart from the comparison. "$label4"
        // followed by "$label2" gives 4, then 2; "$label7" does not reach this line.
        if (f.label == 0 || *n < f.label) f.label = *n;
      }
    }
  }
  return f;
}

// Only the shape is checked, not the word FETCH, so the caller must pass a FETCH answer. A
// response of another shape gives default flags, which look the same as a message without flags.
MessageFlags fetch_flags_read(const ImapResponse& fetch) {
  if (fetch.data.size() < 3 || !fetch.data[2].is_list()) return {};
  return fetch_flags_read(fetch.data[2].list);
}

Result<ExamineResult> imap_examine(ImapSession& session, std::string_view path) {
  std::string command = "EXAMINE " + TV_TRY(imap_quote(path));
  std::optional<std::uint32_t> uid_validity, uid_next;
  TV_TRY(imap_command(session, command, [&](ImapResponse& r) {
    // The values arrive as response codes on status lines, such as "* OK [UIDVALIDITY 42]". Two
    // elements are needed because code[1] is read below.
    if (r.status != ImapStatus::None && r.code.size() >= 2) {
      if (iequals(r.code_name(), "UIDVALIDITY")) uid_validity = r.code[1].as_u32();
      if (iequals(r.code_name(), "UIDNEXT")) uid_next = r.code[1].as_u32();
    }
    return true;  // the rest of the folder data is not used
  }));
  // UIDs mean something only together with their UIDVALIDITY, so its absence is an error even
  // after a successful command. A missing UIDNEXT is passed on as an empty optional.
  if (!uid_validity)
    return AppError::io("ConnectionAborted", i18n::tr("serwer nie podał UIDVALIDITY (połączenie zerwane?)",
                                                      "the server didn't report UIDVALIDITY (connection dropped?)"));
  return ExamineResult{uid_next, *uid_validity};
}

Result<std::vector<std::uint32_t>> imap_fetch_uids(ImapSession& session, std::string_view uid_set) {
  // Parsing first also limits uid_set to digits, commas, colons and stars, which is why it can be
  // put into the command as plain text below.
  auto ranges = parse_uid_set(uid_set);
  if (!ranges) return invalid_argument("UID set");
  std::vector<std::uint32_t> uids;
  std::string command = "UID FETCH " + std::string(uid_set) + " (UID)";
  TV_TRY(imap_command(session, command, [&](ImapResponse& r) {
    std::vector<ImapValue>* items = fetch_items(r);
    if (!items) return false;
    // For "100:*" in a folder whose highest UID is 57, the server answers with 57. The parsed
    // range is 100..4294967295, so that UID is dropped.
    if (auto uid = item_uid(*items); uid && in_ranges(*ranges, *uid)) uids.push_back(*uid);
    return true;
  }));
  return sorted_unique(std::move(uids));
}

Result<std::vector<std::pair<std::uint32_t, MessageFlags>>> imap_fetch_flags(
    ImapSession& session, std::uint32_t low, std::uint32_t high, std::optional<std::uint64_t> changed_since) {
  std::vector<std::pair<std::uint32_t, MessageFlags>> out;
  // A server reads "9:3" as 3:9, so a reversed range has to stop here to stay empty. No command is
  // sent, and the result is a success without entries.
  if (low == 0 || low > high) return out;
  std::string command = "UID FETCH " + std::to_string(low) + ':' + std::to_string(high) + " (UID FLAGS)";
  // The modifier follows the item list: "UID FETCH 1:50 (UID FLAGS) (CHANGEDSINCE 900)". It
  // belongs to the CONDSTORE extension, whose support is not checked here, so that is up to the
  // caller.
  if (changed_since) command += " (CHANGEDSINCE " + std::to_string(*changed_since) + ')';
  TV_TRY(imap_command(session, command, [&](ImapResponse& r) {
    std::vector<ImapValue>* items = fetch_items(r);
    if (!items) return false;
    // Answers are not merged: a UID answered twice gives two pairs, the later answer last.
    if (auto uid = item_uid(*items); uid && *uid >= low && *uid <= high) out.emplace_back(*uid, fetch_flags_read(*items));
    return true;
  }));
  return out;
}

Result<std::vector<FetchedSummary>> imap_fetch_headers(ImapSession& session, const std::vector<std::uint32_t>& uids,
                                                       bool with_structure) {
  std::vector<FetchedSummary> out;
  if (uids.empty()) return out;
  std::vector<std::uint32_t> wanted = sorted_unique(uids);
  out.reserve(wanted.size());
  std::string command =
      fetch_command(wanted, with_structure ? "(UID FLAGS INTERNALDATE RFC822.SIZE BODYSTRUCTURE BODY.PEEK[HEADER])"
                                           : "(UID FLAGS INTERNALDATE RFC822.SIZE)");
  TV_TRY(run_fetch(session, command, wanted, [&](std::uint32_t uid, std::vector<ImapValue>& items) {
    // One accepted answer makes one summary, and fields it lacks keep their defaults. A UID that
    // no longer exists gets no answer, so callers must match results by uid, not by position in
    // their list.
    FetchedSummary s;
    s.uid = uid;
    s.flags = fetch_flags_read(items);
    bool have_structure = false, have_header = false;
    for (std::size_t i = 0; i + 1 < items.size(); i += 2) {
      const ImapValue& key = items[i];
      ImapValue& value = items[i + 1];
      if (key.kind != ImapValue::Kind::Atom) continue;
      if (key.is_atom("INTERNALDATE")) {
        // The first date that parses is kept. An unreadable one leaves the field empty, so a later
        // item can still fill it.
        if (value.is_string() && !s.internal_date) s.internal_date = parse_internal_date(value.text);
      } else if (key.is_atom("RFC822.SIZE")) {
        if (auto v = value.as_u32()) s.size = *v;
      } else if (key.is_atom("BODYSTRUCTURE")) {
        if (!have_structure && value.is_list()) s.parts = body_structure_parts(value);
        // Set even when the value was not a list, so only the first BODYSTRUCTURE item counts.
        have_structure = true;
      } else if ((key.is_atom("BODY[HEADER]") || key.is_atom("RFC822.HEADER")) && value.is_string() && !have_header) {
        s.header = std::move(value.text);
        have_header = true;
      }
    }
    out.push_back(std::move(s));
  }));
  return out;
}

Result<std::vector<std::pair<std::uint32_t, std::string>>> imap_fetch_bodies(ImapSession& session,
                                                                             const std::vector<std::uint32_t>& uids) {
  std::vector<std::pair<std::uint32_t, std::string>> out;
  if (uids.empty()) return out;
  std::vector<std::uint32_t> wanted = sorted_unique(uids);
  TV_TRY(run_fetch(session, fetch_command(wanted, "(UID BODY.PEEK[])"), wanted,
                   [&](std::uint32_t uid, std::vector<ImapValue>& items) {
                     for (std::size_t i = 0; i + 1 < items.size(); i += 2) {
                       // The request says BODY.PEEK[], but the server's answer names the item
                       // BODY[], without PEEK.
                       if ((items[i].is_atom("BODY[]") || items[i].is_atom("RFC822")) && items[i + 1].is_string()) {
                         out.emplace_back(uid, std::move(items[i + 1].text));
                         // The first body ends the search, so one answer adds at most one entry.
                         // An answer without a string body adds none.
                         return;
                       }
                     }
                   }));
  return out;
}

Result<std::map<std::uint32_t, std::string>> imap_fetch_items(ImapSession& session,
                                                              const std::vector<std::uint32_t>& uids,
                                                              std::string_view section,
                                                              std::optional<std::uint32_t> limit) {
  std::map<std::uint32_t, std::string> out;
  if (uids.empty()) return out;
  // The section goes into the command line as it stands.
  if (!std::all_of(section.begin(), section.end(), [](char c) {
        // This set keeps out "]", spaces and line breaks, which would end the section or the
        // command early.
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.';
      }))
    return invalid_argument("section");
  std::vector<std::uint32_t> numbers;
  for (std::size_t start = 0; start <= section.size();) {
    std::size_t dot = section.find('.', start);
    std::string_view piece = section.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Pieces that are not numbers are skipped: "1.TEXT" leaves {1}, and same_section then refuses
    // the answer BODY[1.TEXT]. An empty section leaves no numbers and matches BODY[], the whole
    // message.
    if (auto n = parse_u32(piece)) numbers.push_back(*n);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  std::string items = "(UID BODY.PEEK[" + std::string(section) + "]";
  // The range starts at byte 0: section "1.2" with limit 100 gives "(UID BODY.PEEK[1.2]<0.100>)".
  if (limit) items += "<0." + std::to_string(*limit) + ">";
  items += ")";

  // BODY[1.2] or BODY[1.2]<0>: the part numbers only, no HEADER, TEXT or MIME.
  auto same_section = [&](std::string_view name) {
    if (!istarts_with(name, "BODY[")) return false;
    std::size_t close = name.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view rest = name.substr(close + 1);
    // After the bracket a partial answer carries its start offset, as in BODY[1.2]<0>. Other
    // trailing text means a different item.
    if (!rest.empty() && rest.front() != '<') return false;
    std::string_view inner = name.substr(5, close - 5);
    std::vector<std::uint32_t> got;
    // The test for an empty inner text lets BODY[] give an empty list; without it the empty piece
    // would fail as a number.
    for (std::size_t start = 0; !inner.empty() && start <= inner.size();) {
      std::size_t dot = inner.find('.', start);
      auto n = parse_u32(inner.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
      if (!n) return false;
      got.push_back(*n);
      if (dot == std::string_view::npos) break;
      start = dot + 1;
    }
    return got == numbers;
  };

  std::vector<std::uint32_t> wanted = sorted_unique(uids);
  TV_TRY(run_fetch(session, fetch_command(wanted, items), wanted, [&](std::uint32_t uid, std::vector<ImapValue>& list) {
    for (std::size_t i = 0; i + 1 < list.size(); i += 2) {
      if (list[i].kind == ImapValue::Kind::Atom && list[i + 1].is_string() && same_section(list[i].text)) {
        // A later answer for the same UID replaces the earlier bytes, since the map holds one
        // entry per UID.
        out[uid] = std::move(list[i + 1].text);
        return;
      }
    }
  }));
  return out;
}

}  // namespace torvelle::imap
